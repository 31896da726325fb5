/*
 * Builds export tasks, runs them to their end on a RunnableExporter, and reads back what they
 * left: tags, files, log lines and the stabiliser's rotation. A test calls EnsureStillApp first,
 * because SetShell goes through the application instance; it then passes a StillTask to
 * RunStillJob and checks the returned StillRun. Signal handlers fill that record while the job
 * runs, and the log is added after the thread has ended.
 */
#include "still_jobs_fixture.h"

#include <sys/stat.h>

#include <sstream>

#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "app/zelvo_application.h"
#include "project/model/stabilizer_factory.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "models/runnable_exporter.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo::test {

bool EnsureStillApp() { return RenderingTestApp() != nullptr; }

std::shared_ptr<PersistentExportParam> StillTask(const std::string& source, const std::string& output,
                                                 int width, int height, int jobType) {
  auto task = std::make_shared<PersistentExportParam>();
  task->sourcePath = QString::fromStdString(source);
  task->outputPath = QString::fromStdString(output);
  // The output needs a slash: "/t/a.jpg" splits into "/t" and "a.jpg". Without one, npos + 1 wraps
  // to 0 and both fields get the whole string.
  const size_t slash = output.rfind('/');
  task->outputDir = QString::fromStdString(output.substr(0, slash));
  task->fileName = QString::fromStdString(output.substr(slash + 1));
  task->width = width;
  task->height = height;
  task->jobType = jobType;
  // A file already under the name was asked about, and the user agreed to
  // have it replaced: what the export dialogs' OK leaves.
  task->replaceAgreed = util::FileIdentity::of(task->outputPath);
  return task;
}

StillRun RunStillJob(const std::shared_ptr<PersistentExportParam>& task,
                     const std::function<void(RunnableExporter&)>& started) {
  StillRun run;
  RunnableExporter runner(task);
  // Direct connections run the handlers in the emitting thread. Queued ones would need an event
  // loop here, but this thread blocks in wait(), so the reports would be missing from the result.
  QObject::connect(
      &runner, &RunnableExporter::progressChanged, &runner,
      [&run](const QString&, double progress) { run.progress.push_back(progress); },
      Qt::DirectConnection);
  QObject::connect(
      &runner, &RunnableExporter::exportFinished, &runner,
      [&run](const QString& id, tav::Exporter::State state, int code, const QString& message) {
        run.ends++;
        run.endId = id;
        run.state = state;
        run.code = code;
        run.message = message;
      },
      Qt::DirectConnection);
  FdCapture err(2);
  FdCapture out(1);
  runner.start();
  if (started) started(runner);
  runner.wait();
  // Both captures span start to wait. The log puts all of stderr before stdout, so it does not
  // show the order of lines across the two.
  const std::string outText = out.Stop();
  run.log = err.Stop() + outText;
  return run;
}

void SetShell(const std::string& mediaPath, int shellType) {
  auto document = std::make_shared<ProjectSettings>();
  document->prefs.shellType = shellType;
  ZelvoApplication::instance()->projectManager->updateProject(QString::fromStdString(mediaPath),
                                                              document);
}

std::map<std::string, std::string> TagsOf(const std::string& path) {
  std::string output;
  RunProcess({"exiftool", "-a", "-s", "-G1", "-n", path}, &output);
  std::map<std::string, std::string> tags;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // A line such as "[GPS]  GPSLatitude   : 12.5" becomes "GPS:GPSLatitude" -> "12.5". Lines of
    // another shape are skipped, and a repeated tag keeps its last value.
    const size_t close = line.find(']');
    const size_t colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) {
      continue;
    }
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
  }
  return tags;
}

cv::Matx33f SphereRotationOf(const std::string& path) {
  qelrender::ImageAsset asset(path);
  asset.Parse(0x11d);
  auto stabilizer = StabilizerFactory::singleton()->Resolve(&asset);
  // All zeros can't be a rotation, so it tells a missing stabiliser from an identity.
  if (!stabilizer) return cv::Matx33f::zeros();
  const glm::mat4 m = stabilizer->GetSphereFrameRotateMatrix(0.0);
  cv::Matx33f out;
  for (int r = 0; r < 3; r++) {
    // glm indexes by column first: out(0, 2) is m[2][0].
    for (int c = 0; c < 3; c++) out(r, c) = m[c][r];
  }
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  // Stepping by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) count++;
  return count;
}

}  // namespace zelvo::test
