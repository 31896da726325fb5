/*
 * Checks a stitcher that refines a two-lens offset from point pairs matched across the lens seam.
 * Each test gives init() a model, fills the twelve per-view pair lists through setPoints() or
 * setImages(), then reads isValid() or getOffset(). Optimiser type, fixed flags and seed are set
 * between init() and getOffset(). Pair lists come either from a known calibration, so results can
 * be held against the truth, or from rendered frames. Views 0 to 5 put lens 0 in the first list
 * and views 6 to 11 put lens 1 there, an order the helpers here have to reproduce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/worker_runner.h"
#include "Stitcher/MarkerStitcher/marker_stitcher.h"
#include "Stitcher/tests/calib_fixture.h"
#include "testsupport/seam_pairs.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using PointList = std::vector<cv::Point_<float>>;
using Lists = MarkerStitcher::PointLists;

// Row-major products of the textbook rotations, independent of Transform.
std::vector<double> yawPitch(double yawDeg, double pitchDeg) {
  const double y = yawDeg * CV_PI / 180, p = pitchDeg * CV_PI / 180;
  // The result is z * q, so a column vector is pitched about y first and then yawed about z. Yaw 0
  // with pitch 90 gives the rows (0, 0, 1), (0, 1, 0), (-1, 0, 0) up to rounding.
  const double z[9] = {std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1};
  const double q[9] = {std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
  // The loops below add into m, so it has to start at zero.
  std::vector<double> m(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[3 * i + j] += z[3 * i + k] * q[3 * k + j];
  return m;
}

// Circles and angles are those of kind 13 whatever type is passed; the type is overwritten
// afterwards on both lenses, so tests can vary it with the geometry unchanged.
Offset smallModel(int lensType) {
  zelvo::test::DualFisheyeCalibration cal = test::CalibTruth(1440, 13, 3);
  Offset o = test::PerLensOffset(cal);
  o.setLensType({lensType, lensType});
  return o;
}

TEST(MarkerStitcher, TwelveViewsAlongTheSeam) {
  MarkerStitcher s;
  s.init(smallModel(13));
  ASSERT_EQ(s.views().size(), 12u);
  struct Expect {
    int view, groupStart, a, b;
    double yaw, pitch;
  };
  // The pitches fit steps of -36 degrees from 90 within a group: view 3 is 90 - 3 * 36 = -18 and
  // view 11, the sixth of its group, is 90 - 5 * 36 = -90. The second group swaps the lenses and
  // is yawed half a turn further.
  for (const Expect& e : {Expect{0, 0, 0, 1, -90, 90}, Expect{3, 0, 0, 1, -90, -18}, Expect{6, 6, 1, 0, -270, 90},
                          Expect{11, 6, 1, 0, -270, -90}}) {
    const _MatchCamera& v = s.views()[e.view];
    EXPECT_EQ(v.groupStart, e.groupStart) << e.view;
    EXPECT_EQ(v.groupLens, e.a) << e.view;
    EXPECT_EQ(v.a, e.a) << e.view;
    EXPECT_EQ(v.b, e.b) << e.view;
    EXPECT_EQ(v.width, 240);
    EXPECT_EQ(v.height, 320);
    EXPECT_EQ(v.angle, 30.0f);
    const std::vector<double> m = yawPitch(e.yaw, e.pitch);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(v.rotation[k], m[k], 1e-6) << "view " << e.view << " entry " << k;
    ASSERT_TRUE(v.tableA && v.tableB);
    // The view centre looks at the seam: both tables land inside their circles.
    const int centre = 2 * (160 * 240 + 120);
    // The tables hold x, y float pairs row by row, so row 160, column 120 of a 240 wide view
    // starts at float 77040. With an equidistant 210 degree lens, the seam at 90 degrees off axis
    // would lie at 90 / 105, about 0.86 of the radius, between the two bounds.
    for (int lens : {v.a, v.b}) {
      const float* t = lens == v.a ? v.tableA.get() : v.tableB.get();
      const _LenParam& p = s.lenses()[lens];
      const double d = std::hypot(t[centre] - p.cx, t[centre + 1] - p.cy);
      EXPECT_GT(d, 0.6 * p.radius) << e.view;
      EXPECT_LT(d, p.radius) << e.view;
    }
  }
  const _LenParam& p = s.lenses()[1];
  EXPECT_EQ(p.panoWidth, 4096);
  EXPECT_EQ(p.panoHeight, 2048);
  EXPECT_EQ(p.layout, 1);
  EXPECT_EQ(p.width, 720);
  // The 1440 wide frame is split into halves of 720, and lens 1's centre is counted from the left
  // edge of its own half: 1080.375 becomes 360.375.
  EXPECT_FLOAT_EQ(p.cx, 1080.375f - 720);
  EXPECT_FLOAT_EQ(s.eulers()[1].roll, 182.0f);  // version 3: 180, truth +2

  // A view that no stitcher has set up already has its size and angle, with a rotation that begins
  // like the identity, but no lookup table.
  const _MatchCamera fresh;
  EXPECT_EQ(fresh.width, 240);
  EXPECT_EQ(fresh.height, 320);
  EXPECT_EQ(fresh.angle, 30.0f);
  EXPECT_EQ(fresh.rotation[0], 1.0f);
  EXPECT_EQ(fresh.rotation[1], 0.0f);
  EXPECT_FALSE(fresh.tableA);
}

TEST(MarkerStitcher, FieldOfViewFromTheLensType) {
  for (const auto& [type, fov] : {std::pair<int, float>{0x0317, 205.0f}, {40, 236.0f}, {13, 210.0f}}) {
    MarkerStitcher s;
    s.init(smallModel(type));
    EXPECT_EQ(s.lenses()[0].fov, fov) << type;
    EXPECT_EQ(s.lenses()[0].lensType, type);
  }
}

// Views with 8 pairs or fewer are sparse; four in a row along the ring
// 0..5, 11..6 make the calibration invalid.
TEST(MarkerStitcher, ValidityWalksTheRing) {
  MarkerStitcher s;
  s.init(smallModel(13));
  struct Case {
    // The views whose first list is cut down to sparseCount. The default of 8 is the largest count
    // that is still sparse; the case with 9 shows the other side of the limit.
    std::vector<int> sparse;
    bool valid;
    size_t sparseCount = 8;
  };
  // 4, 5, 11, 10 is a run because the walk steps from 5 to 11. 0, 1, 7, 6 is not: the walk starts
  // at 0 and ends at 6 without closing, which leaves two runs of two.
  const Case cases[] = {
      {{2, 3, 4, 5}, false},     {{4, 5, 11, 10}, false},  {{0, 1, 7, 6}, true},
      {{1, 2, 3}, true},         {{}, true},               {{2, 3, 4, 5}, true, 9},
      {{8, 9, 10, 11}, false},   {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, 0},
  };
  for (const Case& c : cases) {
    Lists first(12, PointList(20)), second(12, PointList(20));
    // Only the first list shrinks while the second stays at 20, so the verdict has to follow the
    // shorter side.
    for (int k : c.sparse) first[k].resize(c.sparseCount);
    s.setPoints(first, second);
    EXPECT_EQ(s.isValid(), c.valid) << ::testing::PrintToString(c.sparse) << " with " << c.sparseCount;
  }
}

TEST(MarkerStitcher, RandomSubsetKeepsPairsAligned) {
  std::mt19937 random(5);
  // Nine tenths are kept, rounded down and capped at 30: 5 gives 4, 1 gives 0, 34 gives 30 from
  // 30.6, and 100 gives 30 instead of 90.
  for (const auto& [count, keep] : {std::pair<int, int>{5, 4}, {2, 1}, {1, 0}, {0, 0}, {34, 30}, {100, 30}, {10, 9}}) {
    PointList a, b;
    // Partners differ by exactly 1000 in x, so a pair torn apart by the removal shows up, and the
    // distinct x values expose duplicates.
    for (int i = 0; i < count; ++i) {
      a.emplace_back(static_cast<float>(i), 0.0f);
      b.emplace_back(static_cast<float>(1000 + i), 1.0f);
    }
    dropRandomPairs(a, b, random);
    ASSERT_EQ(a.size(), static_cast<size_t>(keep)) << count;
    ASSERT_EQ(b.size(), static_cast<size_t>(keep)) << count;
    std::set<float> seen;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(b[i].x, a[i].x + 1000) << count;
      EXPECT_TRUE(seen.insert(a[i].x).second) << "pair kept twice";
    }
  }
}

// Seam pairs of the truth spread over the views as the matcher hands them
// over: views 0-5 carry lens 0 first, views 6-11 lens 1 first.
void spreadPairs(MarkerStitcher& s, const zelvo::test::DualFisheyeCalibration& cal, uint32_t seed) {
  // 480 pairs dealt out in turn give 40 per view, enough to stay above the sparse limit of 8.
  const auto pairs = zelvo::test::SeamMatchPairs(cal, test::GeneratorLensModel(cal.lensType), 480, 0, 0, seed);
  Lists first(12), second(12);
  for (size_t i = 0; i < pairs[0].size(); ++i) {
    const int k = static_cast<int>(i % 12);
    (k < 6 ? first : second)[k].push_back(pairs[0][i]);
    (k < 6 ? second : first)[k].push_back(pairs[1][i]);
  }
  s.setPoints(first, second);
}

// Works on its own copy of the offset. Comparing the text covers the whole offset at once.
std::string offsetText(Offset o) {
  std::string t;
  o.getOffset(t);
  return t;
}

TEST(MarkerStitcher, OptimiserChoiceAndSeed) {
  const zelvo::test::DualFisheyeCalibration truth = test::CalibTruth(1440, 13, 3);
  zelvo::test::DualFisheyeCalibration start = truth;
  // The start is moved off the truth so that a free optimiser has something to correct; otherwise
  // an unchanged model would prove nothing.
  start.lens[1].yaw += 0.3;
  start.lens[0].cx += 1;
  const Offset model = test::PerLensOffset(start);
  const std::string startText = offsetText(model);

  // Builds a new stitcher per call, so runs share no random state or lists and differ only in the
  // arguments.
  auto run = [&](int type, int flags, uint32_t seed, bool* accepted) {
    MarkerStitcher s;
    s.init(model);
    s.setOptimizerType(type);
    s.setFixedType(flags);
    spreadPairs(s, truth, 3);
    s.setSeed(seed);
    Offset out;
    *accepted = s.getOffset(out);
    return offsetText(out);
  };
  // 0x75 is 0x01 + 0x04 + 0x10 + 0x20 + 0x40, the combination that holds both circles and lens 1's
  // angles.
  bool accepted = false;
  // Every block held: the solver leaves the model as it was.
  EXPECT_EQ(run(1, 0x75, 1, &accepted), startText);
  EXPECT_TRUE(accepted);
  // The own optimiser ignores the flags and moves the model.
  EXPECT_NE(run(0, 0x75, 1, &accepted), startText);
  // One seed, one subset, one result.
  const std::string a = run(1, 0, 11, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(run(1, 0, 11, &accepted), a);
  // Guards the repeat check above, which would also pass if neither run had moved the model.
  EXPECT_NE(a, startText);
}

// Exact seam pairs, one in ten moved far off, 100 per view: whatever subset
// is drawn, the outliers it lets in are rejected against its solution and
// the run over every other pair lands on the truth, with either optimiser.
// Stitchers fed the same pairs draw the same subsets.
TEST(MarkerStitcher, AllInlierPairsRefineTheSubsetsSolution) {
  const zelvo::test::DualFisheyeCalibration truth = test::CalibTruth(1440, 13, 3);
  zelvo::test::DualFisheyeCalibration start = truth;
  start.lens[1].yaw += 0.5;
  start.lens[1].pitch -= 0.4;
  start.lens[0].cx += 2;
  start.lens[1].radius -= 2;
  const auto pairs = zelvo::test::SeamMatchPairs(truth, test::GeneratorLensModel(13), 1200, 0, 0.1, 9);
  // The truth in the stitcher's own form: lens 1 in its half image.
  zelvo::test::DualFisheyeCalibration perLens = truth;
  // Shifts by half of the untouched truth's width, 720, so halving perLens.width next does not
  // disturb it.
  perLens.lens[1].cx -= truth.width / 2;
  perLens.width /= 2;
  Lists first(12), second(12);
  for (size_t i = 0; i < pairs[0].size(); ++i) {
    const int k = static_cast<int>(i % 12);
    (k < 6 ? first : second)[k].push_back(pairs[0][i]);
    (k < 6 ? second : first)[k].push_back(pairs[1][i]);
  }
  for (int type : {1, 0}) {
    SCOPED_TRACE(type ? "solver" : "own Gauss-Newton");
    std::string text[2];
    // No seed is set here, so the two stitchers agree only if the default draw is repeatable.
    for (std::string& t : text) {
      MarkerStitcher s;
      s.init(test::PerLensOffset(start));
      s.setOptimizerType(type);
      s.setPoints(first, second);
      Offset out;
      ASSERT_TRUE(s.getOffset(out));
      t = offsetText(out);
      const test::CalibOutcome o = test::Compare(perLens, 0, t);
      EXPECT_LT(o.rotationDeg, 0.01) << t;
      EXPECT_LT(o.circlePx, 0.02) << t;
    }
    EXPECT_EQ(text[0], text[1]);
  }
}

TEST(MarkerStitcher, TooFewPairsAreNoCalibration) {
  MarkerStitcher s;
  const Offset model = smallModel(13);
  s.init(model);
  Lists first(12), second(12);
  first[0] = {{100, 100}, {120, 130}};
  second[0] = {{200, 100}, {220, 130}};
  s.setPoints(first, second);
  s.setSeed(1);
  Offset out;
  EXPECT_FALSE(s.getOffset(out));  // 90 % of 2 pairs is 1
  MarkerStitcher empty;
  empty.init(model);
  empty.setPoints(Lists(12), Lists(12));
  EXPECT_FALSE(empty.getOffset(out));
  // A refused calibration still fills the output, and with the starting model, so the caller gets
  // a usable offset along with the false result.
  EXPECT_EQ(offsetText(out), offsetText(model));
}

// Each view's lists hold the pairs of frame 0, then those of frame 1.
TEST(MarkerStitcher, FramesAreCollectedInOrder) {
  const zelvo::test::DualFisheyeCalibration cal = test::CalibTruth(1440, 13, 3);
  std::vector<cv::Mat> frame[2] = {test::SplitFrame(test::RenderCalibFrame(cal, 21)),
                                   test::SplitFrame(test::RenderCalibFrame(cal, 22))};
  MarkerStitcher s;
  s.init(test::PerLensOffset(cal));
  Lists alone[2][2];
  // One stitcher serves the single frames and the joint run, so setImages() has to start its lists
  // afresh. The lists are copied out because the next call replaces them.
  for (int f = 0; f < 2; ++f) {
    std::vector<std::vector<cv::Mat>> pairs = {frame[f]};
    s.setImages(pairs);
    alone[f][0] = s.firstPoints();
    alone[f][1] = s.secondPoints();
  }
  std::vector<std::vector<cv::Mat>> both = {frame[0], frame[1]};
  s.setImages(both);
  size_t total = 0;
  for (int k = 0; k < 12; ++k) {
    PointList expectFirst = alone[0][0][k], expectSecond = alone[0][1][k];
    expectFirst.insert(expectFirst.end(), alone[1][0][k].begin(), alone[1][0][k].end());
    expectSecond.insert(expectSecond.end(), alone[1][1][k].begin(), alone[1][1][k].end());
    EXPECT_EQ(s.firstPoints()[k], expectFirst) << "view " << k;
    EXPECT_EQ(s.secondPoints()[k], expectSecond) << "view " << k;
    total += alone[0][0][k].size() + alone[1][0][k].size();
  }
  // Keeps the comparisons above from passing on empty lists.
  EXPECT_GT(total, 200u);
  EXPECT_TRUE(s.isValid());
  // The caller's images are read, not changed.
  EXPECT_EQ(cv::norm(both[0][0], frame[0][0], cv::NORM_INF), 0);
}

// A thread that cannot be started ends the collection with one error line;
// the threads already running are joined first.
TEST(MarkerStitcher, FailedStartEndsWithAnErrorLine) {
  const zelvo::test::DualFisheyeCalibration cal = test::CalibTruth(1440, 13, 3);
  MarkerStitcher s;
  s.init(test::PerLensOffset(cal));
  std::vector<std::vector<cv::Mat>> pairs = {test::SplitFrame(test::RenderCalibFrame(cal, 23))};
  // Installed after init(), which starts workers too and would otherwise hit the hook. The hook
  // outlives the stitcher, so it must be cleared before other tests run. The error thrown is the
  // one std::thread raises when the system has no thread to give.
  setWorkerStartHookForTest([](int started) {
    if (started == 5) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  zelvo::test::FdCapture err(2);
  s.setImages(pairs);
  const std::string text = err.Stop();
  setWorkerStartHookForTest(nullptr);
  EXPECT_NE(text.find(" E MarkerStitcher:200:  error\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // After the failure the lists still have one entry per view, so callers can index them, but the
  // calibration counts as invalid.
  EXPECT_EQ(s.firstPoints().size(), 12u);
  EXPECT_FALSE(s.isValid());

  setWorkerStartHookForTest([](int started) {
    if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  MarkerStitcher t;
  // Unlike setImages(), which turns the failure into a log line, init() lets the exception reach
  // the caller.
  EXPECT_THROW(t.init(test::PerLensOffset(cal)), std::system_error);
  setWorkerStartHookForTest(nullptr);
}

}  // namespace
}  // namespace tav
