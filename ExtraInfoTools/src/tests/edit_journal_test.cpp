// A metadata edit of a local camera file that is cut short (its process
// killed, or a write failing) leaves a file that opens as it was before the
// edit or as it is after it, with every record readable.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "extra_info/edit_journal.h"
#include "extra_info/io_tool.h"
#include "roundtrip_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace extra_info {
namespace {

using zelvo::test::CameraFileSpec;
using zelvo::test::ReadFileText;
using zelvo::test::WriteFileText;

// A local file whose n-th change (Write or Truncate, counted from 1) stops
// its process just before or just after the change, or fails (that change
// alone, or it and every later one).
class InterruptedFile : public FileSource {
 public:
  enum Mode { kNone, kStopBefore, kStopAfter, kFailAt, kFailFrom };
  static constexpr int kInjectedError = 7;

  explicit InterruptedFile(std::string path, Mode mode = kNone, int at = 0)
      : FileSource(std::move(path)), mode_(mode), at_(at) {}
  int Write(const uint8_t* data, int length, int64_t position) override {
    return Change([&] { return FileSource::Write(data, length, position); });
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
    if (mode_ == kStopAfter && changes_ == at_) raise(SIGSTOP);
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
    before_ = zelvo::test::BuildCameraFile(before_spec_);

    // A clean run gives the edited file and counts the changes the edit makes.
    WriteFileText(path_, before_);
    InterruptedFile counting(path_);
    ASSERT_EQ(SaveMetadata(&counting, record_), 0);
    changes_ = counting.changes();
    ASSERT_GE(changes_, 3);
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

  zelvo::test::TempDir dir_;
  const std::string path_ = dir_.File("VID_0001.tavv");
  const std::string sidecar_ = UndoSidecarPath(path_);
  CameraFileSpec before_spec_, after_spec_;
  std::string record_, before_, after_;
  int changes_ = 0;
};

// Stopped just before and just after each change the edit makes: from the
// sidecar written but the file untouched, through the truncation and every
// rewritten record, to the file complete with its sidecar not yet removed.
TEST_F(EditJournalTest, KilledAtEveryChangeOpensAsBeforeOrAfter) {
  for (int at = 1; at <= changes_; ++at) {
    for (auto mode : {InterruptedFile::kStopBefore, InterruptedFile::kStopAfter}) {
      SCOPED_TRACE(::testing::Message() << (mode == InterruptedFile::kStopBefore ? "before" : "after")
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
      Open(path_);
      ExpectBeforeOrAfter();
    }
  }
}

// The reporter's case, killed from outside: a recording of 400,000 gyro
// samples, killed as soon as its size changes, at the first change (the
// truncation) and at later ones (the rewritten records).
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

// A failing write or truncation puts the file back from memory at once and
// removes the sidecar; when putting it back fails too, the sidecar stays and
// the next open puts the file back.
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
      if (mode == InterruptedFile::kFailAt) {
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
  {
    const pid_t pid = Fork([&] {
      InterruptedFile file(path_, InterruptedFile::kStopAfter, 1);
      return SaveMetadata(&file, record_);
    });
    ChildGuard child(pid);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
  }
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
    WriteFileText(sidecar_, c.sidecar);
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
  WriteFileText(sidecar_, undo);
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

}  // namespace
}  // namespace extra_info
