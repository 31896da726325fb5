// Whole-file and path helpers. Every function reports failure by a false
// result and logs nothing; partial work is not undone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace knife {

// The current working folder; empty when it cannot be read or is too long.
std::string Pwd();

// Deletes a file, a link (never what it points to) or a folder. A path that
// does not exist counts as deleted.
bool DeletePath(const std::string& path, bool recursive);

// Joins two path parts with "/", or with "\\" when the left part uses it.
std::string AppendPath(const std::string& left, const std::string& right);

// Creates the folder and its missing parents (mode 0700).
bool CreateDirectory(const std::string& path);

int CloseFile(std::FILE* file);

bool WriteFile(const std::string& path, const void* data, int64_t size);

// Reads a whole file into any contiguous byte container (std::string, byte vector).
template <typename Container>
bool ReadFile(const std::string& path, Container* out) {
  constexpr size_t kChunk = 65536;
  out->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t total = 0;
  for (;;) {
    out->resize(total + kChunk);
    const size_t got = std::fread(&(*out)[total], 1, kChunk, file);
    total += got;
    if (got < kChunk) break;
  }
  const bool failed = std::ferror(file) != 0;
  CloseFile(file);
  if (failed) {
    out->clear();
    return false;
  }
  out->resize(total);
  return true;
}

bool ReadFileToString(const std::string& path, std::string* out);

// Reads at most `limit` bytes from the start of the file.
bool ReadFileToVector(const std::string& path, int64_t limit, std::vector<uint8_t>* out);

// Both follow links.
bool IsFile(const std::string& path);
bool GetFileSize(const std::string& path, uint64_t* size);

}  // namespace knife
