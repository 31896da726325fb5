// The DNG job through the real blending facade: a generated camera raw
// stitched into a DNG whose developed picture is the known panorama, and the
// preview of the same raw, which must show that panorama too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "models/persistent_export_param.h"
#include "../../../project/tests/rendering/delegate_fixture.h"
#include "editor2/preview2/clip.h"
#include "project/items/single_image_sequence_item.h"
#include "still_jobs_fixture.h"
#include "testsupport/camera_clip.h"
#include "testsupport/camera_photo.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/rawdng/dng_file.h"
#include "utilities/rawdng/raw_decode.h"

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
  const test::DngFixtureSpec spec = test::CameraLikeDng(frameWidth, 2);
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

// The stitched DNG developed as the preview develops a raw, in BGR.
cv::Mat DevelopedAsPreview(const std::string& path) {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  if (rawdng::DevelopDngPreview(path, rgb, width, height) != rawdng::DevelopFailure::kNone) return cv::Mat();
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(height, width, CV_8UC3, rgb.data()), bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// `shot` turned about the vertical axis (a column shift, wrapping) and
// mirrored if that fits `panorama` best: the preview's flat view starts its
// longitudes where it faces, the stitched DNG where the blender does.
cv::Mat AlignedLongitudes(const cv::Mat& shot, const cv::Mat& panorama) {
  auto shifted = [](const cv::Mat& image, int by) {
    cv::Mat out(image.size(), image.type());
    const int w = image.cols;
    by = ((by % w) + w) % w;
    image.colRange(0, w - by).copyTo(out.colRange(by, w));
    if (by > 0) image.colRange(w - by, w).copyTo(out.colRange(0, by));
    return out;
  };
  double best = -1;
  cv::Mat aligned;
  for (int mirror = 0; mirror < 2; ++mirror) {
    cv::Mat candidate = shot.clone();
    if (mirror) cv::flip(shot, candidate, 1);
    for (int by = 0; by < shot.cols; ++by) {
      const cv::Mat turned = shifted(candidate, by);
      const double psnr = test::Psnr(turned, panorama);
      if (psnr > best) {
        best = psnr;
        aligned = turned;
      }
    }
  }
  return aligned;
}

class DngPreviewTest : public test::DelegateTest {};

// A camera's raw keeps margins outside its active area, so it develops a few
// pixels short of 1:2 (here 368 x 752): the preview still puts its lenses
// side by side and shows the panorama the stitched DNG holds.
TEST_F(DngPreviewTest, CameraRawPreviewIsStitchedLikeItsExport) {
  const int frameWidth = 768, w = frameWidth, h = frameWidth / 2;
  const std::string source = dir.File("IMG_20260102_030405_00_002.dng");
  test::WriteDngFixture(source, test::CameraLikeDng(frameWidth, 2));
  const std::string output = dir.File("stitched.dng");
  const test::StillRun run = test::RunStillJob(test::StillTask(source, output, w, h, 2));
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString() << "\n" << run.log;
  const cv::Mat exported = DevelopedAsPreview(output);
  ASSERT_EQ(exported.size(), cv::Size(w, h));

  SingleImageSequenceItem item(QString::fromStdString(source), 1000, 1.0f);
  const std::shared_ptr<tav::Clip> clip = item.CreateMediaClip(tav::AVType::VIDEO);
  ASSERT_TRUE(clip && clip->AsImageClip() && clip->AsImageClip()->IsRawBufClip());
  const std::shared_ptr<AVFrame> frame = clip->AsImageClip()->GetRawFrame();
  EXPECT_EQ(frame->width, 2 * (frameWidth / 2 - 16));
  EXPECT_EQ(frame->height, (frameWidth - 16) / 2);
  ASSERT_TRUE(Present(frame, item.GetSourceInfo(), 0));
  const cv::Mat shot = Snapshot(w, h);
  ASSERT_FALSE(shot.empty());
  const cv::Mat preview = AlignedLongitudes(shot, exported);
  const double psnr = test::Psnr(preview, exported);
  std::printf("camera raw preview against its stitched DNG: %.2f dB\n", psnr);
  // Beside the test program (the build folder), for a look, with the raw to
  // open in the editor.
  const std::string folder = QCoreApplication::applicationDirPath().toStdString() + "/screenshots";
  if (QDir().mkpath(QString::fromStdString(folder))) {
    cv::imwrite(folder + "/camera_raw_preview.png", preview);
    cv::imwrite(folder + "/camera_raw_export.png", exported);
    test::CopyFile(source, folder + "/camera_raw.dng");
  }
  EXPECT_GE(psnr, 24.0);
}

}  // namespace
}  // namespace zelvo
