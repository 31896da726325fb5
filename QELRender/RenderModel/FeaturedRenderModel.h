#pragma once
// The logo, stabiliser and sticker behaviour the sphere and plane-stitching
// models share. The logo and each sticker are sticker objects below the
// model's one render object; the model names its sticker kind, its logo
// transform and when a stabiliser switch needs another kind of object.
// Before Init every operation only stores its values; OnInit builds them.
#include <memory>
#include <optional>
#include <string>

#include <glm/mat4x4.hpp>

#include "QELRender/RenderModel/RenderModel.h"

namespace qelrender {

struct FisheyeImageModel;
class StickerRenderObject;
class TextureRenderObject;

// The lens at the type's fisheye index, addressing its own strip of a
// merged frame, and its rotation (the half turn for lens 1). False, with an
// E line, when the lens model has no such lens.
bool DewarpLens(const RenderModelType& type, FisheyeImageModel* lens, glm::mat4* rotation);

class FeaturedRenderModel : public RenderModel,
                            public LogoFeature,
                            public StabilizerFeature,
                            public StickerFeature {
 public:
  ~FeaturedRenderModel() override;

  unsigned ReqiuredTextureCount() const override;

  void EnableStabilizerFeature(bool enabled) override;
  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) override;
  const StabilizerFeatureState& GetStabilizerFeatureState() const override {
    return stabilizerState_;
  }
  void EnableLogoFeature(bool enabled) override;
  void SetLogoSize(float size) override;
  void SetLogoPosition(const glm::vec3& position) override;
  void UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) override;
  const LogoFeatureState& GetLogoFeatureState() const override { return logoState_; }
  int AddSticker(const StickerSetup& setup) override;
  void UpdateSticker(const StickerSetup& setup) override;
  void RemoveSticker(int id) override;
  const StickerFeatureState& GetStickerFeatureState() const override { return stickerState_; }

  // Empty before Init, and when the type's lens is missing.
  const std::shared_ptr<TextureRenderObject>& GetRenderObject() const { return renderObject_; }

  static const char* const kLogoName;

 protected:
  FeaturedRenderModel(const RenderModelType& type, bool sphereStickers);

  // Null (logged) when the type cannot be shown with the lens model given.
  virtual std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type) = 0;
  virtual void ApplyLogoTransform(StickerRenderObject& logo) = 0;
  // The stitching type whose object kind follows the stabiliser switch.
  virtual RenderModelType::Type DynamicStitchingType() const = 0;

  // Creates the object, adds it and applies the stored state.
  void BuildObject();
  // Keeps the old object's local matrix.
  void ReplaceObject(const RenderModelType& type, const std::string& timerName);
  // ReplaceObject under the model's own timer name.
  virtual void RebuildObject(const RenderModelType& type) = 0;
  // Stores the frames and time, hands them to the object and refreshes the
  // logo's transform.
  bool ForwardFrame(const RgbFrames& frames, double timestampMs);
  StickerRenderObject* LogoObject() const;
  bool StabilizerActive() const {
    return stabilizerState_.enabled && stabilizerState_.stabilizer != nullptr &&
           storedTime_.has_value();
  }

  int defaultFacing_;
  std::optional<RgbFrames> storedFrames_;
  std::optional<double> storedTime_;
  StabilizerFeatureState stabilizerState_;
  LogoFeatureState logoState_;
  StickerFeatureState stickerState_;

 private:
  void SetUpObject();
  void RebuildLogo();
  void AttachSticker(const StickerSetup& setup);

  bool sphereStickers_;
  std::shared_ptr<TextureRenderObject> renderObject_;
};

}  // namespace qelrender
