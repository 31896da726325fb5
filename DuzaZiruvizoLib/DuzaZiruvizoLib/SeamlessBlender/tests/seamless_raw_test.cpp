// The stitched raw-photo road: camera-layout Bayer mosaics of synthetic
// frames through the facade's raw kind, against the truth panorama; the raw
// blender's plane sizes, values, time lines and refusals.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_truth.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"
#include "testsupport/raw_mosaic.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::kRawPanorama;
using test::RoadScene;
using test::truthPanorama;

class RawFacade : public SeamlessBlender {
 public:
  using SeamlessBlender::SeamlessBlender;
  using SeamlessBlender::blender;
};

class RawProbe : public SeamlessBlenderRaw {
 public:
  using SeamlessBlenderRaw::bluePlane_;
  using SeamlessBlenderRaw::greenPlane8_;
  using SeamlessBlenderRaw::greenPlane_;
  using SeamlessBlenderRaw::redPlane_;
};

// The 8-bit green plane of the facade's raw blender.
const cv::Mat& green8Of(SeamlessBlenderBase& b) {
  return static_cast<SeamlessBlenderRaw&>(b).*(&RawProbe::greenPlane8_);
}

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(RawMosaicFixtureTest, CameraLayoutPutsLensZeroAboveLensOneInEveryPhase) {
  // Pixel (y, x) of a 4 x 8 frame: B = 8y + x, G = 64 + 8y + x, R = 128 + 8y + x.
  cv::Mat frame(4, 8, CV_8UC3);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(8 * y + x, 64 + 8 * y + x, 128 + 8 * y + x);
  }
  const char* phases[4] = {"GBRG", "BGGR", "RGGB", "GRBG"};
  struct Site {
    int row, col;  // in the mosaic
    int fy, fx;    // in the frame
  };
  const Site sites[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}, {3, 2, 3, 2},
                        {4, 0, 0, 4}, {4, 1, 0, 5}, {6, 2, 2, 6}, {7, 3, 3, 7}};
  for (int phase = 0; phase < 4; ++phase) {
    const cv::Mat m = zelvo::test::CameraLayoutMosaic(frame, phase, {{5, 2, 4000}});
    ASSERT_EQ(m.type(), CV_16UC1);
    ASSERT_EQ(m.size(), cv::Size(4, 8));
    for (const Site& s : sites) {
      const char colour = phases[phase][(s.row & 1) * 2 + (s.col & 1)];
      const int channel = colour == 'B' ? 0 : colour == 'G' ? 1 : 2;
      EXPECT_EQ(m.at<ushort>(s.row, s.col), frame.at<cv::Vec3b>(s.fy, s.fx)[channel] * 16)
          << phases[phase] << " site " << s.row << "," << s.col;
    }
    EXPECT_EQ(m.at<ushort>(5, 2), 4000) << phases[phase];
  }
}

void rawRoad(const RoadScene& s) {
  const cv::Mat frame = test::ColourFrame(test::SeamRig(), s.scene);
  zelvo::test::DualFisheyeCalibration off = test::SeamRig();
  off.lens[1].yaw += s.yawOff;
  off.lens[1].pitch += s.pitchOff;
  const std::string offset = off.ToOffsetString();

  // The raw template stitch alone: the unbent tables.
  RawProbe plain;
  ASSERT_EQ(plain.init(offset), 0);
  cv::Mat leftAlpha;
  plain.getLeftAlpha(leftAlpha);
  const cv::Mat outside = test::OutsideZone(leftAlpha, kRawPanorama);
  const cv::Mat truth = truthPanorama(s, leftAlpha, zelvo::test::SinePattern(40));
  cv::Mat truth16;
  truth.convertTo(truth16, CV_16U, 16);

  for (int phase = 0; phase < 4; ++phase) {
    const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(frame, phase);
    // As the exporter drives it; the default phase is 1.
    RawFacade f(BLENDER_CPU_RAW);
    if (phase != RAW_BGGR) f.setRawType(static_cast<RAWTYPE>(phase));
    ASSERT_EQ(f.init(offset), 0);
    cv::Mat out(kRawPanorama, CV_16UC1, cv::Scalar(0));
    ASSERT_EQ(f.blendImage(mosaic, out), 0) << phase;

    // Green at the green sites is the frame's green exactly.
    const cv::Mat& green8 = green8Of(*f.blender);
    ASSERT_EQ(green8.size(), frame.size());
    const int p = phase == RAW_BGGR || phase == RAW_RGGB ? 1 : 0;
    long long greens = 0, exact = 0;
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = (y + p) & 1; x < frame.cols; x += 2, ++greens) {
        exact += green8.at<uchar>(y, x) == frame.at<cv::Vec3b>(y, x)[1];
      }
    }

    // Every site against the truth mosaicked in the same phase, away from the
    // seam zone, in 8-bit levels: green, then blue and red (half-size planes).
    cv::Mat diff;
    cv::absdiff(out, zelvo::test::MosaicFromBgr16(truth16, phase), diff);
    diff.convertTo(diff, CV_32F, 1.0 / 16);
    cv::Mat greenSites(out.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < out.rows; ++y) {
      for (int x = (y + p) & 1; x < out.cols; x += 2) greenSites.at<uchar>(y, x) = 255;
    }
    double mean[2], worst[2];
    const cv::Mat masks[2] = {outside & greenSites, outside & ~greenSites};
    for (int k = 0; k < 2; ++k) {
      cv::minMaxLoc(diff, nullptr, &worst[k], nullptr, nullptr, masks[k]);
      mean[k] = cv::mean(diff, masks[k])[0];
    }

    // Demosaiced, against the truth panorama.
    const int code = zelvo::test::BayerToBgrCode(phase);
    ASSERT_GE(code, 0);
    cv::Mat bgr16, bgr8;
    cv::cvtColor(out, bgr16, code);
    bgr16.convertTo(bgr8, CV_8U, 1.0 / 16);
    const double psnr = zelvo::test::Psnr(bgr8, truth, outside);

    // The seam: both lenses sampled on green through the bent and the unbent tables.
    SeamlessBlenderImpl& bent = static_cast<SeamlessBlenderImpl&>(*f.blender);
    const double before = test::SeamDisagreement(plain, green8), after = test::SeamDisagreement(bent, green8);
    std::cout << s.name << ", phase " << phase << ": sites against the truth: green mean " << mean[0] << " worst "
              << worst[0] << ", blue and red mean " << mean[1] << " worst " << worst[1] << " levels; demosaiced " << psnr << " dB; seam disagreement on green " << before << " unbent, " << after
              << " bent (" << before / after << "x lower); green sites exact " << exact << " of " << greens << "\n";
    // Blue and red are blended at half size: each sample lands up to a site
    // away from where its colour was taken, which shows on this texture.
    EXPECT_LT(mean[0], 1.0) << phase;
    EXPECT_LE(worst[0], 4) << phase;
    EXPECT_LT(mean[1], 4.0) << phase;
    EXPECT_LE(worst[1], 32) << phase;
    EXPECT_GE(psnr, 35.0) << phase;
    EXPECT_LT(after * 3, before) << phase;
    EXPECT_GT(exact, greens * 999 / 1000) << phase;
  }

  // The template stitch alone, for comparison.
  const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(frame, RAW_BGGR);
  cv::Mat alone(kRawPanorama, CV_16UC1, cv::Scalar(0));
  ASSERT_EQ(plain.blendImageWithNotSetImage(mosaic, alone), 0);
  cv::Mat bgr16, bgr8;
  cv::cvtColor(alone, bgr16, zelvo::test::BayerToBgrCode(RAW_BGGR));
  bgr16.convertTo(bgr8, CV_8U, 1.0 / 16);
  std::cout << s.name << ": template stitch alone, demosaiced " << zelvo::test::Psnr(bgr8, truth, outside)
            << " dB away from the seam zone\n";
}

TEST(SeamlessRawTest, FacadeStitchesMosaicsOfEveryPhaseWithALensCalibratedOff) {
  rawRoad({"lens 1 yaw +0.4, pitch -0.3", zelvo::test::NearScene(), 0.4, -0.3});
}

TEST(SeamlessRawTest, FacadeStitchesMosaicsOfEveryPhaseWithParallax) {
  rawRoad({"parallax: baseline 3 cm, scene at 2 m", zelvo::test::NearScene{0.03, 2.0}, 0.0, 0.0});
}

TEST(SeamlessRawTest, RotationTurnsThePanoramaByItsColumns) {
  zelvo::test::DualFisheyeCalibration off = test::SeamRig();
  off.lens[1].yaw += 0.4;
  const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(test::ColourFrame(test::SeamRig()), RAW_RGGB);
  RawFacade f(BLENDER_CPU_RAW);
  f.setRawType(RAW_RGGB);
  ASSERT_EQ(f.init(off.ToOffsetString()), 0);
  cv::Mat plain(kRawPanorama, CV_16UC1, cv::Scalar(0)), same = plain.clone(), turned = plain.clone();
  ASSERT_EQ(f.blendImage(mosaic, plain), 0);
  f.setRotation(cv::Mat::eye(3, 3, CV_32F));
  ASSERT_EQ(f.blendImage(mosaic, same), 0);
  // The identity goes through the turned lookup: float rounding only.
  const double identity = cv::norm(plain, same, cv::NORM_INF);
  EXPECT_LE(identity, 16);
  // A quarter turn about the pole: a quarter of the columns, an even count, so the phase holds.
  float yaw[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Transform::rotYaw(90.0f, yaw);
  f.setRotation(cv::Mat(3, 3, CV_32F, yaw).clone());
  ASSERT_EQ(f.blendImage(mosaic, turned), 0);
  const int shift = kRawPanorama.width / 4;
  double best = 1e9;
  int bestShift = 0;
  for (int sgn : {-1, 1}) {
    cv::Mat moved;
    const int s = (sgn * shift + kRawPanorama.width) % kRawPanorama.width;
    cv::hconcat(plain.colRange(kRawPanorama.width - s, kRawPanorama.width), plain.colRange(0, kRawPanorama.width - s),
                moved);  // column x of `moved` is column x - s of `plain`
    const double d = cv::norm(turned, moved, cv::NORM_INF);
    if (d < best) best = d, bestShift = sgn * shift;
  }
  std::cout << "identity rotation: worst site " << identity / 16 << " levels; a 90-degree yaw moves the panorama by "
            << bestShift << " columns, worst site " << best / 16 << " levels from the moved panorama\n";
  EXPECT_LE(best, 16);
  EXPECT_GT(cv::norm(turned, plain, cv::NORM_INF), 16 * 20);
}

TEST(SeamlessRawTest, PlaneSizesGreenValuesHotSamplesAndTimeLines) {
  // 4000 rows x 3000 columns: a bright band, a dark band in lens 1 and a hot
  // green sample among 1000s (BGGR: green where x + y is odd).
  cv::Mat mosaic(4000, 3000, CV_16UC1, cv::Scalar(1000));
  mosaic.rowRange(0, 200).setTo(4095);
  mosaic.rowRange(2000, 2200).setTo(160);
  mosaic.at<ushort>(1000, 1001) = 5000;
  RawProbe b;
  ASSERT_EQ(b.init(test::SeamRig().ToOffsetString()), 0);
  auto& config = Configuration::GetInstance();
  const int saved = config.min_level();
  config.set_min_level(1);
  cv::Mat out(3000, 6000, CV_16UC1, cv::Scalar(0));
  zelvo::test::FdCapture capture(1);
  ASSERT_EQ(b.blendImage(mosaic, out), 0);
  const std::string text = capture.Stop();
  EXPECT_EQ(b.greenPlane_.size(), cv::Size(6000, 2000));
  EXPECT_EQ(b.bluePlane_.size(), cv::Size(3000, 1000));
  EXPECT_EQ(b.redPlane_.size(), cv::Size(3000, 1000));
  EXPECT_EQ(b.greenPlane8_.size(), cv::Size(6000, 2000));
  EXPECT_EQ(b.greenPlane8_.type(), CV_8UC1);
  EXPECT_EQ(b.greenPlane8_.at<uchar>(100, 100), 255);   // 4095
  EXPECT_EQ(b.greenPlane8_.at<uchar>(100, 3100), 10);   // 160, lens 1 on the right
  EXPECT_EQ(b.greenPlane_.at<ushort>(1000, 1001), 1000);  // repaired before the flow
  EXPECT_EQ(b.greenPlane8_.at<uchar>(1000, 1001), cv::saturate_cast<uchar>(1000 * 0.0625));
  // Half-size blue and red of 1500 x 3000 fill every non-green site of the output.
  EXPECT_EQ(cv::countNonZero(out), static_cast<int>(out.total()));
  // The time lines go to the log at level I, from the raw blender.
  ASSERT_EQ(countLines(text), 2) << text;
  const size_t first = text.find(":  setImage time:"), second = text.find(":  blendImage time:");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_NE(text.rfind(" I SeamlessBlenderRaw:"), text.find(" I SeamlessBlenderRaw:")) << text;
  config.set_min_level(2);
  zelvo::test::FdCapture quiet(1);
  ASSERT_EQ(b.setImage(mosaic), 0);
  EXPECT_EQ(quiet.Stop(), "");
  config.set_min_level(saved);
}

// Cancels from another thread at the first worker start after its own setImage:
// in the plane blends.
class CancelInPlaneBlends : public SeamlessBlenderRaw {
 public:
  int setImage(const cv::_InputArray& src) override {
    const int status = SeamlessBlenderRaw::setImage(src);
    setWorkerStartHookForTest([this](int) {
      if (sent.exchange(true)) return;
      std::thread canceller([this] { cancelBlend(); });
      canceller.join();
    });
    return status;
  }
  std::atomic<bool> sent{false};
};

TEST(SeamlessRawTest, MendsRefusedOffsetsCancelRefusedPlanesAndUnusableInput) {
  const cv::Size small(960, 480);
  const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(test::ColourFrame(test::SeamRig()), RAW_BGGR);
  const std::string offset = test::SeamRig().ToOffsetString();
  const cv::Mat prefilled(small, CV_16UC1, cv::Scalar(7));

  // Offsets the blender refuses: the facade says so, and blends nothing.
  for (const char* refused : {"1_700.000_720.000_720.000_0.000_0.000_0.000_1440_1440_772", "", "not an offset"}) {
    RawFacade f(BLENDER_CPU_RAW);
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(f.init(refused), -1) << refused;
    cv::Mat out = prefilled.clone();
    EXPECT_EQ(f.blendImage(mosaic, out), -1) << refused;
    err.Stop();
    EXPECT_EQ(cv::norm(out, prefilled, cv::NORM_INF), 0) << refused;
  }

  // A cancel during the plane blends: -1, and the merge still ran (the
  // zeroed blue and red reach the output).
  {
    CancelInPlaneBlends b;
    ASSERT_EQ(b.init(offset), 0);
    cv::Mat out = prefilled.clone();
    const int status = b.blendImage(mosaic, out);
    setWorkerStartHookForTest(nullptr);
    EXPECT_TRUE(b.sent);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.at<ushort>(0, 0), 0);  // BGGR: blue
  }
  // A plane the pass refuses (no kernel for pano type 3): -2, nothing merged.
  {
    SeamlessBlenderRaw b;
    b.setPanoType(static_cast<PANOTYPE>(3));
    ASSERT_EQ(b.init(offset), 0);
    cv::Mat out = prefilled.clone();
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(b.blendImage(mosaic, out), -2);
    err.Stop();
    EXPECT_EQ(cv::norm(out, prefilled, cv::NORM_INF), 0);
  }

  // Input the raw blender cannot serve: -1 and one E line before any work.
  SeamlessBlenderRaw b;
  ASSERT_EQ(b.init(offset), 0);
  struct Case {
    const char* name;
    cv::Mat mosaic;
    cv::Mat out;
    int status;
  };
  const Case cases[] = {
      {"empty mosaic", cv::Mat(), prefilled, -1},
      {"8-bit mosaic", cv::Mat(64, 64, CV_8UC1, cv::Scalar(9)), prefilled, -1},
      {"16-bit three-channel mosaic", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(9)), prefilled, -1},
      {"2 x 2 mosaic", cv::Mat(2, 2, CV_16UC1, cv::Scalar(9)), prefilled, -1},
      {"3 x 3 mosaic", cv::Mat(3, 3, CV_16UC1, cv::Scalar(9)), prefilled, -1},
      {"7 x 9 mosaic, served as its 6 x 8 part", cv::Mat(7, 9, CV_16UC1, cv::Scalar(900)), prefilled, 0},
      {"8-bit output", mosaic, cv::Mat(small, CV_8UC1, cv::Scalar(7)), -1},
      {"5 x 8 output", mosaic, cv::Mat(5, 8, CV_16UC1, cv::Scalar(7)), -1},
      {"empty output", mosaic, cv::Mat(), -1},
  };
  for (const Case& c : cases) {
    cv::Mat out = c.out.clone();
    zelvo::test::FdCapture err(2);
    zelvo::test::FdCapture quiet(1);
    EXPECT_EQ(b.blendImage(c.mosaic, out), c.status) << c.name;
    quiet.Stop();
    std::string text = err.Stop();
    if (c.status == 0) {
      EXPECT_EQ(text, "") << c.name;
      EXPECT_GT(cv::norm(out, c.out, cv::NORM_INF), 0) << c.name;
      continue;
    }
    EXPECT_EQ(countLines(text), 1) << c.name << ": " << text;
    EXPECT_NE(text.find(" E SeamlessBlenderRaw:"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(out.empty() ? 0.0 : cv::norm(out, c.out, cv::NORM_INF), 0) << c.name;
    EXPECT_EQ(out.empty(), c.out.empty()) << c.name;
    // The template stitch alone and, for a mosaic, the flow step refuse it too.
    zelvo::test::FdCapture err2(2);
    EXPECT_EQ(b.blendImageWithNotSetImage(c.mosaic, out), -1) << c.name;
    const bool mosaicCase = c.out.size() == prefilled.size() && c.out.type() == CV_16UC1;
    if (mosaicCase) {
      EXPECT_EQ(b.setImage(c.mosaic), -1) << c.name;
    }
    text = err2.Stop();
    EXPECT_EQ(countLines(text), mosaicCase ? 2 : 1) << text;
  }
}

}  // namespace
}  // namespace tav
