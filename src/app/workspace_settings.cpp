/*
 * Keeps the application's preferences as keys of one INI file behind typed accessors. singleton()
 * builds the object through relocated(), which may replace it with one opened on another folder,
 * and the accessors then work on that object's settings_. A getter for a missing key returns its
 * default without storing it; the logo paths are the exception, since logoPath() writes the
 * fallback back. The mutex is not recursive, so code that holds it reads settings_ directly and
 * does not call another accessor.
 */
#include "app/workspace_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "project/keyframe.h"
#include "utilities/path_resolver.h"

namespace zelvo {
namespace {

const char* const kAppKey = "app";
// The leading slash is part of the name because folders are joined by plain concatenation: "/data"
// gives "/data/startup.ini".
const char* const kSettingsFile = "/startup.ini";

QString FirstDesktop() {
  const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
  return desktops.isEmpty() ? QString() : desktops.first();
}

}  // namespace

// Plain keys: the getter reads with the default, the setter stores.
#define ZELVO_SETTING(type, getter, setter, key, fallback, convert) \
  type WorkspaceSettings::getter() const {                         \
    std::lock_guard<std::mutex> lock(mutex_);                      \
    return settings_->value(key, fallback).convert();              \
  }                                                                \
  void WorkspaceSettings::setter(type value) {                     \
    std::lock_guard<std::mutex> lock(mutex_);                      \
    settings_->setValue(key, value);                               \
  }

// Initialisation of the static is thread-safe, so threads that make the first call together still
// get one object. Callers get a plain pointer and must not delete it.
WorkspaceSettings* WorkspaceSettings::singleton() {
  // Process-wide, deleted at exit (QSettings then writes what is pending).
  static const std::unique_ptr<WorkspaceSettings> instance =
      relocated(util::PathResolver::appDataLocation());
  return instance.get();
}

// Follows the key once only: an "app" entry in the second file is not looked at, so two files that
// name each other cannot loop. Without the key, or when the named folder has no settings file, the
// first object is kept.
std::unique_ptr<WorkspaceSettings> WorkspaceSettings::relocated(const QString& dataLocation) {
  auto settings = std::make_unique<WorkspaceSettings>(dataLocation);
  const QVariant app = settings->settings_->value(kAppKey);
  if (!app.isValid()) return settings;
  const QString folder = app.toString();
  if (QFileInfo(folder + kSettingsFile).isFile()) return std::make_unique<WorkspaceSettings>(folder);
  return settings;
}

WorkspaceSettings::WorkspaceSettings(const QString& dataLocation)
    : settings_(std::make_unique<QSettings>(dataLocation + kSettingsFile, QSettings::IniFormat)) {}

WorkspaceSettings::~WorkspaceSettings() = default;

QString WorkspaceSettings::fileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_->fileName();
}

void WorkspaceSettings::sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->sync();
}

// Returns true until a value is stored. An INI file holds text, and QVariant's toBool takes
// "false", "0" and the empty text as false and other text as true.
ZELVO_SETTING(bool, loopPlayback, setLoopPlayback, "menu/loop_playback", true, toBool)

void WorkspaceSettings::setEnableCUDAAccel(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("codec/cuda_accel", on);
}

ZELVO_SETTING(bool, hardwareDecodingPreview, setHardwareDecodingPreview,
              "codec/hardware_decoding_preview", false, toBool)
ZELVO_SETTING(bool, hardwareDecodingExport, setHardwareDecodingExport,
              "codec/hardware_decoding_export", false, toBool)
ZELVO_SETTING(bool, hardwareEncodingExport, setHardwareEncodingExport,
              "codec/hardware_encoding_export", false, toBool)
ZELVO_SETTING(bool, checkUpdatesOnStartup, setCheckUpdatesOnStartup,
              "preference/check_updates_on_startup", true, toBool)
ZELVO_SETTING(int, maxExporterThread, setMaxExporterThread, "preference/max_exporter_thread", 1, toInt)

void WorkspaceSettings::setRecentProjects(const QStringList& files) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No size is passed, so endArray() records it from the highest index used. Two files give
  // 1/filepath, 2/filepath and size 2; an empty list gives size 0. Entries left from a longer list
  // stay in the file but lie beyond the new size.
  settings_->beginWriteArray("preference/recent_files");
  for (int i = 0; i < files.size(); ++i) {
    settings_->setArrayIndex(i);
    settings_->setValue("filepath", files[i]);
  }
  settings_->endArray();
}

QString WorkspaceSettings::language() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_->value("preference/lang", "en").toString();
}

void WorkspaceSettings::setLanguage(const QString& language) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("preference/lang", language);
}

QString WorkspaceSettings::lastVisitedDir() const {
  const QString desktop = FirstDesktop();
  QString dir;
  {
    // The lock covers only the read; the folder check below touches the disk and would hold up the
    // other threads' getters.
    std::lock_guard<std::mutex> lock(mutex_);
    dir = settings_->value("preference/last_visit_dir", desktop).toString();
  }
  // A folder that is gone is not overwritten in the file, so it is used again once it is back.
  return QFileInfo(dir).isDir() ? dir : desktop;
}

void WorkspaceSettings::setLastVisitedDir(const QString& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("preference/last_visit_dir", dir);
}

PanoViewMode WorkspaceSettings::lastPreviewPanoVewMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // No range check: a stored number without a matching enumerator comes back as it is, and text
  // that is no number comes back as 0.
  return static_cast<PanoViewMode>(
      settings_->value("preference/last_preview_pano_mode", static_cast<int>(kPanoEquirectangular)).toInt());
}

void WorkspaceSettings::setLastPreviewPanoViewMode(PanoViewMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("preference/last_preview_pano_mode", static_cast<int>(mode));
}

// Keeps the lock from the read to the store, so a path set by another thread in between cannot be
// overwritten by the fallback. It is not const because a missing key or a vanished file makes it
// write.
QString WorkspaceSettings::logoPath(const char* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const QString stored = settings_->value(key).toString();
  if (!stored.isEmpty() && QFileInfo::exists(stored)) return stored;
  // Same key and default as language(), which cannot be called here because it would lock the
  // mutex again.
  const QString language = settings_->value("preference/lang", "en").toString();
  const QString fallback = util::PathResolver::getDefaultLogoPath(language);
  // From now on this path counts as stored, so a later change of language keeps it while the file
  // exists.
  settings_->setValue(key, fallback);
  return fallback;
}

QString WorkspaceSettings::defaultLogoPath() { return logoPath("logo/default_logo_path"); }

void WorkspaceSettings::setDefaultLogoPath(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("logo/default_logo_path", path);
}

ZELVO_SETTING(bool, enableDefaultLogo, setEnableDefaultLogo, "logo/default_logo_enabled", false, toBool)
ZELVO_SETTING(float, defaultLogoSize, setDefaultLogoSize, "logo/default_logo_size", 0.3, toFloat)

QString WorkspaceSettings::batchVideoLogoPath() { return logoPath("logo/batch_video_logo_path"); }

void WorkspaceSettings::setBatchVideoLogoPath(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("logo/batch_video_logo_path", path);
}

QString WorkspaceSettings::batchImageLogoPath() { return logoPath("logo/batch_image_logo_path"); }

void WorkspaceSettings::setBatchImageLogoPath(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("logo/batch_image_logo_path", path);
}

ZELVO_SETTING(bool, enableBatchVideoLogo, setEnableBatchVideoLogo, "logo/batch_video_logo_enabled",
              false, toBool)
ZELVO_SETTING(float, batchVideoExportLogoSize, setBatchVideoExportLogoSize,
              "logo/batch_video_logo_size", 0.3, toFloat)
ZELVO_SETTING(float, batchImageExportLogoSize, setBatchImageExportLogoSize,
              "logo/batch_image_logo_size", 0.3, toFloat)
ZELVO_SETTING(bool, enableBatchImageLogo, setEnableBatchImageLogo, "logo/batch_image_logo_enabled",
              false, toBool)
ZELVO_SETTING(bool, enableBatchVideoStab, setEnableBatchVideoStab,
              "stitching/batch_video_stab_enabled", true, toBool)
ZELVO_SETTING(bool, enableBatchImageStab, setEnableBatchImageStab,
              "stitching/batch_image_stab_enabled", true, toBool)
ZELVO_SETTING(bool, enableBatchVideoDirectionalStab, setEnableBatchVideoDirectionalStab,
              "stitching/batch_video_lock_direction_enabled", false, toBool)

bool WorkspaceSettings::useOpticalFlow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_->value("stitching/opticalflow_enabled", false).toBool();
}

QByteArray WorkspaceSettings::windowGeometry() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_->value("ui/geometry", QByteArray()).toByteArray();
}

void WorkspaceSettings::setWindowGeometry(const QByteArray& geometry) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("ui/geometry", geometry);
}

QByteArray WorkspaceSettings::windowState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_->value("ui/window_state", QByteArray()).toByteArray();
}

void WorkspaceSettings::setWindowState(const QByteArray& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_->setValue("ui/window_state", state);
}

void WorkspaceSettings::setAppDataLocation(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only stores the key: the file that is open now stays in use.
  settings_->setValue(kAppKey, path);
}

#undef ZELVO_SETTING

}  // namespace zelvo
