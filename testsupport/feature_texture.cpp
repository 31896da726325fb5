#include "testsupport/feature_texture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace zelvo::test {

cv::Mat BlobTexture(cv::Size size, uint32_t seed, int blobs, int boxes) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, size.width), uy(0, size.height), unit(0, 1);
  const double area = static_cast<double>(size.area()) / (40.0 * 40.0);
  if (blobs < 0) blobs = std::max(1, static_cast<int>(area));
  if (boxes < 0) boxes = std::max(1, static_cast<int>(area));

  cv::Mat acc(size, CV_32FC3, cv::Scalar::all(128));
  for (int k = 0; k < boxes; ++k) {
    const int w = 4 + static_cast<int>(unit(rng) * 24), h = 4 + static_cast<int>(unit(rng) * 24);
    const cv::Rect r(static_cast<int>(ux(rng)) - w / 2, static_cast<int>(uy(rng)) - h / 2, w, h);
    const cv::Scalar c(60 * (unit(rng) - 0.5), 60 * (unit(rng) - 0.5), 60 * (unit(rng) - 0.5));
    cv::Mat roi = acc(r & cv::Rect(0, 0, size.width, size.height));
    roi += c;
  }
  for (int k = 0; k < blobs; ++k) {
    const double cx = ux(rng), cy = uy(rng), sigma = 1.5 + unit(rng) * 6;
    const double sign = unit(rng) < 0.5 ? -1 : 1;
    const cv::Vec3f colour(static_cast<float>(sign * (40 + 60 * unit(rng))),
                           static_cast<float>(sign * (40 + 60 * unit(rng))),
                           static_cast<float>(sign * (40 + 60 * unit(rng))));
    const int reach = static_cast<int>(std::ceil(3.5 * sigma));
    for (int y = std::max(0, static_cast<int>(cy) - reach); y < std::min(size.height, static_cast<int>(cy) + reach + 1);
         ++y) {
      auto* row = acc.ptr<cv::Vec3f>(y);
      for (int x = std::max(0, static_cast<int>(cx) - reach);
           x < std::min(size.width, static_cast<int>(cx) + reach + 1); ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        row[x] += colour * static_cast<float>(std::exp(-d2 / (2 * sigma * sigma)));
      }
    }
  }
  cv::Mat out;
  acc.convertTo(out, CV_8UC3);  // saturates
  return out;
}

cv::Mat GaussianBlob(cv::Size size, cv::Point2d centre, double sigma, double amplitude, double ground) {
  cv::Mat acc(size, CV_64F);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double d2 = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
      acc.at<double>(y, x) = ground + amplitude * std::exp(-d2 / (2 * sigma * sigma));
    }
  }
  cv::Mat out;
  acc.convertTo(out, CV_8U);
  return out;
}

}  // namespace zelvo::test
