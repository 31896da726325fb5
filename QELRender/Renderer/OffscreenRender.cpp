/*
 * Draws a root model into one fixed-size pooled pass and reads the pixels back into a media
 * sample. Init creates the pass, a Renderer aimed at it and a reader of the same size. For each
 * picture the caller feeds the model through UpdateFrameGroup, then calls RenderToSample, which
 * draws, reads and, if asked to, commits the frame. The root model may be set before or after Init
 * and is initialised either way.
 */
#include "QELRender/Renderer/OffscreenRender.h"

#include <glm/vec4.hpp>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Resource/ResourceState.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "QELRender/RenderModel/RenderModel.h"
#include "QELRender/Renderer/Renderer.h"
#include "llog/llog.h"

#define OFFSCREEN_CHECK(cond) LLOG_CHECK_AT(cond, "QELRender/Renderer/OffscreenRender", __func__)

namespace qelrender {

OffscreenRender::OffscreenRender(int width, int height, bool commitEachFrame)
    : width_(width), height_(height), commitEachFrame_(commitEachFrame) {}

OffscreenRender::~OffscreenRender() {
  // Init sets inited_ last, so a pass exists here whenever it is true. The pass must go back while
  // the pool is still alive.
  if (inited_) passPool_->ReturnRenderPass(*targetPass_);
  rootRenderModel_.reset();
  reader_.reset();
  targetPass_.reset();
  passPool_.reset();
  renderer_.reset();
}

void OffscreenRender::Init(Lumen::AppContext* ctx, void* hwDeviceContext) {
  appContext_ = ctx;
  // Covers a model set before Init, when there was no context to give it; SetRootRenderModel
  // initialises one that is set later.
  if (rootRenderModel_) rootRenderModel_->Init(ctx);
  passPool_ = std::make_unique<Lumen::RenderPassPool>(ctx, 1);
  targetPass_ =
      std::make_unique<Lumen::RenderPassItem>(passPool_->FetchRenderPass(width_, height_, true, true));
  renderer_ = std::make_unique<Renderer>();
  renderer_->Init(ctx, targetPass_.get());
  TextureReaderOptions options;
  options.appContext = ctx;
  options.width = width_;
  options.height = height_;
  options.hwDeviceContext = hwDeviceContext;
  reader_.reset(renderer_->ResolveReader(options));
  inited_ = true;
}

int OffscreenRender::ResolvePixelFormat(const std::vector<int>& preferences) {
  OFFSCREEN_CHECK(inited_);
  return reader_->ResolvePixelFormat(preferences);
}

void OffscreenRender::UpdateFrameGroup(const std::shared_ptr<RenderFrameGroup>& group) {
  OFFSCREEN_CHECK(rootRenderModel_ != nullptr);
  renderer_->UpdateFrameGroup(rootRenderModel_.get(), group);
}

bool OffscreenRender::RenderToSample(const std::shared_ptr<tav::MediaSample>& sample) {
  OFFSCREEN_CHECK(rootRenderModel_ != nullptr);
  if (appContext_->gfx()->QueryResourceState(targetPass_->pass) != Lumen::ResourceState::Valid) {
    // The GL could not make a target of this size (beyond its limits):
    // drawing into it would hit a missing pass, and there is nothing to read.
    LLOGE << "OffscreenRender: no " << width_ << "x" << height_ << " target; nothing is rendered";
    return false;
  }
  renderer_->Render(glm::vec4(0, 0, width_, height_), rootRenderModel_.get());
  const bool read = reader_->ReadFrame(sample, targetPass_.get());
  // Comes after the read-back and runs even when that failed. Resources marked for destruction are
  // freed at a commit, so it must not move ahead of the draw that samples them.
  if (commitEachFrame_) appContext_->gfx()->CommitFrame();
  return read;
}

void OffscreenRender::SetRootRenderModel(const std::shared_ptr<RenderModel>& model) {
  rootRenderModel_ = model;
  if (inited_ && model) model->Init(appContext_);
}

}  // namespace qelrender
