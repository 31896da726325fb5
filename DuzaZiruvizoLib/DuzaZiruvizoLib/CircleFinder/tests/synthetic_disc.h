// Lens circles drawn for the finder's tests: a bright disc whose brightness
// falls off toward the rim, on black, with sensor noise and a few stray edges.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tav::test {

inline cv::Mat DrawDisc(cv::Size size, double cx, double cy, double r, unsigned seed = 1) {
  cv::Mat img(size, CV_8UC1);
  cv::RNG rng(seed);
  for (int i = 0; i < size.height; ++i) {
    uchar* p = img.ptr<uchar>(i);
    for (int j = 0; j < size.width; ++j) {
      const double d = std::hypot(j - cx, i - cy);
      // Share of the pixel inside the rim, so the rim sits at r to a tenth of a pixel.
      const double cover = std::clamp(r - d + 0.5, 0.0, 1.0);
      const double fall = 1.0 - 0.45 * std::min(1.0, (d / r) * (d / r));
      p[j] = cv::saturate_cast<uchar>(cover * 225.0 * fall + rng.gaussian(3.0));
    }
  }
  // Stray edges: scratches on the black surround and a dark line across the image.
  cv::line(img, cv::Point(3, 5), cv::Point(size.width / 8, 2), cv::Scalar(150), 2);
  cv::line(img, cv::Point(size.width - 4, size.height - 6), cv::Point(size.width - size.width / 9, size.height - 3),
           cv::Scalar(140), 2);
  cv::line(img, cv::Point(static_cast<int>(cx - r / 3), static_cast<int>(cy - r / 5)),
           cv::Point(static_cast<int>(cx + r / 4), static_cast<int>(cy + r / 6)), cv::Scalar(40), 3);
  return img;
}

}  // namespace tav::test
