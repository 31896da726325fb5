#include "models/runnable_exporter.h"

#include <QFileInfo>
#include <QMetaType>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "editor2/codec/hardware_video_encoder.h"
#include "exporter/exporter_info.h"
#include "llog/llog.h"
#include "models/export_working_file.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/rendering/project_exporter.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/offset_helper.h"
#include "utilities/path_resolver.h"

namespace zelvo {

namespace {

// Narrowed without wrapping: 5000 Mbit/s must not become 705 or negative.
int EncoderBitrate(int64_t bitsPerSecond) {
  return static_cast<int>(std::clamp<int64_t>(bitsPerSecond, 0, std::numeric_limits<int32_t>::max()));
}

std::shared_ptr<ProjectSettings> DocumentOf(const QString& sourcePath) {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!app || !app->projectManager) return nullptr;
  return app->projectManager->getProject(sourcePath);
}

}  // namespace

RunnableExporter::RunnableExporter(const std::shared_ptr<PersistentExportParam>& param)
    : project(std::make_shared<Project>()),
      editor(std::make_shared<ProjectEditor>(project)),
      param(param) {
  qRegisterMetaType<tav::Exporter::State>("tav::Exporter::State");
  if (!util::PathResolver::isVideo(param->sourcePath)) return;

  sourceFiles = util::PathResolver::resolveInputFileNames(param->sourcePath);
  std::vector<std::string> files;
  for (const QString& file : sourceFiles) {
    files.push_back(file.toLocal8Bit().toStdString());
  }
  const auto startMs = static_cast<int64_t>(static_cast<double>(param->trimStart) * 1000.0);
  const auto endMs = static_cast<int64_t>(static_cast<double>(param->trimEnd) * 1000.0);
  editor->AddVideoClipItem(files, startMs, endMs, -1);

  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(param->sourcePath);
  if ((metadata.captureSupported && param->captureMode) || metadata.bulletTime) {
    util::Helpers::loadKeyframes(project, DocumentOf(param->sourcePath));
  }
}

RunnableExporter::~RunnableExporter() {
  // In reverse order of the members the task built.
  {
    std::lock_guard<std::mutex> lock(exporterMutex);
    exporter.reset();
  }
  param.reset();
  editor.reset();
  project.reset();
}

void RunnableExporter::run() {
  switch (param->jobType) {
    case 0:
      renderJpg();
      break;
    case 2:
      renderDng();
      break;
    case 3:
      renderVideo();
      break;
    default:
      // A damaged or hand-built record: reported, so the task does not count
      // as running forever and hold back every later one.
      emit exportFinished(param->outputPath, tav::Exporter::FAIL, -1, "Unknown job type");
      break;
  }
  // The agreed file is held open until here: a file it replaced keeps its
  // room on the disk while held.
  param->replaceAgreed.reset();
  LLOGI << "Exporter thread finished: " << param->outputPath.toStdString();
}

std::shared_ptr<tav::ExporterInfo> RunnableExporter::exporterInfoFor(const PersistentExportParam& param) {
  auto info = std::make_shared<tav::ExporterInfo>();
  info->outputPath = param.outputPath.toLocal8Bit().toStdString();
  info->width = param.width;
  info->height = param.height;
  info->bitrate = EncoderBitrate(param.bitrate);
  info->frameRate = createAVRational(param.frameRate);
  info->renderQueueSize = 5;
  info->writerQueueSize = 5;
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  info->softwareDecoding = !settings->hardwareDecodingExport();
  // The writer picks its hardware encoder from this flag; without one on the
  // platform, software encoding is the only road.
  info->softwareEncoding = param.width > 4096 || !settings->hardwareEncodingExport() ||
                           !tav::HardwareVideoEncoderAvailable();
  info->sphericalMetadata = param.captureMode ? false : param.spherical;
  info->containerMode = 0;
  return info;
}

void RunnableExporter::renderVideo() {
  const QString id = param->outputPath;
  param->exporterInfo = exporterInfoFor(*param);
  // Queued before its source's own rate was read off the window's thread
  // (the dialog accepted at once): read here, on the task's own thread.
  if (param->bitrate <= 0) {
    param->exporterInfo->bitrate = EncoderBitrate(util::Helpers::getFileBitrate(param->sourcePath));
  }
  // A second stream file named without its first: nothing can be stitched.
  if (sourceFiles.size() >= 2 && !QFileInfo::exists(sourceFiles.front())) {
    emit exportFinished(id, tav::Exporter::FAIL, -1, "Missing anther stream file for 5.7k");
    return;
  }

  // The muxer writes beside the final name (its container is named, not
  // taken from the extension); the file is placed when the export ends.
  ExportWorkingFile output(id, param->replaceAgreed);
  int errorNumber = 0;
  QString reason;
  if (!output.reserve(&errorNumber, &reason)) {
    LLOGE << "Cannot create the export's working file: " << reason.toStdString();
    emit exportFinished(id, tav::Exporter::FAIL, -errorNumber,
                        tr("The export's file could not be made: %1").arg(reason));
    return;
  }
  param->exporterInfo->outputPath = output.workingPath().toLocal8Bit().toStdString();
  param->setPartialPath(output.workingPath());

  auto made = std::make_shared<ProjectExporter>(project, param);
  connect(made.get(), &ProjectExporter::progressChanged, this,
          [this, id](double progress) { emit progressChanged(id, progress); });
  // `output` outlives the end: Start returns only after it was reported.
  connect(
      made.get(), &ProjectExporter::exportFinished, this,
      [this, id, &output](tav::Exporter::State state, int code, const QString& message) {
        const JobEnd end = settleOutput(output, {state, code, message});
        emit exportFinished(id, end.state, end.code, end.message);
        finished = true;
      },
      Qt::DirectConnection);
  publishExporter(made);

  made->Start();
  while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  made->Release();
}

RunnableExporter::JobEnd RunnableExporter::settleOutput(ExportWorkingFile& output, const JobEnd& end) {
  const QString kept = output.workingPath();
  const std::string keptText = kept.toStdString();
  if (end.state != tav::Exporter::COMPLETE) {
    // A failed or cancelled export is cut short: what was written stays for
    // the user to look at, never under the final name, free or not. An empty
    // file says nothing and goes. The log says it too: a cancelled task's row
    // is gone by its end.
    if (!output.holdsData()) {
      output.discard();
      return end;
    }
    const bool failed = end.state == tav::Exporter::FAIL;
    LLOGW << (failed ? "Failed" : "Cancelled") << " export of " << output.finalPath().toStdString()
          << " kept as " << keptText;
    if (failed) return {end.state, end.code, tr("%1 (the incomplete file is kept as %2)").arg(end.message, kept)};
    return {end.state, end.code, tr("Cancel (the file written so far is kept as %1)").arg(kept)};
  }
  QString error;
  switch (output.place(&error)) {
    case ExportWorkingFile::Outcome::Placed:
      return end;
    case ExportWorkingFile::Outcome::Missing:
      LLOGE << "The export's file is gone at its end: " << keptText;
      return {tav::Exporter::FAIL, -1, tr("The exported file is missing: %1").arg(kept)};
    case ExportWorkingFile::Outcome::NameTaken:
      LLOGW << "A file under " << output.finalPath().toStdString() << " is kept; the export is " << keptText;
      return {tav::Exporter::FAIL, -1,
              tr("A file changed or appeared under %1 during the export and is kept; the export is kept as %2")
                  .arg(output.finalPath(), kept)};
    case ExportWorkingFile::Outcome::Failed:
      LLOGE << "The export could not take its name " << output.finalPath().toStdString() << ": "
            << error.toStdString();
      return {tav::Exporter::FAIL, -1,
              tr("The exported file could not be named %1: %2 (it is kept as %3)")
                  .arg(output.finalPath(), error, kept)};
    case ExportWorkingFile::Outcome::Swapped:
      return {tav::Exporter::FAIL, -1,
              tr("The export took the name %1, and the file that stood there is kept as %2: it could not be put "
                 "back (%3)")
                  .arg(output.finalPath(), kept, error)};
    case ExportWorkingFile::Outcome::Unflushed:
      return {tav::Exporter::FAIL, -1,
              tr("The export is under %1, but its folder could not be flushed, so it may not be on the disk: %2")
                  .arg(output.finalPath(), error)};
  }
  return end;
}

std::shared_ptr<AVRational> RunnableExporter::createAVRational(float fps) {
  auto rate = [](int num, int den) { return std::make_shared<AVRational>(AVRational{num, den}); };
  if (!std::isfinite(fps)) return rate(30000, 1001);
  if (fps > 100.0f) return rate(120000, 1001);
  if (fps > 60.0f) return rate(100000, 1000);
  if (fps == 60.0f) return rate(60000, 1000);
  if (fps > 50.0f) return rate(60000, 1001);
  if (fps == 50.0f) return rate(50000, 1000);
  if (fps == 30.0f) return rate(30000, 1000);
  if (std::fabs(static_cast<double>(fps) - 25.0) < 1.0) return rate(25000, 1000);
  // Unlisted rates keep their own speed: mapping them to 29.97 would stamp
  // 24 or 15 fps pictures too fast against their sound.
  if (fps > 23.0f && fps < 24.0f) return rate(24000, 1001);
  if (fps > 29.0f && fps < 30.0f) return rate(30000, 1001);
  if (fps >= 1.0f) {
    return rate(static_cast<int>(std::lround(static_cast<double>(fps) * 1000.0)), 1000);
  }
  return rate(30000, 1001);
}

void RunnableExporter::convertOffset(const std::string& offset, std::string& result,
                                     CameraType camera, const QString& sourcePath) {
  result = offset;
  if (offset.empty()) return;
  std::shared_ptr<ProjectSettings> document = DocumentOf(sourcePath);
  if (!document) return;
  // The preview's rule, so an export stitches as the editor shows it.
  result = OffsetHelper::protectionCaseOffset(
      offset, static_cast<CameraShellType>(document->prefs.shellType), camera);
}

std::shared_ptr<ProjectExporter> RunnableExporter::currentExporter() {
  std::lock_guard<std::mutex> lock(exporterMutex);
  return exporter;
}

void RunnableExporter::publishExporter(std::shared_ptr<ProjectExporter> made) {
  std::lock_guard<std::mutex> lock(exporterMutex);
  exporter = std::move(made);
}

QString RunnableExporter::partialPath() const { return param ? param->partialPath() : QString(); }

void RunnableExporter::cancelExporter() {
  if (std::shared_ptr<ProjectExporter> running = currentExporter()) running->Cancel();
}

}  // namespace zelvo

// The signals carry tav::Exporter::State: its meta-type is declared beside
// the project exporter.
#include "moc_runnable_exporter.cpp"
