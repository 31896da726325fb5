// Refines both lens circles and the second lens's orientation of a two-lens
// offset so that every matched pair of fisheye points sees one direction:
// an own single-precision Gauss-Newton, or a robust least-squares problem.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class MarkerOptimizer {
 public:
  // Blocks the least-squares solver holds constant; lens 0's Euler angles
  // always are. 0x02 and 0x08 mean nothing.
  enum FixedFlag {
    kFixCentre0 = 0x01,
    kFixRadius0 = 0x04,
    kFixCentre1 = 0x10,
    kFixRadius1 = 0x20,
    kFixEuler1 = 0x40,
  };

  MarkerOptimizer() = default;

  void setOffset(const Offset& offset) { offset_ = offset; }
  void setFixedType(int flags) { fixedType_ = flags; }
  // Index 0: points of lens 0; index 1: their matches in lens 1's own image.
  void setMatchPoints(const std::vector<std::vector<cv::Point_<float>>>& points);

  // Single-precision pixel-to-ray mapping of the own optimiser.
  void eyePoint2Point3d(cv::Vec<float, 2> point, cv::Vec<float, 3>& ray, float cx, float cy, float r,
                        cv::Mat_<float>& rotation, float fov, int lensType);
  // Residual column (3 rows per pair) with parameter `index` moved by `delta`;
  // p = x0, y0, r0, x1, y1, r1 and lens 1's three Euler angles.
  void computeRes(std::vector<float> p, int index, float delta, cv::Mat_<float>& rotation0, cv::Mat& res, float fov,
                  int lensType);

  void optimizer();
  void ceresOptimizer();

  // Per pair of `points` (index 0: lens 0, index 1: the partners), the length
  // of its residual under the current offset: about the angle in radians
  // between the pair's two rays.
  std::vector<double> pairErrors(const std::vector<std::vector<cv::Point_<float>>>& points) const;

  // 1: accepted; -1: an Euler angle moved too far.
  int getOffset(Offset& offset) const;

 private:
  Offset offset_;
  std::vector<std::vector<cv::Point_<float>>> matchPoints_;
  int status_ = 1;
  int fixedType_ = 0;
};

}  // namespace tav
