// Renders what one fisheye lens sees of a longitude/latitude rectangle of the
// sphere into an equirectangular image.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class Dewarper {
 public:
  Dewarper() = default;

  void setOffset(const Offset& offset);
  void setThreadNum(int n) { threadNum_ = n; }
  void setLatitudeFov(float a, float b);
  // A maximum of 0 stands for 360.
  void setLongitudeFov(float a, float b);
  // A float matrix is shared with the caller, any other depth converted.
  void setRotation(const cv::Mat& rotation) { rotation_ = rotation; }

  // `fisheye`: the lens's own 8-bit image, 1 or 3 channels; `out`: allocated
  // by the caller with the same type. radiusTable[k] is the normalised lens
  // radius at k * angleStep degrees.
  void getLongitudeImage(const cv::Mat& fisheye, cv::Mat& out, int lens, std::vector<float>& radiusTable,
                         float angleStep);

  float latitudeMin() const { return latMin_; }
  float latitudeMax() const { return latMax_; }
  float longitudeMin() const { return lonMin_; }
  float longitudeMax() const { return lonMax_; }

 private:
  std::string offsetText_;
  Offset offset_;
  int32_t threadNum_ = 8;
  float latMin_ = 0, latMax_ = 0;
  float lonMin_ = 0, lonMax_ = 0;
  cv::Mat_<float> rotation_;
};

}  // namespace tav
