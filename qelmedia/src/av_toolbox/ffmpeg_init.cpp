#include "av_toolbox/ffmpeg_init.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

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

// Writes one line of the bridge through the entry point of the library level.
void Write(int level, const char* text) {
  switch (level) {
    case AV_LOG_FATAL:
    case AV_LOG_ERROR:
      Log.e("ffmpeg", "%s", text);
      break;
    case AV_LOG_WARNING:
      Log.w("ffmpeg", "%s", text);
      break;
    case AV_LOG_VERBOSE:
      Log.v("ffmpeg", "%s", text);
      break;
    case AV_LOG_DEBUG:
    case AV_LOG_TRACE:
      Log.d("ffmpeg", "%s", text);
      break;
    default:
      Log.i("ffmpeg", "%s", text);
      break;
  }
}

// A damaged stream makes the library repeat itself, a line or two a packet:
// millions of lines for a small crafted file. A message like one of the last
// few (the same level, the same kind of context, the same text but for its
// numbers) is counted instead of written; the count is written when another
// message comes, and on the way at each tenfold.
class Fold {
 public:
  // `line` is the whole line, `message` the library's part of it.
  void Pass(int level, const char* item, const char* message, const char* line) {
    Key(level, item, message);
    std::lock_guard<std::mutex> lock(mutex_);
    bool seen = false;
    for (const std::string& recent : recent_) seen = seen || recent == key_;
    recent_[next_].swap(key_);
    next_ = (next_ + 1) % recent_.size();
    if (seen) {
      ++folded_;
      if (folded_ == nextReport_) {
        nextReport_ *= 10;
        Report(level, " so far");
      }
      return;
    }
    if (folded_ > 0) Report(foldedLevel_, "");
    folded_ = 0;
    nextReport_ = 10;
    foldedLevel_ = level;
    Write(level, line);
  }

 private:
  void Report(int level, const char* more) {
    char line[96];
    std::snprintf(line, sizeof(line), "folded %" PRIu64 " repeats of the messages above%s", folded_, more);
    Write(level, line);
  }

  // Into key_, a buffer of this thread's: its digits become '#'.
  static void Key(int level, const char* item, const char* message) {
    key_.assign(std::to_string(level)).append(" ").append(item).append(" ");
    for (const char* c = message; *c; ++c) {
      if (!std::isdigit(static_cast<unsigned char>(*c))) {
        key_.push_back(*c);
      } else if (key_.back() != '#') {
        key_.push_back('#');
      }
    }
  }

  static thread_local std::string key_;
  std::mutex mutex_;
  std::array<std::string, 8> recent_;
  size_t next_ = 0;
  uint64_t folded_ = 0;
  uint64_t nextReport_ = 10;
  int foldedLevel_ = AV_LOG_INFO;
};

thread_local std::string Fold::key_;

Fold g_fold;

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
  const char* item = "null";
  if (context) {
    AVClass* avc = *static_cast<AVClass**>(context);
    if (avc && avc->item_name) item = avc->item_name(context);
  }
  std::snprintf(prefix, sizeof(prefix), "%s @ %p", item, context);
  char message[1024];
  std::vsnprintf(message, sizeof(message), format, args);
  char line[sizeof(prefix) + sizeof(message)];
  std::snprintf(line, sizeof(line), "%s %s", prefix, message);
  g_fold.Pass(level, item, message, line);
}

}  // namespace tav
