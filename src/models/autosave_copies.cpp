#include "models/autosave_copies.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "models/lock_file.h"
#include "utilities/path_resolver.h"

namespace zelvo {
namespace {

constexpr char kSha1Prefix[] = "sha1:";
constexpr int kSha1HexDigits = 40;

// The number of the copy named `name` beside a file named `base`; 0 when it
// is no copy of it.
int CopyNumber(const QString& name, const QString& base) {
  const QString first = base + ".temp";
  if (!name.startsWith(first)) return 0;
  const QString rest = name.mid(first.size());
  if (rest.isEmpty()) return 1;
  // "-2" and on; the length bound keeps the number from overflowing.
  if (rest.size() < 2 || rest.size() > 6 || rest[0] != '-' || rest[1] == '0') return 0;
  for (int i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
  }
  const int number = rest.mid(1).toInt();
  return number >= 2 && number <= kMaxAutosaveCopies ? number : 0;
}

}  // namespace

QString autosaveCopyName(const QString& projectFile, int number) {
  const QString first = util::PathResolver::getTempProjectFile(projectFile);
  return number <= 1 ? first : first + "-" + QString::number(number);
}

QStringList autosaveCopiesOf(const QString& projectFile) {
  const QFileInfo info(projectFile);
  const QString base = info.fileName();
  std::vector<std::pair<int, QString>> found;
  // Every entry is looked at by name: the media file's name may hold
  // characters a name filter would take for wildcards.
  const QDir folder = info.absoluteDir();
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const int number = CopyNumber(name, base);
    const QString path = folder.filePath(name);
    if (number > 0 && QFileInfo(path).isFile()) found.emplace_back(number, path);
  }
  std::sort(found.begin(), found.end());
  QStringList copies;
  for (const auto& copy : found) copies << copy.second;
  return copies;
}

CopyOwnership::CopyOwnership(std::unique_ptr<LockFile> lock) : lock_(std::move(lock)) {}

CopyOwnership::~CopyOwnership() = default;

bool CopyOwnership::stillHeld() const { return lock_->stillOwn(); }

bool CopyOwnership::takenOver() const { return lock_->takenOver(); }

bool CopyOwnership::takeAgain() { return lock_->takeAgain(); }

std::unique_ptr<CopyOwnership> CopyOwnership::take(const QString& copy, FileChange* failure) {
  // Held for as long as the editor runs: only an owner that is gone leaves
  // the lock behind, never the age of one that names it.
  auto lock = std::make_unique<LockFile>(copy + ".owner");
  if (!lock->take(0)) {
    if (failure) *failure = lockFailure(*lock);
    return nullptr;
  }
  return std::unique_ptr<CopyOwnership>(new CopyOwnership(std::move(lock)));
}

QString madeFromRecord(const SeenFile& projectFile) {
  if (!projectFile.present) return "none";
  if (!projectFile.regular || projectFile.digest.size() != kSha1HexDigits / 2) return QString();
  return QString(kSha1Prefix) + QString::fromLatin1(projectFile.digest.toHex());
}

bool madeFromFile(const QString& record, SeenFile* projectFile) {
  if (record == "none") {
    *projectFile = SeenFile();
    return true;
  }
  const QString prefix(kSha1Prefix);
  if (record.size() != prefix.size() + kSha1HexDigits || !record.startsWith(prefix)) return false;
  for (int i = prefix.size(); i < record.size(); ++i) {
    const QChar c = record[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  SeenFile file;
  file.present = true;
  file.regular = true;
  file.digest = QByteArray::fromHex(record.mid(prefix.size()).toLatin1());
  *projectFile = file;
  return true;
}

}  // namespace zelvo
