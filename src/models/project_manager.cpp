#include "models/project_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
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
// read.
QString RecordedSource(const QString& projectFile) {
  QFile file(projectFile);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QDomDocument document;
  if (!document.setContent(&file)) return QString();
  return document.documentElement().firstChildElement("meta").attribute("source");
}

// Reading puts the file's meta "source" into the document; a manager's
// document belongs to the path it was loaded for, so the next save records
// where the media file is now and the name rules keep telling files apart.
void KeepLoadedSource(ProjectSettings& project, const QString& path) { project.source = path; }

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
  if (QFileInfo::exists(file)) {
    if (project->deserialize(file) != ProjectSettings::kRead) {
      LLOGE << "Failed to deserialize projct: " << file.toStdString();
    }
    KeepLoadedSource(*project, path);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!projects_.contains(path)) projects_.insert(path, project);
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
  std::shared_ptr<ProjectSettings> project;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = projects_.constFind(path);
    if (it == projects_.constEnd()) return true;
    project = it.value();
  }
  if (!project) return false;
  const QString file = projectFilePath(path);
  if (!project->serialize(file)) {
    LLOGE << "Failed to save project settings: " << file.toStdString();
    return false;
  }
  return true;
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
  if (!project->serialize(autosavePath)) {
    LLOGE << "Failed to save temporary project settings: " << autosavePath.toStdString();
    return false;
  }
  return true;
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
}

void ProjectManager::unloadAllProjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  projects_.clear();
}

}  // namespace zelvo
