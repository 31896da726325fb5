// The DNG job through the real blending facade: a generated camera raw
// stitched into a DNG whose developed picture is the known panorama.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "models/persistent_export_param.h"
#include "still_jobs_fixture.h"
#include "testsupport/camera_clip.h"
#include "testsupport/camera_photo.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/rawdng/dng_file.h"

namespace zelvo {
namespace {

// Per channel, the gain and offset that best map `developed` (16-bit) onto
// `truth` (8-bit) over the mask, applied: levels matched, as a user would.
cv::Mat MatchLevels(const cv::Mat& developed, const cv::Mat& truth, const cv::Mat& mask) {
  std::vector<cv::Mat> in, want, out(3);
  cv::split(developed, in);
  cv::split(truth, want);
  for (int c = 0; c < 3; c++) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (int y = 0; y < mask.rows; y++) {
      for (int x = 0; x < mask.cols; x++) {
        if (!mask.at<uint8_t>(y, x)) continue;
        const double a = in[c].at<uint16_t>(y, x), b = want[c].at<uint8_t>(y, x);
        sx += a;
        sy += b;
        sxx += a * a;
        sxy += a * b;
        n++;
      }
    }
    const double gain = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double offset = (sy - gain * sx) / n;
    in[c].convertTo(out[c], CV_8U, gain, offset);
  }
  cv::Mat merged;
  cv::merge(out, merged);
  return merged;
}

TEST(RenderDngTest, RealBlenderStitchesTheCameraRawToItsPanorama) {
  if (!test::EnsureStillApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  test::TempDir dir;
  const int frameWidth = 768;
  test::DngFixtureSpec spec = test::CameraLikeDng(frameWidth, 2);
  // The camera records its raw's offset for lens 0 above lens 1.
  const std::string frameOffset = spec.trailer->offset;
  tav::OffsetConvert::convertOffset(frameOffset, spec.trailer->offset, 12);
  const std::string source = dir.File("IMG_20260102_030405_00_001.dng");
  test::WriteDngFixture(source, spec);

  const int w = frameWidth, h = frameWidth / 2;
  const std::string output = dir.File("stitched.dng");
  const test::StillRun run = test::RunStillJob(test::StillTask(source, output, w, h, 2));
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString() << "\n" << run.log;
  EXPECT_EQ(run.progress, std::vector<double>{0.5});

  std::string text;
  ASSERT_EQ(test::RunProcess({"dcraw_emu", "-T", "-4", "-o", "0", output}, &text), 0) << text;
  cv::Mat developed = cv::imread(output + ".tiff", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(developed.type(), CV_16UC3);
  ASSERT_EQ(developed.size(), cv::Size(w, h));
  cv::flip(developed, developed, 1);  // longitude grows to the left, as on screen

  const test::DualFisheyeCalibration cal = test::CameraClipCalibration(frameWidth, 4);
  const test::FisheyeLensModel lens = test::CameraLensModel(4);
  cv::Mat mask = test::CoveredSphere(w, h, cal, lens, 8.0);
  // The hot samples are no part of the scene.
  const cv::Mat truth = test::RenderEquirect(test::SmoothPattern, w, h);
  const cv::Mat matched = MatchLevels(developed, truth, mask);
  const double psnr = test::Psnr(matched, truth, mask);
  std::printf("stitched DNG developed by dcraw_emu: %.2f dB after matching levels, over %.1f %%\n",
              psnr, 100.0 * cv::countNonZero(mask) / mask.total());
  cv::imwrite(dir.File("developed.png"), matched);
  EXPECT_GE(psnr, 30.0);

  // An odd task side: the real blender gets an even mosaic, one row shorter.
  const std::string odd = dir.File("odd.dng");
  const test::StillRun oddRun = test::RunStillJob(test::StillTask(source, odd, 1002, 501, 2));
  EXPECT_EQ(oddRun.state, tav::Exporter::COMPLETE) << oddRun.message.toStdString() << "\n" << oddRun.log;
  EXPECT_EQ(rawdng::read(odd).mosaic.size(), cv::Size(1002, 500));
}

}  // namespace
}  // namespace zelvo
