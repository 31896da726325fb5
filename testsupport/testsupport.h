// Helpers shared by the tests of every library.
#pragma once

#include <string>

namespace zelvo::test {

// A fresh folder under the system temp dir, removed with its contents when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Redirects a file descriptor (1 or 2) into a temp file until Stop() or destruction.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  // Restores the descriptor and returns everything written while captured.
  std::string Stop();

 private:
  int fd_;
  int saved_ = -1;
  std::string file_;
  std::string text_;
};

// CPU time the calling thread has used, in seconds: a bound on work done that,
// unlike wall time, a busy machine does not stretch.
double ThreadCpuSeconds();

// The most memory this process has held resident, in bytes (the kernel's high
// water mark): a bound that only memory really allocated and written crosses.
// ResetPeakResident() lowers the mark to what is resident now, where the
// kernel allows it.
long long PeakResidentBytes();
void ResetPeakResident();

// What this process has read through the system so far, in bytes (all its
// threads): a bound on what a step read, whatever the machine's speed.
long long BytesReadByThisProcess();
// The calling thread's reads through the system so far: read calls and
// bytes, -1 each where the system does not tell.
struct SystemReads {
  long long calls = -1;
  long long bytes = -1;
};
SystemReads ReadsOfThisThread();
// How many of this process's file descriptors are open on `path`.
int OpenDescriptorsOn(const std::string& path);
// Whether a thread of a process ("self", or a process id) waits in the open
// of a FIFO for a writer: a read stalled as at a hung share.
bool AThreadWaitsForAWriter(const std::string& process = "self");

// "<name>.png" in a "screenshots" folder beside the running program (made
// when missing), for pictures a test keeps for people to look at.
std::string ScreenshotPath(const std::string& name);

// For a process of its own (a death test's): limits its address space to
// what it maps now and `headroom` bytes more, so that a decode gone wrong
// fails to allocate instead of taking the machine's memory. Does nothing in a
// sanitized build, whose shadow memory needs terabytes of address space.
void LimitAddressSpace(long long headroom);

// While it lives, this process's writes to regular files fail past `bytes`
// (EFBIG, the way a full disk fails them, without a mount or root rights);
// the signal such a write raises is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  long long savedSoft_ = 0;
  long long savedHard_ = 0;
  void (*savedHandler_)(int) = nullptr;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// Moves the file's time of last change `seconds` on, its bytes as they were
// (a touch); false when the file has no such time to move.
bool MoveModifiedTime(const std::string& path, int seconds);

}  // namespace zelvo::test
