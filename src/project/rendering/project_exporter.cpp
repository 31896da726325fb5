/*
 * Sets up one video export and runs it to its end while the calling thread waits. The constructor
 * settles between hardware and software encoding, builds the frame renderer and the exporter, and
 * wires the callbacks that supply the renderer, the encoder's pixel format and the file's
 * metadata. Start runs the exporter and waits until HandleState has turned the end state into the
 * exportFinished signal and set the finished flag. Once built, the exporter pointer is read and
 * dropped under a mutex, so that Cancel can come from another thread during the run.
 */
#include "project/rendering/project_exporter.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "QELRender/Media/Asset.h"
#include "app/workspace_settings.h"
#include "av_toolbox/demuxer.h"
#include "editor2/codec/hardware_video_encoder.h"
#include "Core/GLSerial.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "exporter/exporter_info.h"
#include "exporter/render_exporter.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/project_source.h"
#include "project/rendering/project_export_render.h"
#include "utilities/picture_refusal.h"
#include "utilities/cuda_context.h"

namespace zelvo {

ProjectExporter::ProjectExporter(std::shared_ptr<Project>& project,
                                 const std::shared_ptr<PersistentExportParam>& exportParam)
    : project(project), exportParam(exportParam) {
  // Qt needs the type registered before a queued connection can carry the state to another thread.
  qRegisterMetaType<tav::Exporter::State>("tav::Exporter::State");
  const std::shared_ptr<tav::ExporterInfo>& info = exportParam->exporterInfo;
  // With no hardware encoder, the block is skipped only if software encoding is already chosen and
  // the hardware setting is off. The flag is changed in the shared info, so the frame renderer,
  // the exporter and the encode callback below all see it.
  if (!tav::HardwareVideoEncoderAvailable() &&
      (!info->softwareEncoding || WorkspaceSettings::singleton()->hardwareEncodingExport())) {
    // The writer's hardware switch follows this flag; with no hardware
    // encoder here only the software path can write the file.
    LLOGI << "No hardware video encoder on this platform: encoding in software from YUV 4:2:0 frames";
    info->softwareEncoding = true;
  }

  cudaContext = std::make_shared<CudaContext>();
  exportRender = std::make_shared<ProjectExportRender>(this->project, exportParam, cudaContext);
  exporter = std::make_shared<tav::RenderExporter>(this->project->CreateExportVideoClips(),
                                                   this->project->CreateExportBGMClips(), 0.0, info);

  std::shared_ptr<ProjectExportRender> frameRender = exportRender;
  // The same renderer is handed out whatever the index, and the callback holds its own reference,
  // so the renderer lives as long as the callback does.
  exporter->SetConfigurationRenderCallBack(
      [frameRender](int, std::shared_ptr<tav::FrameRender>& out) {
        out = frameRender;
        return true;
      });
  exporter->SetConfigurationEndRenderCallBack([frameRender](int) {
    frameRender->Release();
    return true;
  });
  exporter->SetConfigurationVideoMuxSettingCallBack(
      [this](std::map<tav::InputSettingKey, tav::any>& settings) { MuxSettings(settings); });
  // This must agree with the frames ProjectExportRender::Render produces: YUV420P in software,
  // otherwise the format the offscreen renderer resolves.
  exporter->SetConfigurationVideoEncodeCallBack([this, info](AVPixelFormat& format) {
    format = info->softwareEncoding ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(getTargetFormat());
  });
  exporter->SetConfigurationVideoDecodeSettingCallBack(
      [](int, std::map<tav::OutputSettingKey, tav::any>&) {});
  exporter->SetConfigurationVideoEncodeSettingCallBack([](std::map<tav::InputSettingKey, tav::any>&) {});
  exporter->stateCallback = [this](tav::Exporter::State state, const std::shared_ptr<tav::Error>& error) {
    HandleState(state, error);
  };
  exporter->progressCallback = [this](double progress) { emit progressChanged(progress); };
}

ProjectExporter::~ProjectExporter() { Release(); }

std::shared_ptr<tav::RenderExporter> ProjectExporter::CurrentExporter() {
  std::lock_guard<std::mutex> lock(exporterMutex);
  return exporter;
}

void ProjectExporter::Start() {
  std::shared_ptr<tav::RenderExporter> running = CurrentExporter();
  if (!running) return;
  // Cleared before Run, because an end state reported while Run is still executing would otherwise
  // be wiped out and the loop below would never finish.
  finished = false;
  running->Run();
  while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void ProjectExporter::Cancel() {
  if (std::shared_ptr<tav::RenderExporter> running = CurrentExporter()) running->Cancel();
}

// The pointer is moved out under the lock but released outside it, so a Cancel on another thread
// does not wait for the teardown. A second call finds it null.
void ProjectExporter::Release() {
  std::shared_ptr<tav::RenderExporter> released;
  {
    std::lock_guard<std::mutex> lock(exporterMutex);
    released = std::move(exporter);
  }
  if (released) released->Release();
}

// Asks a short-lived renderer of the same size, with the same candidates, as
// ProjectExportRender::Init uses, so both put the same question to the platform. The locals are
// destroyed in reverse order: renderer, environment, then the GL scope.
int ProjectExporter::getTargetFormat() {
  const std::vector<int> candidates = ProjectExportRender::CandidatePixelFormats();
  Lumen::GLSerial::Scope gl;
  Lumen::OffscreenEnv env(nullptr);
  if (!env.IsValid()) {
    LLOGW << "no offscreen GL environment to ask for the export's pixel format: "
             "planar YUV 4:2:0";
    return AV_PIX_FMT_YUV420P;
  }
  const tav::ExporterInfo& info = *exportParam->exporterInfo;
  qelrender::OffscreenRender render(info.width, info.height, true);
  render.Init(env.appContext, nullptr);
  return render.ResolvePixelFormat(candidates);
}

std::string ProjectExporter::CreationTimeOf(const std::string& sourcePath, bool* opened) {
  tav::Demuxer demuxer(sourcePath);
  *opened = demuxer.Open(nullptr, nullptr) == 0;
  if (!*opened) return {};
  std::string value;
  demuxer.read_metadata("creation_time", &value);
  demuxer.Close();
  // A source that opens but carries no creation time gets the current local time, 19 characters in
  // this format for a four-digit year.
  if (value.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[256] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    value = text;
  }
  return value;
}

// The creation time comes from the clip at project time 0, even when the project has several.
// Without such a clip, or if its file does not open, the settings stay untouched.
void ProjectExporter::MuxSettings(std::map<tav::InputSettingKey, tav::any>& settings) {
  std::shared_ptr<qelrender::Asset> asset = project->GetSource()->GetSourceInfo(0);
  if (!asset) return;
  bool opened = false;
  const std::string creationTime = CreationTimeOf(asset->Path(), &opened);
  if (!opened) return;
  // Added to what the writer already set (make, model, comment), not in
  // place of it.
  std::map<std::string, std::string> metadata;
  auto found = settings.find(tav::InputSettingKey::kMetadata);
  if (found != settings.end()) {
    metadata = tav::any_cast<std::map<std::string, std::string>>(found->second);
  }
  metadata["creation_time"] = creationTime;
  settings[tav::InputSettingKey::kMetadata] = metadata;
}

// Each state passed in ends the wait in Start, and any state other than CANCELED and COMPLETE is
// reported as a failure.
void ProjectExporter::HandleState(tav::Exporter::State state, const std::shared_ptr<tav::Error>& error) {
  switch (state) {
    case tav::Exporter::CANCELED:
      emit exportFinished(state, 0, "Cancel");
      break;
    case tav::Exporter::COMPLETE:
      emit exportFinished(state, 0, "Finished");
      break;
    default:
      // A failure without its cause must still be reported, not dereferenced.
      if (error) {
        // A picture the renderer cannot draw is named as the open names it.
        const QString picture = util::PictureFormatRefusalText(error->code);
        // The error code is passed on unchanged; only the text is replaced when the code stands
        // for a refused picture format.
        emit exportFinished(state, error->code, picture.isEmpty() ? QString::fromStdString(error->desc) : picture);
      } else {
        emit exportFinished(state, -1, QString());
      }
      break;
  }
  // Set after the signal, so that directly connected slots have run before Start can return.
  finished = true;
}

}  // namespace zelvo
