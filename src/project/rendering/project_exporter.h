// The video export of one project: builds the project's export clips,
// configures the video exporter with the application's frame renderer and
// the output's creation time, runs it while blocking the calling export job
// thread, and reports the end state as a signal.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "editor2/codec/setting_keys.h"
#include "exporter/exporter.h"
#include "llog/any.h"

class PersistentExportParam;

namespace tav {
class RenderExporter;
}

namespace zelvo {

class CudaContext;
class Project;
class ProjectExportRender;

class ProjectExporter : public QObject {
  Q_OBJECT

 public:
  // The exporter keeps its own reference to the project.
  ProjectExporter(std::shared_ptr<Project>& project,
                  const std::shared_ptr<PersistentExportParam>& exportParam);
  ~ProjectExporter() override;

  // Blocks until the exporter has reported its end state (polled every 100 ms).
  void Start();
  // Any thread; the end is still reported, as CANCELED.
  void Cancel();
  // On the thread that called Start, after it returned.
  void Release();
  // The encoder's input format for hardware encoding: the renderer's own choice.
  int getTargetFormat();
  void HandleState(tav::Exporter::State state, const std::shared_ptr<tav::Error>& error);

  // The "creation_time" the output carries: the source container's value, or
  // the local time now as "%Y-%m-%d %H:%M:%S" when it has none; empty when
  // the source cannot be opened.
  static std::string CreationTimeOf(const std::string& sourcePath, bool* opened);

 signals:
  void progressChanged(double progress);
  void exportFinished(tav::Exporter::State state, int code, const QString& message);

 private:
  void MuxSettings(std::map<tav::InputSettingKey, tav::any>& settings);
  std::shared_ptr<tav::RenderExporter> CurrentExporter();

  std::shared_ptr<Project> project;
  std::shared_ptr<PersistentExportParam> exportParam;
  // Guards the pointer only: Cancel may come from any thread while Release
  // drops it.
  std::mutex exporterMutex;
  std::shared_ptr<tav::RenderExporter> exporter;
  std::shared_ptr<ProjectExportRender> exportRender;
  std::shared_ptr<CudaContext> cudaContext;
  std::atomic<bool> finished{false};
};

}  // namespace zelvo

Q_DECLARE_METATYPE(tav::Exporter::State)
