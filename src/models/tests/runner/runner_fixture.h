// Shared set-up of the job runner's tests: a runner whose parts the tests can
// see, its run driven as the main window drives it, and small camera clips.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/exporter.h"
#include "models/runnable_exporter.h"

class PersistentExportParam;

namespace zelvo::test {

// The runner with its task project and end flag in view.
class OpenRunner : public RunnableExporter {
 public:
  using RunnableExporter::RunnableExporter;
  const std::shared_ptr<Project>& taskProject() const { return project; }
  const std::shared_ptr<PersistentExportParam>& taskRecord() const { return param; }
  bool endFlag() const { return finished.load(); }
  using RunnableExporter::currentExporter;
  using RunnableExporter::settleOutput;
};

struct RunnerEnd {
  QString id;
  tav::Exporter::State state = tav::Exporter::FAIL;
  int code = 0;
  QString message;
  std::thread::id thread;
  bool flagSetWhenEmitted = false;
};

// What a runner reported, gathered as the main window's connections do:
// progress queued to the GUI thread, the end directly on its thread.
struct RunnerReport {
  bool ended = false;  // the thread returned within the time limit
  std::vector<RunnerEnd> ends;
  std::vector<double> progress;
  std::vector<std::thread::id> progressThreads;
  std::thread::id runnerThread;
};

struct DriveOptions {
  // Called on the GUI thread at each progress report.
  std::function<void(OpenRunner&, double)> onProgress;
  // Called on the GUI thread right after start().
  std::function<void(OpenRunner&)> afterStart;
  std::chrono::seconds limit{std::chrono::minutes(6)};
};

// Starts the runner and spins the GUI thread's events until it has ended.
RunnerReport Drive(OpenRunner& runner, const DriveOptions& options = {});

// A video task over `source`, exported to `output` as the export dialog fills
// it (software encoding settings of this machine).
std::shared_ptr<PersistentExportParam> VideoRecord(const std::string& source,
                                                   const std::string& offset,
                                                   const std::string& output, int width,
                                                   int height, float fps);

}  // namespace zelvo::test
