/*
 * Turns a group of frames into RGB textures, feeds them to a render model and draws that model
 * with its nested sub-models and post filters. UpdateFrameGroup converts a group that is not yet
 * converted and passes the result to the model; Render then draws it. The recursive Render gives
 * each sub-model a pooled pass, lets the parent draw from those textures and runs the filters in
 * turn, with the root's final output going to the target. Pooled passes are borrowed and go back
 * once nothing samples them. Init must come first, as the pools and converters need its context.
 */
#include "QELRender/Renderer/Renderer.h"

#include <list>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "QELRender/ColorConvert/ColorConverter.h"
#include "QELRender/Filters/FilterObject.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/RenderModel.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "llog/llog.h"

namespace qelrender {

namespace {
constexpr unsigned long kPoolCapacity = 10;
}

Renderer::Renderer() = default;

Renderer::~Renderer() {
  renderPasses_.reset();
  converters_.reset();
  convertPasses_.reset();
}

Lumen::Gfx& Renderer::gfx() {
  LUMEN_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

void Renderer::Init(Lumen::AppContext* ctx, Lumen::RenderPassItem* target) {
  appContext_ = ctx;
  targetPass_ = target;
  converters_ = std::make_unique<ColorConvertCache>(ctx);
  convertPasses_ = std::make_unique<Lumen::RenderPassPool>(ctx, kPoolCapacity);
  renderPasses_ = std::make_unique<Lumen::RenderPassPool>(ctx, kPoolCapacity);
}

size_t Renderer::IdleConversionPasses() const { return convertPasses_ ? convertPasses_->NumIdle() : 0; }
size_t Renderer::IdleRenderPasses() const { return renderPasses_ ? renderPasses_->NumIdle() : 0; }

// Tries the readers in order: CUDA when a context is given, pixel buffer, Android, then the
// fallback. An Init result of 0 means the reader can be used; with another result it is deleted
// and the next one is tried.
TextureReader* Renderer::ResolveReader(const TextureReaderOptions& options) {
  LUMEN_ASSERT(this->appContext_);
  if (options.hwDeviceContext != nullptr) {
    auto* cuda = new CudaTextureReader();
    if (cuda->Init(appContext_, options.hwDeviceContext, options.width, options.height) == 0) {
      return cuda;
    }
    delete cuda;
  }
  auto* pixelBuffer = new PixelBufferTextureReader();
  if (pixelBuffer->Init(appContext_, options.width, options.height) == 0) return pixelBuffer;
  delete pixelBuffer;
  auto* android = new AndroidTextureReader();
  if (android->Init(appContext_, options.width, options.height) == 0) return android;
  delete android;
  // The fallback whatever its set-up reports: a failed set-up is recorded
  // and makes every read fail.
  auto* lumen = new LumenTextureReader();
  lumen->Init(appContext_, options.width, options.height);
  return lumen;
}

void Renderer::UpdateFrameGroup(RenderModel* model, const std::shared_ptr<RenderFrameGroup>& group) {
  if (!group) return;
  // Conversion replaces the group's frames and marks it, so a group handed in again skips this
  // work.
  if (!group->GetConverted()) ConvertSampleGroupToLumenTextures(group);
  // A composite takes the whole group itself; other models get a flat list of textures.
  if (CompositeRenderModel* composite = model->ToCompositeRenderModel()) {
    composite->UpdateFrameGroup(group);
    return;
  }
  RgbFrames frames = group->GetRgbFrames();
  // The model gets at least as many textures as it asks for: one frame for a model that needs two
  // is followed by one placeholder. Surplus frames are passed on as they are.
  while (frames.size() < model->ReqiuredTextureCount()) {
    frames.push_back(RgbTextureFrame::InvalidRgbFrame());
  }
  model->UpdateFrame(frames, group->GetTimestampMs());
}

// Builds a list parallel to the group's frames, one output per input, so positions keep their
// meaning even for null or unconvertible frames. A frame with a valid texture passes through,
// other RGB data is turned into a texture, and the remaining kinds are drawn through a converter
// into a pooled pass.
void Renderer::ConvertSampleGroupToLumenTextures(const std::shared_ptr<RenderFrameGroup>& group) {
  Lumen::Gfx& g = gfx();
  std::vector<std::shared_ptr<RenderFrame>> converted;
  std::vector<std::shared_ptr<ColorConverter>> usedConverters;
  std::vector<Lumen::RenderPassItem> usedPasses;
  for (const std::shared_ptr<RenderFrame>& frame : group->GetFrames()) {
    const std::shared_ptr<TextureFrame> texture = frame ? frame->GetTexture() : nullptr;
    if (!texture) {
      converted.push_back(frame);
      continue;
    }
    RgbTextureFrame* rgb = texture->ToRgbTextureFrame();
    if (rgb != nullptr && rgb->GetLumenTexture().IsValid()) {
      converted.push_back(frame);
      continue;
    }
    if (rgb != nullptr) {
      // The label collects what the upload creates; the new frame takes it over and destroys those
      // resources when it goes.
      g.PushResourceLabel();
      const Lumen::Id id = rgb->ToLumenTexture(g);
      const Lumen::ResourceLabel label = g.PopResourceLabel();
      auto wrapped = std::make_shared<LumenRgbTextureFrame>(id, texture->GetWidth(),
                                                            texture->GetHeight(), true);
      wrapped->SetRotation(texture->GetRotation());
      wrapped->SetUpsideDown(texture->GetUpsideDown());
      converted.push_back(
          std::make_shared<RenderFrame>(frame->GetMeta(), wrapped, appContext_, label));
      continue;
    }
    std::shared_ptr<ColorConverter> converter = converters_->FetchColorConverter(texture.get());
    if (!converter) {
      // No converter for this kind of frame: it stays as it is and shows as
      // the placeholder.
      converted.push_back(frame);
      continue;
    }
    g.PushResourceLabel();
    texture->ConfigConverter(converter.get());
    // Freed at the next commit, after the draw below.
    g.DestroyResources(g.PopResourceLabel());
    const int w = texture->GetWidth(), h = texture->GetHeight();
    Lumen::RenderPassItem pass = convertPasses_->FetchRenderPass(w, h, false, false);
    g.BeginPass(pass.pass);
    converter->Draw();
    g.EndPass();
    auto rgbFrame = std::make_shared<LumenRgbTextureFrame>(
        pass.passSetup.ColorAttachments[0].Texture, w, h, true);
    rgbFrame->SetRotation(texture->GetRotation());
    rgbFrame->SetUpsideDown(texture->GetUpsideDown());
    // The label is a default one because the texture belongs to the pooled pass and must not be
    // destroyed with the frame.
    converted.push_back(std::make_shared<RenderFrame>(frame->GetMeta(), rgbFrame, appContext_,
                                                      Lumen::ResourceLabel()));
    usedConverters.push_back(converter);
    usedPasses.push_back(pass);
  }
  // Purging comes before returning: the converters and passes this group used are still checked
  // out, so they are kept for the next group, while those it had no use for can go.
  converters_->PurgeUnusedColorConverts();
  for (const auto& converter : usedConverters) converters_->ReturnColorConvert(converter);
  convertPasses_->PurgeUnusedRenderPasses();
  // The converted frames still refer to these textures after the return, so the pictures hold only
  // until a later conversion reuses or purges the passes.
  for (const auto& pass : usedPasses) convertPasses_->ReturnRenderPass(pass);
  group->UpdateToLumenFrames(std::move(converted));
}

void Renderer::Render(const glm::vec4& viewport, RenderModel* rootRenderModel) {
  LLOG_CHECK_AT(rootRenderModel != nullptr, "QELRender/Renderer/Renderer", "Render");
  std::vector<Lumen::RenderPassItem> passes;
  std::vector<Lumen::Id> textures;
  // The call leaves in passes what its last draw still sampled, so they can go back only after it.
  Render(rootRenderModel, true, passes, textures, viewport);
  ReturnPasses(passes);
}

void Renderer::BeginTarget() {
  if (targetPass_ != nullptr) {
    gfx().BeginPass(targetPass_->pass);
  } else {
    gfx().BeginPass();
  }
}

Lumen::RenderPassItem Renderer::FetchPass(const glm::vec4& viewport) {
  // Fractions are cut off: a viewport 100.7 wide gets a pass 100 wide.
  return renderPasses_->FetchRenderPass(static_cast<int>(viewport.z), static_cast<int>(viewport.w),
                                        true, true);
}

void Renderer::ReturnPasses(const std::vector<Lumen::RenderPassItem>& passes) {
  for (const auto& pass : passes) renderPasses_->ReturnRenderPass(pass);
}

// Draws one model. On return, passes holds the borrowed passes the caller must give back. For a
// model that is not the root, textures holds its result; the root's result is in the target
// instead.
void Renderer::Render(RenderModel* model, bool root, std::vector<Lumen::RenderPassItem>& passes,
                      std::vector<Lumen::Id>& textures, const glm::vec4& viewport) {
  Lumen::Gfx& g = gfx();
  if (CompositeRenderModel* composite = model->ToCompositeRenderModel()) {
    RgbFrames frames;
    std::vector<Lumen::RenderPassItem> collected;
    const double ratio = g.PassAttrs().DevicePixelRatio;
    for (const CompositeSubModel& sub : composite->GetSetup().subModels) {
      glm::vec4 rect = sub.layout.ResolveRenderFrame(viewport, ratio);
      // The sub-model draws into a pass of its own, so its rectangle starts at the origin and only
      // the resolved width and height are kept.
      rect.x = 0;
      rect.y = 0;
      std::vector<Lumen::RenderPassItem> subPasses;
      std::vector<Lumen::Id> subTextures;
      Render(sub.model.get(), false, subPasses, subTextures, rect);
      // The passes left by a sub-model all have the size of its rectangle, so the first one gives
      // the right dimensions even when a filter wrote the result into a later one.
      if (!subPasses.empty() && !subTextures.empty()) {
        frames.push_back(std::make_shared<LumenRgbTextureFrame>(
            subTextures.front(), subPasses.front().textureSetup.Width,
            subPasses.front().textureSetup.Height, true));
      } else {
        frames.push_back(RgbTextureFrame::InvalidRgbFrame());
      }
      collected.insert(collected.end(), subPasses.begin(), subPasses.end());
    }
    composite->UpdateFrame(frames, 0.0);
    ReturnPasses(passes);
    // The sub-models' passes stay borrowed until the composite's scene is drawn, since that scene
    // samples their textures.
    passes = std::move(collected);
  }

  const std::vector<std::shared_ptr<FilterObject>>& filters = model->GetPostFilters();
  // Without filters the root draws straight into the target and needs no scene pass. A sub-model
  // cannot take this path, because its parent needs a texture.
  if (filters.empty() && root) {
    BeginTarget();
    model->RenderScene(viewport);
    g.EndPass();
    return;
  }

  Lumen::RenderPassItem scene = FetchPass(viewport);
  g.BeginPass(scene.pass);
  model->RenderScene(viewport);
  g.EndPass();
  textures = {scene.passSetup.ColorAttachments[0].Texture};
  ReturnPasses(passes);
  passes = {scene};

  const std::list<std::shared_ptr<FilterObject>> chain(filters.begin(), filters.end());
  size_t index = 0;
  for (const std::shared_ptr<FilterObject>& filter : chain) {
    // The index advances only for the root, so a sub-model's last filter still ends in a pooled
    // pass.
    const bool last = root && ++index == chain.size();
    const int n = filter->RequiredPassCount();
    // The root's last filter gets the target as its final pass: one that needs 3 passes fetches 2
    // and receives the target as the third.
    const int fetched = last ? n - 1 : n;
    std::vector<Lumen::RenderPassItem> fresh;
    for (int i = 0; i < fetched; i++) fresh.push_back(FetchPass(viewport));
    std::vector<Lumen::RenderPassItem*> targets;
    for (auto& pass : fresh) targets.push_back(&pass);
    if (last) targets.push_back(targetPass_);
    filter->Init(appContext_);
    filter->UpdateTextures(textures);
    filter->Draw(viewport, targets);
    // The input passes go back only after the filter has drawn. Returned before the fetch above,
    // one could be handed out again as an output while it is being sampled.
    ReturnPasses(passes);
    passes = fresh;
    if (!last && !fresh.empty()) textures = {fresh.back().passSetup.ColorAttachments[0].Texture};
  }
}

// Begins and ends a pass with no drawing between; the clear action alone fills the target.
void Renderer::RenderClearColor(const glm::vec4& color) {
  const Lumen::PassAction action =
      Lumen::PassAction::Clear(Lumen::ColorF{color.r, color.g, color.b, color.a}, 1.0f, 0);
  if (targetPass_ != nullptr) {
    gfx().BeginPass(targetPass_->pass, action);
  } else {
    gfx().BeginPass(action);
  }
  gfx().EndPass();
}

}  // namespace qelrender
