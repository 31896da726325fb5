// A metadata edit of a local camera file that is cut short (its process
// killed, or a write failing) leaves a file that opens as it was before the
// edit or as it is after it, with every record readable.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "extra_info/edit_journal.h"
#include "extra_info/io_tool.h"
#include "memory_source.h"
#include "roundtrip_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace extra_info {
namespace {

using zelvo::test::CameraFileSpec;
using zelvo::test::ReadFileText;
using zelvo::test::WriteFileText;

// A local file whose n-th change (Write or Truncate, counted from 1) stops
// its process just before or just after the change, or half-way through a
// write, or fails (that change alone, or it and every later one).
class InterruptedFile : public FileSource {
 public:
  enum Mode { kNone, kStopBefore, kStopInside, kStopAfter, kFailAt, kFailFrom };
  static constexpr int kInjectedError = 7;

  explicit InterruptedFile(std::string path, Mode mode = kNone, int at = 0)
      : FileSource(std::move(path)), mode_(mode), at_(at) {}
  int Write(const uint8_t* data, int length, int64_t position) override {
    return Change([&] {
      if (mode_ == kStopInside && changes_ == at_ && length > 1) {
        if (const int rc = FileSource::Write(data, length / 2, position); rc != 0) return rc;
        raise(SIGSTOP);
      }
      return FileSource::Write(data, length, position);
    });
  }
  int Truncate(int64_t length) override {
    return Change([&] { return FileSource::Truncate(length); });
  }
  int changes() const { return changes_; }

 private:
  int Change(const std::function<int()>& change) {
    ++changes_;
    if (mode_ == kStopBefore && changes_ == at_) raise(SIGSTOP);
    if ((mode_ == kFailAt && changes_ == at_) || (mode_ == kFailFrom && changes_ >= at_)) {
      return kInjectedError;
    }
    const int rc = change();
    if ((mode_ == kStopAfter || mode_ == kStopInside) && changes_ == at_) raise(SIGSTOP);
    return rc;
  }

  Mode mode_;
  int at_;
  int changes_ = 0;
};

// What the renderer's asset does to save its metadata.
int SaveMetadata(IOSource* file, const std::string& record) {
  IOTool tool(file);
  tool.ReadHeader();
  FrameInfo info;
  if (tool.ReadFrameInfo(1, info) != 0) return -1;
  return tool.WriteFrame(info, reinterpret_cast<const uint8_t*>(record.data()),
                         static_cast<int>(record.size()));
}

// Opens the file as the editor does: the first trailer access restores it.
void Open(const std::string& path) {
  FileSource source(path);
  IOTool tool(&source);
  tool.ReadHeader();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether `log` has a line of `level` ('W', 'E', ...) that holds `text`.
bool HasLine(const std::string& log, char level, const std::string& text) {
  std::istringstream lines(log);
  const std::string marker = std::string(" ") + level + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(marker) != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A child process that runs `edit` and exits with 0 when it succeeded.
pid_t Fork(const std::function<int()>& edit) {
  const pid_t pid = fork();
  if (pid == 0) _exit(edit() == 0 ? 0 : 1);
  return pid;
}

class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() { Kill(); }
  pid_t pid() const { return pid_; }
  // The child was reaped elsewhere: its pid may belong to another process now.
  void Reaped() { pid_ = -1; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

class EditJournalTest : public ::testing::Test {
 protected:
  // A version 3 file with every record; the edit gives it another lens offset.
  void SetUp() override { Prepare(20000); }

  void Prepare(size_t gyro_samples) {
    before_spec_ = FullSpec(3, zelvo::test::MetadataEncoding::kProtobuf);
    before_spec_.gyro = zelvo::test::MakeMotionSamples(gyro_samples, 123456, 0.5, -0.25, 1.5);
    after_spec_ = before_spec_;
    after_spec_.metadata.offset =
        "2_744.000_767.500_761.000_0.250_0.125_-0.375_745.250_2281.000_758.500_0.500_-0.250_179.750_3040_1520_772";
    record_ = zelvo::test::EncodeMetadataProtobuf(after_spec_.metadata);
    before_ = zelvo::test::BuildCameraFile(before_spec_, &layout_);

    // A clean run gives the edited file and counts the changes the edit makes.
    WriteFileText(path_, before_);
    InterruptedFile counting(path_);
    ASSERT_EQ(SaveMetadata(&counting, record_), 0);
    changes_ = counting.changes();
    ASSERT_GE(changes_, 2);  // the cut, then what lies behind it
    after_ = ReadFileText(path_);
    ASSERT_NE(after_, before_);
    ASSERT_FALSE(Exists(sidecar_));
  }

  // The file must be byte for byte the one before or after the edit and read
  // back as that one's values.
  void ExpectBeforeOrAfter() {
    EXPECT_FALSE(Exists(sidecar_));
    const std::string now = ReadFileText(path_);
    const bool is_before = now == before_;
    ASSERT_TRUE(is_before || now == after_) << "neither the file before nor after the edit: "
                                            << now.size() << " bytes";
    FileSource source(path_);
    ExpectCameraFileReadsBack(&source, is_before ? before_spec_ : after_spec_);
  }

  // A save through `via` in a child process, stopped after change `at`.
  pid_t StoppedSave(const std::string& via, int at) {
    const pid_t pid = Fork([&] {
      InterruptedFile file(via, InterruptedFile::kStopAfter, at);
      return SaveMetadata(&file, record_);
    });
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status)) << "the save ended before change " << at;
    return pid;
  }
  void KilledSave(const std::string& via, int at) { ChildGuard(StoppedSave(via, at)).Kill(); }

  // A sidecar made by hand for the file as it is now, owned by `owner`: sound
  // in every field but its cut, as anyone who can read the file could make it.
  void Plant(int64_t cut, const std::string& saved, uid_t owner) {
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    FileSource file(path_);
    UndoHeader fields;
    fields.cut = cut;
    fields.size_before = cut + static_cast<int64_t>(saved.size());
    fields.size_after = st.st_size + 1;  // the file looks half-way through the edit
    ASSERT_EQ(UndoFingerprint(&file, cut, &fields.fingerprint), 0);
    fields.device = st.st_dev;
    fields.inode = st.st_ino;
    std::string record(kUndoHeaderSize, '\0');
    EncodeUndoHeader(reinterpret_cast<uint8_t*>(record.data()), fields,
                     reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
    WritePrivate(sidecar_, record + saved);
    ASSERT_EQ(::chown(sidecar_.c_str(), owner, owner), 0);
  }

  static void WritePrivate(const std::string& path, const std::string& bytes) {
    WriteFileText(path, bytes);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }

  // The sidecar's identity, size and time of change, and its bytes unless it
  // is too large to read whole.
  std::string SidecarState() const {
    struct stat st {};
    if (::stat(sidecar_.c_str(), &st) != 0) return "none";
    std::ostringstream state;
    state << st.st_ino << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (st.st_size < (16 << 20)) state << " " << ReadFileText(sidecar_);
    return state.str();
  }

  // The finished edit's file, with the sidecar whose removal was lost.
  void StaleSidecar() {
    WriteFileText(path_, before_);
    KilledSave(path_, changes_);
    ASSERT_EQ(ReadFileText(path_), after_);
    ASSERT_TRUE(Exists(sidecar_));
  }

  zelvo::test::TempDir dir_;
  const std::string path_ = dir_.File("VID_0001.tavv");
  const std::string sidecar_ = UndoSidecarPath(path_);
  CameraFileSpec before_spec_, after_spec_;
  zelvo::test::CameraFileLayout layout_;
  std::string record_, before_, after_;
  int changes_ = 0;
};

// Stopped just before, half-way through and just after each change the edit
// makes: from the sidecar written but the file untouched, through the
// truncation and the rewritten records, to the file complete with its sidecar
// not yet removed. A file the open puts back says so with a W line.
TEST_F(EditJournalTest, KilledAtEveryChangeOpensAsBeforeOrAfter) {
  for (int at = 1; at <= changes_; ++at) {
    for (auto mode : {InterruptedFile::kStopBefore, InterruptedFile::kStopInside,
                      InterruptedFile::kStopAfter}) {
      SCOPED_TRACE(::testing::Message() << (mode == InterruptedFile::kStopBefore   ? "before"
                                            : mode == InterruptedFile::kStopInside ? "inside"
                                                                                   : "after")
                                        << " change " << at << " of " << changes_);
      WriteFileText(path_, before_);
      const pid_t pid = Fork([&] {
        InterruptedFile file(path_, mode, at);
        return SaveMetadata(&file, record_);
      });
      ChildGuard child(pid);
      int status = 0;
      // Not WNOHANG: the child's stop is the event waited for.
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the edit ended before that change";
      ASSERT_TRUE(Exists(sidecar_));
      if (at > 1 || mode == InterruptedFile::kStopAfter) {
        EXPECT_NE(FileSize(path_), static_cast<int64_t>(before_.size()));
      }

      // An open while the edit runs leaves both alone.
      const std::string during = ReadFileText(path_);
      const std::string undo = ReadFileText(sidecar_);
      zelvo::test::FdCapture out(1);
      Open(path_);
      EXPECT_NE(out.Stop().find("is being edited"), std::string::npos);
      EXPECT_EQ(ReadFileText(path_), during);
      EXPECT_EQ(ReadFileText(sidecar_), undo);

      child.Kill();
      const std::string left = ReadFileText(path_);
      zelvo::test::FdCapture err(2);
      Open(path_);
      const std::string log = err.Stop();
      if (left == before_ || left == after_) {
        EXPECT_TRUE(HasLine(log, 'W', "removed " + sidecar_)) << log;
      } else {
        EXPECT_TRUE(HasLine(log, 'W', "restored " + path_)) << log;
      }
      ExpectBeforeOrAfter();
    }
  }
}

// The reporter's case, killed from outside: a recording of 400,000 gyro
// samples, killed as soon as its size changes, at the first change (the
// truncation) and at later ones (the rewrite growing).
TEST_F(EditJournalTest, KilledWhenTheFileSizeChanges) {
  Prepare(400000);
  int inside = 0;
  for (int round = 0; round < 3; ++round) {
    const int wanted_changes = 1 + round;
    SCOPED_TRACE(::testing::Message() << "killed at size change " << wanted_changes);
    WriteFileText(path_, before_);
    const pid_t pid = Fork([&] {
      FileSource file(path_);
      return SaveMetadata(&file, record_);
    });
    ChildGuard child(pid);
    int64_t size = static_cast<int64_t>(before_.size());
    int seen = 0;
    int status = 0;
    while (seen < wanted_changes) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        child.Reaped();  // the edit finished first
        break;
      }
      const int64_t now = FileSize(path_);
      if (now != size) {
        size = now;
        ++seen;
      }
    }
    child.Kill();
    if (seen == wanted_changes && size != static_cast<int64_t>(after_.size())) ++inside;
    Open(path_);
    EXPECT_FALSE(Exists(sidecar_));
    const std::string now = ReadFileText(path_);
    EXPECT_TRUE(now == before_ || now == after_) << now.size() << " bytes";
  }
  std::printf("killed inside the rewrite: %d of 3\n", inside);
}

// A failing write or truncation puts the file back from the sidecar at once
// and removes it; when putting it back fails too, the sidecar stays and the
// next open puts the file back. Failing from the first change on, the file
// was never changed and needs nothing put back.
TEST_F(EditJournalTest, FailedEditRestoresTheFile) {
  for (auto mode : {InterruptedFile::kFailAt, InterruptedFile::kFailFrom}) {
    for (int at = 1; at <= changes_; ++at) {
      SCOPED_TRACE(::testing::Message() << (mode == InterruptedFile::kFailAt ? "fail at " : "fail from ")
                                        << at);
      WriteFileText(path_, before_);
      zelvo::test::FdCapture err(2);
      InterruptedFile file(path_, mode, at);
      EXPECT_EQ(SaveMetadata(&file, record_), InterruptedFile::kInjectedError);
      const std::string log = err.Stop();
      if (mode == InterruptedFile::kFailAt || at == 1) {
        EXPECT_NE(log.find("file restored"), std::string::npos) << log;
        EXPECT_EQ(ReadFileText(path_), before_);
      } else {
        EXPECT_NE(log.find("the next open of " + path_ + " restores it"), std::string::npos) << log;
        EXPECT_TRUE(Exists(sidecar_));
        Open(path_);
      }
      ExpectBeforeOrAfter();
      EXPECT_EQ(ReadFileText(path_), before_);
    }
  }
}

// A sidecar that is cut short, damaged, empty, or made for other file
// contents never changes the file; it is left where it is, with a W line.
// One the file cannot be written back from (as on read-only media) does not
// stop the file from opening.
TEST_F(EditJournalTest, UnusableSidecarLeavesTheFileAlone) {
  // A genuine sidecar, left by an edit killed after its truncation.
  WriteFileText(path_, before_);
  KilledSave(path_, 1);
  const std::string truncated = ReadFileText(path_);
  const std::string undo = ReadFileText(sidecar_);
  ASSERT_LT(truncated.size(), before_.size());
  ASSERT_GT(undo.size(), before_.size() - truncated.size());

  std::string flipped = undo;
  flipped[flipped.size() / 2] ^= 0x20;
  CameraFileSpec other = before_spec_;
  other.media = zelvo::test::MakeMediaBytes(other.media.size(), 9);
  const struct {
    const char* name;
    std::string file;
    std::string sidecar;
    const char* why;
  } cases[] = {
      {"cut short", truncated, undo.substr(0, undo.size() - 1), "length does not match"},
      {"half written", truncated, undo.substr(0, 30), "not an undo record"},
      {"one byte changed", truncated, flipped, "checksum does not match"},
      {"empty", truncated, "", "not an undo record"},
      {"of another file", zelvo::test::BuildCameraFile(other), undo, "other file contents"},
      {"past the file's end", before_.substr(0, 100), undo, "ends before the edit's start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(path_, c.file);
    WritePrivate(sidecar_, c.sidecar);
    zelvo::test::FdCapture err(2);
    Open(path_);
    const std::string log = err.Stop();
    EXPECT_NE(log.find("ignoring " + sidecar_ + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(ReadFileText(path_), c.file);
    EXPECT_EQ(ReadFileText(sidecar_), c.sidecar);
  }

  // The genuine sidecar, over a file that cannot be written: the trailer is
  // read as the file holds it, and the sidecar waits for the next open.
  WriteFileText(path_, truncated);
  WritePrivate(sidecar_, undo);
  {
    InterruptedFile read_only(path_, InterruptedFile::kFailFrom, 1);
    IOTool tool(&read_only);
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(tool.ReadHeader(), kNoExtraInfo);
    EXPECT_NE(err.Stop().find("cannot restore " + path_), std::string::npos);
  }
  EXPECT_EQ(ReadFileText(path_), truncated);
  EXPECT_EQ(ReadFileText(sidecar_), undo);
  Open(path_);
  ExpectBeforeOrAfter();
  EXPECT_EQ(ReadFileText(path_), before_);
}

// A sidecar name that links to another file, or is a second name of its data,
// is never read or written through: the save is refused, and the file and
// the other file keep their bytes.
TEST_F(EditJournalTest, SidecarNameThatLinksElsewhereIsNeverWrittenThrough) {
  const std::string other = dir_.File("other");
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    WriteFileText(path_, before_);
    WriteFileText(other, "someone else's bytes");
    ASSERT_EQ(hard ? ::link(other.c_str(), sidecar_.c_str()) : ::symlink(other.c_str(), sidecar_.c_str()), 0);
    zelvo::test::FdCapture err(2);
    FileSource file(path_);
    EXPECT_EQ(SaveMetadata(&file, record_), -1);
    const std::string log = err.Stop();
    EXPECT_NE(log.find("cannot write " + sidecar_), std::string::npos) << log;
    EXPECT_EQ(ReadFileText(path_), before_);
    EXPECT_EQ(ReadFileText(other), "someone else's bytes");
    ASSERT_EQ(::unlink(sidecar_.c_str()), 0);
  }
}

// Another program's change to the trailer of `bytes` in place: a record
// appended behind the others, as the camera's own tools do.
std::string WithRecordAppended(const std::string& bytes, int64_t region_start) {
  std::string out = bytes.substr(0, bytes.size() - kV3TailSize);
  out += zelvo::test::V3RecordBytes(7, kFormatProtobuf, "GPS 22.5 114.25");
  return out + zelvo::test::V3TailBytes(
                   static_cast<uint32_t>(static_cast<int64_t>(out.size()) + kV3TailSize - region_start));
}

// `bytes` with the data of the record of `type` changed in place, as a tool
// that rewrites the exposure table does.
std::string WithRecordRewritten(const std::string& bytes, uint8_t type) {
  testing::MemorySource source(bytes);
  IOTool tool(&source);
  FrameInfo info;
  if (tool.ReadHeader() != 0 || tool.ReadFrameInfo(type, info) != 0) return bytes;
  std::string out = bytes;
  for (int32_t i = 0; i < info.size; ++i) {
    out[static_cast<size_t>(tool.ExtraInfoStartPos() + info.offset + i)] ^= 0x5a;
  }
  return out;
}

// What the next open or save does with a sidecar beside the file, for each
// way the two can disagree. Only the file's own interrupted edit is put back
// (with a W line); anything else leaves the file's bytes and the sidecar
// alone with a W line, and a save that cannot be made safe is refused with an
// E line before it changes anything.
TEST_F(EditJournalTest, SidecarAgainstTheFile) {
  const std::string link = dir_.File("link.tavv");
  const uid_t other_user = ::geteuid() + 4321;
  std::unique_ptr<ChildGuard> running;
  enum Act { kOpen, kSave };
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // returns the file's bytes the act leaves
    Act act;
    std::string via;  // the name the act opens or saves the file by
    char level;
    std::string line;
    bool sidecar_stays;
    std::function<void()> then;
  };
  const std::string region_start = std::to_string(layout_.region_start);
  const Case cases[] = {
      {"planted by another user at cut 0",
       [&] {
         WriteFileText(path_, before_);
         Plant(0, "EVIL!", other_user);
         return before_;
       },
       kOpen, path_, 'W', "ignoring " + sidecar_ + ": it belongs to another user", true, nullptr},
      {"planted by another user at the trailer's start",
       [&] {
         WriteFileText(path_, before_);
         Plant(layout_.region_start, "EVIL!", other_user);
         return before_;
       },
       kOpen, path_, 'W', "it belongs to another user", true, nullptr},
      {"planted by another user, then a save",
       [&] {
         WriteFileText(path_, before_);
         Plant(layout_.region_start, "EVIL!", other_user);
         return before_;
       },
       kSave, path_, 'E', "cannot write " + sidecar_ + ": it belongs to another user", true, nullptr},
      {"of this user, at cut 0",
       [&] {
         WriteFileText(path_, before_);
         Plant(0, "EVIL!", ::geteuid());
         return before_;
       },
       kOpen, path_, 'W', "it would cut the file at its first byte", true, nullptr},
      {"of this user, at the trailer's start",
       [&] {
         WriteFileText(path_, before_);
         Plant(layout_.region_start, "EVIL!", ::geteuid());
         return before_;
       },
       kOpen, path_, 'W', "no trailer that begins at or before its cut", true, nullptr},
      {"stale beside the finished edit",
       [&] {
         StaleSidecar();
         return after_;
       },
       kOpen, path_, 'W', "removed " + sidecar_ + ": the edit of " + path_ + " it belongs to had finished",
       false, nullptr},
      {"stale, then a record appended in place",
       [&] {
         StaleSidecar();
         const std::string changed = WithRecordAppended(after_, layout_.region_start);
         WriteFileText(path_, changed);
         return changed;
       },
       kOpen, path_, 'W', "the file was changed since that edit", true, nullptr},
      {"stale, then the exposure table rewritten in place",
       [&] {
         StaleSidecar();
         const std::string changed = WithRecordRewritten(after_, 4);
         EXPECT_NE(changed, after_);
         WriteFileText(path_, changed);
         return changed;
       },
       kOpen, path_, 'W', "the file was changed since that edit", true, nullptr},
      {"stale, then replaced by an edited copy",
       [&] {
         StaleSidecar();
         const std::string changed = WithRecordAppended(after_, layout_.region_start);
         const std::string copy = dir_.File("copy.tavv");
         WriteFileText(copy, changed);
         EXPECT_EQ(::rename(copy.c_str(), path_.c_str()), 0);
         return changed;
       },
       kOpen, path_, 'W', "the file was replaced since that edit", true, nullptr},
      {"stale, then bytes appended",
       [&] {
         StaleSidecar();
         const std::string changed = after_ + "appended by another program";
         WriteFileText(path_, changed);
         return changed;
       },
       kOpen, path_, 'W', "the file was changed since that edit", true, nullptr},
      {"no lock on the opener's side, during a save",
       [&] {
         WriteFileText(path_, before_);
         running = std::make_unique<ChildGuard>(StoppedSave(path_, 1));
         SetLockErrorForTest(ENOLCK);
         return ReadFileText(path_);
       },
       kOpen, path_, 'W', "cannot lock " + sidecar_ + " (No locks available); " + path_ + " is read as it is",
       true,
       [&] {
         // The save goes on undisturbed and finishes.
         SetLockErrorForTest(0);
         ASSERT_EQ(::kill(running->pid(), SIGCONT), 0);
         int status = 0;
         ASSERT_EQ(::waitpid(running->pid(), &status, 0), running->pid());
         running->Reaped();
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         EXPECT_EQ(ReadFileText(path_), after_);
         EXPECT_FALSE(Exists(sidecar_));
       }},
      {"no lock on the saver's side",
       [&] {
         WriteFileText(path_, before_);
         SetLockErrorForTest(ENOLCK);
         return before_;
       },
       kSave, path_, 'E', "cannot write " + sidecar_ + ": it cannot be locked (No locks available)", false,
       [&] { SetLockErrorForTest(0); }},
      {"a save through a symbolic link, killed after the cut",
       [&] {
         WriteFileText(path_, before_);
         EXPECT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
         KilledSave(link, 1);
         return before_;
       },
       kOpen, path_, 'W', "restored " + path_, false, [&] { ::unlink(link.c_str()); }},
      {"a save through a hard link",
       [&] {
         WriteFileText(path_, before_);
         EXPECT_EQ(::link(path_.c_str(), link.c_str()), 0);
         return before_;
       },
       kSave, link, 'E', link + " has 2 hard links; it is not edited in place", false,
       [&] { ::unlink(link.c_str()); }},
      {"a file private to its owner, killed after the cut",
       [&] {
         WriteFileText(path_, before_);
         EXPECT_EQ(::chmod(path_.c_str(), 0600), 0);
         {
           ChildGuard child(StoppedSave(path_, 1));
           struct stat st {};
           EXPECT_EQ(::stat(sidecar_.c_str(), &st), 0);
           EXPECT_EQ(st.st_mode & 07777, 0600u);
           EXPECT_EQ(st.st_uid, ::geteuid());
         }
         return before_;
       },
       kOpen, path_, 'W', "restored " + path_, false, [&] { ::chmod(path_.c_str(), 0644); }},
      {"a 1 GiB sparse sidecar",
       [&] {
         WriteFileText(path_, before_);
         WritePrivate(sidecar_, "");
         EXPECT_EQ(::truncate(sidecar_.c_str(), int64_t{1} << 30), 0);
         return before_;
       },
       kOpen, path_, 'W', "ignoring " + sidecar_ + ": not an undo record", true, nullptr},
      {"an earlier edit's sidecar that could not be applied, then a save",
       [&] {
         StaleSidecar();
         const std::string changed = WithRecordAppended(after_, layout_.region_start);
         WriteFileText(path_, changed);
         return changed;
       },
       kSave, path_, 'E', "cannot write " + sidecar_ + ": it holds an earlier edit that could not be put back",
       true, nullptr},
      {"a sidecar of the older layout",
       [&] {
         WriteFileText(path_, before_);
         Plant(layout_.region_start, before_.substr(static_cast<size_t>(layout_.region_start)), ::geteuid());
         std::string old = ReadFileText(sidecar_);
         old[7] = '1';
         WritePrivate(sidecar_, old);
         return before_;
       },
       kOpen, path_, 'W', "its older layout does not tell which state of the file it belongs to", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sidecar_.c_str());
    const std::string expected = c.arrange();
    const std::string sidecar = SidecarState();
    zelvo::test::ResetPeakResident();
    const long long resident = zelvo::test::PeakResidentBytes();
    zelvo::test::FdCapture err(2);
    if (c.act == kOpen) {
      Open(c.via);
    } else {
      FileSource file(c.via);
      EXPECT_NE(SaveMetadata(&file, record_), 0);
    }
    const std::string log = err.Stop();
    // Nothing held in memory grows with what lies at the sidecar's name.
    EXPECT_LT(zelvo::test::PeakResidentBytes() - resident, 64ll << 20);
    EXPECT_TRUE(HasLine(log, c.level, c.line)) << log;
    EXPECT_EQ(ReadFileText(path_), expected);
    if (c.sidecar_stays) {
      EXPECT_EQ(SidecarState(), sidecar);
    } else {
      EXPECT_FALSE(Exists(sidecar_));
    }
    if (c.then) c.then();
    SetLockErrorForTest(0);
  }
}

// Two tools over one file, both parsed before either saves (two assets, or
// two processes): the second save finds the trailer rewritten under its lock
// and is refused; the file keeps what the first wrote and every other record.
TEST_F(EditJournalTest, SecondOfTwoSavesFromOneReadIsRefused) {
  Prepare(50);
  WriteFileText(path_, before_);
  FileSource first_file(path_), second_file(path_);
  IOTool first(&first_file), second(&second_file);
  ASSERT_EQ(first.ReadHeader(), 0);
  ASSERT_EQ(second.ReadHeader(), 0);
  CameraFileSpec second_spec = before_spec_;
  second_spec.metadata.serial_number = "TV7654321";
  const std::string second_record = zelvo::test::EncodeMetadataProtobuf(second_spec.metadata);
  FrameInfo first_info, second_info;
  ASSERT_EQ(first.ReadFrameInfo(1, first_info), 0);
  ASSERT_EQ(second.ReadFrameInfo(1, second_info), 0);

  ASSERT_EQ(first.WriteFrame(first_info, reinterpret_cast<const uint8_t*>(record_.data()),
                             static_cast<int>(record_.size())),
            0);
  zelvo::test::FdCapture err(2);
  EXPECT_EQ(second.WriteFrame(second_info, reinterpret_cast<const uint8_t*>(second_record.data()),
                              static_cast<int>(second_record.size())),
            -1);
  const std::string log = err.Stop();
  EXPECT_TRUE(HasLine(log, 'E', "the trailer of " + path_ + " changed since it was read; not saved"))
      << log;
  EXPECT_EQ(ReadFileText(path_), after_);
  EXPECT_FALSE(Exists(sidecar_));
  FileSource source(path_);
  ExpectCameraFileReadsBack(&source, after_spec_);

  // Read afresh, the same change saves on top of the first.
  FileSource third_file(path_);
  IOTool third(&third_file);
  ASSERT_EQ(third.ReadHeader(), 0);
  ASSERT_EQ(third.ReadFrameInfo(1, second_info), 0);
  ASSERT_EQ(third.WriteFrame(second_info, reinterpret_cast<const uint8_t*>(second_record.data()),
                             static_cast<int>(second_record.size())),
            0);
  FileSource again(path_);
  ExpectCameraFileReadsBack(&again, second_spec);
}

}  // namespace
}  // namespace extra_info
