#pragma once
// Several render models in one picture: each sub-model is drawn (by the
// frame renderer) into a pass of its layout rectangle, and the composite
// shows the results on planes at those rectangles or merges them through a
// filter; and the stereo panorama built from two single-lens flat models.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

#include "Engine/Base/Camera.h"
#include "QELRender/RenderModel/RenderModel.h"

namespace Lumen {
class InteractionArea;
}

namespace qelrender {

class FisheyeModel;
class RenderFrameGroup;

// A rectangle placed relative to a frame: each value is a fraction of the
// frame's width or height, or whole layout pixels times the device-pixel
// ratio. Anchor 0: (x, y) is the top-left corner; 1: the centre; any other
// value: the frame's top-left corner.
class ModelLayout {
 public:
  struct Value {
    bool relative = false;
    union {
      float fraction;
      int32_t pixels;
    };
    static Value Relative(float f) {
      Value v;
      v.relative = true;
      v.fraction = f;
      return v;
    }
    static Value Absolute(int32_t p) {
      Value v;
      v.relative = false;
      v.pixels = p;
      return v;
    }
    Value() : pixels(0) {}
    float Resolve(float extent, double pixelRatio) const {
      return relative ? fraction * extent : static_cast<float>(pixels * pixelRatio);
    }
  };

  // The whole frame.
  ModelLayout();
  ModelLayout(float x, float y, float width, float height);
  // x and y in layout pixels.
  ModelLayout(int x, int y, float width, float height);

  // (x, y, w, h) with the origin top left, relative to the frame's own origin.
  glm::vec4 ResolveInputFrame(const glm::vec4& frame, double pixelRatio) const;
  // The same with the origin bottom left (a GL viewport).
  glm::vec4 ResolveRenderFrame(const glm::vec4& frame, double pixelRatio) const;

  int anchor = 0;
  Value x, y, width, height;
};

struct CompositeSubModel {
  CompositeSubModel(std::shared_ptr<RenderModel> model, const ModelLayout& layout,
                    const std::string& name, const std::vector<size_t>& frameIndices)
      : model(std::move(model)), layout(layout), name(name), frameIndices(frameIndices) {}

  std::shared_ptr<RenderModel> model;
  ModelLayout layout;
  // The plane that shows the sub-model in mode 0.
  std::string name;
  // Indices into the frame group; empty takes every frame.
  std::vector<size_t> frameIndices;
};

struct CompositeSetup {
  // 0: planes; 1: merge filter.
  int mode = 0;
  unsigned requiredTextureCount = 0;
  std::vector<CompositeSubModel> subModels;
  std::shared_ptr<FilterObject> mergeFilter;
  std::shared_ptr<Lumen::InteractionArea> interactionArea;
  ModelLayout interactionLayout;
};

class CompositeRenderModel : public RenderModel {
 public:
  explicit CompositeRenderModel(const CompositeSetup& setup);
  ~CompositeRenderModel() override;

  void UpdateModel(const RenderModelType&) override {}
  bool SupportModel(const RenderModelType&) override { return false; }
  unsigned ReqiuredTextureCount() const override { return setup_.requiredTextureCount; }
  // The sub-models' rendered textures, one per sub-model in order.
  bool UpdateFrame(const RgbFrames& frames, double timestampMs) override;
  void RenderScene(const glm::vec4& viewport) override;
  Lumen::Camera* GetCamera() override { return &camera_; }
  CompositeRenderModel* ToCompositeRenderModel() override { return this; }
  void EnableInteraction(Lumen::InteractionDispatcher& dispatcher) override;
  void DisableInteraction(Lumen::InteractionDispatcher& dispatcher) override;
  void UpdateInteractionArea(Lumen::InteractionDispatcher& dispatcher, const glm::vec4& viewport,
                             int zOrder) override;

  const CompositeSetup& GetSetup() const { return setup_; }
  // Routes the group's frames to the sub-models by their indices.
  bool UpdateFrameGroup(const std::shared_ptr<RenderFrameGroup>& group);

 protected:
  void OnInit() override;
  void OnBeforeRender(const glm::vec4& viewport) override;

 private:
  CompositeSetup setup_;
  Lumen::OrthographicCamera camera_;
  glm::vec4 lastViewport_{0.0f};
  bool layoutPending_ = false;
};

class RenderModelFactory {
 public:
  // Two flat single-lens models side by side (LEFT_RIGHT) or stacked
  // (TOP_BOTTOM); fisheye frames merged or as two images.
  static std::shared_ptr<CompositeRenderModel> CreateFisheye3DVRPanorama(
      const std::shared_ptr<FisheyeModel>& lensModel, ImageLayout fisheyeLayout,
      bool preferDynamicVertex, EquirectangularType outputEquiType, ImageLayout outputLayout,
      bool swapSides);
};

}  // namespace qelrender
