// The finder as its one caller drives it: regions, frames on the worker
// threads, the vote over frames and the result lines.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "DuzaZiruvizoLib/CircleFinder/CircleFinderImpl.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "synthetic_disc.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Result {
  int status = -2;
  std::vector<float> x, y, r;
};

Result resultOf(CircleFinder& f) {
  Result res;
  res.status = f.getResult(res.x, res.y, res.r);
  return res;
}

TEST(CircleFinderVotes, VoteRule) {
  const struct {
    std::vector<float> votes;
    float want;
  } cases[] = {
      {{}, 0},
      {{612.25f}, 612.25f},
      {{540.5f, 540.5f, 0}, 540.5f},  // zeros never form the winning run
      {{3, 1, 2}, 2},                 // distinct values: the median
      {{5, 3}, 5},                    // even count: the larger middle value
      {{7, 7, 4, 4}, 7},              // equal runs: the larger value
      {{4, 4, 7, 7, 7}, 7},
      {{5, 0, 0, 0}, 0},              // no run before the zeros: median of the whole list
      {{1, 9, 1, 3, 9, 9, 1}, 9},     // longer runs win wherever they lie
      {{-20, -20, 30}, -20},          // centres above the frame (mode 1) vote like any other
  };
  for (const auto& c : cases) {
    std::string list;
    for (float v : c.votes) list += std::to_string(v) + " ";
    EXPECT_EQ(CircleFinderImpl::vote(c.votes), c.want) << list;
  }
}

TEST(CircleFinderBands, RadiusBandByLensType) {
  const struct {
    int width, height, lensType;
    float lo, hi;
  } cases[] = {
      {5760, 2880, 28, 1224, 1512},        // 3, 15, 23, 28: a quarter of the width
      {5760, 2880, 284, 1224, 1512},       // only the low byte counts
      {5760, 2880, 13, 1296, 1468.8f},     // 13, 17, 26, 32
      {2880, 1440, 11, 691.2f, 763.2f},    // half the height
      {2880, 1440, 4, 684, 756},           // every other type
      {2880, 1440, 0, 684, 756},
      {2881, 1441, 3, 612.2125f, 756.2625f},  // the quarter in float, products in double
  };
  for (const auto& c : cases) {
    CircleFinderImpl f;
    f.setRadius(c.width, c.height, c.lensType, 5);
    EXPECT_FLOAT_EQ(f.minRadius, c.lo) << c.lensType;
    EXPECT_FLOAT_EQ(f.maxRadius, c.hi) << c.lensType;
    EXPECT_EQ(f.lensType, c.lensType & 0xFF);
    EXPECT_EQ(f.lensVersion, 5);
  }
}

TEST(CircleFinderFacade, NoRegionOrNoFrameGivesEmptyOrZeroResults) {
  CircleFinder none;
  Result res = resultOf(none);
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.x.empty() && res.y.empty() && res.r.empty());

  CircleFinder f;
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  res.x = {7, 7, 7};  // the lists are emptied first
  res.status = f.getResult(res.x, res.y, res.r);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.x, std::vector<float>({0, 0}));
  EXPECT_EQ(res.y, std::vector<float>({0, 0}));
  EXPECT_EQ(res.r, std::vector<float>({0, 0}));
}

// Frames of every served layout are searched; a two-channel or empty frame (a
// failed snapshot) is dropped without a word, and nothing reaches the caller.
TEST(CircleFinderFacade, FrameLayoutsAndDroppedFrames) {
  const cv::Mat grey = test::DrawDisc(cv::Size(1600, 800), 404.3, 396.6, 395.2, 4);
  cv::Mat bgr, bgra, two;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
  cv::merge(std::vector<cv::Mat>{grey, grey}, two);
  const struct {
    const char* what;
    cv::Mat frame;
    bool searched;
  } cases[] = {
      {"grey", grey, true},
      {"bgr", bgr, true},
      {"bgra", bgra, true},
      {"two channels", two, false},
      {"no frame", cv::Mat(), false},
      {"empty bgr", cv::Mat(0, 0, CV_8UC3), false},
  };
  for (const auto& c : cases) {
    CircleFinder f;
    f.setRadius(1600, 800, 2, 4);
    f.addROI(0, 0, 0.5, 1);
    ASSERT_NO_THROW(f.addImage(c.frame)) << c.what;
    const Result res = resultOf(f);
    EXPECT_EQ(res.status, 0) << c.what;
    ASSERT_EQ(res.r.size(), 1u) << c.what;
    if (c.searched) {
      EXPECT_NEAR(res.x[0], 404.3, 2.0) << c.what;
      EXPECT_NEAR(res.y[0], 396.6, 2.0) << c.what;
      EXPECT_NEAR(res.r[0], 395.2, 2.0) << c.what;
    } else {
      EXPECT_EQ(res.x[0], 0) << c.what;
      EXPECT_EQ(res.y[0], 0) << c.what;
      EXPECT_EQ(res.r[0], 0) << c.what;
    }
  }
}

TEST(CircleFinderFacade, ResultLinesVotesOverFramesAndRepeatedResult) {
  CircleFinder f;
  f.setRadius(1600, 800, 2, 4);
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  cv::Mat frame = test::DrawDisc(cv::Size(1600, 800), 404, 397, 395, 2);
  // The right lens only in one of three frames: its vote is 0 (median of r, 0, 0).
  cv::Mat both = frame.clone();
  test::DrawDisc(cv::Size(800, 800), 402, 399, 392, 3).copyTo(both.colRange(800, 1600));
  zelvo::test::FdCapture out(1);
  f.addImage(frame);
  f.addImage(both);
  f.addImage(frame);
  Result res = resultOf(f);
  const std::string text = out.Stop();
  EXPECT_EQ(res.status, 0);
  ASSERT_EQ(res.r.size(), 2u);
  EXPECT_NEAR(res.r[0], 395, 2.0);
  EXPECT_EQ(res.r[1], 0);
  EXPECT_EQ(count(text, "circle:("), 6 + 2);
  EXPECT_EQ(count(text, "best circle:("), 2);
  std::ostringstream want;
  want << "best circle:(" << res.r[0] << ", " << res.x[0] << ", " << res.y[0] << ")\n";
  EXPECT_NE(text.find(want.str()), std::string::npos) << text;

  res = resultOf(f);  // the votes were used up
  EXPECT_EQ(res.r, std::vector<float>({0, 0}));
  EXPECT_EQ(res.x, std::vector<float>({0, 0}));
}

TEST(CircleFinderFacade, RegionOutsideTheFrameLogsOneErrorAndGivesZero) {
  CircleFinder f;
  f.setRadius(1600, 800, 2, 4);
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.75, 0, 0.5, 1);
  zelvo::test::FdCapture err(2);
  f.addImage(test::DrawDisc(cv::Size(1600, 800), 404, 397, 395, 5));
  const Result res = resultOf(f);
  const std::string text = err.Stop();
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(count(text, "error"), 1) << text;
  EXPECT_NEAR(res.r[0], 395, 2.0);
  EXPECT_EQ(res.r[1], 0);
  EXPECT_EQ(res.x[1], 0);
  EXPECT_EQ(res.y[1], 0);
}

TEST(CircleFinderFacade, DestroyingRightAfterAddImageSearchesTheFrameFirst) {
  zelvo::test::FdCapture out(1);
  {
    CircleFinder f;
    f.setRadius(1600, 800, 2, 4);
    f.addROI(0, 0, 0.5, 1);
    f.addROI(0.5, 0, 0.5, 1);
    f.addImage(test::DrawDisc(cv::Size(1600, 800), 404, 397, 395, 6));
    f.addImage(test::DrawDisc(cv::Size(1600, 800), 404, 397, 395, 7));
  }
  EXPECT_EQ(count(out.Stop(), "circle:("), 4);
}

// A region thread that cannot be started: the started ones are joined, the
// frame votes zero, and getResult still returns.
TEST(CircleFinderFacade, RegionThreadThatCannotStartGivesZeroVotes) {
  CircleFinder f;
  f.setRadius(1600, 800, 2, 4);
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  // The region starts come from the worker that took the frame; fail its second.
  std::atomic<std::thread::id> regionStarter{};
  setWorkerStartHookForTest([&](int started) {
    if (started == 0 && regionStarter.load() == std::thread::id()) regionStarter = std::this_thread::get_id();
    if (started == 1 && std::this_thread::get_id() == regionStarter.load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  zelvo::test::FdCapture err(2);
  f.addImage(test::DrawDisc(cv::Size(1600, 800), 404, 397, 395, 8));
  const Result res = resultOf(f);
  const std::string text = err.Stop();
  setWorkerStartHookForTest(nullptr);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.r, std::vector<float>({0, 0}));
  EXPECT_EQ(res.x, std::vector<float>({0, 0}));
  EXPECT_EQ(count(text, "error"), 1) << text;
}

}  // namespace
}  // namespace tav
