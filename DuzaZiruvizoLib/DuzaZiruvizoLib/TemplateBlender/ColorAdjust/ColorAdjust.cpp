/*
 * Builds two gain images, one per lens, that grow towards the edge of each lens's view. init turns
 * the sphere table into a distance image, and for lens types 17 and 27 lightCompensation puts that
 * distance through the gain curve; getCompensation stacks the two results. setOffset supplies the
 * lens type and setSphereMap the size, so both precede init.
 */
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjust.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace tav {

void ColorAdjust::setOffset(std::string offset) {
  offsetString_ = std::move(offset);
  offset_.setOffset(offsetString_);
  int n = 0;
  offset_.getCircleNum(n);
  // Reset first, so an offset without circles leaves type 0 and init computes no gains.
  lensType_ = 0;
  if (n > 0) offset_.getLensType(lensType_, 0);
}

void ColorAdjust::setSphereMap(const cv::Mat& sphere) {
  sphere_ = sphere;
  width_ = sphere.cols;
  height_ = sphere.rows;
}

void ColorAdjust::setEye2SphereAlpha(const std::vector<cv::Mat>& alphas) {
  for (const cv::Mat& a : alphas) {
    cv::Mat copy;
    a.copyTo(copy);
    alphas_.push_back(copy);
  }
}

void ColorAdjust::setEye2SphereMap(const std::vector<cv::Mat>& maps) {
  for (const cv::Mat& m : maps) {
    cv::Mat copy;
    m.copyTo(copy);
    maps_.push_back(copy);
  }
}

void ColorAdjust::getSphereDistance(cv::Mat& out, const cv::Mat& sphere) const {
  out.create(sphere.rows, sphere.cols, CV_32FC1);
  out.setTo(0);
  for (int i = 0; i < sphere.rows; ++i) {
    const cv::Vec3f* s = sphere.ptr<cv::Vec3f>(i);
    float* d = out.ptr<float>(i);
    for (int j = 0; j < sphere.cols; ++j) {
      const float a = std::acos(-s[j][0]);
      d[j] = static_cast<float>(static_cast<double>(a + a) / M_PI);
    }
  }
}

float ColorAdjust::gain(float v) {
  if (v > 0.8f) {
    const float w = v - 0.8f;
    return (w + w) * w + 1.0f;
  }
  return 1.0f;
}

void ColorAdjust::lightCompensation() {
  compensation_.resize(2);
  for (cv::Mat& c : compensation_) c = cv::Mat(height_, width_, CV_32FC3, cv::Scalar::all(1));
  for (int i = 0; i < height_; ++i) {
    const float* d = distance_.ptr<float>(i);
    cv::Vec3f* g0 = compensation_[0].ptr<cv::Vec3f>(i);
    cv::Vec3f* g1 = compensation_[1].ptr<cv::Vec3f>(i);
    for (int j = 0; j < width_; ++j) {
      // distance_ runs from 0 at x = -1 to 2 at x = +1, so 2 - d measures from lens 0's side. At d
      // = 1 both lenses get gain(1) = 1 + 2 * 0.2 * 0.2 = 1.08.
      g0[j] = cv::Vec3f::all(gain(2.0f - d[j]));
      g1[j] = cv::Vec3f::all(gain(d[j]));
    }
  }
}

void ColorAdjust::init() {
  getSphereDistance(distance_, sphere_);
  if (lensType_ == 17 || lensType_ == 27) {
    lightCompensation();
  } else {
    compensation_.clear();
  }
}

cv::Mat ColorAdjust::getCompensation() const {
  cv::Mat out;
  if (compensation_.size() == 2) cv::vconcat(compensation_[0], compensation_[1], out);
  return out;
}

}  // namespace tav
