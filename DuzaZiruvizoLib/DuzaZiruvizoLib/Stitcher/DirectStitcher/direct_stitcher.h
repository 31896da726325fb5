// Photometric calibration of a two-lens offset: both lenses render a thin
// latitude-longitude strip along the seam, and both circles and the second
// lens's orientation move until the two strips agree pixel by pixel.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "DuzaZiruvizoLib/offset.h"
#include "Stitcher/lens_params.h"

namespace tav {

// Renders the seam strip of one lens of its offset.
class DirectMatcher {
 public:
  void setOffset(const Offset& offset) { offset_ = offset; }
  // `out` becomes (int)(W (90 - L) / 180) rows of W columns, the lens image's
  // type, spanning the latitudes from about L down to below the seam.
  void getImage(const cv::Mat& lensImage, cv::Mat& out, int lens, std::vector<float>& radiusTable,
                float radiusStep, int width, float startLatitude);

 private:
  Offset offset_;
};

// Photometric equalisation of a lens pair and a damped Gauss-Newton over the
// nine parameters: both circles (x, y, r) and lens 1's three Euler angles.
class DirectOptimizer {
 public:
  // Also samples lens 0's lens polynomial into the radius table.
  void setOffset(const Offset& offset);
  // Headers only: equalisation changes the caller's pixels.
  void setImages(const std::vector<cv::Mat>& images) { images_ = images; }

  // Signed difference of the flattened elements of two float images of the
  // same size over the middle half; the ends keep 1e6.
  void absSubImage(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);
  // Imposes the darker lens's strip histogram on the whole brighter image.
  void preProcess(cv::Mat lens0, cv::Mat lens1, std::vector<float>& radiusTable, float radiusStep);
  // Weighted residual column and its Jacobian (rows x 9, float) at `params`.
  cv::Mat computeJacobian(std::vector<cv::Mat>& images, std::vector<float>& radiusTable, float radiusStep,
                          const Offset& params, cv::Mat& residual);
  // Equalises the images and keeps the best of at most ten evaluated sets.
  void optimizer();
  Offset getOffset() const { return offset_; }

  const std::vector<float>& radiusTable() const { return radiusTable_; }
  float radiusStep() const { return radiusStep_; }

 private:
  Offset offset_;
  std::vector<cv::Mat> images_;
  float radiusStep_ = 0.0036f;
  std::vector<float> radiusTable_;
};

class DirectStitcher {
 public:
  void init(const Offset& offset) { offset_ = offset; }
  // Each pair (lens 0, lens 1) continues from the result of the one before.
  void addImages(std::vector<std::vector<cv::Mat>>& pairs);
  void getOffset(Offset& offset) const { offset = offset_; }

 private:
  Offset offset_;
};

}  // namespace tav
