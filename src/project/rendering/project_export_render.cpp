/*
 * Draws a video export offscreen, one frame at a time, and hands each picture back as a media
 * sample. The first UpdateUnit brings up the GL environment, renderer, delegate and frame source
 * through Init; each call then attaches the clip's asset to the unit's first sample and uploads
 * the frames. Render draws the group the source is presenting at that moment, so an UpdateUnit
 * must have succeeded before it. All three of UpdateUnit, Render and Release hold the GL serial
 * scope while they work.
 */
#include "project/rendering/project_export_render.h"

#include "Core/GLSerial.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "app/workspace_settings.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/hardware_video_encoder.h"
#include "exporter/exporter_info.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/project_source.h"
#include "project/rendering/exporter_render_delegate.h"

namespace zelvo {

const char* const ProjectExportRender::kErrorDomain = "com.tavrolux.zelvo.ProjectExportRender";

namespace {

// Logs the text as well as returning it, so a failure of Render leaves a trace even if the caller
// drops the error.
std::shared_ptr<tav::Error> RenderError(int code, const std::string& text) {
  LLOGE << "export render: " << text;
  return tav::NewErrorWithDescription(code, ProjectExportRender::kErrorDomain, text);
}

}  // namespace

ProjectExportRender::ProjectExportRender(std::shared_ptr<Project> project,
                                         std::shared_ptr<PersistentExportParam> exportParam,
                                         std::shared_ptr<CudaContext> cudaContext)
    : project(std::move(project)),
      exportParam(std::move(exportParam)),
      cudaContext(std::move(cudaContext)) {}

ProjectExportRender::~ProjectExportRender() { Release(); }

// Sets nothing up: the environment is made by the first UpdateUnit, on the thread that calls it.
bool ProjectExportRender::Prepare() { return false; }

bool ProjectExportRender::UpdateDiscardUnit(const std::shared_ptr<tav::MediaUnit>&, double, double) {
  return true;
}

std::vector<int> ProjectExportRender::CandidatePixelFormats(bool hardwareEncodingSetting) {
  // Both conditions must hold: with the setting on but no platform encoder, the list is YUV420P
  // alone.
  if (hardwareEncodingSetting && tav::HardwareVideoEncoderAvailable()) {
    return {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12};
  }
  return {AV_PIX_FMT_YUV420P};
}

std::vector<int> ProjectExportRender::CandidatePixelFormats() {
  return CandidatePixelFormats(WorkspaceSettings::singleton()->hardwareEncodingExport());
}

bool ProjectExportRender::Init() {
  auto env = std::make_shared<Lumen::OffscreenEnv>(nullptr);
  if (!env->IsValid()) {
    // The environment logged why; nothing else is made, so every later call
    // of this export fails instead of drawing.
    LLOGE << "export render: no offscreen GL environment";
    return false;
  }
  const tav::ExporterInfo& info = *exportParam->exporterInfo;
  // Stored only once it is known to be valid, so a failed Init leaves the members as they were and
  // the next UpdateUnit tries again.
  offscreenEnv = env;
  render = std::make_shared<qelrender::OffscreenRender>(info.width, info.height, true);
  render->Init(offscreenEnv->appContext, nullptr);
  pixelFormat = render->ResolvePixelFormat(CandidatePixelFormats());

  delegate = std::make_shared<ExporterRenderDelegate>(project, render, exportParam);
  if (exportParam->captureMode) delegate->SetViewMode(0);
  delegate->SetInPreviewMode(true);
  delegate->PrepareForAsset();

  source = std::make_shared<qelrender::SequenceSource>(false);
  source->SetAppContext(offscreenEnv->appContext);
  // The source gets a bare pointer, so the delegate has to outlive it; Release keeps to that
  // order.
  source->SetListener(delegate.get());
  source->Init();
  initialized = true;
  return true;
}

// The export draws on its own thread and context, beside the preview's.
bool ProjectExportRender::UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) {
  Lumen::GLSerial::Scope gl;
  if (!initialized && !Init()) return false;
  if (!unit || unit->samples.empty() || !unit->samples.front() || !unit->samples.front()->meta) {
    LLOGE << "export render: a unit without samples";
    return false;
  }
  const std::shared_ptr<tav::MediaSampleMeta>& meta = unit->samples.front()->meta;
  // The first sample's clip stands for the whole group, and a negative index counts as no clip.
  std::shared_ptr<qelrender::Asset> asset =
      meta->clipIndex < 0 ? nullptr : project->GetSource()->GetSourceInfoByIndex(meta->clipIndex);
  if (!asset) {
    LLOGE << "export render: no clip " << meta->clipIndex << " in the project";
    return false;
  }
  // An asset already attached to the sample stays in place, since emplace does not overwrite.
  meta->extras.emplace("asset", tav::any(asset));

  source->PutSample(std::make_shared<tav::VideoSampleGroup>(unit->samples));
  if (!source->PrepareAndCheckUpdate()) {
    // The upload failed and the source dropped the group: drawing now would
    // repeat the previous picture in this frame's place.
    LLOGE << "export render: the frames at " << meta->mediaTimeMs << " ms could not be uploaded";
    return false;
  }
  source->Update();
  return true;
}

std::shared_ptr<tav::Error> ProjectExportRender::Render(int64_t, std::shared_ptr<tav::MediaSample>& out) {
  Lumen::GLSerial::Scope gl;
  // The order of the tests matters: until Init succeeds, render and source are null, and the first
  // test keeps the others from touching them.
  if (!initialized || !render->GetRootRenderModel() || !source->GetPresentingFrameGroup()) {
    return RenderError(kNotReadyError, "nothing to draw: no GL environment, model or picture");
  }
  render->UpdateFrameGroup(source->GetPresentingFrameGroup());

  const tav::ExporterInfo& info = *exportParam->exporterInfo;
  std::shared_ptr<AVFrame> frame;
  // For hardware encoding only the format is set here, to the one Init resolved; the software
  // frame is allocated at the task's full size.
  if (!info.softwareEncoding && tav::HardwareVideoEncoderAvailable()) {
    frame = qelmedia::NewAVFrame();
    if (frame) frame->format = pixelFormat;
  } else {
    frame = tav::NewAVFrame(info.width, info.height, AV_PIX_FMT_YUV420P, 32);
  }
  if (!frame) {
    return RenderError(kFrameAllocationError, "cannot allocate an output frame of " +
                                                  std::to_string(info.width) + "x" +
                                                  std::to_string(info.height));
  }
  auto sample = std::make_shared<tav::MediaSample>(frame);
  if (!render->RenderToSample(sample)) {
    return RenderError(kReadBackError, "the rendered frame could not be read back");
  }
  out = sample;
  return nullptr;
}

std::shared_ptr<tav::Error> ProjectExportRender::RenderSpeedUp(int64_t, std::shared_ptr<tav::MediaSample>&) {
  return nullptr;
}

// The source goes first because it points at the delegate, and the GL environment last because the
// renderer was initialised with its context. A second call finds nothing left to drop, which
// matters because the destructor also comes here after the exporter's end-of-render callback.
void ProjectExportRender::Release() {
  Lumen::GLSerial::Scope gl;
  if (source) source->Destroy();
  source.reset();
  delegate.reset();
  render.reset();
  offscreenEnv.reset();
  initialized = false;
}

}  // namespace zelvo
