// Light compensation of the waterproof-case lenses: per lens and per cell of
// the blender's sphere table, a gain that grows with the angle from the lens's
// reference direction (+x for lens 0, -x for lens 1).
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class ColorAdjust {
 public:
  ColorAdjust() = default;

  void setOffset(std::string offset);
  // Shares the table (no copy); its size fixes the size of the gain images.
  void setSphereMap(const cv::Mat& sphere);
  // Append deep copies; they do not enter the compensation.
  void setEye2SphereAlpha(const std::vector<cv::Mat>& alphas);
  void setEye2SphereMap(const std::vector<cv::Mat>& maps);

  // Needs setOffset and setSphereMap first. The gains exist for lens types 17
  // and 27 only.
  void init();
  // A new 2H x W CV_32FC3 image, lens 0's gains over lens 1's; empty when no
  // gains were computed.
  cv::Mat getCompensation() const;

  // out := H x W CV_32F, 2 acos(-x) / pi per cell of the sphere table: the
  // angle to -x in units of 90 degrees.
  void getSphereDistance(cv::Mat& out, const cv::Mat& sphere) const;
  void lightCompensation();

  // The gain curve: 1 up to 0.8, then 1 + 2 (v - 0.8)^2.
  static float gain(float v);

 private:
  std::vector<cv::Mat> compensation_;
  std::vector<cv::Mat> alphas_;
  std::vector<cv::Mat> maps_;
  std::string offsetString_;
  Offset offset_;
  Lens::LENSTYPE lensType_ = 0;
  cv::Mat sphere_;
  cv::Mat distance_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tav
