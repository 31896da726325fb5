// Shared set-up of the still jobs' tests: task records as the image dialog
// fills them, a job run on the runner's own thread with its reports and log,
// project documents with a protective shell, and tags read by exiftool.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "exporter/exporter.h"

class PersistentExportParam;

namespace zelvo {
class RunnableExporter;
}

namespace zelvo::test {

// The application object the jobs reach (project documents) and the GL
// framework; false without a display (run under xvfb-run).
bool EnsureStillApp();

// jobType 0 (JPEG) or 2 (DNG). A file under `output` now is agreed to be
// replaced.
std::shared_ptr<PersistentExportParam> StillTask(const std::string& source, const std::string& output,
                                                 int width, int height, int jobType);

struct StillRun {
  std::vector<double> progress;
  int ends = 0;
  QString endId;
  tav::Exporter::State state = tav::Exporter::FAIL;
  int code = 0;
  QString message;
  std::string log;  // standard output and error of the run
};

// Starts a runner for the task and waits for its thread. `started`, when set,
// runs on the calling thread right after the thread started.
StillRun RunStillJob(const std::shared_ptr<PersistentExportParam>& task,
                     const std::function<void(RunnableExporter&)>& started = {});

// Gives the file a project document with this protective shell.
void SetShell(const std::string& mediaPath, int shellType);

// exiftool -s -G1 -n of the file: "Group:Tag" -> value.
std::map<std::string, std::string> TagsOf(const std::string& path);

// The upper-left 3 x 3 of the still's stabiliser sphere rotation at time 0,
// as the application's stabiliser cache gives it (row r, column c).
cv::Matx33f SphereRotationOf(const std::string& path);

bool FileExists(const std::string& path);

int CountOf(const std::string& text, const std::string& needle);

}  // namespace zelvo::test
