/*
 * Runs one export job to its end, with the calling thread as the GUI thread, and builds the record
 * such a job starts from. Drive connects its handlers before the start, so no early signal is
 * missed, then pumps events until the thread finishes or the limit passes. Start, finish and the
 * export's end are recorded directly on the emitting thread, while progress reaches the calling
 * thread through its event queue. One mutex guards what the handlers add to the report.
 */
#include "runner_fixture.h"

#include <QCoreApplication>
#include <QObject>

#include "models/persistent_export_param.h"

namespace zelvo::test {

RunnerReport Drive(OpenRunner& runner, const DriveOptions& options) {
  RunnerReport report;
  std::mutex mutex;
  // Belongs to the calling thread, so progress queued to it is handled there.
  QObject context;
  QObject::connect(
      &runner, &QThread::started, &context,
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        report.runnerThread = std::this_thread::get_id();
      },
      Qt::DirectConnection);
  // The thread's end as ThreadSanitizer can see it (Qt's own wait uses
  // locks it cannot).
  std::atomic<bool> threadDone{false};
  QObject::connect(
      &runner, &QThread::finished, &context, [&] { threadDone.store(true, std::memory_order_release); },
      Qt::DirectConnection);
  QObject::connect(&runner, &RunnableExporter::progressChanged, &context,
                   [&](const QString&, double progress) {
                     {
                       // Released before onProgress runs, so a callback that waits for the runner
                       // does not block the exportFinished handler, which takes the same mutex.
                       std::lock_guard<std::mutex> lock(mutex);
                       report.progress.push_back(progress);
                       report.progressThreads.push_back(std::this_thread::get_id());
                     }
                     if (options.onProgress) options.onProgress(runner, progress);
                   });
  QObject::connect(
      &runner, &RunnableExporter::exportFinished, &context,
      [&](const QString& id, tav::Exporter::State state, int code, const QString& message) {
        // The end flag is read inside the direct call, so it shows the state at the moment of the
        // signal.
        RunnerEnd end{id, state, code, message, std::this_thread::get_id(), runner.endFlag()};
        std::lock_guard<std::mutex> lock(mutex);
        report.ends.push_back(end);
      },
      Qt::DirectConnection);

  runner.start();
  if (options.afterStart) options.afterStart(runner);
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (!runner.isFinished() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  report.ended = runner.wait(1000);
  while (report.ended && !threadDone.load(std::memory_order_acquire)) std::this_thread::yield();
  // Progress queued before the end.
  QCoreApplication::processEvents();
  if (!report.ended) runner.terminate();  // a hung job; the test fails on `ended`
  std::lock_guard<std::mutex> lock(mutex);
  return report;
}

// Fields not set here, such as captureMode and replaceAgreed, are left for the test to fill in
// before it makes the runner.
std::shared_ptr<PersistentExportParam> VideoRecord(const std::string& source,
                                                   const std::string& offset,
                                                   const std::string& output, int width,
                                                   int height, float fps) {
  auto record = std::make_shared<PersistentExportParam>();
  record->sourcePath = QString::fromStdString(source);
  record->offset = QString::fromStdString(offset);
  record->outputPath = QString::fromStdString(output);
  record->width = width;
  record->height = height;
  record->frameRate = fps;
  record->bitrate = 8000000;
  record->isVideo = true;
  record->jobType = 3;
  return record;
}

}  // namespace zelvo::test
