/*
 * Sets up, runs and reads back project exports for tests. A project and a task record are built
 * over clip files, and RunProjectExport drives them on a job thread that constructs, starts and
 * releases the exporter. Meanwhile the calling thread polls for the end and may cancel. The result
 * is shared by both threads: the signal handlers fill it under a mutex, and atomics carry progress
 * and completion to the polling loop. DecodeVideo then turns the written file into frames to
 * compare.
 */
#include "export_bridge_fixture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "exporter/exporter_info.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/rendering/project_exporter.h"
#include "testsupport/camera_photo.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "../rendering/rendering_fixtures.h"

namespace zelvo::test {

bool EnsureGlApp() { return RenderingTestApp() != nullptr; }

std::shared_ptr<Project> ProjectOf(const std::vector<std::string>& files, int64_t startMs,
                                   int64_t endMs) {
  auto project = std::make_shared<Project>();
  ProjectEditor editor(project);
  // Throws so that a test stops at set-up instead of exporting an empty project.
  if (!editor.AddVideoClipItem(files, startMs, endMs, -1)) {
    throw std::runtime_error("cannot add " + files.front());
  }
  return project;
}

std::shared_ptr<PersistentExportParam> VideoTask(const std::string& sourcePath,
                                                 const std::string& offset,
                                                 const std::string& outputPath, int width,
                                                 int height, double fps) {
  auto task = std::make_shared<PersistentExportParam>();
  task->sourcePath = QString::fromStdString(sourcePath);
  task->offset = QString::fromStdString(offset);
  task->outputPath = QString::fromStdString(outputPath);
  task->width = width;
  task->height = height;
  task->frameRate = static_cast<float>(fps);
  task->isVideo = true;
  task->jobType = 3;
  auto info = std::make_shared<tav::ExporterInfo>();
  // Path and size are stored in both the task and this record, so the two must be kept equal.
  info->outputPath = outputPath;
  info->width = width;
  info->height = height;
  info->bitrate = 20000000;
  info->softwareEncoding = true;
  info->sphericalMetadata = true;
  // Unlisted rates keep their own value, as the job runner gives them.
  info->frameRate = std::make_shared<AVRational>(
      AVRational{static_cast<int>(std::lround(fps * 1000)), 1000});
  // At 29.97 fps the rational above is {29970, 1000}, while this whole number becomes 30.
  info->fps = static_cast<int>(std::lround(fps));
  task->exporterInfo = info;
  return task;
}

ExportRun RunProjectExport(std::shared_ptr<Project> project,
                           const std::shared_ptr<PersistentExportParam>& task,
                           const ExportRunOptions& options) {
  ExportRun run;
  std::mutex mutex;
  std::atomic<bool> done{false};
  std::atomic<double> lastProgress{0};
  std::chrono::steady_clock::time_point stateAt;
  std::shared_ptr<ProjectExporter> exporter;
  // Non-null only from the end of configure until Start has returned, which is the span in which
  // the calling thread may cancel.
  std::atomic<ProjectExporter*> published{nullptr};
  std::thread job([&] {
    exporter = std::make_shared<ProjectExporter>(project, task);
    // Connected without a receiver object, so the handler runs directly on whichever thread emits;
    // hence the mutex.
    QObject::connect(exporter.get(), &ProjectExporter::progressChanged, [&](double progress) {
      std::lock_guard<std::mutex> lock(mutex);
      run.progress.push_back(progress);
      lastProgress = progress;
    });
    QObject::connect(exporter.get(), &ProjectExporter::exportFinished,
                     [&](tav::Exporter::State state, int code, const QString& message) {
                       std::lock_guard<std::mutex> lock(mutex);
                       run.finishedCalls++;
                       run.state = state;
                       run.code = code;
                       run.message = message;
                       // returnDelay is measured from here, so it has a meaning only if
                       // finishedCalls is above 0.
                       stateAt = std::chrono::steady_clock::now();
                     });
    if (options.configure) options.configure(*exporter);
    published = exporter.get();
    exporter->Start();
    const auto returned = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex);
      run.returnDelay = std::chrono::duration_cast<std::chrono::milliseconds>(returned - stateAt);
    }
    // Cleared before Release, so that a later cancel check finds null.
    published = nullptr;
    exporter->Release();
    // Set last, so the join below has almost nothing left to wait for.
    done = true;
  });
  bool canceled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The default of -1 turns cancelling off. A value of 0 cancels as soon as the exporter is
    // published, since progress starts at 0.
    if (!canceled && options.cancelAtProgress >= 0 && lastProgress >= options.cancelAtProgress) {
      // The GUI thread's cancel while the render worker draws.
      if (ProjectExporter* running = published.load()) {
        running->Cancel();
        // Set only after a real Cancel; if no exporter was published, the next pass tries again 5
        // ms later.
        canceled = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.ended = done;
  if (done) {
    job.join();
  } else {
    job.detach();  // a hung export; the test fails on `ended`
  }
  return run;
}

std::vector<cv::Mat> DecodeVideo(const std::string& path) {
  // Raw video carries no header, so the frame size has to come from the probe. A missing key
  // counts as 0 and gives an empty result.
  const std::map<std::string, std::string> probe =
      ProbeFlat({"-select_streams", "v:0", "-show_entries", "stream=width,height", path});
  const int width = std::atoi(probe.count("streams.stream.0.width") ? probe.at("streams.stream.0.width").c_str() : "0");
  const int height =
      std::atoi(probe.count("streams.stream.0.height") ? probe.at("streams.stream.0.height").c_str() : "0");
  if (width <= 0 || height <= 0) return {};
  const std::string raw = path + ".bgr";
  std::string output;
  // Maps the first video stream, the same one that was probed, so the size matches the bytes.
  if (RunProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-map",
                  "0:v:0", "-f", "rawvideo", "-pix_fmt", "bgr24", raw},
                 &output) != 0) {
    return {};
  }
  std::vector<cv::Mat> frames;
  std::FILE* file = std::fopen(raw.c_str(), "rb");
  if (file == nullptr) return {};
  for (;;) {
    // A new Mat for each frame: copies of a Mat share their pixels, so a reused one would make all
    // stored frames show the last picture.
    cv::Mat frame(height, width, CV_8UC3);
    // At 1920x1080 a frame is 6220800 bytes. A shorter read is the end of the file, and a partial
    // frame is dropped.
    if (std::fread(frame.data, 1, frame.total() * 3, file) != frame.total() * 3) break;
    frames.push_back(frame);
  }
  std::fclose(file);
  std::remove(raw.c_str());
  return frames;
}

cv::Mat AwayFromRims(int width, int height, const CameraClip& clip, double marginDeg) {
  // Uses the clip's own calibration and lens, so the mask fits only pictures made from that clip.
  return CoveredSphere(width, height, clip.calibration, clip.lens, marginDeg);
}

}  // namespace zelvo::test
