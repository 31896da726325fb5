// The DNG job through the real blending facade: a generated camera raw
// stitched into a DNG whose developed picture is the known panorama, and the
// preview of the same raw, which must show that panorama too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <QString>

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
#include "testsupport/flow_pairs.h"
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

// Beside the test program (the build folder), for a look; the file's path,
// empty when it could not be written.
std::string SaveShot(const cv::Mat& bgr, const std::string& name) {
  const std::string path = test::ScreenshotPath(name);
  return cv::imwrite(path, bgr) ? path : std::string();
}

// A scene with detail everywhere on the sphere and no pole or period for
// the flow to slip on: per channel a sum of sines of random directions and
// wavelengths of 12 to 40 degrees, dark enough that the preview's doubled
// brightness does not clip it.
test::SpherePattern DetailScene() {
  struct Wave {
    Eigen::Vector3d direction;
    double k, phase;
  };
  cv::RNG rng(7);
  std::vector<Wave> waves[3];
  for (std::vector<Wave>& channel : waves) {
    for (int i = 0; i < 8; ++i) {
      const Eigen::Vector3d d(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1));
      const double wavelengthDeg = rng.uniform(12.0, 40.0);
      channel.push_back({d.normalized(), 360.0 / wavelengthDeg, rng.uniform(0.0, 6.3)});
    }
  }
  return [waves](const Eigen::Vector3d& d) {
    cv::Vec3f c;
    for (int ch = 0; ch < 3; ++ch) {
      double v = 55;
      for (const Wave& w : waves[ch]) v += 12 * std::sin(w.k * w.direction.dot(d) + w.phase);
      c[ch] = static_cast<float>(std::min(115.0, std::max(5.0, v)));
    }
    return c;
  };
}

// What a preview of the camera-like raw at `path` must show: its developed
// picture (the active area, inside the fixture's 8-sample margins) put back
// where it lies in the raw and seen through the fixture's calibration by the
// tests' own camera model, as a w x h panorama with longitude growing to the
// left, as the stitched DNG holds it.
cv::Mat TruePanorama(const std::string& path, int frameWidth, int w, int h) {
  const cv::Mat developed = DevelopedAsPreview(path);
  const int margin = 8, half = developed.rows / 2;
  if (developed.empty() || developed.cols != frameWidth / 2 - 2 * margin || half != frameWidth / 2 - margin) {
    return cv::Mat();
  }
  // Side by side as the offset's picture: lens 0 the raw's upper half, lens 1
  // its lower half; the margins stay black.
  cv::Mat whole(frameWidth / 2, frameWidth, CV_8UC3, cv::Scalar::all(0));
  developed.rowRange(0, half).copyTo(whole(cv::Rect(margin, margin, developed.cols, half)));
  developed.rowRange(half, 2 * half).copyTo(whole(cv::Rect(frameWidth / 2 + margin, 0, developed.cols, half)));
  const test::DualFisheyeCalibration cal = test::CameraClipCalibration(frameWidth, 4);
  const test::FisheyeLensModel lens = test::CameraLensModel(4);
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < w; ++x) {
        // Each direction from the lens that sees it nearer its axis.
        const Eigen::Vector3d d = test::EquirectDirection(x, y, w, h);
        Eigen::Vector2d pixel[2];
        double incidence[2] = {0, 0};
        const bool seen0 = test::ProjectToFisheye(d, cal, lens, 0, &pixel[0], &incidence[0]);
        const bool seen1 = test::ProjectToFisheye(d, cal, lens, 1, &pixel[1], &incidence[1]);
        const Eigen::Vector2d& p = seen0 && (!seen1 || incidence[0] <= incidence[1]) ? pixel[0] : pixel[1];
        mapX.at<float>(y, w - 1 - x) = static_cast<float>(p.x());
        mapY.at<float>(y, w - 1 - x) = static_cast<float>(p.y());
      }
    }
  });
  cv::Mat panorama;
  cv::remap(whole, panorama, mapX, mapY, cv::INTER_LINEAR);
  return panorama;
}

class DngPreviewTest : public test::DelegateTest {
 protected:
  struct Panoramas {
    std::string raw;
    cv::Mat shot, exported;
  };
  // The camera-like raw of `scene` previewed as the player shows it (the
  // snapshot of its flat view) and exported as a stitched DNG developed as
  // the preview develops a raw, both w x h.
  Panoramas PreviewAndExport(const std::string& name, int frameWidth, const test::SpherePattern& scene,
                             int w, int h) {
    Panoramas out;
    out.raw = dir.File(name + ".dng");
    test::WriteDngFixture(out.raw, test::CameraLikeDng(frameWidth, 2, scene));
    const std::string output = dir.File(name + "-stitched.dng");
    const test::StillRun run = test::RunStillJob(test::StillTask(out.raw, output, w, h, 2));
    EXPECT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString() << "\n" << run.log;
    out.exported = DevelopedAsPreview(output);
    EXPECT_EQ(out.exported.size(), cv::Size(w, h));

    SingleImageSequenceItem item(QString::fromStdString(out.raw), 1000, 1.0f);
    const std::shared_ptr<tav::Clip> clip = item.CreateMediaClip(tav::AVType::VIDEO);
    EXPECT_TRUE(clip && clip->AsImageClip() && clip->AsImageClip()->IsRawBufClip());
    if (!clip || !clip->AsImageClip()) return out;
    // A camera's raw keeps margins outside its active area, so it develops
    // a few pixels short of 1:2; the preview still puts its lenses side by side.
    const std::shared_ptr<AVFrame> frame = clip->AsImageClip()->GetRawFrame();
    EXPECT_EQ(frame->width, 2 * (frameWidth / 2 - 16));
    EXPECT_EQ(frame->height, (frameWidth - 16) / 2);
    EXPECT_TRUE(Present(frame, item.GetSourceInfo(), 0));
    out.shot = Snapshot(w, h);
    return out;
  }
};

// The panorama the preview shows of a camera raw is the one its stitched DNG
// holds.
TEST_F(DngPreviewTest, CameraRawPreviewIsStitchedLikeItsExport) {
  const int frameWidth = 768;
  const Panoramas p =
      PreviewAndExport("IMG_20260102_030405_00_002", frameWidth, test::SmoothPattern, frameWidth, frameWidth / 2);
  ASSERT_FALSE(p.shot.empty());
  ASSERT_FALSE(p.exported.empty());
  const cv::Mat preview = AlignedLongitudes(p.shot, p.exported);
  const double psnr = test::Psnr(preview, p.exported);
  std::printf("camera raw preview against its stitched DNG: %.2f dB\n", psnr);
  SaveShot(preview, "camera_raw_preview");
  const std::string shot = SaveShot(p.exported, "camera_raw_export");
  // With the raw, to open in the editor.
  if (!shot.empty()) test::CopyFile(p.raw, shot.substr(0, shot.rfind('/')) + "/camera_raw.dng");
  EXPECT_GE(psnr, 34.0);
}

// The lens offset a camera records describes its whole raw, margins
// included, as the stitched export reads it; the preview develops the active
// area only. The preview must draw its lenses where they lie in the raw, or
// they sit off by the margins and its seams tear. Measured as the optical
// flow per 64-pixel tile (seam bands included) between 1024 x 512
// panoramas: the preview against the raw's true panorama, and against its
// stitched export, whose blender keeps its own sub-pixel conventions (rows
// from pole to pole, half-size colour planes) and so lies up to about a
// pixel off the truth at a camera's size and a few at a tiny raw's.
TEST_F(DngPreviewTest, CameraRawPreviewLinesUpWithItsExport) {
  const int w = 1024, h = 512, tile = 64;
  struct Case {
    int frameWidth;
    double truthMax;      // < 0: not bounded
    double exportMedian;
  };
  // A tiny raw's poles lie in its margins, which the preview does not
  // develop, and spread over the panorama's first and last rows of tiles too
  // thinly for the flow to follow.
  const Case cases[] = {{192, -1.0, 2.0}, {1536, 1.0, 1.0}};
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.frameWidth);
    SCOPED_TRACE("raw of " + size + " px");
    const Panoramas p = PreviewAndExport("IMG_20260102_030405_00_" + size, c.frameWidth, DetailScene(), w, h);
    ASSERT_FALSE(p.shot.empty());
    ASSERT_FALSE(p.exported.empty());
    const cv::Mat truth = TruePanorama(p.raw, c.frameWidth, w, h);
    ASSERT_FALSE(truth.empty());
    const cv::Mat preview = AlignedLongitudes(p.shot, truth);
    const test::TileMisfit offTruth = test::TiledFlowMisfit(preview, truth, tile);
    const test::TileMisfit offExport = test::TiledFlowMisfit(preview, p.exported, tile);
    const test::TileMisfit exportOffTruth = test::TiledFlowMisfit(p.exported, truth, tile);
    // The seams lie at longitudes -90 and +90 degrees, a quarter of the width
    // in from either side.
    auto worstAtSeams = [&](const test::TileMisfit& m) {
      double worst = 0;
      for (int ty = 1; ty + 1 < m.tiles.rows; ++ty) {
        for (int tx : {w / 4 / tile - 1, w / 4 / tile, 3 * w / 4 / tile - 1, 3 * w / 4 / tile}) {
          worst = std::max(worst, m.tiles.at<double>(ty, tx));
        }
      }
      return worst;
    };
    for (const auto& [what, m] : {std::make_pair("preview against the truth", offTruth),
                                  std::make_pair("preview against the export", offExport),
                                  std::make_pair("export against the truth", exportOffTruth)}) {
      std::printf("raw of %d px, %s: misfit per %d px tile median %.3f px, max %.3f px, seam bands "
                  "(poles aside) %.3f px\n",
                  c.frameWidth, what, tile, m.median, m.max, worstAtSeams(m));
    }
    std::printf("raw of %d px, preview against the export: %.2f dB\n", c.frameWidth,
                test::Psnr(preview, p.exported));
    EXPECT_LT(offTruth.median, 0.25);
    if (c.truthMax >= 0) {
      EXPECT_LE(offTruth.max, c.truthMax);
    }
    EXPECT_LT(offExport.median, c.exportMedian);
    SaveShot(preview, "camera_raw_" + size + "_preview");
    SaveShot(p.exported, "camera_raw_" + size + "_export");
    // The bands around both seams (each seam down a band's middle), apart by
    // a black stripe, preview above export.
    auto bands = [&](const cv::Mat& panorama) {
      cv::Mat both;
      cv::hconcat(std::vector<cv::Mat>{panorama(cv::Rect(w / 4 - 96, 0, 192, h)),
                                       cv::Mat(h, 8, CV_8UC3, cv::Scalar::all(0)),
                                       panorama(cv::Rect(3 * w / 4 - 96, 0, 192, h))},
                  both);
      return both;
    };
    cv::Mat seams;
    cv::vconcat(std::vector<cv::Mat>{bands(preview), cv::Mat(8, 392, CV_8UC3, cv::Scalar::all(0)),
                                     bands(p.exported)},
                seams);
    SaveShot(seams, "camera_raw_" + size + "_seams");
  }
}

}  // namespace
}  // namespace zelvo
