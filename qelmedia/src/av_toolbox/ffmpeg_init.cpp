#include "av_toolbox/ffmpeg_init.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/codec/vt_async_decoders.h"
#include "llog/llog.h"

namespace tav {

namespace {

std::atomic<int> g_level{INFO};

// Lowest current level at which a message of the library level passes; -1
// for levels the bridge does not know.
int PassLevel(int libraryLevel) {
  switch (libraryLevel) {
    case AV_LOG_FATAL:
    case AV_LOG_ERROR:
      return ERROR;
    case AV_LOG_WARNING:
      return WARN;
    case AV_LOG_INFO:
      return INFO;
    case AV_LOG_VERBOSE:
      return VERBOSE;
    case AV_LOG_DEBUG:
      return DEBUG;
    case AV_LOG_TRACE:
      return TRACE;
    default:
      return -1;
  }
}

}  // namespace

void InitFFmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    LLOGI << "ffmpeg init";
    // Codecs, formats and filters register themselves in this library version.
    avformat_network_init();
    av_max_alloc(kLargestCodecAllocation);
    RegisterVideoToolboxAsyncDecoders();
    SetFFmpegLogLevel(WARN);
  });
}

void SetFFmpegLogLevel(FFmpegLogLevel level) {
  LLOGI << "set ffmpeg lovel: " << level;
  g_level.store(level, std::memory_order_relaxed);
  av_log_set_callback(FFmpegLogCallback);
}

std::ostream& operator<<(std::ostream& os, FFmpegLogLevel level) {
  static const std::map<int, const char*> kNames = {{TRACE, "TRACE"}, {DEBUG, "DEBUG"}, {VERBOSE, "VERBOSE"},
                                                    {INFO, "INFO"},   {WARN, "WARN"},   {ERROR, "ERROR"}};
  return os << kNames.at(static_cast<int>(level));
}

std::string FFmpegErrorToString(int code) {
  char buffer[64] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

void FFmpegLogCallback(void* context, int level, const char* format, va_list args) {
  int pass = PassLevel(level);
  if (pass < 0) {
    Log.w("ffmpeg", "unknown ffmpeg log level: %d", level);
  } else if (pass == ERROR) {
    // Errors and fatal messages always pass.
  } else if (g_level.load(std::memory_order_relaxed) > pass) {
    return;
  }

  char prefix[128];
  if (context) {
    AVClass* avc = *static_cast<AVClass**>(context);
    const char* item = avc && avc->item_name ? avc->item_name(context) : "null";
    std::snprintf(prefix, sizeof(prefix), "%s @ %p", item, context);
  } else {
    std::snprintf(prefix, sizeof(prefix), "%s @ %p", "null", static_cast<void*>(nullptr));
  }
  char message[1024];
  std::vsnprintf(message, sizeof(message), format, args);

  switch (level) {
    case AV_LOG_FATAL:
    case AV_LOG_ERROR:
      Log.e("ffmpeg", "%s %s", prefix, message);
      break;
    case AV_LOG_WARNING:
      Log.w("ffmpeg", "%s %s", prefix, message);
      break;
    case AV_LOG_VERBOSE:
      Log.v("ffmpeg", "%s %s", prefix, message);
      break;
    case AV_LOG_DEBUG:
    case AV_LOG_TRACE:
      Log.d("ffmpeg", "%s %s", prefix, message);
      break;
    default:
      Log.i("ffmpeg", "%s %s", prefix, message);
      break;
  }
}

}  // namespace tav
