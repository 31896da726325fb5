// One-time start-up of the codec library and the bridge of its log output
// into our printf-style logger.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ostream>
#include <string>

namespace tav {

// The largest single block the codec library may allocate, set at start-up:
// a file's tables or parameter sets can otherwise ask it for up to 2 GB at a
// time. Above the largest real need: a whole RGBA frame of the largest
// picture the editor reads (10240 x 10240 x 4, 400 MiB, the export's frame
// copies), a decoded plane of it at 16 bits a sample (200 MiB), the index
// of a day's recording at 120 frames a second (10.4 million entries of 24
// bytes, 250 MiB).
constexpr size_t kLargestCodecAllocation = size_t{512} << 20;

enum FFmpegLogLevel : int { TRACE = 0, DEBUG = 1, VERBOSE = 2, INFO = 3, WARN = 4, ERROR = 5 };

// Safe from several threads; only the first call does the work.
void InitFFmpeg();
// The bridge filters by this level; the library's own level is left alone.
void SetFFmpegLogLevel(FFmpegLogLevel level);
std::ostream& operator<<(std::ostream& os, FFmpegLogLevel level);

std::string FFmpegErrorToString(int code);

void FFmpegLogCallback(void* context, int level, const char* format, va_list args);

}  // namespace tav
