/*
 * Shows frames on a sphere seen through a perspective camera that a controller steers.
 * CreateObject picks the sphere object from the type and the stabiliser switch, and the shared
 * base model then adds logo, stickers and stored frames. Before each draw OnBeforeRender applies
 * the controller to the camera. HitTest uses the same controller's state to turn a view point into
 * a position on the sphere, so picking follows the current view.
 */
#include "QELRender/RenderModel/SphereRenderModel.h"

#include <cmath>
#include <cstdio>

#include <glm/gtx/string_cast.hpp>

#include "Engine/Control/InteractionDispatcher.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderModel/CameraController.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/PanoramaRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/StickerRenderObject.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

SphereRenderModel::SphereRenderModel(const RenderModelType& type, ICameraControllerFactory* factory)
    : FeaturedRenderModel(type, true),
      camera_(1.5707964f, 1.33333f, "PerspectiveCamera", glm::vec3(0, 1, 0)),
      controller_((factory != nullptr ? factory : CameraControllerFactory::Instance())->Create()) {
  LLOG_CHECK(SupportModel(type));
}

SphereRenderModel::~SphereRenderModel() = default;

bool SphereRenderModel::SupportModel(const RenderModelType& type) {
  const auto t = type.GetType();
  return t == RenderModelType::SPHERE_STITCHING || t == RenderModelType::SPHERE_EQUIRECTANGULAR ||
         t == RenderModelType::SPHERE_FISHEYE_DEWARP;
}

std::shared_ptr<TextureRenderObject> SphereRenderModel::CreateObject(const RenderModelType& type) {
  LLOG_CHECK(SupportModel(type));
  // Matters for both fisheye types; an equirectangular sphere is the same object in either state.
  const bool dynamic = stabilizerState_.enabled && type.GetPreferDynamicVertex();
  switch (type.GetType()) {
    case RenderModelType::SPHERE_STITCHING: {
      LLOG_CHECK(type.GetFisheyeModel() != nullptr)
          << "object type SPHERE_STITCH, Fisheye model not set";
      if (dynamic) {
        auto object = std::make_shared<DynamicVertexDoubleFisheyeRenderObject>(
            radius_, 100, 50, type.GetFisheyeModel(), "DynamicVertexDoubleFisheyeRenderObject");
        object->SetImageLayout(type.GetImageLayout());
        return object;
      }
      auto object = std::make_shared<DoubleFisheyeRenderObject>(
          radius_, 100, 50, type.GetFisheyeModel(), "DoubleFisheyeRenderObject");
      object->SetImageLayout(type.GetImageLayout());
      return object;
    }
    case RenderModelType::SPHERE_FISHEYE_DEWARP: {
      LLOG_CHECK(type.GetFisheyeModel() != nullptr);
      FisheyeImageModel lens;
      glm::mat4 rotation;
      // A missing lens leaves the model without an object; lens and rotation are not read in that
      // case.
      if (!DewarpLens(type, &lens, &rotation)) return nullptr;
      if (dynamic) {
        return std::make_shared<DynamicVertexSingleFisheyeRenderObject>(
            radius_, 100, 50, lens, rotation, "DynamicVertexSingleFisheyeRenderObject");
      }
      return std::make_shared<SingleFisheyeRenderObject>(radius_, 100, 50, lens, rotation,
                                                         "SingleFisheyeRenderObject");
    }
    case RenderModelType::SPHERE_EQUIRECTANGULAR:
      return std::make_shared<PanoramaRenderObject>(radius_, 100, 50, type.GetInputEquiType(),
                                                    type.GetImageLayout(), "PanoramaRenderObject");
    default:
      LLOG_CHECK(false);
      return nullptr;
  }
}

void SphereRenderModel::OnInit() { BuildObject(); }

void SphereRenderModel::UpdateModel(const RenderModelType& type) {
  LLOG_CHECK(IsInited());
  LLOG_CHECK(SupportModel(type)) << type.ToString();
  if (type.IsSameModel(GetRenderModelType())) return;
  SetRenderModelType(type);
  RebuildObject(type);
}

void SphereRenderModel::RebuildObject(const RenderModelType& type) {
  ReplaceObject(type, "RebuildObject for type: " + type.ToString());
}

bool SphereRenderModel::UpdateFrame(const RgbFrames& frames, double timestampMs) {
  // Frames may come only after Init here; the flat stitching model stores earlier ones instead.
  LLOG_CHECK(IsInited());
  return ForwardFrame(frames, timestampMs);
}

void SphereRenderModel::ApplyLogoTransform(StickerRenderObject& logo) {
  glm::mat4 m = defaultFacing_ == 1 ? HalfTurnAboutY() : glm::mat4(1.0f);
  if (StabilizerActive()) {
    Stabilizer& s = *stabilizerState_.stabilizer;
    // With column vectors this product turns by the stabiliser first and by the facing's half turn
    // second, the same order as in the flat model.
    m = m * s.GetSphereFrameRotateMatrix(s.FrameTimeToGyroTime(*storedTime_));
  }
  std::printf("GetLogoTransform %s\n", glm::to_string(m).c_str());
  std::fflush(stdout);
  logo.SetTransformMatrix(m);
}

// In content mode 1 this ratio shapes the viewport; in other modes OnBeforeRender goes the
// opposite way and takes the ratio from the viewport.
float SphereRenderModel::PreferredContentAspectRatio() const {
  return controller_->GetProjection().aspect;
}

void SphereRenderModel::OnBeforeRender(const glm::vec4& viewport) {
  if (GetRenderModelType().GetContentMode() != 1) {
    // Needs a viewport of non-zero height. 1920 x 1080 gives 1.778, and the projection is set only
    // when that differs, with its other values carried over by the copy.
    const float aspect = viewport.z / viewport.w;
    if (aspect != controller_->GetProjection().aspect) {
      CameraProjectionState projection = controller_->GetProjection();
      projection.aspect = aspect;
      controller_->SetProjection(projection);
    }
  }
  // Runs on every draw, since the controller may have moved since the last one.
  controller_->ApplyToCamera(&camera_);
}

void SphereRenderModel::EnableInteraction(Lumen::InteractionDispatcher& dispatcher) {
  // A controller from a caller's factory need not be a CameraController; for such a one the three
  // interaction methods do nothing.
  if (auto* area = dynamic_cast<CameraController*>(controller_.get())) {
    dispatcher.AddDefaultInteractionArea(area);
  }
}

void SphereRenderModel::DisableInteraction(Lumen::InteractionDispatcher& dispatcher) {
  if (auto* area = dynamic_cast<CameraController*>(controller_.get())) {
    dispatcher.RemoveInteractionArea(area);
  }
}

void SphereRenderModel::UpdateInteractionArea(Lumen::InteractionDispatcher& dispatcher,
                                              const glm::vec4& area, int zOrder) {
  if (auto* controller = dynamic_cast<CameraController*>(controller_.get())) {
    dispatcher.AdjustInteractionArea(controller, area, zOrder);
  }
}

bool SphereRenderModel::HitTest(const glm::vec2& viewPoint, StickerSetup& hit) {
  glm::vec3 spherePoint;
  if (!ProjectionUtil::ViewPointToSpherePos(viewPoint, spherePoint, controller_->GetTransformState(),
                                            controller_->GetProjection())) {
    return false;
  }
  // Above pi, the largest value acos can return, so the first sticker within reach is accepted.
  float best = 6.2831855f;
  bool found = false;
  for (const StickerSetup& sticker : stickerState_.stickers) {
    // The dot product is the cosine of the angle only for unit vectors, so sticker positions are
    // expected to have length 1.
    const float angle =
        static_cast<float>(std::abs(std::acos(double(glm::dot(sticker.position, spherePoint)))));
    // A sticker is hit within a circle of half its size: size 0.4 reaches 0.2 radians from its
    // centre. Where several overlap the nearest centre wins, and on a tie the one added first.
    // When nothing matches, hit is left as the caller passed it.
    if (angle < best && angle <= sticker.size * 0.5f) {
      best = angle;
      hit = sticker;
      found = true;
    }
  }
  return found;
}

}  // namespace qelrender
