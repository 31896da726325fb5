// Fuzzes the project-file reader (the document and every part). What reads
// with code 0 is written again and must read back with code 0 and the same
// keyframes: a project that saves but does not load is lost work. The same
// bytes as a project file on disk: a save in its place keeps them (moved
// aside when they do not read), and so does the removal of an autosave copy;
// as a lock file left beside it, the save takes them over.
// An autosave copy's record of its project file round-trips when it fits.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <QBuffer>
#include <QByteArray>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "llog/llog.h"
#include "models/autosave_copies.h"
#include "models/project_file_keeper.h"
#include "models/project_settings.h"
#include "testsupport/fuzz_scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  return 0;
}

namespace {

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The input stood at `path` and was seen so: what a save or a removal left
// behind must hold it, at the path or where it was moved.
void CheckKept(const zelvo::FileChange& change, const zelvo::SeenFile& seen, const QString& path,
               const QByteArray& input) {
  if (change.result != zelvo::FileChange::kDone) std::abort();
  if (seen.unreadable() != !change.keptAs.isEmpty()) std::abort();
  if (seen.unreadable() && Read(change.keptAs) != input) std::abort();
  if (!seen.unreadable() && QFileInfo::exists(path + ".unreadable")) std::abort();
}

void SaveInPlaceOf(const QByteArray& input) {
  const zelvo::fuzz::ScratchFolder folder("project_file_fuzzer");
  const QString path = QString::fromStdString(
      folder.Write("p.tavprj", reinterpret_cast<const uint8_t*>(input.constData()), input.size()));
  const zelvo::SeenFile seen = zelvo::seeProjectFile(path);
  if (!seen.present || !seen.regular || seen.readResult < 0 || seen.readResult > 4) std::abort();
  zelvo::ProjectSettings document;
  document.timeline.trimStart = 5;
  QByteArray written;
  QBuffer output(&written);
  output.open(QIODevice::WriteOnly);
  document.serialize(&output);
  // The same bytes as a lock file beside it, left days ago: whatever it
  // names, no one holds it, and the save takes it over.
  const std::string lock =
      folder.Write("p.tavprj.lock", reinterpret_cast<const uint8_t*>(input.constData()), input.size());
  const struct timespec daysAgo[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
  if (utimensat(AT_FDCWD, lock.c_str(), daysAgo, 0) != 0) std::abort();
  // Changed since seen: left alone.
  zelvo::SeenFile other = seen;
  other.digest += 'x';
  if (zelvo::replaceProjectFile(path, other, written).result != zelvo::FileChange::kChanged) std::abort();
  if (Read(path) != input) std::abort();
  const zelvo::FileChange saved = zelvo::replaceProjectFile(path, seen, written);
  CheckKept(saved, seen, path, input);
  if (Read(path) != written) std::abort();
  if (QFileInfo::exists(QString::fromStdString(lock))) std::abort();

  const QString copy = QString::fromStdString(
      folder.Write("p.tavprj.temp", reinterpret_cast<const uint8_t*>(input.constData()), input.size()));
  const zelvo::SeenFile copySeen = zelvo::seeProjectFile(copy);
  CheckKept(zelvo::removeProjectFile(copy, copySeen), copySeen, copy, input);
  if (QFileInfo::exists(copy)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  SaveInPlaceOf(bytes);
  QBuffer input(&bytes);
  if (!input.open(QIODevice::ReadOnly)) return 0;
  zelvo::ProjectSettings document;
  const int code = document.deserialize(&input);
  if (code < 0 || code > 4) std::abort();
  if (code != 0) return 0;
  // Whatever was read writes back into a file that reads again.
  QByteArray written;
  QBuffer output(&written);
  output.open(QIODevice::WriteOnly);
  document.serialize(&output);
  QBuffer again(&written);
  again.open(QIODevice::ReadOnly);
  zelvo::ProjectSettings reread;
  if (reread.deserialize(&again) != 0) std::abort();
  if (reread.timeline.recording.keyframes.size() != document.timeline.recording.keyframes.size()) std::abort();
  // An autosave copy's record of its project file is acted on only when it
  // fits, and then it is exactly what a copy of that file records.
  zelvo::SeenFile madeFrom;
  if (zelvo::madeFromFile(document.madeFrom, &madeFrom) && zelvo::madeFromRecord(madeFrom) != document.madeFrom) {
    std::abort();
  }
  // A copy that carries a record reads as a project file does, record and all.
  QByteArray copy;
  QBuffer copyOutput(&copy);
  copyOutput.open(QIODevice::WriteOnly);
  document.serialize(&copyOutput, document.madeFrom);
  QBuffer copyInput(&copy);
  copyInput.open(QIODevice::ReadOnly);
  zelvo::ProjectSettings restored;
  if (restored.deserialize(&copyInput) != 0 || restored.madeFrom != document.madeFrom) std::abort();
  // Met by a media file shorter than it was made for: nothing reaches past
  // the file's end, and what stays is still joined only to what stays.
  constexpr qint64 kShorterMs = 2000;
  zelvo::TimelineModel& timeline = document.timeline;
  timeline.fitToDuration(kShorterMs);
  if (timeline.trimEnd > kShorterMs || timeline.trimStart > kShorterMs) std::abort();
  QStringList kept;
  for (const zelvo::TransitionKeyFrame& record : timeline.recording.keyframes) {
    if (record.keyframe->time > kShorterMs) std::abort();
    kept << record.id;
  }
  for (const zelvo::Transition& transition : timeline.recording.transitions) {
    for (const QString& id : transition.connection.split('-')) {
      if (!kept.contains(id) && restored.timeline.recording.findKeyframe(id).id == id) std::abort();
    }
  }
  return 0;
}
