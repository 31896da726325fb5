/*
 * Finds corresponding points in two images. Keypoints from AKAZE and then SURF are matched in both
 * directions and pooled, and the pool passes through a direction, a homography and a patch filter
 * before it is moved to whole-image coordinates. The two lists run in parallel, entry i of one
 * being the partner of entry i of the other, so a step that adds or drops a point must do so in
 * both.
 */
#include "Stitcher/MarkerStitcher/marker_matcher.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

#include "surf.h"

namespace tav {

namespace {

constexpr int kPatch = 50;
constexpr int kHalfPatch = 25;
constexpr float kMinCorrelation = 0.9f;
// Four pairs already fix a homography exactly; the surplus gives the inlier test something to
// disagree with.
constexpr size_t kMinHomographyPairs = 7;

// Top-left corner of the patch around a point, truncated toward zero.
cv::Rect patchAt(const cv::Point_<float>& p) {
  // A point at (100.7, 30.2) has its corner at (75, 5). Truncation also lets x = 24.5 through,
  // since -0.5 becomes 0.
  return cv::Rect(static_cast<int>(p.x - kHalfPatch), static_cast<int>(p.y - kHalfPatch), kPatch, kPatch);
}

// Guards the later crops, which throw in OpenCV when they leave the image. With 100 columns a
// patch may start at 50 but not at 51.
bool inside(const cv::Rect& r, const cv::Mat& m) {
  return r.x >= 0 && r.y >= 0 && r.x + r.width <= m.cols && r.y + r.height <= m.rows;
}

}  // namespace

MarkerMatcher::MarkerMatcher()
    : akaze_(cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2)),
      surf_(cv::tav::features2d::SURF::create(100.0, 4, 3, false, false)),
      // L2 for both kinds, AKAZE's bit strings included: byte distances.
      matcher_(cv::DescriptorMatcher::create("BruteForce")) {}

MarkerMatcher::~MarkerMatcher() = default;

void MarkerMatcher::match(cv::Mat& a, cv::Mat& b, PointList& pointsA, PointList& pointsB) {
  pointsA.clear();
  pointsB.clear();
  try {
    // Taken from a alone, so a smaller b makes the crop throw and both outputs stay empty.
    const cv::Rect rect(0, 0, a.cols, a.rows);
    featureMatcher(a, b, rect, rect, pointsA, pointsB);
  } catch (...) {
  }
}

bool MarkerMatcher::featureMatcher(cv::Mat& a, cv::Mat& b, cv::Rect_<int> rectA, cv::Rect_<int> rectB,
                                   PointList& pointsA, PointList& pointsB) {
  try {
    cv::Mat subA = a(rectA);
    cv::Mat subB = b(rectB);
    PointList pa, pb;
    std::vector<cv::KeyPoint> keysA, keysB;
    cv::Mat descA, descB;
    // Each detector's descriptors are matched only among themselves, while the pairs of both
    // gather in pa and pb.
    for (const cv::Ptr<cv::Feature2D>& detector : {akaze_, surf_}) {
      keysA.clear();
      keysB.clear();
      detector->detectAndCompute(subA, cv::noArray(), keysA, descA);
      detector->detectAndCompute(subB, cv::noArray(), keysB, descB);
      getMatchPoints(descA, descB, keysA, keysB, pa, pb);
    }
    filterPoints2(pa, pb);
    filterHomography(pa, pb);
    // Crops the patches from the sub-images, so it must run before the rectangle offsets are
    // added.
    filterMatchPoints(subA, subB, pa, pb);
    // A lone pair is discarded, and the result is still true: true means that no exception got
    // here, not that pairs were found.
    if (pa.size() >= 2) {
      for (size_t i = 0; i < pa.size(); i++) {
        pointsA.emplace_back(pa[i].x + rectA.x, pa[i].y + rectA.y);
        pointsB.emplace_back(pb[i].x + rectB.x, pb[i].y + rectB.y);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

void MarkerMatcher::getMatchPoints(cv::Mat& descA, cv::Mat& descB, std::vector<cv::KeyPoint>& keysA,
                                   std::vector<cv::KeyPoint>& keysB, PointList& pointsA, PointList& pointsB) {
  if (keysA.empty() || keysB.empty()) return;
  try {
    std::vector<cv::DMatch> ab, ba;
    matcher_->match(descA, descB, ab);
    matcher_->match(descB, descA, ba);
    for (const cv::DMatch& m : ab) {
      if (m.trainIdx < 0 || static_cast<size_t>(m.trainIdx) >= ba.size()) continue;
      // Keeps mutual choices only: if A's 3 picks B's 7, then B's 7 must pick A's 3.
      if (ba[m.trainIdx].trainIdx != m.queryIdx) continue;
      pointsA.push_back(keysA[m.queryIdx].pt);
      pointsB.push_back(keysB[m.trainIdx].pt);
    }
  } catch (...) {
  }
}

void filterPointsByAngle(PointList& pointsA, PointList& pointsB, cv::Point_<float> shift) {
  const size_t n = pointsA.size();
  std::vector<int> angles(n);
  int histogram[360] = {};
  for (size_t i = 0; i < n; i++) {
    // The shift is removed before the direction is taken: a remainder of (0, -1) is -90 degrees
    // and lands in bin 270.
    const float dx = pointsA[i].x - pointsB[i].x - shift.x;
    const float dy = pointsA[i].y - pointsB[i].y - shift.y;
    // Whole degrees 0..359; the 0.5 rounds to the nearest.
    const float deg = std::fmod(std::atan2(dy, dx) * 180.0f / 3.1415927f + 360.5f, 360.0f);
    const int angle = deg >= 0.0f && deg < 360.0f ? static_cast<int>(deg) : 0;  // NaN coordinates land in bin 0
    angles[i] = angle;
    histogram[angle]++;
  }
  int peak = 0;
  for (int bin = 1; bin < 360; bin++) {
    // The strict comparison keeps the lowest bin on a tie.
    if (histogram[bin] > histogram[peak]) peak = bin;
  }
  PointList keptA, keptB;
  for (size_t i = 0; i < n; i++) {
    int d = std::abs(angles[i] - peak);
    // Distance around the circle: 358 against 2 differs by 356, which becomes 4 and is kept.
    if (d > 180) d = 360 - d;
    if (d <= 4) {
      keptA.push_back(pointsA[i]);
      keptB.push_back(pointsB[i]);
    }
  }
  pointsA.swap(keptA);
  pointsB.swap(keptB);
}

// Looking from several shifts also separates displacements of equal direction but unequal length.
// (10, 0) and (100, 0) both give 180 under shift (220, 0), but bins 273 and 294 under (0, 220).
// Each pass sees only the survivors of the one before.
void MarkerMatcher::filterPoints2(PointList& pointsA, PointList& pointsB) {
  static const cv::Point_<float> shifts[] = {{220, 0}, {-220, 0}, {0, 220}, {0, -220},
                                             {200, 0}, {-200, 0}, {0, 200}, {0, -200}};
  try {
    for (const cv::Point_<float>& s : shifts) filterPointsByAngle(pointsA, pointsB, s);
  } catch (...) {
  }
}

void MarkerMatcher::filterHomography(PointList& pointsA, PointList& pointsB) {
  PointList copyA, copyB;
  // The swap empties the caller's lists, so each early return below keeps no pairs.
  copyA.swap(pointsA);
  copyB.swap(pointsB);
  if (copyA.size() < kMinHomographyPairs) return;
  try {
    std::vector<unsigned char> mask;
    const cv::Mat h = cv::findHomography(copyA, copyB, cv::RANSAC, 3.0, mask);
    // A failed estimate, or a mask of another length, keeps nothing.
    if (h.empty() || mask.size() != copyA.size()) return;
    for (size_t i = 0; i < copyA.size(); i++) {
      if (mask[i]) {
        pointsA.push_back(copyA[i]);
        pointsB.push_back(copyB[i]);
      }
    }
  } catch (...) {
    pointsA.clear();
    pointsB.clear();
  }
}

void MarkerMatcher::filterMatchPoints(cv::Mat& a, cv::Mat& b, PointList& pointsA, PointList& pointsB) {
  try {
    PointList keptA, keptB;
    cv::Mat result;
    for (size_t i = 0; i < pointsA.size(); i++) {
      const cv::Rect ra = patchAt(pointsA[i]);
      const cv::Rect rb = patchAt(pointsB[i]);
      if (!inside(ra, a) || !inside(rb, b)) continue;
      // Patches of equal size give a single score. The normalisation cancels a common brightness
      // factor, so a patch twice as bright can still score 1.
      cv::matchTemplate(a(ra), b(rb), result, cv::TM_CCORR_NORMED);
      const float score = result.at<float>(0, 0);
      if (score >= kMinCorrelation) {  // false for NaN
        keptA.push_back(pointsA[i]);
        keptB.push_back(pointsB[i]);
      }
    }
    // Swapped in only after the loop, so an exception leaves the lists unfiltered but still
    // paired.
    pointsA.swap(keptA);
    pointsB.swap(keptB);
  } catch (...) {
  }
}

}  // namespace tav
