/*
 * Describes how a picture is drawn, and classifies, compares and names such descriptions. The
 * stitching and dewarp types depend on lens data, and both comparison and naming branch on that.
 * The lens model sits behind a shared pointer that is null until a valid offset or a model is
 * supplied, so the methods that use it check it first.
 */
#include "QELRender/Base/RenderModelType.h"

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "llog/llog.h"

namespace qelrender {

// The model is shared with the caller, not copied, so later changes to it are visible through the
// returned type as well.
RenderModelType RenderModelType::PlaneFisheyeDewrapType(
    const std::shared_ptr<FisheyeModel>& model, int fisheyeIndex, bool preferDynamicVertex,
    EquirectangularType outputEquiType, ImageLayout layout, ContentMode contentMode) {
  RenderModelType type(PLANE_FISHEYE_DEWARP);
  type.fisheyeModel_ = model;
  type.fisheyeIndex_ = fisheyeIndex;
  type.preferDynamicVertex_ = preferDynamicVertex;
  type.outputEquiType_ = outputEquiType;
  type.imageLayout_ = layout;
  type.contentMode_ = contentMode;
  return type;
}

bool RenderModelType::RenderModelTypeRequireOffset(Type type) {
  return type == SPHERE_STITCHING || type == SPHERE_FISHEYE_DEWARP || type == PLANE_STITCHING ||
         type == PLANE_FISHEYE_DEWARP;
}

std::string RenderModelType::GetOffset() const {
  return fisheyeModel_ ? fisheyeModel_->GetOffset() : std::string();
}

void RenderModelType::SetOffset(const std::string& offset) {
  if (offset.empty()) {
    fisheyeModel_.reset();
    return;
  }
  // A new model is created instead of changing the current one, which other objects may share. An
  // offset that fails to parse leaves no model at all; the previous one is not restored.
  fisheyeModel_ = std::make_shared<FisheyeModel>();
  if (!fisheyeModel_->SetOffset(offset)) {
    LLOGW << "Set offet, offset invalid: " << offset;
    fisheyeModel_.reset();
  }
}

int RenderModelType::GetCategory() const {
  switch (type_) {
    case SPHERE_STITCHING:
    case SPHERE_EQUIRECTANGULAR:
    case SPHERE_FISHEYE_DEWARP:
      return 1;
    case PLANE_STITCHING:
    case PLANE_EQUIRECTANGULAR:
    case PLANE_FISHEYE_DEWARP:
      return 2;
    case PLANE:
      return 3;
    default:
      break;
  }
  // The three AUTO types have no category and end up here, so they must be resolved to a concrete
  // type first.
  LLOG_CHECK(false) << "RenderModelType::GetCategory with an unsupport type orwith an auto type: "
                    << ToString();
  return 0;
}

bool RenderModelType::IsSameModel(const RenderModelType& other) const {
  if (type_ != other.type_ || imageLayout_ != other.imageLayout_ ||
      contentMode_ != other.contentMode_) {
    return false;
  }
  if (RenderModelTypeRequireOffset(type_)) {
    // The same pointer means the same lens data. Otherwise both models must exist and their images
    // must match one by one, so two models built separately from one offset count as equal.
    if (fisheyeModel_ != other.fisheyeModel_) {
      if (!fisheyeModel_ || !other.fisheyeModel_) return false;
      const auto& a = fisheyeModel_->Images();
      const auto& b = other.fisheyeModel_->Images();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); i++) {
        if (!(a[i] == b[i])) return false;
      }
    }
    if (preferDynamicVertex_ != other.preferDynamicVertex_) return false;
    if (type_ == PLANE_STITCHING) return outputEquiType_ == other.outputEquiType_;
    return true;
  }
  if (type_ == SPHERE_EQUIRECTANGULAR) return inputEquiType_ == other.inputEquiType_;
  return true;
}

std::string RenderModelType::ToString() const {
  if (RenderModelTypeRequireOffset(type_)) {
    return RenderModelTypeName(type_) + "(offset: " + GetOffset() + " )";
  }
  return RenderModelTypeName(type_);
}

// Returns 0 both without a lens model and when no camera is found for its lens type.
int RenderModelType::GetDefaultFacing() const {
  if (!fisheyeModel_) return 0;
  const TavroCamera* camera = TavroCamera::CameraByLensType(fisheyeModel_->LensTypeValue());
  return camera ? camera->DefaultFacing() : 0;
}

// Values outside the enum skip the switch and are reported by number: 99 gives "Unknown: 99".
std::string RenderModelTypeName(RenderModelType::Type type) {
  switch (type) {
    case RenderModelType::AUTO: return "AUTO";
    case RenderModelType::SPHERE_AUTO: return "SPHERE_AUTO";
    case RenderModelType::SPHERE_STITCHING: return "SPHERE_STITCHING";
    case RenderModelType::SPHERE_EQUIRECTANGULAR: return "SPHERE_EQUIRECTANGULAR";
    case RenderModelType::SPHERE_FISHEYE_DEWARP: return "SPHERE_FISHEYE_DEWARP";
    case RenderModelType::PLANE_AUTO: return "PLANE_AUTO";
    case RenderModelType::PLANE_STITCHING: return "PLANE_STITCHING";
    case RenderModelType::PLANE_EQUIRECTANGULAR: return "PLANE_EQUIRECTANGULAR";
    case RenderModelType::PLANE_FISHEYE_DEWARP: return "PLANE_FISHEYE_DEWARP";
    case RenderModelType::PLANE: return "PLANE";
  }
  return "Unknown: " + std::to_string(static_cast<int32_t>(type));
}

}  // namespace qelrender
