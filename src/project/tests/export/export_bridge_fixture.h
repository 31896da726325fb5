// Shared set-up of the export bridge tests: the GL-capable application,
// projects and task records over generated camera clips, a project export run
// on a job thread of its own, and the exported file read back.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "exporter/exporter.h"
#include "testsupport/camera_clip.h"

class PersistentExportParam;

namespace zelvo {
class Project;
class ProjectExporter;
}  // namespace zelvo

namespace zelvo::test {

// The application object with test-mode paths and the pool of offscreen
// surfaces; false without a display (run under xvfb-run).
bool EnsureGlApp();

// A project of one video clip item over `files`, (0, 0) meaning the whole file.
std::shared_ptr<Project> ProjectOf(const std::vector<std::string>& files, int64_t startMs = 0,
                                   int64_t endMs = 0);

// A video task as the job runner fills it: software encoding, the source's
// own frame rate as {round(fps x 1000), 1000}, 20 Mbit/s.
std::shared_ptr<PersistentExportParam> VideoTask(const std::string& sourcePath,
                                                 const std::string& offset,
                                                 const std::string& outputPath, int width,
                                                 int height, double fps);

struct ExportRun {
  bool ended = false;  // Start returned within the time limit
  int finishedCalls = 0;
  tav::Exporter::State state = tav::Exporter::FAIL;
  int code = 0;
  QString message;
  std::vector<double> progress;
  // From the state signal to Start's return.
  std::chrono::milliseconds returnDelay{0};
};

struct ExportRunOptions {
  // Cancel from this (the calling) thread once progress reaches it.
  double cancelAtProgress = -1;
  // Called with the exporter before Start, on the job thread.
  std::function<void(ProjectExporter&)> configure;
};

// Constructs a ProjectExporter on a job thread of its own, calls Start and
// then Release there, as the job runner does.
ExportRun RunProjectExport(std::shared_ptr<Project> project,
                           const std::shared_ptr<PersistentExportParam>& task,
                           const ExportRunOptions& options = {});

// Every frame of the file's video, decoded by the ffmpeg tool, as 8-bit BGR.
std::vector<cv::Mat> DecodeVideo(const std::string& path);

// 255 where an equirectangular pixel's direction lies at least `marginDeg`
// inside the image circle of the lens that sees it best (test convention of
// dual_fisheye.h).
cv::Mat AwayFromRims(int width, int height, const CameraClip& clip, double marginDeg);

}  // namespace zelvo::test
