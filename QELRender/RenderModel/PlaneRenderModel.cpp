/*
 * Draws flat pictures: one model puts the first frame on a plane, the other makes a flat panorama
 * with the shared logo, stabiliser and sticker code. PlaneStitchingRenderModel::CreateObject picks
 * the render object from the type and the stabiliser switch, and a changed type goes back through
 * it. Both models report an aspect ratio that RenderModel::RenderScene uses to fit the viewport.
 */
#include "QELRender/RenderModel/PlaneRenderModel.h"

#include <cmath>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeStitchObject.h"
#include "QELRender/RenderObject/PlaneRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeStitchObject.h"
#include "QELRender/RenderObject/StickerRenderObject.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "llog/llog.h"

namespace qelrender {

PlaneRenderModel::PlaneRenderModel(RenderModelType type) : RenderModel(type) {}

PlaneRenderModel::~PlaneRenderModel() = default;

bool PlaneRenderModel::SupportModel(const RenderModelType& type) {
  return type.GetType() == RenderModelType::PLANE;
}

void PlaneRenderModel::UpdateModel(const RenderModelType& model) {
  LLOG_CHECK(SupportModel(model));
}

void PlaneRenderModel::OnInit() {
  renderObject_ = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout::HORIZONTAL_MERGED,
                                                      "PlaneRenderObject");
  Scene().AddChild(renderObject_);
}

bool PlaneRenderModel::UpdateFrame(const RgbFrames& frames, double timestampMs) {
  // Stored before the checks, so the aspect ratio follows the newest frames even when none reaches
  // the plane; an empty list brings the ratio back to 0.
  storedFrames_ = frames;
  if (frames.empty() || !renderObject_) return false;
  return renderObject_->UpdateFrame(frames.front(), timestampMs);
}

float PlaneRenderModel::PreferredContentAspectRatio() const {
  if (!storedFrames_ || storedFrames_->empty() || !storedFrames_->front()) return 0.0f;
  const RgbTextureFrame& frame = *storedFrames_->front();
  // A zero side has no usable ratio; 0 makes RenderScene leave the viewport as it is.
  if (frame.GetWidth() == 0 || frame.GetHeight() == 0) return 0.0f;
  const float ratio = static_cast<float>(frame.GetWidth()) / static_cast<float>(frame.GetHeight());
  // Any sign or number of turns: -90 is a portrait frame as 270 is.
  double rotation = std::fmod(frame.GetRotation(), 360.0);
  // fmod keeps the sign of its first argument: -450 gives -90 here, which becomes 270 and counts
  // as portrait.
  if (rotation < 0) rotation += 360.0;
  // A quarter turn swaps width and height, so a 1920 x 1080 frame at 90 degrees gives 1 / 1.778 =
  // 0.5625. The tolerance allows for rounding in the angle.
  if (std::abs(rotation - 90.0) < 1e-4 || std::abs(rotation - 270.0) < 1e-4) return 1.0f / ratio;
  return ratio;
}

PlaneStitchingRenderModel::PlaneStitchingRenderModel(const RenderModelType& type)
    : FeaturedRenderModel(type, false) {
  LLOG_CHECK(SupportModel(type));
}

PlaneStitchingRenderModel::~PlaneStitchingRenderModel() = default;

bool PlaneStitchingRenderModel::SupportModel(const RenderModelType& type) {
  const auto t = type.GetType();
  return t == RenderModelType::PLANE_STITCHING || t == RenderModelType::PLANE_EQUIRECTANGULAR ||
         t == RenderModelType::PLANE_FISHEYE_DEWARP;
}

float PlaneStitchingRenderModel::PreferredContentAspectRatio() const {
  const RenderModelType& type = GetRenderModelType();
  // An equirectangular input is already the flat picture, so its own extent sets the shape; the
  // other types are shaped by the output they are drawn into.
  const EquirectangularType e = type.GetType() == RenderModelType::PLANE_EQUIRECTANGULAR
                                    ? type.GetInputEquiType()
                                    : type.GetOutputEquiType();
  return e == EQUIRECTANGULAR_HALF ? 1.0f : 2.0f;
}

std::shared_ptr<TextureRenderObject> PlaneStitchingRenderModel::CreateObject(
    const RenderModelType& type) {
  // The switch counts here even if no stabiliser has been set yet. Equirectangular input gets the
  // same object either way.
  const bool dynamic = stabilizerState_.enabled && type.GetPreferDynamicVertex();
  switch (type.GetType()) {
    case RenderModelType::PLANE_EQUIRECTANGULAR:
      return std::make_shared<PlaneRenderObject>(1.0f, 1.0f, type.GetImageLayout(),
                                                 "PlaneRenderObject");
    case RenderModelType::PLANE_FISHEYE_DEWARP: {
      FisheyeImageModel lens;
      glm::mat4 rotation;
      if (!DewarpLens(type, &lens, &rotation)) return nullptr;
      // The first two constructor arguments below halve together, so their quotient stays the
      // same: 3.1416 / 50 and 6.2832 / 100 are both about 0.0628.
      const bool half = type.GetOutputEquiType() == EQUIRECTANGULAR_HALF;
      if (dynamic) {
        return std::make_shared<DynamicVertexSingleFisheyeStitchObject>(
            half ? 3.1415927f : 6.2831855f, half ? 50 : 100, 50, lens, rotation,
            "DynamicVertexSingleFisheyeStitchObject");
      }
      return std::make_shared<SingleFisheyeStitchObject>(half ? 3.1415927f : 6.2831855f,
                                                         half ? 50 : 100, 50, lens, rotation,
                                                         "SingleFisheyeStitchObject");
    }
    // Meant for PLANE_STITCHING, the one supported type without its own case. The image layout is
    // set before the object is returned, so it is in place when SetUpObject feeds in stored
    // frames.
    default: {
      if (dynamic) {
        auto object = std::make_shared<DynamicVertexDoubleFisheyeStitchObject>(
            100, 50, type.GetFisheyeModel(), "DynamicVertexDoubleFisheyeStitchObject");
        object->SetImageLayout(type.GetImageLayout());
        return object;
      }
      auto object = std::make_shared<DoubleFishEyeStitchObject>(100, 50, type.GetFisheyeModel(),
                                                                "DoubleFishEyeStitchObject");
      object->SetImageLayout(type.GetImageLayout());
      return object;
    }
  }
}

void PlaneStitchingRenderModel::OnInit() { BuildObject(); }

void PlaneStitchingRenderModel::UpdateModel(const RenderModelType& type) {
  LLOG_CHECK(IsInited());
  LLOG_CHECK(SupportModel(type));
  LLOGI << "UpdateModel";
  if (type.IsSameModel(GetRenderModelType())) return;
  SetRenderModelType(type);
  RebuildObject(type);
}

void PlaneStitchingRenderModel::RebuildObject(const RenderModelType& type) {
  ReplaceObject(type, "RebuildObject");
}

bool PlaneStitchingRenderModel::UpdateFrame(const RgbFrames& frames, double timestampMs) {
  return ForwardFrame(frames, timestampMs);
}

void PlaneStitchingRenderModel::ApplyLogoTransform(StickerRenderObject& logo) {
  glm::mat4 p(1.0f);
  // StabilizerActive also guarantees that storedTime_ holds a value, so it can be dereferenced
  // below. Without an active stabiliser only the facing turns the logo.
  if (StabilizerActive()) {
    Stabilizer& s = *stabilizerState_.stabilizer;
    p = s.GetPlaneFrameRotateMatrix(s.FrameTimeToGyroTime(*storedTime_));
  }
  // Multiplied from the left, so the half turn acts after the stabiliser's rotation.
  if (defaultFacing_ == 1) p = HalfTurnAboutY() * p;
  logo.ApplyStabilizerMatrix(p);
}

}  // namespace qelrender
