/*
 * Tests MarkerMatcher from its single filters up to the whole match on rendered lens views. The
 * direction, homography and patch filters each get hand-made pairs whose survivors are known, and
 * the lists must stay paired index by index. The later tests run match and featureMatcher on
 * textures with a known displacement, on low contrast, on unusable input and on two lenses seen
 * through one view. Textures and random points come from fixed seeds, so each run sees the same
 * data.
 */
#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "Stitcher/MarkerStitcher/marker_matcher.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/feature_texture.h"

namespace tav {
namespace {

using zelvo::test::BlobTexture;

const cv::Size kView(240, 320);

// Pairs whose a - b points `deg` degrees from +x (before the shift is taken off).
void addPair(PointList& a, PointList& b, cv::Point2f at, double deg, double length = 10) {
  const double r = deg * CV_PI / 180;
  a.push_back(at);
  b.emplace_back(static_cast<float>(at.x - length * std::cos(r)), static_cast<float>(at.y - length * std::sin(r)));
}

TEST(MarkerMatcher, DirectionPassKeepsThePeakAndItsNeighbours) {
  // In the first case 10 and 20 both occur twice, and the lower one wins. In the second the peak
  // is 2: 358 is 4 degrees away across zero and stays, while 7 and 356 are 5 and 6 away and go.
  struct Case {
    const char* name;
    std::vector<double> angles;
    std::vector<bool> kept;
  } const cases[] = {
      {"a tie goes to the lower bin", {20, 10, 20, 10, 200}, {false, true, false, true, false}},
      {"358 is 4 degrees from a peak at 2", {2, 358, 2, 7, 2, 356}, {true, true, true, false, true, false}},
      {"4 degrees either side", {100, 96, 104, 95, 105, 100}, {true, true, true, false, false, true}},
      {"no pairs", {}, {}},
  };
  for (const Case& c : cases) {
    PointList a, b;
    // The x position grows with i, so each pair is distinct and the comparison below shows which
    // pairs survived and that their order was kept.
    for (size_t i = 0; i < c.angles.size(); ++i) addPair(a, b, cv::Point2f(50.f + i, 60.f), c.angles[i]);
    const PointList a0 = a, b0 = b;
    filterPointsByAngle(a, b, cv::Point2f(0, 0));
    PointList wantA, wantB;
    for (size_t i = 0; i < c.kept.size(); ++i) {
      if (c.kept[i]) {
        wantA.push_back(a0[i]);
        wantB.push_back(b0[i]);
      }
    }
    EXPECT_EQ(a, wantA) << c.name;
    EXPECT_EQ(b, wantB) << c.name;
  }
}

TEST(MarkerMatcher, DirectionPassBoundsTheDisplacementAcrossTheShift) {
  // With shift 220 along x the pass compares a - b - shift, whose direction
  // turns by atan(across / 220): a pair stays while that rounds to at most
  // 4 degrees from the most common one, i.e. across <= 220 tan 4.5 = 17.3.
  struct Case {
    float across;
    bool kept;
  } const cases[] = {{0, true}, {3, true}, {10, true}, {15, true}, {17, true}, {18, false}, {-17, true},
                     {-18, false}, {30, false}};
  PointList a, b;
  // Twelve equal pairs fix the peak. Less the shift, they point along (2 - 220, 0) = (-218, 0); an
  // across of 17 turns that by 4.46 degrees, which rounds to 4, and 18 by 4.72, which rounds to 5.
  for (int k = 0; k < 12; ++k) {  // the common displacement: (2, 0)
    a.emplace_back(20.f + k, 30.f);
    b.emplace_back(18.f + k, 30.f);
  }
  for (const Case& c : cases) {
    a.emplace_back(100.f, 100.f);
    b.emplace_back(98.f, 100.f - c.across);
  }
  filterPointsByAngle(a, b, cv::Point2f(220, 0));
  // Walks the survivors behind the twelve common pairs. The across values are all different, so y
  // identifies a case, and next advances only on a match. Ending at a.size() shows that nothing
  // unexpected is left over.
  size_t next = 12;
  ASSERT_GE(a.size(), 12u);
  for (const Case& c : cases) {
    const bool present = next < b.size() && b[next].y == 100.f - c.across;
    EXPECT_EQ(present, c.kept) << "across " << c.across;
    if (present) ++next;
  }
  EXPECT_EQ(next, a.size());
}

TEST(MarkerMatcher, HomographyKeepsInliersAndNeedsSevenPairs) {
  // The small terms in the last row make this a true perspective mapping, so map has to divide by
  // the third coordinate.
  const cv::Matx33d h(1.02, 0.01, 3, -0.015, 0.98, -2, 1e-5, -2e-5, 1);
  auto map = [&](cv::Point2f p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
    return cv::Point2f(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
  };
  cv::RNG rng(5);
  PointList a, b;
  for (int k = 0; k < 20; ++k) {
    a.emplace_back(rng.uniform(0.f, 240.f), rng.uniform(0.f, 320.f));
    b.push_back(map(a.back()));
  }
  const PointList inA = a, inB = b;
  for (int k = 0; k < 5; ++k) {  // outliers, tens of pixels off
    // Outliers go in at 3, 7, 11, 15 and 19 of the growing list, spread among the inliers. The
    // list a is extended first because the next statement reads the new point from a[at].
    const size_t at = static_cast<size_t>(3 + 4 * k);
    a.insert(a.begin() + at, cv::Point2f(rng.uniform(0.f, 240.f), rng.uniform(0.f, 320.f)));
    b.insert(b.begin() + at, map(a[at]) + cv::Point2f(30.f + 10 * k, -25.f));
  }
  MarkerMatcher m;
  m.filterHomography(a, b);
  // Exact equality also shows that the surviving points keep their own coordinates and are not
  // replaced by projected ones.
  EXPECT_EQ(a, inA);
  EXPECT_EQ(b, inB);

  // These six pairs fit the mapping perfectly, and four would define a homography. The lists are
  // emptied all the same: with fewer than seven pairs the filter gives no result instead of
  // passing them through.
  PointList six(inA.begin(), inA.begin() + 6), sixB(inB.begin(), inB.begin() + 6);
  m.filterHomography(six, sixB);
  EXPECT_TRUE(six.empty());
  EXPECT_TRUE(sixB.empty());
}

TEST(MarkerMatcher, PatchCorrelationBoundsAndScores) {
  cv::Mat a = BlobTexture(kView, 2);
  cv::Mat b = a.clone();
  b(cv::Rect(100, 200, 80, 80)).setTo(0);  // a black patch correlates with nothing
  // Each p is the centre of a 50 x 50 patch whose corner is p - 25, cut toward zero. In y, 295.9
  // gives 270 and ends at 320, the last row that fits, while 296 gives 271. The patch at (100,
  // 295.9) overlaps the black square by only 25 x 10 pixels and still passes.
  struct Case {
    cv::Point2f p;
    bool kept;
  } const cases[] = {
      {{24.5f, 100}, true},   // patch x (int)(-0.5) = 0
      {{20, 100}, false},     // patch x -5
      {{215.9f, 100}, true},  // patch x 190, ends at 240
      {{216, 100}, false},    // patch x 191
      {{100, 24.5f}, true},  {{100, 295.9f}, true}, {{100, 296}, false},
      {{140, 240}, false},    // inside the black square in b
      {{120, 120}, true},
  };
  PointList pa, pb;
  for (const Case& c : cases) {
    pa.push_back(c.p);
    pb.push_back(c.p);
  }
  MarkerMatcher m;
  m.filterMatchPoints(a, b, pa, pb);
  PointList want;
  for (const Case& c : cases) {
    if (c.kept) want.push_back(c.p);
  }
  EXPECT_EQ(pa, want);
  EXPECT_EQ(pb, want);

  // Identical patches score 1; a black one scores nothing usable.
  cv::Mat score;
  cv::matchTemplate(a(cv::Rect(95, 95, 50, 50)), a(cv::Rect(95, 95, 50, 50)), score, cv::TM_CCORR_NORMED);
  EXPECT_NEAR(score.at<float>(0, 0), 1.0f, 1e-6);
  cv::matchTemplate(b(cv::Rect(110, 210, 50, 50)), a(cv::Rect(110, 210, 50, 50)), score, cv::TM_CCORR_NORMED);
  // Written as a negated comparison because a zero norm can make the score NaN: that compares
  // false with everything, so it counts as no match here, whereas a "less than" check would fail.
  EXPECT_FALSE(score.at<float>(0, 0) >= 0.9f);

  // A failure part-way leaves the lists as they were.
  cv::Mat grey;
  cv::cvtColor(a, grey, cv::COLOR_BGR2GRAY);
  // The second pair lies too close to the border and would be dropped in a normal run. Both sizes
  // staying at 2 therefore shows that no partial result was written before the channel mismatch
  // stopped the work.
  PointList ka = {{120, 120}, {20, 100}}, kb = ka;
  m.filterMatchPoints(a, grey, ka, kb);
  EXPECT_EQ(ka.size(), 2u);
  EXPECT_EQ(kb.size(), 2u);
}

TEST(MarkerMatcher, MutualBestMatchesOnly) {
  // One-value descriptors: A0-B0 and A1-B1 choose each other; A2's nearest
  // is B1, which prefers A1, so A2 and B2 stay unmatched.
  cv::Mat descA = (cv::Mat_<float>(3, 1) << 0, 10, 20);
  cv::Mat descB = (cv::Mat_<float>(3, 1) << 1, 11, 100);
  std::vector<cv::KeyPoint> keysA = {{1, 1, 9}, {2, 2, 9}, {3, 3, 9}};
  std::vector<cv::KeyPoint> keysB = {{5, 5, 9}, {6, 6, 9}, {7, 7, 9}};
  // The lists start with one pair, which must still be in front afterwards: getMatchPoints
  // appends. B2, at 100, is nearest to A2, but A2 chooses B1, so that pair is not mutual.
  PointList a = {{-1, -1}}, b = {{-2, -2}};
  MarkerMatcher m;
  m.getMatchPoints(descA, descB, keysA, keysB, a, b);
  EXPECT_EQ(a, (PointList{{-1, -1}, {1, 1}, {2, 2}}));
  EXPECT_EQ(b, (PointList{{-2, -2}, {5, 5}, {6, 6}}));

  std::vector<cv::KeyPoint> none;
  // descB still has three rows, but no keypoints go with them, so nothing may be added.
  m.getMatchPoints(descA, descB, keysA, none, a, b);
  EXPECT_EQ(a.size(), 3u);
}

// a(x) = tex(x + 5), b(x) = tex(x + 2): what a shows at x, b shows at x + 3.
void shiftedPair(const cv::Mat& tex, cv::Mat& a, cv::Mat& b) {
  a = tex(cv::Rect(5, 0, kView.width, kView.height)).clone();
  b = tex(cv::Rect(2, 0, kView.width, kView.height)).clone();
}

void expectDisplacement(const PointList& a, const PointList& b, cv::Point2f d, float tol) {
  // An ASSERT inside a helper returns only from the helper. That is enough to keep the loop from
  // reading past the end of b, and the calling test runs on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(b[i].x - a[i].x, d.x, tol) << a[i];
    EXPECT_NEAR(b[i].y - a[i].y, d.y, tol) << a[i];
  }
}

TEST(MarkerMatcher, ShiftedViewMatches) {
  cv::Mat a, b;
  shiftedPair(BlobTexture(cv::Size(kView.width + 10, kView.height), 8), a, b);
  MarkerMatcher m;
  // The lists start unequal on purpose. match has to replace this old entry, or the size check and
  // the displacement check would fail.
  PointList pa = {{1, 1}}, pb;
  m.match(a, b, pa, pb);
  EXPECT_GE(pa.size(), 7u);
  expectDisplacement(pa, pb, cv::Point2f(3, 0), 0.5f);

  // featureMatcher appends, moved by the rectangles' corners.
  PointList ra = {{-1, -1}}, rb = {{-1, -1}};
  const cv::Mat bigA = cv::Mat::zeros(400, 400, CV_8UC3), bigB = cv::Mat::zeros(400, 400, CV_8UC3);
  a.copyTo(bigA(cv::Rect(30, 40, kView.width, kView.height)));
  b.copyTo(bigB(cv::Rect(100, 10, kView.width, kView.height)));
  cv::Mat ba = bigA, bb = bigB;
  // The rectangles' corners add to the displacement of (3, 0): 3 + 100 - 30 = 73 in x and 10 - 40
  // = -30 in y.
  EXPECT_TRUE(m.featureMatcher(ba, bb, cv::Rect(30, 40, kView.width, kView.height),
                               cv::Rect(100, 10, kView.width, kView.height), ra, rb));
  // Seven matches plus the starting pair make 8. That pair has displacement (0, 0), so it is
  // removed before the check.
  ASSERT_GE(ra.size(), 8u);
  ra.erase(ra.begin());
  rb.erase(rb.begin());
  expectDisplacement(ra, rb, cv::Point2f(73, -30), 0.5f);
}

TEST(MarkerMatcher, SurfPassRunsWhenAkazeFindsNothing) {
  // At a fifth of the contrast the AKAZE responses fall below its threshold
  // while SURF's still pass.
  cv::Mat tex = BlobTexture(cv::Size(kView.width + 10, kView.height), 3);
  // Maps v to 0.2 v + 102.4. The middle level 128 stays where it is and the full range 0 to 255
  // shrinks to about 102 to 153.
  tex.convertTo(tex, -1, 0.2, 128 * 0.8);
  cv::Mat a, b;
  shiftedPair(tex, a, b);
  std::vector<cv::KeyPoint> keys;
  cv::Mat desc;
  cv::AKAZE::create()->detectAndCompute(a, cv::noArray(), keys, desc);
  // Stops the test if AKAZE does find something, since matches found below would then say nothing
  // about the SURF pass.
  ASSERT_TRUE(keys.empty()) << "precondition: AKAZE finds nothing";

  MarkerMatcher m;
  PointList pa, pb;
  m.match(a, b, pa, pb);
  EXPECT_GE(pa.size(), 7u);
  expectDisplacement(pa, pb, cv::Point2f(3, 0), 0.5f);
}

TEST(MarkerMatcher, BadViewsGiveNoPairsAndNeverThrow) {
  const cv::Mat tex = BlobTexture(kView, 4);
  struct Case {
    const char* name;
    cv::Mat a, b;
  } const cases[] = {
      {"no texture", cv::Mat(kView, CV_8UC3, cv::Scalar::all(90)), cv::Mat(kView, CV_8UC3, cv::Scalar::all(90))},
      {"unrelated views", tex, BlobTexture(kView, 99)},
      {"second view smaller", tex, tex(cv::Rect(0, 0, 100, 100)).clone()},
      {"empty views", cv::Mat(), cv::Mat()},
      {"16-bit views", cv::Mat(kView, CV_16UC3, cv::Scalar::all(9)), cv::Mat(kView, CV_16UC3, cv::Scalar::all(9))},
  };
  MarkerMatcher m;
  for (const Case& c : cases) {
    cv::Mat a = c.a, b = c.b;
    PointList pa = {{1, 2}}, pb = {{3, 4}};
    EXPECT_NO_THROW(m.match(a, b, pa, pb)) << c.name;
    // Fewer than 2 allows the old pair to be kept or cleared, but no match to be added to it.
    EXPECT_LT(pa.size(), 2u) << c.name;
    EXPECT_EQ(pa.size(), pb.size()) << c.name;
  }
}

// The two lenses of one calibrated frame, each in its own half image, seen
// through one seam view: rendered with the true offset, the renderings agree.
TEST(MarkerMatcher, TwoLensRenderingsOfOneViewMatch) {
  zelvo::test::DualFisheyeCalibration cal;
  ASSERT_TRUE(zelvo::test::DualFisheyeCalibration::FromOffsetString(
      "2_352.000_361.500_358.250_0.800_-1.500_0.600_349.500_1078.750_361.500_-0.400_0.900_179.200_1440_720_772",
      &cal));
  zelvo::test::FisheyeLensModel model;
  model.fovDeg = Lens::getFov(cal.lensType);
  std::vector<double> coeffs;
  Lens::getCoeff(coeffs, cal.lensType);
  std::copy(coeffs.begin(), coeffs.end(), model.coeffs.begin());
  const cv::Mat frame = zelvo::test::RenderDualFisheye(
      cal, model, zelvo::test::EquirectPattern(BlobTexture(cv::Size(1440, 720), 12)), 2);

  const int half = cal.width / 2;
  cv::Mat lensImage[2];
  _LenParam lens[2];
  _Euler euler[2];
  for (int i = 0; i < 2; ++i) {
    const auto& p = cal.lens[i];
    const int left = p.cx >= half ? half : 0;
    // getImage receives a bare pointer with width and height but no row stride. A region of the
    // frame keeps the full frame's stride; clone packs its rows to half the width, as getImage is
    // told.
    lensImage[i] = frame(cv::Rect(left, 0, half, cal.height)).clone();
    lens[i].fov = static_cast<float>(Lens::getFov(cal.lensType));
    // Centres are moved into the half image: with a half width of 720, lens 1's 1078.75 becomes
    // 358.75.
    lens[i].cx = static_cast<float>(p.cx - left);
    lens[i].cy = static_cast<float>(p.cy);
    lens[i].radius = static_cast<float>(p.radius);
    lens[i].width = half;
    lens[i].height = cal.height;
    lens[i].lensType = cal.lensType;
    lens[i].layout = 1;
    euler[i].roll = static_cast<float>(p.roll);
    euler[i].pitch = static_cast<float>(p.pitch);
    euler[i].yaw = static_cast<float>(p.yaw);
  }

  MarkerMatcher m;
  for (const float pitch : {18.f, -54.f}) {
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Transform::rotYaw(-90.f, rotation);
    Transform::rotPitch(pitch, rotation);
    cv::Mat view[2];
    for (int i = 0; i < 2; ++i) {
      // Both lenses share one view rotation; only the 180 degree lens yaw tells them apart. Equal
      // view pixels therefore look in the same direction.
      std::unique_ptr<float[]> table(Dewarp::getMapRect(lens[i], euler[i], half, cal.height, kView.width,
                                                        kView.height, 30.f, rotation, 180.f * i, MAPTYPE_PIXEL));
      // The view needs its full size beforehand, since getImage writes through a raw pointer and
      // cannot allocate it.
      view[i] = cv::Mat::zeros(kView, CV_8UC3);
      Dewarp::getImage(lensImage[i].data, view[i].data, table.get(), half, cal.height, kView.width, kView.height, 3,
                       MAPTYPE_PIXEL);
    }
    PointList pa, pb;
    m.match(view[0], view[1], pa, pb);
    EXPECT_GE(pa.size(), 7u) << "pitch " << pitch;
    // Both views show the same scene point at the same pixel, so the expected displacement is
    // zero; one pixel is left for resampling and keypoint position.
    expectDisplacement(pa, pb, cv::Point2f(0, 0), 1.0f);
  }
}

}  // namespace
}  // namespace tav
