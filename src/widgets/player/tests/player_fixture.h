// The player canvas in a shown main window under xvfb-run, on generated
// camera clips with sound (OpenAL Soft's null device): the signals it sends,
// snapshots of the renderer and grabs of the window.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/tavrolux_zelvo.h"
#include "rendering_fixtures.h"
#include "testsupport/camera_clip.h"
#include "testsupport/testsupport.h"
#include "widgets/player/player_canvas.h"

namespace zelvo {
class ProjectPreviewer;
class ZelvoApplication;
}

namespace zelvo::test {

// What the canvas reported, in order.
struct CanvasSignals {
  explicit CanvasSignals(PlayerCanvas* canvas);
  std::vector<std::string> events;
  int prepareFinished = 0;
  int64_t lastDurationMs = -1;
  int prepareErrors = 0;
  int lastPrepareError = 0;
  int playCompleted = 0;
  int seekCompleted = 0;
  int recreated = 0;
  int playErrors = 0;
  std::vector<bool> statuses;
  int Count(const std::string& event) const;
};

// Counts, on the render thread, the frames the preview shows from now on of
// the file at `path` (of any file when empty).
class ShownFrames {
 public:
  ShownFrames(ProjectPreviewer& previewer, const std::string& path = std::string());
  ~ShownFrames();
  ShownFrames(const ShownFrames&) = delete;
  ShownFrames& operator=(const ShownFrames&) = delete;
  int Count() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
  QMetaObject::Connection connection_;
};

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A 480 x 240 camera video of `frames` frames at 30 fps with a 440 Hz tone.
  CameraClip Video(const std::string& name, int frames = 90, bool bulletTime = false);
  // A 2:1 panorama photo: the clip's frame-0 panorama as a JPEG.
  std::string Photo(const CameraClip& clip, const std::string& name);
  // The first bytes of a real file under a ".mp4" name.
  std::string DamagedMp4(const CameraClip& clip);

  // Opens the file set as the main window does.
  void Open(const std::vector<std::string>& files, bool video);
  // Writes the clip, opens it and seeks to its start until that frame shows;
  // a failure is recorded.
  CameraClip OpenAtStart(const CameraClipSpec& spec);
  // A snapshot of the next frame as 8-bit BGR; empty on failure.
  cv::Mat Snapshot(int width, int height);
  // The window's picture, kept in the build folder as `name`.png.
  QImage GrabWindow(const std::string& name);

  bool WaitFor(const std::function<bool()>& done, int timeoutMs = kHangLimitMs);

  TempDir dir;
  ZelvoApplication* app = nullptr;
  std::unique_ptr<TavroluxZelvo> window;
  PlayerCanvas* canvas = nullptr;
  std::unique_ptr<CanvasSignals> got;
};

// The renderer's flat panorama seen in the tests' equirectangular convention.
cv::Mat InTestConvention(const cv::Mat& flat);

// Whether the picture holds more than one colour, and whether the pixels
// inside `area` differ from `background` somewhere.
bool HasSeveralColours(const QImage& image);
bool DiffersInside(const QImage& image, const QRect& area, QRgb background);

}  // namespace zelvo::test
