/*
 * Shows several sub-models as one picture, with setup_.mode choosing between textured planes and a
 * merge filter. OnInit must come first, since it creates the planes and settles the names they are
 * later found by. For each picture UpdateFrameGroup hands source frames to the sub-models,
 * UpdateFrame takes back their rendered textures, and RenderScene draws the result, placing the
 * planes again when the viewport has changed. The same layout rectangles also position the
 * sub-models' interaction areas. The factory at the end assembles such a setup for a stereo
 * panorama.
 */
#include "QELRender/RenderModel/CompositeRenderModel.h"

#include "Core/AppContext.h"
#include "Engine/Control/InteractionDispatcher.h"
#include "Gfx/Gfx.h"
#include "QELRender/Filters/FilterObject.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderObject/PlaneRenderObject.h"
#include "QELRender/RenderObject/TextureRenderObject.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "llog/llog.h"

namespace qelrender {

ModelLayout::ModelLayout()
    : x(Value::Absolute(0)),
      y(Value::Absolute(0)),
      width(Value::Relative(1.0f)),
      height(Value::Relative(1.0f)) {}

// The argument types pick the meaning: float x and y are fractions of the frame, int ones are
// layout pixels. Mixing the two, as in (0, 0.5f, ...), is ambiguous and does not compile.
ModelLayout::ModelLayout(float x, float y, float width, float height)
    : x(Value::Relative(x)),
      y(Value::Relative(y)),
      width(Value::Relative(width)),
      height(Value::Relative(height)) {}

ModelLayout::ModelLayout(int x, int y, float width, float height)
    : x(Value::Absolute(x)),
      y(Value::Absolute(y)),
      width(Value::Relative(width)),
      height(Value::Relative(height)) {}

glm::vec4 ModelLayout::ResolveInputFrame(const glm::vec4& frame, double pixelRatio) const {
  // Widths and x values scale with frame.z, heights and y values with frame.w. In a 1000 by 500
  // frame, fractions (0.5, 0, 0.5, 1) give (500, 0, 500, 500), and an absolute x of 10 at pixel
  // ratio 2 gives 20.
  const float w = width.Resolve(frame.z, pixelRatio);
  const float h = height.Resolve(frame.w, pixelRatio);
  const float px = x.Resolve(frame.z, pixelRatio);
  const float py = y.Resolve(frame.w, pixelRatio);
  switch (anchor) {
    case 0:
      return glm::vec4(px, py, w, h);
    case 1:
      return glm::vec4(static_cast<float>(px - w * 0.5), static_cast<float>(py - h * 0.5), w, h);
    default:
      return glm::vec4(0, 0, w, h);
  }
}

glm::vec4 ModelLayout::ResolveRenderFrame(const glm::vec4& frame, double pixelRatio) const {
  glm::vec4 r = ResolveInputFrame(frame, pixelRatio);
  // Flips the vertical axis: in a frame 1000 high, a top half with y = 0 and height 500 starts at
  // 1000 - 0 - 500 = 500 from the bottom.
  r.y = frame.w - r.y - r.w;
  return r;
}

CompositeRenderModel::CompositeRenderModel(const CompositeSetup& setup)
    : RenderModel(RenderModelType(RenderModelType::PLANE)), setup_(setup) {}

CompositeRenderModel::~CompositeRenderModel() = default;

void CompositeRenderModel::OnInit() {
  for (size_t i = 0; i < setup_.subModels.size(); i++) {
    CompositeSubModel& sub = setup_.subModels[i];
    sub.model->Init(GetAppContext());
    // UpdateFrame and OnBeforeRender find the planes by name alone, so each sub-model needs one,
    // and names must differ within a setup.
    if (sub.name.empty()) sub.name = "composite_object_" + std::to_string(i);
    if (setup_.mode == 0) {
      Scene().AddChild(std::make_shared<PlaneRenderObject>(
          1.0f, 1.0f, ImageLayout::HORIZONTAL_MERGED, sub.name));
    }
  }
  if (setup_.mode == 1) {
    // RenderScene draws through the filter without testing it, so mode 1 requires one from the
    // start.
    LLOG_CHECK(setup_.mergeFilter != nullptr);
    setup_.mergeFilter->Init(GetAppContext());
  }
}

bool CompositeRenderModel::UpdateFrameGroup(const std::shared_ptr<RenderFrameGroup>& group) {
  const auto& groupFrames = group->GetFrames();
  for (CompositeSubModel& sub : setup_.subModels) {
    RgbFrames frames;
    double time = 0;
    if (sub.frameIndices.empty()) {
      frames = group->GetRgbFrames();
      time = group->GetTimestampMs();
    } else {
      for (size_t index : sub.frameIndices) {
        if (index >= groupFrames.size()) {
          // A placeholder keeps the following frames in the slots the sub-model expects.
          frames.push_back(RgbTextureFrame::InvalidRgbFrame());
          continue;
        }
        const std::shared_ptr<RenderFrame>& frame = groupFrames[index];
        const std::shared_ptr<TextureFrame> texture = frame ? frame->GetTexture() : nullptr;
        RgbTextureFrame* rgb = texture ? texture->ToRgbTextureFrame() : nullptr;
        if (rgb != nullptr) {
          // This pointer shares ownership with texture but points at rgb, so the texture frame
          // stays alive as long as the sub-model holds the entry, and rgb is not deleted
          // separately.
          frames.push_back(std::shared_ptr<RgbTextureFrame>(texture, rgb));
        } else {
          frames.push_back(RgbTextureFrame::InvalidRgbFrame());
        }
        // The last frame present sets the time: frames stamped 40 and 42 give 42. If none is
        // present it stays 0.
        if (frame) time = frame->GetTimestampMs();
      }
    }
    // A sub-model gets at least as many entries as it asks for, whatever the group held.
    while (frames.size() < sub.model->ReqiuredTextureCount()) {
      frames.push_back(RgbTextureFrame::InvalidRgbFrame());
    }
    sub.model->UpdateFrame(frames, time);
  }
  return true;
}

bool CompositeRenderModel::UpdateFrame(const RgbFrames& frames, double timestampMs) {
  if (setup_.mode == 1) {
    if (setup_.mergeFilter) {
      std::vector<Lumen::Id> textures;
      for (const auto& frame : frames) textures.push_back(frame->GetLumenTexture());
      setup_.mergeFilter->UpdateTextures(textures);
    }
    return true;
  }
  // Textures and sub-models are paired by position, and a surplus on either side is ignored.
  for (size_t i = 0; i < setup_.subModels.size() && i < frames.size(); i++) {
    auto plane =
        std::dynamic_pointer_cast<TextureRenderObject>(Scene().FindChild(setup_.subModels[i].name));
    if (plane) plane->UpdateFrame(frames[i], timestampMs);
  }
  return true;
}

void CompositeRenderModel::RenderScene(const glm::vec4& viewport) {
  if (setup_.mode != 1) {
    RenderModel::RenderScene(viewport);
    return;
  }
  // The base class's RenderScene is bypassed on this path, so the hook is called directly.
  OnBeforeRender(viewport);
  setup_.mergeFilter->Draw(viewport);
}

void CompositeRenderModel::OnBeforeRender(const glm::vec4& viewport) {
  // Planes are placed again only after the viewport changes. lastViewport_ starts as all zeros, so
  // the first real viewport sets off the first layout.
  if (viewport != lastViewport_) {
    lastViewport_ = viewport;
    layoutPending_ = true;
  }
  if (!layoutPending_ || setup_.mode != 0) return;
  const double ratio = gfx().PassAttrs().DevicePixelRatio;
  const double vx = viewport.x, vy = viewport.y, vw = viewport.z, vh = viewport.w;
  for (const CompositeSubModel& sub : setup_.subModels) {
    auto plane = Scene().FindChild(sub.name);
    if (!plane) continue;
    const glm::vec4 r = sub.layout.ResolveRenderFrame(viewport, ratio);
    // Turns the rectangle's centre into an offset from the viewport's centre, with half the
    // viewport as 1. For viewport (0, 0, 1000, 500) the left half has its centre at 250, so px =
    // (250 - 500) / 1000 * 2 = -0.5, and the x scale is 0.5.
    const double px = ((r.x + r.z * 0.5) - (vx + vw * 0.5)) / vw * 2;
    const double py = ((r.y + r.w * 0.5) - (vy + vh * 0.5)) / vh * 2;
    plane->SetPosition(glm::vec3(static_cast<float>(px), static_cast<float>(py), 0.0f));
    plane->SetScale(static_cast<float>(r.z / vw), static_cast<float>(r.w / vh), 1.0f);
  }
  layoutPending_ = false;
}

void CompositeRenderModel::EnableInteraction(Lumen::InteractionDispatcher& dispatcher) {
  // The dispatcher receives a raw pointer while setup_ keeps ownership, so pair this with
  // DisableInteraction before the model goes away.
  if (setup_.interactionArea) dispatcher.AddDefaultInteractionArea(setup_.interactionArea.get());
  for (CompositeSubModel& sub : setup_.subModels) sub.model->EnableInteraction(dispatcher);
}

void CompositeRenderModel::DisableInteraction(Lumen::InteractionDispatcher& dispatcher) {
  if (setup_.interactionArea) dispatcher.RemoveInteractionArea(setup_.interactionArea.get());
  for (CompositeSubModel& sub : setup_.subModels) sub.model->DisableInteraction(dispatcher);
}

void CompositeRenderModel::UpdateInteractionArea(Lumen::InteractionDispatcher& dispatcher,
                                                 const glm::vec4& viewport, int zOrder) {
  const double ratio = gfx().DisplayAttrs().DevicePixelRatio;
  if (setup_.interactionArea) {
    dispatcher.AdjustInteractionArea(setup_.interactionArea.get(),
                                     setup_.interactionLayout.ResolveInputFrame(viewport, ratio),
                                     zOrder);
  }
  for (size_t i = 0; i < setup_.subModels.size(); i++) {
    const CompositeSubModel& sub = setup_.subModels[i];
    // Interaction areas use the top-left origin, unlike the planes. The caller's zOrder goes to
    // the composite's own area only; sub-models get their index in the list.
    sub.model->UpdateInteractionArea(dispatcher, sub.layout.ResolveInputFrame(viewport, ratio),
                                     static_cast<int>(i));
  }
}

std::shared_ptr<CompositeRenderModel> RenderModelFactory::CreateFisheye3DVRPanorama(
    const std::shared_ptr<FisheyeModel>& lensModel, ImageLayout fisheyeLayout,
    bool preferDynamicVertex, EquirectangularType outputEquiType, ImageLayout outputLayout,
    bool swapSides) {
  LLOG_CHECK(fisheyeLayout == ImageLayout::HORIZONTAL_MERGED ||
             fisheyeLayout == ImageLayout::RESPECTIVE_2_IMAGES);
  LLOG_CHECK(outputLayout == ImageLayout::LEFT_RIGHT || outputLayout == ImageLayout::TOP_BOTTOM);
  const bool two = fisheyeLayout == ImageLayout::RESPECTIVE_2_IMAGES;
  // With two images each model reads a whole picture of its own. With one merged image both read
  // the same frame, so they need different layouts to tell their parts apart.
  const ImageLayout left = two ? ImageLayout::HORIZONTAL_MERGED : ImageLayout::FromByte(3);
  const ImageLayout right = two ? ImageLayout::HORIZONTAL_MERGED : ImageLayout::FromByte(4);
  const RenderModelType typeL = RenderModelType::PlaneFisheyeDewrapType(
      lensModel, 0, preferDynamicVertex, outputEquiType, left, 0);
  const RenderModelType typeR = RenderModelType::PlaneFisheyeDewrapType(
      lensModel, 1, preferDynamicVertex, outputEquiType, right, 0);
  auto leftModel = std::make_shared<PlaneStitchingRenderModel>(typeL);
  auto rightModel = std::make_shared<PlaneStitchingRenderModel>(typeR);

  CompositeSetup setup;
  setup.mode = 0;
  setup.requiredTextureCount = two ? 2 : 1;
  ModelLayout leftLayout, rightLayout;
  if (outputLayout == ImageLayout::LEFT_RIGHT) {
    leftLayout = ModelLayout(0, 0, 0.5f, 1.0f);
    rightLayout = ModelLayout(0.5f, 0.0f, 0.5f, 1.0f);
  } else {
    leftLayout = ModelLayout(0, 0, 1.0f, 0.5f);
    rightLayout = ModelLayout(0.0f, 0.5f, 1.0f, 0.5f);
  }
  // Only the rectangles change places; lens, plane name and frame index stay with their model.
  // After a swap in LEFT_RIGHT, plane_l sits at x = 0.5.
  if (swapSides) std::swap(leftLayout, rightLayout);
  setup.subModels.emplace_back(leftModel, leftLayout, "plane_l", std::vector<size_t>{0});
  // The right model takes the second frame when there are two, and otherwise shares frame 0 with
  // the left one.
  setup.subModels.emplace_back(rightModel, rightLayout, "plane_r",
                               std::vector<size_t>{two ? size_t{1} : size_t{0}});
  return std::make_shared<CompositeRenderModel>(setup);
}

}  // namespace qelrender
