/*
 * Pushes each unit's samples through a sequence source into an offscreen stitching renderer, then
 * reads the drawn picture into a new YUV frame. UpdateUnit and Render both start with EnsureGl, so
 * whichever runs first builds the GL objects on its own thread. UpdateUnit only hands over a frame
 * group and Render draws the last one handed over, so a picture must be updated before the Render
 * that should show it.
 */
#include "testkit/stitch_frame_render.h"

#include "Gfx/OffscreenEnv.h"
#include "QELRender/Base/RenderModelType.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "gpu_test_support.h"

namespace export_testkit {

namespace {
constexpr const char* kDomain = "StitchFrameRender";
}  // namespace

// Made and ended on the render worker, in this order.
struct StitchFrameRender::Gl {
  std::unique_ptr<Lumen::OffscreenEnv> env;
  std::shared_ptr<qelrender::SequenceSource> source;
  std::unique_ptr<qelrender::OffscreenRender> offscreen;

  // The source needs its Destroy call after the renderer is gone and while env, which supplied its
  // app context, still exists. It is null when set-up stopped early.
  ~Gl() {
    offscreen.reset();
    if (source) source->Destroy();
    source.reset();
    env.reset();
  }
};

StitchFrameRender::StitchFrameRender(std::string offset, int width, int height)
    : offset_(std::move(offset)), width_(width), height_(height) {}

// Without Release the GL objects end on whichever thread drops the renderer.
StitchFrameRender::~StitchFrameRender() = default;

bool StitchFrameRender::EnsureDisplay() { return qelrender::test::EnsureQtApp(); }

// Leaves failed_ as it is, so a later drawing call would build a new set.
void StitchFrameRender::Release() { gl_.reset(); }

bool StitchFrameRender::EnsureGl() {
  if (gl_ || failed_) return !failed_;
  auto lens = qelrender::FisheyeModel::ModelFromOffset(offset_);
  // Kept local until everything is set up, so gl_ is either empty or complete.
  auto gl = std::make_unique<Gl>();
  gl->env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
  if (!lens || !gl->env->IsValid()) {
    failed_ = true;
    return false;
  }
  Lumen::AppContext* ctx = gl->env->appContext;
  gl->source = std::make_shared<qelrender::SequenceSource>(false);
  gl->source->SetAppContext(ctx);
  gl->source->Init();
  qelrender::RenderModelType type(qelrender::RenderModelType::PLANE_STITCHING);
  type.SetFisheyeModel(lens);
  gl->offscreen = std::make_unique<qelrender::OffscreenRender>(width_, height_, true);
  gl->offscreen->Init(ctx, nullptr);
  gl->offscreen->SetRootRenderModel(std::make_shared<qelrender::PlaneStitchingRenderModel>(type));
  gl_ = std::move(gl);
  return true;
}

bool StitchFrameRender::UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) {
  if (!EnsureGl()) return false;
  // The same unit comes again for each output frame of a slow-motion range.
  if (unit->samples.empty()) return true;
  // A unit without samples has returned above, leaving the earlier frame group in place for the
  // next Render to draw again.
  gl_->source->PutSample(std::make_shared<tav::VideoSampleGroup>(unit->samples));
  if (!gl_->source->PrepareAndCheckUpdate()) return false;  // the upload failed
  gl_->source->Update();
  gl_->offscreen->UpdateFrameGroup(gl_->source->GetPresentingFrameGroup());
  return true;
}

std::shared_ptr<tav::Error> StitchFrameRender::Render(int64_t, std::shared_ptr<tav::MediaSample>& out) {
  if (!EnsureGl()) return tav::NewErrorWithDescription(-1, kDomain, "no GL environment or lens offset");
  auto sample = std::make_shared<tav::MediaSample>(tav::NewAVFrame(width_, height_, AV_PIX_FMT_YUV420P, 32));
  if (!gl_->offscreen->RenderToSample(sample)) return tav::NewErrorWithDescription(-2, kDomain, "read-back failed");
  // Set on success only; both error returns leave the caller's pointer untouched.
  out = sample;
  return nullptr;
}

}  // namespace export_testkit
