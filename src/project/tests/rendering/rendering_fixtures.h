// Camera files for the render bridges' tests: small generated camera clips
// of a named camera with gyro motion, parsed as the application parses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QELRender/Media/VideoAsset.h"
#include "testsupport/camera_clip.h"
#include "testsupport/hang_limit.h"

class QImage;

namespace Lumen {
class LumenWidget;
}

namespace zelvo {
class ZelvoApplication;
}

namespace zelvo::test {

// The one application object, set up for the GL framework, with test-mode
// standard paths under a temporary home; null without a display.
ZelvoApplication* RenderingTestApp();

// Runs the GUI thread's events until `done` holds; false only after `limitMs`.
bool WaitUntil(const std::function<bool()>& done, int limitMs = kHangLimitMs);

// Counts the frames the renderer of a view commits (on its render thread).
class CommittedFrames {
 public:
  explicit CommittedFrames(Lumen::LumenWidget* view);
  // Runs the GUI thread's events until `n` more frames were committed; false
  // only after the hang limit.
  bool Wait(int n);

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

// Pixels that differ between two pictures; all of them when the sizes differ.
int DifferingPixels(const QImage& a, const QImage& b);

// Catalogue names of the cameras.
extern const char* const kYenda;
extern const char* const kYendaX;
extern const char* const kPimla;
extern const char* const kPimlaS;
extern const char* const kOstrel;
extern const char* const kQuadrel;
extern const char* const kOrvex;

struct SmallClip {
  std::string camera = kYenda;
  int width = 64;
  int frames = 6;
  int fps = 30;
  std::string rate;  // ffmpeg's text, overrides fps
  bool motion = true;
  bool dualStream = false;
  int lensType = 4;
  std::optional<int32_t> subMediaType;
  std::string name = "VID_20260101_120000_00_001";
  std::function<void(CameraMetadata&)> editMetadata;
  // The video's codec and pixel format (CameraClipSpec's).
  std::string videoCodec = "h264";
  std::string pixelFormat = "yuv420p";
};

// Writes the clip into `dir`.
CameraClip MakeSmallClip(const std::string& dir, const SmallClip& spec);

// The video asset of a file, parsed as the metadata cache parses it.
std::shared_ptr<qelrender::VideoAsset> ParsedVideo(const std::string& path);

// While it lives, the stabiliser cache's builds for `path` stop as they
// start (on their own threads, outside the cache's lock) until Open(); with
// `throwFirst` the first of them is then given up with an exception.
class BuildGate {
 public:
  explicit BuildGate(std::string path, bool throwFirst = false);
  ~BuildGate();
  BuildGate(const BuildGate&) = delete;
  BuildGate& operator=(const BuildGate&) = delete;
  // Until a build has started; false only at the hang limit.
  bool WaitEntered();
  void Open();
  bool Opened();
  // The builds started so far.
  int Builds();

 private:
  const std::string path_;
  const bool throwFirst_;
  std::mutex mutex_;
  std::condition_variable entered_, opened_;
  int builds_ = 0;
  bool open_ = false;
};

// Copies a file byte for byte.
void CopyFile(const std::string& from, const std::string& to);

}  // namespace zelvo::test
