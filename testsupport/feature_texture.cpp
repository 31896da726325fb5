/*
 * Paints synthetic pictures with OpenCV drawing and arithmetic, the random ones from a Mersenne
 * Twister started by the caller's seed. The blob texture adds boxes and then blobs in a float
 * image and converts it to 8 bits last; the sharp scene takes that finished picture and draws
 * rounds of polygon, word and line over it, later shapes covering earlier ones. The single blob is
 * a plain formula without random numbers. The order of the random draws is part of the result: one
 * draw added or moved changes what is painted after it for the same seed.
 */
#include "testsupport/feature_texture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zelvo::test {

cv::Mat BlobTexture(cv::Size size, uint32_t seed, int blobs, int boxes) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, size.width), uy(0, size.height), unit(0, 1);
  const double area = static_cast<double>(size.area()) / (40.0 * 40.0);
  // A negative count asks for the default, while 0 really means none. A 640 x 480 picture gives
  // 307200 / 1600 = 192 of each; a tiny one still gets one.
  if (blobs < 0) blobs = std::max(1, static_cast<int>(area));
  if (boxes < 0) boxes = std::max(1, static_cast<int>(area));

  // Float sums may leave 0..255 where shapes overlap and come back when one of the other sign
  // follows, so clamping has to wait until the end.
  cv::Mat acc(size, CV_32FC3, cv::Scalar::all(128));
  for (int k = 0; k < boxes; ++k) {
    const int w = 4 + static_cast<int>(unit(rng) * 24), h = 4 + static_cast<int>(unit(rng) * 24);
    const cv::Rect r(static_cast<int>(ux(rng)) - w / 2, static_cast<int>(uy(rng)) - h / 2, w, h);
    const cv::Scalar c(60 * (unit(rng) - 0.5), 60 * (unit(rng) - 0.5), 60 * (unit(rng) - 0.5));
    // Clips the box to the picture, as OpenCV rejects a region reaching outside. The region shares
    // its pixels with acc, so the addition below writes into the accumulator.
    cv::Mat roi = acc(r & cv::Rect(0, 0, size.width, size.height));
    roi += c;
  }
  for (int k = 0; k < blobs; ++k) {
    const double cx = ux(rng), cy = uy(rng), sigma = 1.5 + unit(rng) * 6;
    // One sign for all three channels makes a blob lighter or darker as a whole, by 40 to 100
    // levels at its peak.
    const double sign = unit(rng) < 0.5 ? -1 : 1;
    const cv::Vec3f colour(static_cast<float>(sign * (40 + 60 * unit(rng))),
                           static_cast<float>(sign * (40 + 60 * unit(rng))),
                           static_cast<float>(sign * (40 + 60 * unit(rng))));
    // At 3.5 sigma the Gaussian is down to exp(-6.125), about 0.002, so even a peak of 100 is cut
    // off at less than a quarter of a grey level.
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

cv::Mat SharpSceneTexture(cv::Size size, uint32_t seed) {
  cv::Mat out = BlobTexture(size, seed);
  // The altered seed gives a stream different from the one BlobTexture has just used; with the
  // same seed the shapes would be placed by the numbers that placed the boxes.
  std::mt19937 rng(seed ^ 0x5bd1e995u);
  std::uniform_real_distribution<double> unit(0, 1);
  // For a shorter side of 900 the sizes below run from 3 to 90 pixels, with the median at 3 *
  // sqrt(30), about 16.
  const double span = std::min(size.width, size.height);
  // Log-uniform from a few pixels to a tenth of the shorter side.
  auto scale = [&] { return 3.0 * std::pow(span / 30.0, unit(rng)); };
  auto at = [&] {
    return cv::Point(static_cast<int>(unit(rng) * size.width), static_cast<int>(unit(rng) * size.height));
  };
  auto colour = [&] {
    // Dark or light, never mid-grey, so edges stand out from the ground.
    const double base = unit(rng) < 0.5 ? 15 : 200;
    return cv::Scalar(base + 40 * unit(rng), base + 40 * unit(rng), base + 40 * unit(rng));
  };
  const int shapes = std::max(1, static_cast<int>(static_cast<double>(size.area()) / (90.0 * 90.0)));
  static const char kLetters[] = "AEFHKMNRTVWXYZ0123456789";
  static const int kFonts[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_DUPLEX, cv::FONT_HERSHEY_COMPLEX,
                               cv::FONT_HERSHEY_PLAIN};
  for (int k = 0; k < shapes; ++k) {
    // Filled polygon of 3 to 7 corners around a centre.
    {
      const cv::Point c = at();
      const double r = scale();
      const int corners = 3 + static_cast<int>(unit(rng) * 5);
      std::vector<double> angles(corners);
      for (double& a : angles) a = unit(rng) * 2 * 3.14159265358979;
      // Sorted angles lead the outline round the centre in one turn; unsorted corners would often
      // make it zigzag across itself.
      std::sort(angles.begin(), angles.end());
      std::vector<cv::Point> poly;
      for (double a : angles) {
        const double d = r * (0.5 + 0.5 * unit(rng));
        poly.emplace_back(c.x + static_cast<int>(d * std::cos(a)), c.y + static_cast<int>(d * std::sin(a)));
      }
      cv::fillPoly(out, std::vector<std::vector<cv::Point>>{poly}, colour(), cv::LINE_AA);
    }
    // A short word of capitals and digits.
    {
      std::string word;
      const int letters = 2 + static_cast<int>(unit(rng) * 5);
      // The - 1 keeps the string's terminating zero out of the choice.
      for (int i = 0; i < letters; ++i) word += kLetters[static_cast<size_t>(unit(rng) * (sizeof(kLetters) - 1))];
      const double height = scale();
      const int font = kFonts[static_cast<size_t>(unit(rng) * 4)];
      // Strokes grow with the letters: a height of 16 allows 1 or 2 pixels, 32 and above up to 4.
      const int thickness = 1 + static_cast<int>(unit(rng) * std::min(4.0, height / 8));
      cv::putText(out, word, at(), font, std::max(0.3, height / 22), colour(), thickness, cv::LINE_AA);
    }
    // A straight line.
    {
      const cv::Point a = at();
      const double length = 2 * scale(), angle = unit(rng) * 2 * 3.14159265358979;
      const cv::Point b(a.x + static_cast<int>(length * std::cos(angle)),
                        a.y + static_cast<int>(length * std::sin(angle)));
      cv::line(out, a, b, colour(), 1 + static_cast<int>(unit(rng) * 4), cv::LINE_AA);
    }
  }
  return out;
}

// Evaluates the Gaussian at every pixel, without a cut-off, and rounds to grey levels only at the
// end. Pixel centres lie at integers, so a centre at x = 10.5 makes columns 10 and 11 equal. Sigma
// must not be 0, and values outside 0..255 saturate.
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
