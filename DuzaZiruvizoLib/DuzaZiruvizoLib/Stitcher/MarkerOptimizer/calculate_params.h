// Matched view points back to fisheye pixels: the inverse of the
// perspective views the calibration renders.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"

namespace tav {

class CalculateParams {
 public:
  // The view's rotation is turned by the lens pose and extra yaw first.
  static std::vector<cv::Point_<float>> rectPoints2EyePoints(std::vector<cv::Point_<float>>& points, _LenParam& lens,
                                                             _Euler& euler, float* rotation, int viewWidth,
                                                             int viewHeight, float viewAngle, float lensYaw);
  // `rotation` (3 x 3 float) takes view rays into the lens frame.
  static std::vector<cv::Point_<float>> rectPoints2EyePoints(std::vector<cv::Point_<float>>& points, int viewWidth,
                                                             int viewHeight, float viewAngle, float cx, float cy,
                                                             float r, const cv::Mat& rotation, float fov,
                                                             int lensType);
};

}  // namespace tav
