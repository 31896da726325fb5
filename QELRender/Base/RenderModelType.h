#pragma once
// Which root render model to build, with everything that decides its
// geometry. Categories: 1 sphere, 2 flat stitched, 3 plain plane; the auto
// types are resolved before a model is built.
#include <cstdint>
#include <memory>
#include <string>

#include "QELRender/Base/ImageLayout.h"

namespace qelrender {

class FisheyeModel;

class RenderModelType {
 public:
  enum Type : int32_t {
    AUTO = 0,
    SPHERE_AUTO = 1,
    SPHERE_STITCHING = 2,
    SPHERE_EQUIRECTANGULAR = 3,
    SPHERE_FISHEYE_DEWARP = 4,
    PLANE_AUTO = 10,
    PLANE_STITCHING = 11,
    PLANE_EQUIRECTANGULAR = 12,
    PLANE_FISHEYE_DEWARP = 13,
    PLANE = 20,
  };
  // Read by the render models; 0 is the model's own default.
  using ContentMode = int32_t;

  explicit RenderModelType(Type type) : type_(type) {}

  static RenderModelType PlaneFisheyeDewrapType(const std::shared_ptr<FisheyeModel>& model,
                                                int fisheyeIndex, bool preferDynamicVertex,
                                                EquirectangularType outputEquiType,
                                                ImageLayout layout, ContentMode contentMode);
  static bool RenderModelTypeRequireOffset(Type type);

  const Type& GetType() const { return type_; }
  void SetType(const Type& type) { type_ = type; }
  ImageLayout GetImageLayout() const { return imageLayout_; }
  void SetImageLayout(ImageLayout layout) { imageLayout_ = layout; }
  bool GetPreferDynamicVertex() const { return preferDynamicVertex_; }
  void SetPreferDynamicVertex(bool prefer) { preferDynamicVertex_ = prefer; }
  ContentMode GetContentMode() const { return contentMode_; }
  int GetFisheyeIndex() const { return fisheyeIndex_; }
  EquirectangularType GetOutputEquiType() const { return outputEquiType_; }
  EquirectangularType GetInputEquiType() const { return inputEquiType_; }

  // Copies share the lens model.
  std::shared_ptr<FisheyeModel> GetFisheyeModel() const { return fisheyeModel_; }
  void SetFisheyeModel(const std::shared_ptr<FisheyeModel>& model) { fisheyeModel_ = model; }

  // Written from the lens model on demand; empty without one.
  std::string GetOffset() const;
  // Empty clears the lens model; a text that does not parse clears it too.
  void SetOffset(const std::string& offset);

  // Fatal for the auto types and values outside the enumeration.
  int GetCategory() const;
  // Whether a model built for `other` can be reused for this type.
  bool IsSameModel(const RenderModelType& other) const;
  std::string ToString() const;
  // The default facing of the camera of the lens model; 0 when none.
  int GetDefaultFacing() const;

 private:
  Type type_;
  ImageLayout imageLayout_ = ImageLayout::HORIZONTAL_MERGED;
  ContentMode contentMode_ = 0;
  std::shared_ptr<FisheyeModel> fisheyeModel_;
  int32_t fisheyeIndex_ = 0;
  bool preferDynamicVertex_ = false;
  EquirectangularType outputEquiType_ = EQUIRECTANGULAR_FULL;
  EquirectangularType inputEquiType_ = EQUIRECTANGULAR_FULL;
};

std::string RenderModelTypeName(RenderModelType::Type type);

}  // namespace qelrender
