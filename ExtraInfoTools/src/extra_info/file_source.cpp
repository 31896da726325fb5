/*
 * Reads, overwrites, appends to and cuts a local file through C stdio, addressed by path. No
 * handle or position survives a call, so calls depend on each other only through the file itself,
 * and each failure after the open goes through one helper that closes the handle.
 */
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "extra_info/io_source.h"

namespace extra_info {

namespace {

constexpr int kFileError = 1;

// Closes the handle and folds a failed close into the result.
int Finish(std::FILE* f, int result) {
  // Buffered bytes may reach the file only when fclose flushes them, so a failed close turns
  // success into an error; an earlier error is kept.
  if (std::fclose(f) != 0 && result == 0) return kFileError;
  return result;
}

}  // namespace

FileSource::FileSource(std::string path) : path_(std::move(path)) {}

int FileSource::GetSize(int64_t* size) {
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (!f) return kFileError;
  if (fseeko(f, 0, SEEK_END) != 0) return Finish(f, kFileError);
  const off_t end = ftello(f);
  if (end < 0) return Finish(f, kFileError);
  *size = end;
  return Finish(f, 0);
}

int FileSource::Read(uint8_t* buffer, int length, int64_t position) {
  if (length < 0 || position < 0) return kFileError;
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (!f) return kFileError;
  if (fseeko(f, position, SEEK_SET) != 0) return Finish(f, kFileError);
  const size_t got = length ? std::fread(buffer, 1, static_cast<size_t>(length), f) : 0;
  // A short read fails: 10 bytes asked at 95 of a 100-byte file yield 5 and an error.
  return Finish(f, got == static_cast<size_t>(length) ? 0 : kFileError);
}

int FileSource::Write(const uint8_t* data, int length, int64_t position) {
  if (length < 0) return kFileError;
  // "r+b" keeps the existing bytes and fails on a missing file, while "ab" creates one.
  std::FILE* f = std::fopen(path_.c_str(), position < 0 ? "ab" : "r+b");
  if (!f) return kFileError;
  if (position >= 0 && fseeko(f, position, SEEK_SET) != 0) return Finish(f, kFileError);
  const size_t put = length ? std::fwrite(data, 1, static_cast<size_t>(length), f) : 0;
  return Finish(f, put == static_cast<size_t>(length) ? 0 : kFileError);
}

int FileSource::Truncate(int64_t length) {
  return ::truncate(path_.c_str(), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace extra_info
