// The application's own export of one camera clip, as the export benches
// run it: a project over the clip and a panorama task through
// zelvo::ProjectExporter (the export render delegate's model choice, the GL
// stitch, the writer). Needs a display (xvfb-run -a) and a settings home of
// its own, which the first call sets up.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QObject>
#include <QStandardPaths>

#include "alternate_rounds.h"
#include "exporter/exporter_info.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/rendering/project_exporter.h"

namespace export_bench {

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct ExportRun {
  double fps = 0;           // 0 when the export failed
  double cpuMsPerFrame = 0;  // the process's user + sys
};

// Exports the first `frames` frames (at `fps`) of `clip` under `offset`
// with `info`; `home` holds the settings file of a throw-away home.
inline ExportRun RunApplicationExport(const std::string& clip, const std::string& offset,
                                      const std::shared_ptr<tav::ExporterInfo>& info, int frames, int fps,
                                      const std::string& home) {
  static const bool settingsReady = [&] {
    setenv("HOME", home.c_str(), 1);
    QStandardPaths::setTestModeEnabled(true);
    return true;
  }();
  (void)settingsReady;
  auto project = std::make_shared<zelvo::Project>();
  zelvo::ProjectEditor(project).AddVideoClipItem({clip}, 0, frames * 1000 / fps, -1);
  auto task = std::make_shared<PersistentExportParam>();
  task->sourcePath = QString::fromStdString(clip);
  task->offset = QString::fromStdString(offset);
  task->exporterInfo = info;
  tav::Exporter::State state = tav::Exporter::FAIL;
  const double cpuStart = ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  {
    zelvo::ProjectExporter exporter(project, task);
    QObject::connect(&exporter, &zelvo::ProjectExporter::exportFinished,
                     [&](tav::Exporter::State end, int, const QString&) { state = end; });
    exporter.Start();
    exporter.Release();
  }
  ExportRun run;
  const double seconds = Seconds(start);
  run.cpuMsPerFrame = (ProcessCpuSeconds() - cpuStart) * 1000.0 / frames;
  if (state == tav::Exporter::COMPLETE) run.fps = frames / seconds;
  return run;
}

}  // namespace export_bench
