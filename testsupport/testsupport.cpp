/*
 * Gives tests scratch files, captured output, process measurements and resource limits. The
 * measurements read Linux's /proc or a thread clock and change nothing, so a test compares values
 * taken before and after a step. The classes that alter process state undo it in their
 * destructors, while the address space limit stays for the life of the process.
 */
#include "testsupport/testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zelvo-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so tmpl holds the real path
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FdCapture::FdCapture(int fd) : fd_(fd) {
  char tmpl[] = "/tmp/zelvo-capture-XXXXXX";
  int out = mkstemp(tmpl);
  if (out < 0) throw std::runtime_error("mkstemp failed");
  file_ = tmpl;
  // Text buffered before the capture must leave for the old target now, or it would land in the
  // file.
  fflush(fd == 1 ? stdout : stderr);
  saved_ = dup(fd);
  dup2(out, fd);
  close(out);
}

FdCapture::~FdCapture() { Stop(); }

std::string FdCapture::Stop() {
  // A saved_ of -1 marks the capture as ended, so a second call, or the destructor after Stop(),
  // only returns the stored text.
  if (saved_ >= 0) {
    // Flushed while the descriptor still points at the file, so that buffered text counts as
    // captured.
    fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    text_ = ReadFileText(file_);
    unlink(file_.c_str());
  }
  return text_;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long long PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in kB: "VmHWM: 2048 kB" becomes 2097152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}

void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

namespace {

// Takes "name: number" pairs in turn; a file that cannot be opened leaves both fields at -1.
SystemReads ReadsIn(const char* ioFile) {
  SystemReads reads;
  std::ifstream io(ioFile);
  std::string key;
  long long value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") reads.bytes = value;
    if (key == "syscr:") reads.calls = value;
  }
  return reads;
}

}  // namespace

long long BytesReadByThisProcess() { return ReadsIn("/proc/self/io").bytes; }

SystemReads ReadsOfThisThread() { return ReadsIn("/proc/thread-self/io"); }

int OpenDescriptorsOn(const std::string& path) {
  std::error_code ec;
  // The links in /proc/self/fd hold resolved paths, so the path asked for is resolved before
  // comparing.
  const fs::path target = fs::weakly_canonical(path, ec);
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == target) ++count;
  }
  return count;
}

bool AThreadWaitsForAWriter(const std::string& process) {
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + process + "/task", ec)) {
    // wchan names the kernel function a thread sleeps in.
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (wchan >> where && where == "wait_for_partner") return true;
  }
  return false;
}

std::string ScreenshotPath(const std::string& name) {
  std::error_code ec;
  // Found through the program's own link, so the working directory does not matter.
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots";
  fs::create_directories(folder, ec);
  return (folder / (name + ".png")).string();
}

// GCC names the sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTSUPPORT_SANITIZED 1
#endif
#endif

void LimitAddressSpace(long long headroom) {
#ifndef TESTSUPPORT_SANITIZED
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  statm >> pages;
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  // 10000 pages of 4096 bytes with a headroom of 1000000 give a limit of 41960000 bytes; only the
  // soft limit changes.
  limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + headroom);
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)headroom;
#endif
}

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool MoveModifiedTime(const std::string& path, int seconds) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  // The access time is passed back as it was, and a negative `seconds` moves the change time into
  // the past.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  times[1].tv_sec += seconds;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

FileSizeLimit::FileSizeLimit(long long bytes) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  savedSoft_ = static_cast<long long>(limit.rlim_cur);
  savedHard_ = static_cast<long long>(limit.rlim_max);
  // Ignored before the limit drops, since the signal's default action ends the process; the
  // destructor goes the other way round, limit first.
  savedHandler_ = signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(savedSoft_);
  limit.rlim_max = static_cast<rlim_t>(savedHard_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, savedHandler_);
}

}  // namespace zelvo::test
