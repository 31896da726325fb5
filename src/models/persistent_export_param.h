// The record of one export task, shared (never copied) by the dialog that
// fills it, the task queue, the task table, the job runner and the export
// bridges. Always made with std::make_shared.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "models/project_settings.h"
#include "utilities/file_identity.h"

namespace tav {
struct ExporterInfo;
}

class PersistentExportParam : public QObject {
 public:
  float trimStart = 0;  // seconds
  float trimEnd = 0;
  QString sourcePath;
  QString fileName;
  QString offset;  // the metadata cache's rendering offset
  int width = 0;
  int height = 0;
  int sourceWidth = 0;
  int sourceHeight = 0;
  int64_t bitrate = 0;  // bit/s
  float frameRate = 0;
  float logoSize = 0;  // radians
  bool stabilization = false;
  bool directionalLock = false;
  bool opticalFlow = false;
  bool logoEnabled = false;
  bool captureMode = false;
  QString logoPath;
  QString outputDir;
  QString outputPath;  // the task's identity
  bool isVideo = false;
  bool spherical = true;
  bool canceled = false;
  int jobType = 0;  // 0 JPEG, 2 DNG, 3 video
  zelvo::PanoAspectRatio aspectRatio{2, 1};
  std::shared_ptr<tav::ExporterInfo> exporterInfo;
  zelvo::CameraShellType shellType = zelvo::kShellNone;
  unsigned projectionLayout = zelvo::kLayoutHorizontalLR;
  // The file under `outputPath` that the user agreed to have replaced, as it
  // stood when the overwrite question was asked, held from then until the
  // task's job ends or the task is dropped. Empty: whatever stands under the
  // name when the export ends is kept.
  std::optional<zelvo::util::FileIdentity> replaceAgreed;

  // Where a cancel of the running video job keeps what it has written: its
  // working file, once made. Empty for stills, which a cancel does not stop.
  // Set on the job's thread, read by the questions that would cancel it.
  QString partialPath() const {
    std::lock_guard<std::mutex> lock(partialMutex_);
    return partialPath_;
  }
  void setPartialPath(const QString& path) {
    std::lock_guard<std::mutex> lock(partialMutex_);
    partialPath_ = path;
  }

 private:
  mutable std::mutex partialMutex_;
  QString partialPath_;
};
