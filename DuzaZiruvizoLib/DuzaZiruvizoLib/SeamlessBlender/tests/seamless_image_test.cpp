// Per-image work of the CPU core: the bending rule on the table, what it
// leaves alone, repeatability, the blends and their refusals, cancel and the
// worker runner's failed start.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::SeamlessProbe;

const cv::Size kPanorama(1920, 960);

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Bilinear sample of a two-float table at p, clamped into it.
cv::Vec2d sampleClamped(const cv::Mat& m, cv::Vec2d p) {
  const double x = std::min(std::max(p[0], 0.0), m.cols - 1.0), y = std::min(std::max(p[1], 0.0), m.rows - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const double fx = x - x0, fy = y - y0;
  const cv::Vec2f a = m.at<cv::Vec2f>(y0, x0), b = m.at<cv::Vec2f>(y0, x1), c = m.at<cv::Vec2f>(y1, x0),
                  d = m.at<cv::Vec2f>(y1, x1);
  return (1 - fy) * ((1 - fx) * cv::Vec2d(a) + fx * cv::Vec2d(b)) + fy * ((1 - fx) * cv::Vec2d(c) + fx * cv::Vec2d(d));
}

// A blender on the rig whose lens 1 is slightly off, so that the flows are not zero.
std::string offByAFewTenths() {
  zelvo::test::DualFisheyeCalibration cal = test::SeamRig();
  cal.lens[1].yaw += 0.4;
  cal.lens[1].pitch -= 0.3;
  return cal.ToOffsetString();
}

TEST(SeamlessImageTest, ZeroFlowsSampleEachLensAtItsOwnBandPosition) {
  SeamlessProbe b;
  b.setOptflowType(static_cast<OPTFLOWTYPE>(4));  // computes nothing: the zeros of init stay
  ASSERT_EQ(b.init(offByAFewTenths()), 0);
  const cv::Mat unbent = b.fisheye2SphereMap_.clone();
  ASSERT_EQ(b.setImage(test::RigFrame()), 0);
  EXPECT_EQ(cv::countNonZero(b.flowLR_.reshape(1)), 0);
  double worst = 0;
  long long zone = 0;
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& alpha = lens == 0 ? b.leftAlpha_ : b.rightAlpha_;
    const cv::Mat& M = lens == 0 ? b.leftFisheye2LineMap_ : b.rightFisheye2LineMap_;
    const cv::Mat block = b.fisheye2SphereMap_(b.lensRects_[lens]), before = unbent(b.lensRects_[lens]);
    for (int i = 0; i < block.rows; ++i) {
      for (int j = 0; j < block.cols; ++j) {
        const float a = alpha.at<float>(i, j);
        if (a > 0 && a < 1) {
          const cv::Vec2d want = sampleClamped(M, b.line2SphereMap_.at<cv::Vec2f>(i, j));
          const cv::Vec2f got = block.at<cv::Vec2f>(i, j);
          worst = std::max({worst, std::fabs(got[0] - want[0]), std::fabs(got[1] - want[1])});
          ++zone;
        } else {
          ASSERT_EQ(block.at<cv::Vec2f>(i, j), before.at<cv::Vec2f>(i, j)) << lens << ": " << i << ", " << j;
        }
      }
    }
  }
  EXPECT_GT(zone, 20000);
  EXPECT_LT(worst, 1e-6);
  // The band position of a zone pixel names the sphere pixel itself, so the
  // rebuilt entry is close to the template blender's own.
  const cv::Mat zoneMask = test::ZoneMask(b.leftAlpha_);
  cv::Mat diff = cv::abs(b.fisheye2SphereMap_(b.lensRects_[0]) - unbent(b.lensRects_[0]));
  cv::Mat d0;
  cv::extractChannel(diff, d0, 0);
  double maxDiff = 0;
  cv::Mat rows = zoneMask.rowRange(20, 380), values = d0.rowRange(20, 380);
  cv::minMaxLoc(values, nullptr, &maxDiff, nullptr, nullptr, rows);
  EXPECT_LT(maxDiff * (2880 - 1), 0.05);
}

TEST(SeamlessImageTest, OnlyTheZoneIsBentAndTheBendingDoesNotAccumulate) {
  SeamlessProbe b;
  ASSERT_EQ(b.init(offByAFewTenths()), 0);
  const cv::Mat unbent = b.fisheye2SphereMap_.clone();
  ASSERT_EQ(b.setImage(test::RigFrame()), 0);
  const cv::Mat first = b.fisheye2SphereMap_.clone();
  EXPECT_GT(cv::norm(b.flowLR_, cv::NORM_INF), 0.5);
  // Pixels with alpha exactly 0 or 1 keep the template blender's entry, bit for bit.
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& alpha = lens == 0 ? b.leftAlpha_ : b.rightAlpha_;
    const cv::Mat outside = ~test::ZoneMask(alpha);
    cv::Mat a = first(b.lensRects_[lens]).clone(), c = unbent(b.lensRects_[lens]).clone();
    a.setTo(cv::Scalar::all(0), ~outside);
    c.setTo(cv::Scalar::all(0), ~outside);
    EXPECT_EQ(std::memcmp(a.data, c.data, a.total() * a.elemSize()), 0) << lens;
    EXPECT_GT(cv::norm(first(b.lensRects_[lens]), unbent(b.lensRects_[lens]), cv::NORM_INF), 1e-4) << lens;
  }
  ASSERT_EQ(b.setImage(test::RigFrame()), 0);
  EXPECT_TRUE(same(b.fisheye2SphereMap_, first));
  // The blender's own table handed back changes nothing.
  b.setFisheye2SphereMap(b.fisheye2SphereMap_);
  EXPECT_TRUE(same(b.fisheye2SphereMap_, first));
}

TEST(SeamlessImageTest, BlendingWithoutTheFlowEqualsTheTemplateBlenderAlone) {
  SeamlessProbe b;
  b.setBlendAngleRatio(0.75f);
  ASSERT_EQ(b.init(test::SeamRig().ToOffsetString()), 0);
  cv::Mat out(kPanorama, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(b.blendImageWithNotSetImage(test::RigFrame(), out), 0);
  TemplateBlenderImpl t;
  t.setBlendAngle(16.0f * 0.75f);
  t.init(test::SeamRig().ToOffsetString());
  cv::Mat want(kPanorama, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(t.blendImage(test::RigFrame(), want), 0);
  EXPECT_TRUE(same(out, want));
  // The maps are views of the template blender's own table.
  cv::Mat left;
  b.getLeftMap(left);
  cv::Mat inner;
  b.templateBlender_->getLeftMap(inner);
  EXPECT_EQ(left.data, inner.data);
}

TEST(SeamlessImageTest, CancelFromAnotherThreadStillBendsAndEveryLaterBlendIsCancelled) {
  SeamlessProbe b;
  ASSERT_EQ(b.init(offByAFewTenths()), 0);
  const cv::Mat unbent = b.fisheye2SphereMap_.clone();
  // The cancel comes from a thread of its own while the blend starts its workers.
  // The hook runs on whichever thread starts workers, the lens threads too.
  std::atomic<bool> sent{false};
  setWorkerStartHookForTest([&](int) {
    if (sent.exchange(true)) return;
    std::thread canceller([&] { b.cancelBlend(); });
    canceller.join();
  });
  cv::Mat out(kPanorama, CV_8UC1, cv::Scalar(0));
  const int status = b.blendImage(test::RigFrame(), out);
  setWorkerStartHookForTest(nullptr);
  EXPECT_TRUE(sent);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(b.cancel_.load(), -1);
  EXPECT_GT(cv::norm(b.fisheye2SphereMap_, unbent, cv::NORM_INF), 1e-4);  // the table was still bent
  EXPECT_EQ(b.blendImage(test::RigFrame(), out), -1);
  EXPECT_EQ(b.blendFrame(test::RigFrame(), out), -1);
}

TEST(SeamlessImageTest, AFailedThreadStartJoinsTheRunningWorkersAndPassesTheError) {
  SeamlessProbe b;
  ASSERT_EQ(b.init(test::SeamRig().ToOffsetString()), 0);
  // The bending starts two lens threads, each with six row threads: the third
  // start of any of them fails.
  setWorkerStartHookForTest([](int started) {
    if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_THROW(b.setImage(test::RigFrame()), std::system_error);
  SeamlessProbe c;
  EXPECT_THROW(c.init(test::SeamRig().ToOffsetString()), std::system_error);
  setWorkerStartHookForTest(nullptr);
  // The blender still works once threads start again.
  EXPECT_EQ(b.setImage(test::RigFrame()), 0);
}

int errorLines(const std::string& text) {
  int n = 0;
  for (size_t p = text.find(" E "); p != std::string::npos; p = text.find(" E ", p + 1)) ++n;
  return n;
}

TEST(SeamlessImageTest, UnusableOffsetsSizesAndImagesAreRefusedWithoutACrash) {
  const std::string rig = test::SeamRig().ToOffsetString();
  const cv::Mat grey = test::RigFrame();
  cv::Mat bgr, wide;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  grey.convertTo(wide, CV_16U, 256);
  struct Case {
    const char* name;
    std::string offset;
    std::function<void(SeamlessBlenderImpl&)> setup;
    cv::Mat image;
    bool initRefused;
  };
  const auto none = [](SeamlessBlenderImpl&) {};
  const Case cases[] = {
      {"one-lens offset", "1_700.000_720.000_720.000_0.000_0.000_0.000_1440_1440_4_3", none, grey, true},
      {"empty offset", "", none, grey, true},
      {"garbage offset", "not an offset", none, grey, true},
      {"1 x 1 map", rig, [](SeamlessBlenderImpl& b) { b.setMapSize(1, 1); }, grey, true},
      {"map one row high", rig, [](SeamlessBlenderImpl& b) { b.setMapSize(800, 1); }, grey, true},
      {"band of no columns", rig, [](SeamlessBlenderImpl& b) { b.setBlendAngle(-4.0f); }, grey, true},
      {"BGR first image", rig, none, bgr, false},
      {"16-bit first image", rig, none, wide, false},
      {"empty first image", rig, none, cv::Mat(), false},
  };
  auto& config = Configuration::GetInstance();
  const int saved = config.min_level();
  config.set_min_level(0);
  for (const Case& c : cases) {
    SeamlessProbe b;
    c.setup(b);
    zelvo::test::FdCapture out(1), err(2);
    const int status = b.init(c.offset);
    const cv::Mat before(kPanorama, CV_8UC1, cv::Scalar(77));
    cv::Mat panorama = before.clone();
    const uchar* data = panorama.data;
    if (c.initRefused) {
      EXPECT_EQ(status, -1) << c.name;
      EXPECT_FALSE(b.ready()) << c.name;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      const cv::Mat table = b.fisheye2SphereMap_.clone();
      EXPECT_EQ(b.blendImage(c.image, panorama), -1) << c.name;
      EXPECT_EQ(b.setFrame(c.image), -1) << c.name;
      EXPECT_TRUE(same(b.fisheye2SphereMap_, table)) << c.name;
    }
    const std::string text = out.Stop() + err.Stop();
    EXPECT_EQ(errorLines(text), c.initRefused ? 1 : 2) << c.name << "\n" << text;
    if (c.initRefused) {
      for (const auto& blend : std::vector<std::function<int()>>{
               [&] { return b.blendImage(grey, panorama); }, [&] { return b.blendFrame(grey, panorama); },
               [&] { return b.blendImageWithNotSetImage(grey, panorama); }, [&] { return b.setImage(grey); },
               [&] { return b.setFrame(grey); }}) {
        EXPECT_EQ(blend(), -1) << c.name;
      }
      cv::Mat m(3, 3, CV_32FC2, cv::Scalar::all(5));
      const uchar* mData = m.data;
      b.getLeftMap(m);
      b.getRightMap(m);
      b.getLeftAlpha(m);
      b.getRightAlpha(m);
      EXPECT_EQ(m.data, mData) << c.name;
      b.setRotation(cv::Mat::eye(3, 3, CV_32F));
      b.setLogoImage(grey);
      b.setFisheye2SphereMap(m);
    }
    EXPECT_EQ(panorama.data, data) << c.name;
    EXPECT_TRUE(same(panorama, before)) << c.name;
  }
  config.set_min_level(saved);
}

TEST(SeamlessImageTest, TheTemplatePassRefusalComesBackAndAListGivesItsFirstEntry) {
  SeamlessProbe b;
  ASSERT_EQ(b.init(offByAFewTenths()), 0);
  // A panorama of another type than the frame: the template pass refuses it.
  cv::Mat wrong(kPanorama, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(b.blendImage(test::RigFrame(), wrong), -2);
  // A one-plane list samples the bands from its entry 0, as a single image does.
  const cv::Mat single = b.fisheye2SphereMap_.clone();
  SeamlessProbe c;
  ASSERT_EQ(c.init(offByAFewTenths()), 0);
  const std::vector<cv::Mat> planes = {test::RigFrame()};
  ASSERT_EQ(c.setImage(planes), 0);
  EXPECT_TRUE(same(c.fisheye2SphereMap_, single));
  // A wrong-size table is refused and the old one kept.
  cv::Mat small(10, 10, CV_32FC2, cv::Scalar::all(0));
  c.setFisheye2SphereMap(small);
  EXPECT_TRUE(same(c.fisheye2SphereMap_, single));
}

}  // namespace
}  // namespace tav
