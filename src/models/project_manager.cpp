#include "models/project_manager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>

#include "llog/llog.h"
#include "utilities/path_resolver.h"

namespace zelvo {
namespace {

using util::PathResolver;

QString CleanAbsolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The meta "source" of a project file; empty when it has none or cannot be
// read (as anything but a regular file).
QString RecordedSource(const QString& projectFile) {
  QByteArray bytes;
  if (ProjectSettings::readFile(projectFile, &bytes) != ProjectSettings::FileBytes::kRead) return QString();
  QDomDocument document;
  if (!document.setContent(bytes)) return QString();
  return document.documentElement().firstChildElement("meta").attribute("source");
}

// The log's words for why a change failed.
std::string Why(const FileChange& change) {
  return change.detail.isEmpty() ? std::string() : ": " + change.detail.toStdString();
}

// Reading puts the file's meta "source" into the document; a manager's
// document belongs to the path it was loaded for, so the next save records
// where the media file is now and the name rules keep telling files apart.
void KeepLoadedSource(ProjectSettings& project, const QString& path) { project.source = path; }

QByteArray Bytes(const ProjectSettings& project) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  project.serialize(&buffer);
  return bytes;
}

}  // namespace

QString ProjectManager::projectFilePath(const QString& mediaPath) {
  if (mediaPath.isEmpty()) return QString();
  const QString plain = PathResolver::getProjectFilePath(mediaPath);
  const QString absolute = CleanAbsolute(mediaPath);
  const QByteArray digest = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1);
  const QString hashed = QFileInfo(plain).absolutePath() + QDir::separator() +
                         QFileInfo(mediaPath).fileName() + "_" +
                         QString::fromLatin1(digest.toHex().left(8)) + ".tavprj";
  if (QFileInfo::exists(hashed)) return hashed;
  if (!QFileInfo::exists(plain)) return plain;
  const QString recorded = RecordedSource(plain);
  if (recorded.isEmpty() || CleanAbsolute(recorded) == absolute || !QFileInfo::exists(recorded)) {
    return plain;
  }
  return hashed;
}

QString ProjectManager::autosaveFilePath(const QString& mediaPath) {
  return PathResolver::getTempProjectFile(projectFilePath(mediaPath));
}

bool ProjectManager::loadProject(const QString& path) {
  if (path.isEmpty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (projects_.contains(path)) return true;
  }
  if (!PathResolver::hasProjectFile(path)) return true;
  // Read outside the lock: files and metadata can take a while.
  auto project = std::make_shared<ProjectSettings>();
  project->setSource(path);
  const QString file = projectFilePath(path);
  const SeenFile read = seeProjectFile(file, project.get());
  if (read.present) {
    if (read.readResult != ProjectSettings::kRead) {
      LLOGE << "Failed to deserialize projct: " << file.toStdString();
    }
    KeepLoadedSource(*project, path);
  }
  // The autosave copy as it is now: offered at import and declined, or none.
  const QString autosave = PathResolver::getTempProjectFile(file);
  const SeenFile copy = seeProjectFile(autosave);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!projects_.contains(path)) {
    projects_.insert(path, project);
    seen_[path] = {{file, read}, {autosave, copy}};
  }
  return true;
}

std::shared_ptr<ProjectSettings> ProjectManager::getProject(const QString& path) {
  if (path.isEmpty()) return {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = projects_.constFind(path);
    if (it != projects_.constEnd()) return it.value();
  }
  loadProject(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = projects_.find(path);
  if (it == projects_.end()) it = projects_.insert(path, nullptr);
  return it.value();
}

bool ProjectManager::saveProject(const QString& path) {
  if (path.isEmpty()) return false;
  return saveProjectChecked(path).result == FileChange::kDone;
}

FileChange ProjectManager::saveProjectChecked(const QString& path, const SeenFile* agreed) {
  FileChange change;
  if (path.isEmpty()) return change;
  std::shared_ptr<ProjectSettings> project;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = projects_.constFind(path);
    if (it == projects_.constEnd()) {
      change.result = FileChange::kDone;
      return change;
    }
    project = it.value();
  }
  if (!project) return change;
  const QString file = projectFilePath(path);
  change = replaceProjectFile(file, seen(path, file), Bytes(*project), agreed);
  if (change.result == FileChange::kDone) {
    see(path, file, change.now);
  } else if (change.result == FileChange::kChanged) {
    LLOGE << "The project file " << file.toStdString() << " changed since it was read; not saved";
  } else {
    LLOGE << "Failed to save project settings: " << file.toStdString() << Why(change);
  }
  return change;
}

bool ProjectManager::saveTemporaryProject(const QString& path, const QString& autosavePath) {
  if (path.isEmpty() || autosavePath.isEmpty()) return false;
  std::shared_ptr<ProjectSettings> project;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = projects_.constFind(path);
    if (it == projects_.constEnd()) return true;
    project = it.value();
  }
  if (!project) return false;
  const FileChange change = replaceProjectFile(autosavePath, seen(path, autosavePath), Bytes(*project));
  if (change.result == FileChange::kDone) {
    see(path, autosavePath, change.now);
    return true;
  }
  if (change.result == FileChange::kChanged) {
    LLOGW << "The autosave copy " << autosavePath.toStdString() << " changed since it was read; not saved";
  } else {
    LLOGE << "Failed to save temporary project settings: " << autosavePath.toStdString() << Why(change);
  }
  return false;
}

bool ProjectManager::removeAutosaveCopy(const QString& path) {
  if (path.isEmpty()) return false;
  const QString copy = autosaveFilePath(path);
  const FileChange change = removeProjectFile(copy, seen(path, copy));
  if (change.result == FileChange::kChanged) {
    LLOGW << "The autosave copy " << copy.toStdString() << " changed since it was read; not removed";
  }
  if (change.result != FileChange::kDone) return false;
  see(path, copy, SeenFile());
  return true;
}

QList<ProjectManager::UnreadableFile> ProjectManager::unreadableFiles(const QString& path) const {
  QList<UnreadableFile> files;
  std::lock_guard<std::mutex> lock(mutex_);
  const QMap<QString, SeenFile> seen = seen_.value(path);
  for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
    if (it.value().unreadable()) files.append({it.key(), it.value()});
  }
  return files;
}

SeenFile ProjectManager::seen(const QString& path, const QString& file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_.value(path).value(file);
}

void ProjectManager::see(const QString& path, const QString& file, const SeenFile& seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_[path][file] = seen;
}

std::shared_ptr<ProjectSettings> ProjectManager::deserilizeProject(const QString& path,
                                                                   const QString& filePath) {
  if (path.isEmpty() || filePath.isEmpty()) return {};
  auto project = std::make_shared<ProjectSettings>();
  project->setSource(path);
  if (!QFileInfo::exists(filePath) || project->deserialize(filePath) != ProjectSettings::kRead) {
    return {};
  }
  KeepLoadedSource(*project, path);
  return project;
}

void ProjectManager::updateProject(const QString& path, const std::shared_ptr<ProjectSettings>& project) {
  if (path.isEmpty() || !project) return;
  std::lock_guard<std::mutex> lock(mutex_);
  projects_.insert(path, project);
}

void ProjectManager::unloadProject(const QString& path) {
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  projects_.remove(path);
  seen_.remove(path);
}

void ProjectManager::unloadAllProjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  projects_.clear();
  seen_.clear();
}

}  // namespace zelvo
