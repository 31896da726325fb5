#include "models/project_manager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>

#include "llog/llog.h"
#include "models/autosave_copies.h"
#include "models/lock_file.h"
#include "utilities/helpers.h"
#include "utilities/path_resolver.h"

namespace zelvo {
namespace {

using util::PathResolver;

QString CleanAbsolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// An attribute of a project file's meta element; empty when it has none or
// cannot be read (as anything but a regular file).
QString MetaAttribute(const QString& projectFile, const QString& name) {
  QByteArray bytes;
  if (ProjectSettings::readFile(projectFile, &bytes) != ProjectSettings::FileBytes::kRead) return QString();
  QDomDocument document;
  if (!document.setContent(bytes)) return QString();
  return document.documentElement().firstChildElement("meta").attribute(name);
}

// The record of a copy as it stands; empty when it is no file that was read.
QString CopyRecord(const SeenFile& copy) { return copy.present ? madeFromRecord(copy) : QString(); }

// The log's words for why a change failed.
std::string Why(const FileChange& change) {
  return change.detail.isEmpty() ? std::string() : ": " + change.detail.toStdString();
}

// Reading puts the file's meta "source" into the document; a manager's
// document belongs to the path it was loaded for, so the next save records
// where the media file is now and the name rules keep telling files apart.
// Its range and keyframes end where that file ends now: it may have been
// replaced by a shorter one since the project was saved.
void KeepLoadedSource(ProjectSettings& project, const QString& path) {
  project.source = path;
  project.timeline.fitToDuration(util::Helpers::getVideoDuration(path));
}

// `madeFrom`: for an autosave copy, the record of the project file it is
// made from.
// `supersedes`: for a project file, the records of the copies it is saved
// from.
QByteArray Bytes(const ProjectSettings& project, const QString& madeFrom = QString(),
                 const QString& supersedes = QString()) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  project.serialize(&buffer, madeFrom, supersedes);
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
  const QString recorded = MetaAttribute(plain, "source");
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
  // Autosave copies are looked at by the restore offer, not here: a copy
  // seen here may be a running editor's.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!projects_.contains(path)) {
    projects_.insert(path, project);
    seen_[path][file] = read;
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

FileChange ProjectManager::saveProjectChecked(const QString& path, const SeenFile* agreed, const LockWait& wait) {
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
  // This manager's copies hold no work the save does not: the file names
  // them, in case this editor dies before it removes them.
  QStringList superseded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.constBegin(); it != held_.constEnd(); ++it) {
      const QString record = it->path == path && it->own ? CopyRecord(seen_[path].value(it.key())) : QString();
      if (!record.isEmpty() && !superseded.contains(record)) superseded << record;
    }
  }
  change =
      replaceProjectFile(file, seen(path, file), Bytes(*project, QString(), superseded.join(' ')), agreed, wait);
  if (change.result == FileChange::kDone) {
    if (change.overtaken) {
      LLOGE << "The project file " << file.toStdString() << " was saved while another editor took over its lock"
            << Why(change);
    }
    see(path, file, change.now);
    std::lock_guard<std::mutex> lock(mutex_);
    restored_.remove(path);
    unrecorded_.remove(path);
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
  bool taken = false;
  std::shared_ptr<CopyOwnership> ownership;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = held_.find(autosavePath);
    if (held != held_.end() && held->path != path) {
      LLOGW << "The autosave copy " << autosavePath.toStdString() << " is another clip's; not saved";
      return false;
    }
    if (held != held_.end()) {
      held->own = true;
      ownership = held->ownership;
    }
  }
  if (!ownership) {
    FileChange failure;
    ownership = CopyOwnership::take(autosavePath, &failure);
    if (!ownership && failure.failure == FileChange::kLockHeld) {
      LLOGW << "The autosave copy " << autosavePath.toStdString() << " is held by another running editor; not saved";
      return false;
    }
    if (!ownership) {
      LLOGE << "Failed to save temporary project settings: " << autosavePath.toStdString() << Why(failure);
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(autosavePath, {path, ownership, true});
    taken = true;
  }
  // A record that was not read stays unknown: the copy carries none.
  const QString record = recordKnown(path) ? madeFromRecord(seen(path, projectFilePath(path))) : QString();
  // Written only while the copy is still this editor's.
  const FileChange change = replaceProjectFile(autosavePath, seen(path, autosavePath), Bytes(*project, record), nullptr,
                                               {}, &ownership->lock());
  // Another editor took the copy over (not merely its lock gone, or out of
  // reach for a moment: then it stays this editor's work).
  const bool takenOver =
      (change.failure == FileChange::kLockLost || change.overtaken) && ownership->takenOver();
  if (change.result == FileChange::kDone && !takenOver) {
    see(path, autosavePath, change.now);
    std::lock_guard<std::mutex> lock(mutex_);
    declined_[path].remove(autosavePath);
    return true;
  }
  if (taken || takenOver) {
    // Another editor's work stands there, or another editor took the copy
    // over: not this manager's to hold.
    std::lock_guard<std::mutex> lock(mutex_);
    held_.remove(autosavePath);
  }
  if (takenOver) {
    LLOGE << "The autosave copy " << autosavePath.toStdString() << " was taken over by another editor"
          << (change.overtaken ? " as it was written" : "; not saved");
    return false;
  }
  if (change.result == FileChange::kChanged) {
    LLOGW << "The autosave copy " << autosavePath.toStdString() << " changed since it was read; not saved";
  } else {
    LLOGE << "Failed to save temporary project settings: " << autosavePath.toStdString() << Why(change);
  }
  return false;
}

QString ProjectManager::autosaveCopyFor(const QString& path, QStringList* inTheWay) {
  if (path.isEmpty()) return QString();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->path != path || !it->own) {
        ++it;
        continue;
      }
      CopyOwnership& ownership = *it->ownership;
      // Still held; or its lock was removed behind this editor (by a holder
      // it took the lock over from, letting go): the copy is nobody else's,
      // and its lock is made again.
      if (ownership.takeAgain()) return it.key();
      if (ownership.takenOver()) {
        // Taken over while this editor stalled: the copy is the other one's
        // now, and this editor's work goes to a copy of its own.
        LLOGW << "The autosave copy " << it.key().toStdString() << " was taken over by another editor";
        it = held_.erase(it);
        continue;
      }
      // Its lock cannot be looked at (a share out of reach): the copy's work
      // is still this editor's, kept so that a save names it as saved and
      // removes it; the autosave goes to another copy meanwhile.
      LLOGW << "The autosave copy " << it.key().toStdString() << " cannot be locked again yet";
      ++it;
    }
  }
  const QString file = projectFilePath(path);
  for (int number = 1; number <= kMaxAutosaveCopies; ++number) {
    const QString copy = autosaveCopyName(file, number);
    FileChange failure;
    std::shared_ptr<CopyOwnership> ownership = takeUnheld(copy, &failure);
    if (!ownership && failure.failure == FileChange::kLockInTheWay) {
      LLOGW << "The autosave copy " << copy.toStdString() << " is not used" << Why(failure);
      if (inTheWay) *inTheWay << failure.where;
      continue;
    }
    // A lock that cannot be made (a read-only or full folder) fails for
    // every other name too.
    if (!ownership && failure.result == FileChange::kFailed && failure.failure != FileChange::kLockHeld &&
        failure.failure != FileChange::kLockNotRemovable) {
      LLOGE << "Failed to save temporary project settings: " << copy.toStdString() << Why(failure);
      return QString();
    }
    if (!ownership) continue;
    const SeenFile now = seeProjectFile(copy);
    std::lock_guard<std::mutex> lock(mutex_);
    const QMap<QString, SeenFile> declined = declined_.value(path);
    // A copy whose owner died and that the user was not offered is someone's
    // unsaved work.
    if (now.present && !(declined.contains(copy) && now.sameAs(declined.value(copy)))) continue;
    held_.insert(copy, {path, ownership, true});
    seen_[path][copy] = now;
    return copy;
  }
  LLOGE << "No autosave copy of " << file.toStdString() << " is free";
  return QString();
}

bool ProjectManager::removeAutosaveCopy(const QString& path) {
  if (path.isEmpty()) return false;
  QMap<QString, std::shared_ptr<CopyOwnership>> own;
  QMap<QString, SeenFile> declined;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.constBegin(); it != held_.constEnd(); ++it) {
      if (it->path == path && it->own) own.insert(it.key(), it->ownership);
    }
    declined = declined_.value(path);
  }
  bool gone = true;
  for (auto it = own.constBegin(); it != own.constEnd(); ++it) {
    const QString& copy = it.key();
    CopyOwnership& ownership = *it.value();
    // A lock removed behind this editor is made again first.
    ownership.takeAgain();
    const FileChange change = removeProjectFile(copy, seen(path, copy), &ownership.lock());
    if (change.failure == FileChange::kLockLost && ownership.takenOver()) {
      // Another editor took the copy over while this one stalled: its work.
      LLOGW << "The autosave copy " << copy.toStdString() << " was taken over by another editor; not removed";
      std::lock_guard<std::mutex> lock(mutex_);
      held_.remove(copy);
      continue;
    }
    if (change.result == FileChange::kChanged) {
      LLOGW << "The autosave copy " << copy.toStdString() << " changed since it was read; not removed";
    }
    if (change.result != FileChange::kDone) {
      gone = false;
      continue;
    }
    see(path, copy, SeenFile());
    std::lock_guard<std::mutex> lock(mutex_);
    held_.remove(copy);
  }
  for (auto it = declined.constBegin(); it != declined.constEnd(); ++it) {
    const QString& copy = it.key();
    if (own.contains(copy)) continue;
    // A running editor that took the copy since (restored it) made it its
    // own: it stays, and so does one that changed since it was declined.
    const std::shared_ptr<CopyOwnership> ownership = CopyOwnership::take(copy);
    const FileChange change = ownership ? removeProjectFile(copy, it.value(), &ownership->lock()) : FileChange();
    if (change.result == FileChange::kChanged) {
      LLOGW << "The autosave copy " << copy.toStdString() << " changed since it was declined; not removed";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (change.result == FileChange::kDone) seen_[path][copy] = SeenFile();
    if (!ownership || change.result != FileChange::kFailed) declined_[path].remove(copy);
    if (ownership && change.result != FileChange::kDone) gone = false;
  }
  return gone;
}

QStringList ProjectManager::offerAutosaveCopies(const QString& path, const std::function<bool(int ms)>& wait) {
  QStringList offered;
  if (path.isEmpty()) return offered;
  const QString file = projectFilePath(path);
  const QStringList copies = autosaveCopiesOf(file);
  QMap<QString, std::shared_ptr<CopyOwnership>> taken;
  // Bounded: new editors may keep making locks.
  QDeadlineTimer deadline(4 * kOwnerlessLockAgeMs);
  for (QStringList pending = copies; !pending.isEmpty();) {
    QStringList young;
    int readyInMs = 0;
    for (const QString& copy : pending) {
      FileChange failure;
      std::shared_ptr<CopyOwnership> ownership = takeUnheld(copy, &failure);
      if (ownership) {
        taken.insert(copy, ownership);
      } else if (failure.readyInMs > 0) {
        young << copy;
        readyInMs = qMax(readyInMs, failure.readyInMs);
      }
    }
    if (young.isEmpty() || !wait || deadline.hasExpired() || !wait(readyInMs)) break;
    pending = young;
  }
  const QStringList superseded = MetaAttribute(file, "supersedes").split(' ', Qt::SkipEmptyParts);
  for (const QString& copy : copies) {
    std::shared_ptr<CopyOwnership> ownership = taken.value(copy);
    if (!ownership) continue;
    // Its work is in the project file: the editor that saved it died before
    // it removed the copy.
    const SeenFile now = superseded.isEmpty() ? SeenFile() : seeProjectFile(copy);
    const QString record = CopyRecord(now);
    if (!record.isEmpty() && superseded.contains(record) &&
        removeProjectFile(copy, now).result == FileChange::kDone) {
      LLOGI << "The autosave copy " << copy.toStdString() << " was saved into " << file.toStdString()
            << "; removed";
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(copy, {path, ownership, false});
    offered << copy;
  }
  return offered;
}

bool ProjectManager::restoreAutosaveCopy(const QString& path, const QString& copy) {
  if (path.isEmpty() || copy.isEmpty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = held_.find(copy);
    if (held == held_.end() || held->path != path) return false;
    held->own = true;
  }
  // The project file as it is now: the document when the copy does not read.
  loadProject(path);
  auto project = std::make_shared<ProjectSettings>();
  project->setSource(path);
  const SeenFile read = seeProjectFile(copy, project.get());
  const QString file = projectFilePath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  seen_[path][copy] = read;
  if (!read.regular || read.readResult != ProjectSettings::kRead) return false;
  KeepLoadedSource(*project, path);
  projects_.insert(path, project);
  restored_.insert(path);
  SeenFile madeFrom;
  unrecorded_.remove(path);
  if (!madeFromFile(project->madeFrom, &madeFrom)) {
    // A copy of an older version, or a record that does not fit: its project
    // file is unknown, so a save over any file standing there asks, and the
    // copies written until then record nothing.
    LLOGW << "The autosave copy " << copy.toStdString() << " does not record the project file it was made from";
    madeFrom = SeenFile();
    unrecorded_.insert(path);
  }
  if (!madeFrom.sameAs(seen_[path][file])) seen_[path][file] = madeFrom;
  return true;
}

void ProjectManager::declineAutosaveCopy(const QString& path, const QString& copy) {
  if (path.isEmpty() || copy.isEmpty()) return;
  const SeenFile now = seeProjectFile(copy);
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = held_.constFind(copy);
  if (held == held_.constEnd() || held->path != path || held->own) return;
  declined_[path][copy] = now;
  seen_[path][copy] = now;
}

void ProjectManager::releaseOfferedCopies(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  releaseLocked(path, true);
}

bool ProjectManager::hasRestoredWork(const QString& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restored_.contains(path);
}

std::shared_ptr<CopyOwnership> ProjectManager::takeUnheld(const QString& copy, FileChange* failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.contains(copy)) {
      if (failure) failure->failure = FileChange::kLockHeld;
      return nullptr;
    }
  }
  return CopyOwnership::take(copy, failure);
}

void ProjectManager::releaseLocked(const QString& path, bool offeredOnly) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->path == path && (!offeredOnly || !it->own)) {
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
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

bool ProjectManager::recordKnown(const QString& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unrecorded_.contains(path);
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
  releaseLocked(path, false);
  declined_.remove(path);
  restored_.remove(path);
  unrecorded_.remove(path);
}

void ProjectManager::unloadAllProjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  projects_.clear();
  seen_.clear();
  held_.clear();
  declined_.clear();
  restored_.clear();
  unrecorded_.clear();
}

}  // namespace zelvo
