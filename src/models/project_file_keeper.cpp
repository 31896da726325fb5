#include "models/project_file_keeper.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include "llog/llog.h"
#include "models/project_settings.h"

namespace zelvo {
namespace {

// A lock is held only while one file is looked at and written; another
// editor holding it longer has hung.
constexpr int kLockWaitMs = 10000;

QByteArray Digest(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

bool Occupied(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// Moves a file that does not read out of the way; its new name, or empty
// when it could not be moved.
QString MoveAside(const QString& path) {
  const QString kept = keptAsideName(path);
  if (!QFile::rename(path, kept)) {
    LLOGE << "Cannot move the unreadable file " << path.toStdString() << " to " << kept.toStdString();
    return QString();
  }
  LLOGW << "The unreadable file " << path.toStdString() << " is kept as " << kept.toStdString();
  return kept;
}

// Holds the lock file beside `path` while it lives.
class FileLock {
 public:
  explicit FileLock(const QString& path) : lock_(path + ".lock") {
    locked_ = lock_.tryLock(kLockWaitMs);
    if (!locked_) {
      LLOGE << "Cannot lock " << path.toStdString() << " (another editor holds it)";
    }
  }
  bool locked() const { return locked_; }

 private:
  QLockFile lock_;
  bool locked_ = false;
};

}  // namespace

SeenFile seeProjectFile(const QString& path, ProjectSettings* document) {
  SeenFile seen;
  seen.present = !path.isEmpty() && Occupied(path);
  if (!seen.present) return seen;
  seen.regular = QFileInfo(path).isFile();
  seen.readResult = ProjectSettings::kUnreadable;
  QFile file(path);
  if (!seen.regular || !file.open(QIODevice::ReadOnly)) return seen;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return seen;
  seen.digest = Digest(bytes);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  ProjectSettings scratch;
  ProjectSettings& target = document ? *document : scratch;
  seen.readResult = target.deserialize(&buffer);
  seen.version = target.version;
  return seen;
}

QString keptAsideName(const QString& path) {
  const QString base = path + ".unreadable";
  QString name = base;
  for (int n = 2; Occupied(name); ++n) name = base + "-" + QString::number(n);
  return name;
}

FileChange replaceProjectFile(const QString& path, const SeenFile& seen, const QByteArray& bytes,
                              const SeenFile* agreed) {
  FileChange change;
  FileLock lock(path);
  if (!lock.locked()) return change;
  const SeenFile now = seeProjectFile(path);
  // A folder or the like in the file's place is no other editor's save: the
  // write below fails on it.
  const bool aFile = now.regular || !now.present;
  if (aFile && !now.sameAs(seen) && !(agreed && now.sameAs(*agreed))) {
    change.result = FileChange::kChanged;
    change.now = now;
    return change;
  }
  if (now.unreadable()) {
    change.keptAs = MoveAside(path);
    if (change.keptAs.isEmpty()) return change;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    // An unwritten QSaveFile leaves the path alone; what was moved goes back.
    if (!change.keptAs.isEmpty() && !QFile::rename(change.keptAs, path)) {
      LLOGE << "Cannot move " << change.keptAs.toStdString() << " back to " << path.toStdString();
    }
    change.keptAs.clear();
    return change;
  }
  change.result = FileChange::kDone;
  change.now.present = true;
  change.now.regular = true;
  change.now.digest = Digest(bytes);
  return change;
}

FileChange removeProjectFile(const QString& path, const SeenFile& seen) {
  FileChange change;
  FileLock lock(path);
  if (!lock.locked()) return change;
  const SeenFile now = seeProjectFile(path);
  if (!now.present) {
    change.result = FileChange::kDone;
    return change;
  }
  if (!now.sameAs(seen)) {
    change.result = FileChange::kChanged;
    change.now = now;
    return change;
  }
  if (!now.regular) return change;
  if (now.unreadable()) {
    change.keptAs = MoveAside(path);
    if (change.keptAs.isEmpty()) return change;
  } else if (!QFile::remove(path)) {
    return change;
  }
  change.result = FileChange::kDone;
  return change;
}

}  // namespace zelvo
