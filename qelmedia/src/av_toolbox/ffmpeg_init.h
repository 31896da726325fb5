// One-time start-up of the codec library and the bridge of its log output
// into our printf-style logger.
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>

namespace tav {

enum FFmpegLogLevel : int { TRACE = 0, DEBUG = 1, VERBOSE = 2, INFO = 3, WARN = 4, ERROR = 5 };

// Safe from several threads; only the first call does the work.
void InitFFmpeg();
// The bridge filters by this level; the library's own level is left alone.
void SetFFmpegLogLevel(FFmpegLogLevel level);
std::ostream& operator<<(std::ostream& os, FFmpegLogLevel level);

std::string FFmpegErrorToString(int code);

void FFmpegLogCallback(void* context, int level, const char* format, va_list args);

}  // namespace tav
