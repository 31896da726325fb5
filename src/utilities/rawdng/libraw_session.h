// One LibRaw processor (the thread-safe libraw_r) per file: open and unpack
// with every failure as text and no exception out. Only this folder's sources
// include it, so LibRaw's header stays out of the rest of the program.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zelvo::rawdng {

class RawSession {
 public:
  RawSession();
  ~RawSession();
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  // Files up to this size are read into memory whole.
  static constexpr int64_t kMaxBufferedBytes = 262144000;

  // Opens a DNG; "" on success, else why not (a raw of another format too).
  std::string open(const std::string& path, int64_t maxBufferedBytes = kMaxBufferedBytes);
  // Reads the raw samples; a read past the end or corrupt data is a failure.
  std::string unpack();
  // Develops with the parameters already set; "" on success.
  std::string process();

  LibRaw& processor() { return *raw_; }
  // "<step>: <LibRaw's message>".
  static std::string errorText(const char* step, int code);

 private:
  static void onDataError(void* self, const char* file, int offset);

  std::unique_ptr<LibRaw> raw_;
  int dataErrors_ = 0;
};

}  // namespace zelvo::rawdng
