/*
 * Makes textures, moves them by affine maps, and measures flow fields and picture pairs. The warp
 * and the flow field both read the same matrix as source to destination, which is what makes the
 * field the truth for the warped pair. The error measure compares an estimated field with such a
 * truth, while the tiled misfit needs no truth and runs DIS flow itself.
 */
#include "testsupport/flow_pairs.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zelvo::test {

cv::Mat SmoothTexture(cv::Size size, double sigma, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
  double lo = 0, hi = 0;
  cv::minMaxLoc(noise, &lo, &hi);
  cv::Mat out;
  // Maps lo to 20 and hi to 235; the lower bound of 1e-9 keeps the divisor from being 0.
  noise.convertTo(out, CV_8U, 215.0 / std::max(hi - lo, 1e-9), 20.0 - lo * 215.0 / std::max(hi - lo, 1e-9));
  return out;
}

cv::Mat WarpByAffine(const cv::Mat& image, const cv::Matx23d& m) {
  cv::Mat out;
  // Without WARP_INVERSE_MAP, warpAffine takes m as the forward map and inverts it itself; with
  // that flag the picture would move against FlowOfAffine.
  cv::warpAffine(image, out, cv::Mat(m), image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

cv::Mat ShiftImage(const cv::Mat& image, double dx, double dy) {
  return WarpByAffine(image, cv::Matx23d(1, 0, dx, 0, 1, dy));
}

cv::Mat FlowOfAffine(cv::Size size, const cv::Matx23d& m) {
  cv::Mat flow(size, CV_32FC2);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      flow.at<cv::Vec2f>(y, x) =
          cv::Vec2f(static_cast<float>(m(0, 0) * x + m(0, 1) * y + m(0, 2) - x),
                    static_cast<float>(m(1, 0) * x + m(1, 1) * y + m(1, 2) - y));
    }
  }
  return flow;
}

// The centre is (size - 1) / 2 because pixel centres lie at integers: column 2 for a width of 5.
// The shift is added after the rotation and zoom, so the centre itself moves by exactly (dx, dy).
cv::Matx23d AffineAboutCentre(cv::Size size, double degrees, double scale, double dx,
                              double dy) {
  cv::Mat r = cv::getRotationMatrix2D(
      cv::Point2f((size.width - 1) * 0.5f, (size.height - 1) * 0.5f), degrees, scale);
  cv::Matx23d m(r);
  m(0, 2) += dx;
  m(1, 2) += dy;
  return m;
}

// A margin that leaves no pixels yields an error of 0, so callers must keep it below half the
// picture's size.
FlowError EndPointError(const cv::Mat& flow, const cv::Mat& truth, int margin) {
  CV_Assert(flow.type() == CV_32FC2 && truth.type() == CV_32FC2 && flow.size() == truth.size());
  FlowError e;
  long n = 0;
  for (int y = margin; y < flow.rows - margin; ++y) {
    for (int x = margin; x < flow.cols - margin; ++x) {
      const cv::Vec2f d = flow.at<cv::Vec2f>(y, x) - truth.at<cv::Vec2f>(y, x);
      const double epe = std::hypot(d[0], d[1]);
      e.mean += epe;
      // std::max(e.max, NaN) would return e.max and hide a broken flow vector. Once assigned here,
      // a NaN stays, since comparisons with it are false.
      e.max = std::isnan(epe) ? epe : std::max(e.max, epe);
      ++n;
    }
  }
  if (n > 0) e.mean /= n;
  return e;
}

namespace {

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 3 for 1, 2, 3, 4.
double MedianOf(std::vector<float> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

TileMisfit TiledFlowMisfit(const cv::Mat& a, const cv::Mat& b, int tile) {
  CV_Assert(a.type() == CV_8UC3 && b.type() == CV_8UC3 && a.size() == b.size() && tile > 0);
  cv::Mat greyA, greyB, flow;
  cv::cvtColor(a, greyA, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, greyB, cv::COLOR_BGR2GRAY);
  cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(greyA, greyB, flow);
  TileMisfit misfit;
  // Only whole tiles count: a width of 100 with tiles of 32 gives 3 columns and ignores the last 4
  // pixels.
  const int rows = a.rows / tile, cols = a.cols / tile;
  misfit.tiles = cv::Mat::zeros(rows, cols, CV_64FC1);
  std::vector<float> all;
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < cols; ++tx) {
      std::vector<float> dx, dy;
      for (int y = ty * tile; y < (ty + 1) * tile; ++y) {
        for (int x = tx * tile; x < (tx + 1) * tile; ++x) {
          const cv::Vec2f d = flow.at<cv::Vec2f>(y, x);
          dx.push_back(d[0]);
          dy.push_back(d[1]);
        }
      }
      // The medians are taken per component, so stray vectors in fewer than half of a tile's
      // pixels cannot carry the length far off.
      const double length = std::hypot(MedianOf(dx), MedianOf(dy));
      misfit.tiles.at<double>(ty, tx) = length;
      misfit.max = std::max(misfit.max, length);
      all.push_back(static_cast<float>(length));
    }
  }
  misfit.median = MedianOf(all);
  return misfit;
}

}  // namespace zelvo::test
