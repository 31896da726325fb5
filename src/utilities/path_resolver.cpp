/*
 * Turns media paths into the folders, file names and companion files the application works with,
 * mostly by string rules and in places by looking at the disk. The folder getters start from Qt's
 * standard locations and fall back to a path beside the executable or under the home folder when
 * Qt lists none. The recording checks build on one another: resolveInputFileNames derives the
 * partner stream's name, isDualFile counts its entries, isSingleFile adds the frame's metadata,
 * and isFileComplete combines these with existence checks.
 */
#include "utilities/path_resolver.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>

#include "llog/llog.h"
#include "utilities/metadata_cache.h"

namespace zelvo::util {

namespace {

QString Sep() { return QDir::separator(); }

QString MakeFolder(const QString& path) {
  QDir().mkpath(path);  // a failure shows later, where the file is written
  return path;
}

}  // namespace

int PathResolver::getFileMediaType(const QString& path) {
  const QString lower = path.toLower();
  if (lower.endsWith(".tavp") || lower.endsWith(".jpg") || lower.endsWith(".dng")) return kPhoto;
  if (lower.endsWith(".tavv") || lower.endsWith(".mp4")) return kVideo;
  if (lower.endsWith(".tavprj")) return kProject;
  return kOther;
}

int PathResolver::getFileMediaType(const std::string& path) {
  // The bytes are decoded with the system's 8-bit encoding, so callers must pass paths in that
  // encoding.
  return getFileMediaType(QString::fromLocal8Bit(path.c_str()));
}

bool PathResolver::isVideo(const QString& path) { return getFileMediaType(path) == kVideo; }

bool PathResolver::isVideo(const std::string& path) { return getFileMediaType(path) == kVideo; }

bool PathResolver::isDng(const QString& path) {
  return !path.isEmpty() && (path.endsWith(".dng") || path.endsWith(".DNG"));
}

bool PathResolver::isDng(const std::string& path) {
  return isDng(QString::fromLocal8Bit(path.c_str()));
}

QString PathResolver::appDataLocation() {
  // AppLocalDataLocation is what DataLocation stands for, without its deprecation.
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
  if (locations.isEmpty()) return QCoreApplication::applicationDirPath() + Sep() + "data";
  return locations.first();
}

// Unlike the log and crash getters, this creates nothing on disk. With an empty `b` the result
// ends in a separator.
QString PathResolver::getAppDataDir(const QString& a, const QString& b) {
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
  const QString base = locations.isEmpty()
                           ? QCoreApplication::applicationDirPath() + Sep() + "data" + Sep()
                           : locations.first() + Sep();
  return QDir::toNativeSeparators(base + a + Sep() + b);
}

QString PathResolver::getProjectFolder() {
  const QStringList docs = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  const QString root = docs.isEmpty() ? QDir::homePath() + Sep() + "Documents" : docs.first();
  return MakeFolder(root + Sep() + "Tavrolux/Zelvo/Project");
}

// The media's extension stays in the name, so clip.mp4 gives clip.mp4.tavprj and does not collide
// with the project of clip.dng.
QString PathResolver::getProjectFilePath(const QString& media) {
  if (media.isEmpty()) return QString();
  return getProjectFolder() + Sep() + QFileInfo(media).fileName() + ".tavprj";
}

QString PathResolver::getTempProjectFile(const QString& projectFile) {
  if (projectFile.isEmpty()) return QString();
  return projectFile + ".temp";
}

// Answers from the media file alone: it must exist and not be a JPEG. No project file is looked
// up.
bool PathResolver::hasProjectFile(const QString& media) {
  return !media.isEmpty() && QFileInfo::exists(media) && !media.toLower().endsWith(".jpg");
}

QString PathResolver::logFilePath() {
  const QString folder = MakeFolder(appDataLocation() + Sep() + "log");
  return folder + Sep() + QDate::currentDate().toString("yyyy_MM_dd") + ".log";
}

QString PathResolver::getCrashReportFolder() { return MakeFolder(appDataLocation() + Sep() + "crashes"); }

QString PathResolver::getCrashReportName() {
  return getCrashReportFolder() + Sep() +
         QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss") + ".crash";
}

// The text after the last dot is replaced, so `extension` must bring its own dot: clip.mp4 with
// ".png" becomes clip, the time stamp, the translated suffix and .png.
QString PathResolver::getScreenshotName(const QString& media, const QString& extension) {
  if (media.isEmpty()) return QString();
  const int dot = media.lastIndexOf('.');
  const QString stem = dot < 0 ? media : media.left(dot);
  return stem + QDateTime::currentDateTime().toString("_yyyy-MM-dd_HH-mm-ss") + tr("_screenshot") +
         extension;
}

QString PathResolver::getDefaultLogoPath(const QString& language) {
  return QCoreApplication::applicationDirPath() + Sep() + ".." + Sep() + "Resources" + Sep() +
         (language == "zh" ? "zh_logo.png" : "en_logo.png");
}

// Adds "(1)" without looking at the disk; renameIfExists is the one that searches for a free
// number. The name is split at its first dot, so a.b.mp4 becomes a(1).b.mp4.
QString PathResolver::renameIncremental(const QString& path) {
  if (path.isEmpty()) return path;
  const QFileInfo info(path);
  QString renamed = info.absolutePath() + Sep() + info.baseName() + "(1)." + info.completeSuffix();
  return renamed.replace('\\', '/');
}

bool PathResolver::nameTaken(const QString& path) {
  struct stat info;
  // lstat examines the link itself, whereas QFileInfo::exists would follow it and report a
  // dangling link as free.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString PathResolver::canonicalOutputPath(const QString& path) {
  if (path.isEmpty()) return path;
  const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  // The part of the folder not made yet is appended as written.
  QString folder = info.path();
  QString rest;
  // Climbs until a folder exists, collecting the missing steps in front of `rest`. For
  // /data/out/new/a.mp4 with just /data present, `rest` grows from "new" to "out/new" and `folder`
  // ends as /data, giving /data/out/new/a.mp4 once /data is made canonical.
  while (!QFileInfo(folder).isDir()) {
    const QFileInfo up(folder);
    rest = rest.isEmpty() ? up.fileName() : up.fileName() + '/' + rest;
    const QString parent = up.path();
    // The root is its own parent, so without this test the climb could go on forever.
    if (parent == folder) break;
    folder = parent;
  }
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (!canonical.isEmpty()) folder = canonical;
  // A root folder already ends in a slash; adding another would give one file two spellings.
  if (!rest.isEmpty()) folder = folder.endsWith('/') ? folder + rest : folder + '/' + rest;
  return folder.endsWith('/') ? folder + info.fileName() : folder + '/' + info.fileName();
}

QString PathResolver::existingFolder(const QString& folder) {
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return QDir::homePath();
}

QString PathResolver::renameIfExists(const QString& folder, const QString& fileName) {
  if (folder.isEmpty() || fileName.isEmpty()) return fileName;
  // A link counts as taken even when it leads nowhere: the export's file
  // would not be placed over it.
  if (!nameTaken(folder + Sep() + fileName)) return fileName;
  const QFileInfo info(fileName);
  // Numbers are tried upwards from 1: with a.mp4 and a(1).mp4 taken, the result is a(2).mp4. The
  // bare name is returned, without the folder.
  for (qint64 n = 1;; ++n) {
    const QString candidate =
        info.baseName() + "(" + QString::number(n) + ")." + info.completeSuffix();
    if (!nameTaken(folder + Sep() + candidate)) return candidate;
  }
}

// Here the extension comes without a dot: a.mp4 with "mov" splits into "a" and "mp4", the last
// piece is replaced, and the join gives a.mov.
QString PathResolver::changeFileExtension(const QString& path, const QString& extension) {
  if (path.endsWith(extension)) return path;
  QStringList parts = path.split('.');
  parts.last() = extension;
  return parts.join('.');
}

std::vector<QString> PathResolver::resolveInputFileNames(const QString& path) {
  if (path.endsWith(".jpg") || path.endsWith(".mp4")) return {path};
  QStringList parts = path.split('_');
  if (parts.size() < 5) return {path};
  // The stream number is the second-last piece between underscores, read as hexadecimal. In
  // V_A_B_10_001.tavv there are five pieces, so index 3 holds "10", which is 16.
  const int index = parts.size() - 2;
  bool ok = false;
  const int stream = parts[index].toInt(&ok, 16);
  if (ok && stream == 16) {
    parts[index] = "00";
    const QString first = parts.join('_');
    if (!QFileInfo::exists(first)) {
      LLOGE << "Missing anther stream file for 5.7k";
    }
    // The pair is returned even when the "00" file is missing, so isDualFile still says yes and
    // isFileComplete can find the gap.
    return {first, path};
  }
  // From the "00" side the partner is listed only if it exists. A lone "00" file therefore yields
  // one entry, and isSingleFile has to judge it by its metadata.
  if (!ok || stream == 0) {
    parts[index] = "10";
    const QString second = parts.join('_');
    if (QFileInfo::exists(second)) return {path, second};
    return {path};
  }
  return {path};
}

bool PathResolver::isDualFile(const QString& path) { return resolveInputFileNames(path).size() >= 2; }

bool PathResolver::isSingleFile(const QString& path) {
  if (path.isEmpty() || !isVideo(path)) return true;
  // The name test comes first, so metadata is resolved just for videos without a known partner.
  if (isDualFile(path)) return false;
  // A square frame with a lens offset is one stream of a pair.
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  if (metadata.width != metadata.height) return true;
  return !metadata.hasOffset;
}

bool PathResolver::isFileComplete(const QString& path) {
  if (path.isEmpty()) return false;
  if (isSingleFile(path)) return QFileInfo::exists(path);
  const std::vector<QString> files = resolveInputFileNames(path);
  // One entry here means the metadata marks the file as half of a pair while no partner was found,
  // so the recording is incomplete.
  if (files.size() == 1) return false;
  for (const QString& file : files) {
    if (!QFileInfo::exists(file)) return false;
  }
  return true;
}

}  // namespace zelvo::util
