// Point pairs between two renderings of one view, one from each lens: mutual
// best AKAZE and SURF matches, kept only when their displacement direction,
// a common homography and the look of their neighbourhoods agree.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace cv {
class Feature2D;
class DescriptorMatcher;
}  // namespace cv

namespace tav {

using PointList = std::vector<cv::Point_<float>>;

class MarkerMatcher {
 public:
  MarkerMatcher();
  ~MarkerMatcher();
  MarkerMatcher(const MarkerMatcher&) = delete;
  MarkerMatcher& operator=(const MarkerMatcher&) = delete;

  // Replaces the outputs with the pairs of the whole of `a` against `b` (same
  // size). Never throws: a failure leaves what was found before it.
  void match(cv::Mat& a, cv::Mat& b, PointList& pointsA, PointList& pointsB);

  // Appends the pairs of a(rectA) against b(rectB), in whole-image
  // coordinates; false when a step threw.
  bool featureMatcher(cv::Mat& a, cv::Mat& b, cv::Rect_<int> rectA, cv::Rect_<int> rectB, PointList& pointsA,
                      PointList& pointsB);

  // Appends the mutual best descriptor matches.
  void getMatchPoints(cv::Mat& descA, cv::Mat& descB, std::vector<cv::KeyPoint>& keysA,
                      std::vector<cv::KeyPoint>& keysB, PointList& pointsA, PointList& pointsB);

  // The eight direction passes of filterPointsByAngle.
  void filterPoints2(PointList& pointsA, PointList& pointsB);
  // Keeps the RANSAC inliers of a homography; fewer than 7 pairs keep none.
  void filterHomography(PointList& pointsA, PointList& pointsB);
  // Keeps the pairs whose 50 x 50 neighbourhoods correlate at 0.9 or more.
  void filterMatchPoints(cv::Mat& a, cv::Mat& b, PointList& pointsA, PointList& pointsB);

 private:
  cv::Ptr<cv::Feature2D> akaze_;
  cv::Ptr<cv::Feature2D> surf_;
  cv::Ptr<cv::DescriptorMatcher> matcher_;
};

// One direction pass: keeps the pairs whose (a - b - shift) direction, in
// whole degrees, lies within 4 degrees of the most common one.
void filterPointsByAngle(PointList& pointsA, PointList& pointsB, cv::Point_<float> shift);

}  // namespace tav
