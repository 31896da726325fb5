// Exposure gains for a ring of cameras: one gain per camera such that its
// tone curve brings the level distributions of neighbouring cameras together,
// and the 256-entry table of a gain's tone curve.
#pragma once

#include <opencv2/core/matx.hpp>

#include <vector>

class ratioCalibration {
 public:
  // Residual between histogram h1 (256 bins) under gain a and h2 under gain b:
  // the mean level difference, over 256, of every sample and its match.
  static double computeRes_abc(const std::vector<unsigned>& h1, const std::vector<unsigned>& h2, double a,
                               double b);
  // Pair j compares A[j] under gain j with B[j] under gain (j + 1) mod n; the
  // fitted gains (product 1) replace `gains`. Prints its progress to std::cout.
  static void calibrateExposure_points(std::vector<std::vector<cv::Vec3b>>& A,
                                       std::vector<std::vector<cv::Vec3b>>& B, std::vector<double>& gains);
  // Entry j: the curve of `gain` at level j, truncated, in all three channels.
  // Gains outside the model (<= 0 or >= 255/128) clamp to [0, 255].
  static std::vector<cv::Vec3b> getMapping(double gain);

  // The tone curve of `gain` at the 256 levels: linear up to 128, then a power
  // piece meeting it in value and slope and reaching 255 at 255.
  static std::vector<double> toneCurve(double gain);
};
