// The application's one settings object over "startup.ini" in the data
// folder. Every persistent preference has one typed getter and setter here;
// no other code opens the file.
//
// The render thread and export jobs read while the GUI thread writes: every
// getter and setter takes the object's one lock (QSettings is reentrant, not
// safe for one object shared between threads).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QSettings;

namespace zelvo {

enum PanoViewMode : int;

class WorkspaceSettings : public QObject {
  Q_OBJECT

 public:
  // Made on the first call from the data folder's "startup.ini", relocated
  // once when its "app" key names a folder holding a "startup.ini".
  static WorkspaceSettings* singleton();
  // What singleton() makes from a data folder.
  static std::unique_ptr<WorkspaceSettings> relocated(const QString& dataLocation);

  explicit WorkspaceSettings(const QString& dataLocation);
  ~WorkspaceSettings() override;

  // The settings file in use.
  QString fileName() const;
  // Writes pending changes to disk.
  void sync();

  bool loopPlayback() const;
  void setLoopPlayback(bool on);
  void setEnableCUDAAccel(bool on);
  bool hardwareDecodingPreview() const;
  void setHardwareDecodingPreview(bool on);
  bool hardwareDecodingExport() const;
  void setHardwareDecodingExport(bool on);
  bool hardwareEncodingExport() const;
  void setHardwareEncodingExport(bool on);
  bool checkUpdatesOnStartup() const;
  void setCheckUpdatesOnStartup(bool on);
  int maxExporterThread() const;
  void setMaxExporterThread(int count);
  void setRecentProjects(const QStringList& files);
  QString language() const;
  void setLanguage(const QString& language);
  // The stored folder while it exists, else the first desktop location.
  QString lastVisitedDir() const;
  void setLastVisitedDir(const QString& dir);
  PanoViewMode lastPreviewPanoVewMode() const;
  void setLastPreviewPanoViewMode(PanoViewMode mode);
  // The stored logo while the file exists; else the language's default
  // logo, which is stored.
  QString defaultLogoPath();
  void setDefaultLogoPath(const QString& path);
  bool enableDefaultLogo() const;
  void setEnableDefaultLogo(bool on);
  float defaultLogoSize() const;
  void setDefaultLogoSize(float size);
  QString batchVideoLogoPath();
  void setBatchVideoLogoPath(const QString& path);
  QString batchImageLogoPath();
  void setBatchImageLogoPath(const QString& path);
  bool enableBatchVideoLogo() const;
  void setEnableBatchVideoLogo(bool on);
  float batchVideoExportLogoSize() const;
  void setBatchVideoExportLogoSize(float size);
  float batchImageExportLogoSize() const;
  void setBatchImageExportLogoSize(float size);
  bool enableBatchImageLogo() const;
  void setEnableBatchImageLogo(bool on);
  bool enableBatchVideoStab() const;
  void setEnableBatchVideoStab(bool on);
  bool enableBatchImageStab() const;
  void setEnableBatchImageStab(bool on);
  bool enableBatchVideoDirectionalStab() const;
  void setEnableBatchVideoDirectionalStab(bool on);
  bool useOpticalFlow() const;
  QByteArray windowGeometry() const;
  void setWindowGeometry(const QByteArray& geometry);
  QByteArray windowState() const;
  void setWindowState(const QByteArray& state);
  void setAppDataLocation(const QString& path);

 private:
  QString logoPath(const char* key);

  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace zelvo
