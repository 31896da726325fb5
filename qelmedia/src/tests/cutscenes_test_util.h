// Shared by the transition preloader and transition-aware reader tests: the
// generated dual-stream recording, the fixture track built from it, a cache
// store under a temporary root, and the encoder hooks that watch or fail the
// frame files.
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "clip_reader_test_util.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/cutscenes/cutscenes_cacher.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/preview2/cutscenes/cutscenes_preloader.h"
#include "editor2/preview2/render_track.h"
#include "editor2/utils/media_sample.h"

namespace cstest {

// The two files of a dual-stream recording at 30 fps, 320x160, frame numbers
// burnt in: "_00_" runs 10 s, "_10_" 6 s.
inline zelvo::test::MediaFixtureSpec PairSpec(double seconds) {
  auto spec = cliptest::Spec30();
  spec.extension = "tavv";
  spec.container = "mp4";
  spec.audio = false;
  spec.seconds = seconds;
  return spec;
}

inline std::string FirstFile() { return frontends_test::Fixture("VID_20261214_080000_00_012", PairSpec(10)); }
inline std::string SecondFile() { return frontends_test::Fixture("VID_20261214_080000_10_012", PairSpec(6)); }

using cliptest::CountOf;
using cliptest::FrameAt;
using cliptest::TrackOf;
using cliptest::VideoClip;

// Clip 0: "_00_" 0..5000 ms, 500 ms end transition; clip 1: the pair
// 10..5010, 500 ms; clip 2: "_00_" 5000..10000. Timeline: clip 0 at 0,
// clip 1 at 4500 (head transition to 5000), clip 2 at 9000 (to 9500).
inline std::shared_ptr<tav::RenderTrack> FixtureTrack() {
  return TrackOf({VideoClip({FirstFile()}, 0, 5000, 500), VideoClip({FirstFile(), SecondFile()}, 10, 5010, 500),
                  VideoClip({FirstFile()}, 5000, 10000)});
}

// Source time of frame n of a 30 fps fixture, as the readers give it.
inline int64_t FrameTimeMs(int n) { return std::llround(n * 1000.0 / 30); }

// The media time of a source time on a file clip, in whole ms.
inline int64_t MediaOf(const tav::Clip& clip, int64_t srcMs) {
  double media = 0;
  EXPECT_TRUE(clip.AsFileClip()->AccurateMapSrcTimeToMediaTime(double(srcMs), &media));
  return std::llround(media);
}

inline int FrameNumberOf(const tav::MediaSample& sample) { return cliptest::FrameNumber(sample.GetFrame().get()); }

inline pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The thread id in a log line ("[time]  pid tid L file:line:  text") that
// holds `what`; 0 when there is none.
inline long LogThreadOf(const std::string& logs, const std::string& what) {
  const size_t at = logs.find(what);
  if (at == std::string::npos) return 0;
  const size_t begin = logs.rfind('\n', at) == std::string::npos ? 0 : logs.rfind('\n', at) + 1;
  long pid = 0, tid = 0;
  const size_t bracket = logs.find(']', begin);
  if (bracket == std::string::npos || std::sscanf(logs.c_str() + bracket + 1, " %ld %ld", &pid, &tid) != 2) return 0;
  return tid;
}

// A cache root of its own, and the user's cache folder moved to a temporary
// one, so that no test reaches the real cache.
class CacheRoot {
 public:
  CacheRoot() {
    const char* old = std::getenv("XDG_CACHE_HOME");
    if (old) old_ = old;
    hadOld_ = old != nullptr;
    setenv("XDG_CACHE_HOME", home_.path().c_str(), 1);
  }
  ~CacheRoot() {
    if (hadOld_) {
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  const std::string& path() const { return root_.path(); }
  std::string Folder() const { return root_.File("cscache"); }
  std::string Index() const { return Folder() + "/database.json"; }
  tav::CutscenesCacher& Store() const { return *tav::CutscenesCacher::Instance(path()); }
  // Frame files in the folder (everything but the index).
  size_t FrameFileCount() const {
    size_t n = 0;
    for (const auto& name : tav::GetFileListInDirectory(Folder())) n += name != "database.json";
    return n;
  }

 private:
  zelvo::test::TempDir home_;
  zelvo::test::TempDir root_;
  std::string old_;
  bool hadOld_ = false;
};

// Installs encoder hooks for its lifetime: counts and records the formats
// of the frames handed to the encoders, and fails frame-file writes at the
// close when asked.
class EncoderWatch {
 public:
  explicit EncoderWatch(bool failAtClose = false, int delayMs = 0) {
    hooks_.onEncode = [this, delayMs](const AVFrame& frame) {
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      std::lock_guard<std::mutex> lock(mutex_);
      formats_.push_back(frame.format);
    };
    hooks_.onWrite = [this, failAtClose](const std::string&, int64_t, bool closing) -> std::shared_ptr<tav::Error> {
      if (!closing || !failAtClose) return nullptr;
      ++failedWrites_;
      return tav::NewErrorWithDescription(-4, tav::kPreview2ErrorDomain, "test: disk full");
    };
    tav::SetCutscenesEncoderHooksForTesting(&hooks_);
  }
  ~EncoderWatch() { tav::SetCutscenesEncoderHooksForTesting(nullptr); }

  size_t Encoded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_.size();
  }
  std::vector<int> Formats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_;
  }
  int FailedWrites() const { return failedWrites_.load(); }

 private:
  tav::CutscenesEncoderHooks hooks_;
  std::mutex mutex_;
  std::vector<int> formats_;
  std::atomic<int> failedWrites_{0};
};

inline std::function<bool()> NeverCancel() {
  return [] { return false; };
}

}  // namespace cstest
