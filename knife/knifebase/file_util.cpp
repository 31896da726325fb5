/*
 * Wraps POSIX and stdio calls for paths, folders and whole files, reporting failure through return
 * values instead of exceptions. Deleting looks at links themselves, while the file and folder
 * tests follow them to their targets. The functions share no state, so each call stands alone and
 * sees the file system as it is at that moment.
 */
#include "knifebase/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace knife {

std::string Pwd() {
  char buffer[1024];
  // A working directory that does not fit the buffer, terminator included, also gives an empty
  // string.
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return std::string();
  return std::string(buffer);
}

namespace {

// Opens a folder for listing without following a link in its last component,
// so a folder swapped for a link after it was examined is not walked into.
DIR* OpenFolderNoFollow(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  // On success the DIR owns the descriptor and closedir() releases it; on failure it is still ours
  // to close.
  if (dir == nullptr) close(fd);
  return dir;
}

}  // namespace

bool DeletePath(const std::string& path, bool recursive) {
  // A trailing "/" makes lstat follow a link to a folder, which would walk into
  // the link's target and empty it; "link/" means the link itself here.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    // A path that is already gone counts as deleted.
    return errno == ENOENT || errno == ENOTDIR;
  }
  if (!S_ISDIR(st.st_mode)) return unlink(target.c_str()) == 0;
  if (!recursive) return rmdir(target.c_str()) == 0;

  std::vector<std::string> folders{target};
  // The list grows while it is walked, so a folder always stands before its subfolders. Indexing
  // is needed because push_back may move the elements.
  for (size_t i = 0; i < folders.size(); ++i) {
    DIR* dir = OpenFolderNoFollow(folders[i]);
    if (dir == nullptr) return false;
    while (struct dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::string child = folders[i] + "/" + name;
      struct stat child_st;
      // lstat reports a link to a folder as a link, so it is unlinked and its target stays
      // untouched.
      if (lstat(child.c_str(), &child_st) == 0 && S_ISDIR(child_st.st_mode)) {
        folders.push_back(std::move(child));
      } else if (unlink(child.c_str()) != 0) {
        closedir(dir);
        return false;
      }
    }
    closedir(dir);
  }
  // Backwards, so subfolders go before the parent that must be empty for rmdir.
  for (auto itr = folders.rbegin(); itr != folders.rend(); ++itr) {
    if (rmdir(itr->c_str()) != 0) return false;
  }
  return true;
}

std::string AppendPath(const std::string& left, const std::string& right) {
  if (left.empty()) return right;
  if (left.back() == '/' || left.back() == '\\') return left + right;
  // A backslash anywhere in left picks that separator: "a\b" and "c" give "a\b\c".
  if (left.find('\\') != std::string::npos) return left + "\\" + right;
  return left + "/" + right;
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::vector<std::string> chain;
  std::string current = path;
  for (;;) {
    // Collects the path and its parents, deepest first: "/a/b" gives "/a/b", "/a", "/". The loop
    // below runs in reverse to create parents first.
    chain.push_back(current);
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || current == "/") break;
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
  }
  for (auto itr = chain.rbegin(); itr != chain.rend(); ++itr) {
    if (IsFolder(*itr)) continue;
    // Another creator may win between the test and mkdir; only a missing
    // folder afterwards is a failure.
    if (mkdir(itr->c_str(), 0700) != 0 && !IsFolder(*itr)) return false;
  }
  return true;
}

int CloseFile(std::FILE* file) { return file != nullptr ? std::fclose(file) : 0; }

bool WriteFile(const std::string& path, const void* data, int64_t size) {
  if (size < 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t count = static_cast<size_t>(size);
  const bool written = count == 0 || std::fwrite(data, 1, count, file) == count;
  // Buffered data may reach the disk only on closing, so a failed close counts as a failed write.
  const bool closed = CloseFile(file) == 0;
  return written && closed;
}

bool ReadFileToString(const std::string& path, std::string* out) { return ReadFile(path, out); }

bool ReadFileToVector(const std::string& path, int64_t limit, std::vector<uint8_t>* out) {
  constexpr int64_t kChunk = 65536;
  out->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int64_t total = 0;
  while (total < limit) {
    // With a limit of 100000 a long file is read as 65536 and then 34464 bytes. Anything past the
    // limit is left out and the call still succeeds.
    const int64_t want = std::min(limit - total, kChunk);
    out->resize(static_cast<size_t>(total + want));
    const size_t got = std::fread(out->data() + total, 1, static_cast<size_t>(want), file);
    total += static_cast<int64_t>(got);
    if (static_cast<int64_t>(got) < want) break;
  }
  // A short read means end of file or an error; only ferror tells them apart, and it must be asked
  // before closing.
  const bool failed = std::ferror(file) != 0;
  CloseFile(file);
  if (failed) {
    out->clear();
    return false;
  }
  // Cuts off the part of the last chunk that was not filled.
  out->resize(static_cast<size_t>(total));
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool GetFileSize(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace knife
