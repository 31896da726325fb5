// The sample clip exported as a panorama with and without stabilisation,
// through the project export as the job runner starts it: stabilised, the
// world's horizon stays level while the camera turns and sways, and the
// picture moves less from frame to frame than the camera's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "export_bridge_fixture.h"
#include "models/persistent_export_param.h"
#include "testsupport/camera_clip.h"
#include "testsupport/testsupport.h"

namespace zelvo {
namespace {

// Mean over consecutive frames of their mean absolute difference (0..255).
double MeanFrameStep(const std::vector<cv::Mat>& frames) {
  double sum = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    cv::Mat diff;
    cv::absdiff(frames[i], frames[i - 1], diff);
    const cv::Scalar m = cv::mean(diff);
    sum += (m[0] + m[1] + m[2]) / 3;
  }
  return frames.size() < 2 ? 0 : sum / static_cast<double>(frames.size() - 1);
}

class SampleClipExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureGlApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  // The decoded frames of a 1920 x 960 panorama export.
  std::vector<cv::Mat> Export(const test::CameraClip& clip, bool stabilise) {
    const std::string out = dir.File(stabilise ? "stabilised.mp4" : "unstabilised.mp4");
    auto task = test::VideoTask(clip.Path(), clip.offset, out, 1920, 960, clip.fps);
    task->stabilization = stabilise;
    const test::ExportRun run = test::RunProjectExport(test::ProjectOf(clip.files), task);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.state, tav::Exporter::COMPLETE) << run.code << " " << run.message.toStdString();
    return test::DecodeVideo(out);
  }
  test::TempDir dir;
};

// The whole sample: still for half a second, then turning and swaying. The
// horizon is measured at every half second.
TEST_F(SampleClipExportTest, StabilisedHorizonStaysLevelAndThePictureSteadier) {
  test::CameraClipSpec spec = test::SampleClipSpec();
  spec.audio = false;
  const test::CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  const std::vector<cv::Mat> still = Export(clip, true);
  const std::vector<cv::Mat> moving = Export(clip, false);
  ASSERT_NEAR(static_cast<int>(still.size()), spec.frames, 1);
  ASSERT_NEAR(static_cast<int>(moving.size()), spec.frames, 1);

  double worst = 0, worstUnstabilised = 0;
  for (size_t i = 0; i < still.size(); i += 15) {
    const double tilt = test::HorizonTiltDeg(still[i]);
    const double raw = test::HorizonTiltDeg(moving[i]);
    std::printf("frame %zu: horizon tilted %.2f degrees stabilised, %.2f unstabilised\n", i, tilt, raw);
    EXPECT_LT(tilt, 1.0) << "frame " << i;  // NaN fails too
    worst = std::max(worst, tilt);
    worstUnstabilised = std::max(worstUnstabilised, raw);
  }
  const double steady = MeanFrameStep(still), shaky = MeanFrameStep(moving);
  std::printf("horizon at most %.2f degrees off level stabilised (%.2f unstabilised); mean step between frames "
              "%.2f stabilised, %.2f unstabilised\n",
              worst, worstUnstabilised, steady, shaky);
  EXPECT_LT(steady, shaky);
  cv::imwrite("sample_clip_stabilised.png", still[still.size() / 2]);
  cv::imwrite("sample_clip_unstabilised.png", moving[moving.size() / 2]);
}

}  // namespace
}  // namespace zelvo
