#include "testsupport/flow_pairs.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zelvo::test {

cv::Mat SmoothTexture(cv::Size size, double sigma, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
  double lo = 0, hi = 0;
  cv::minMaxLoc(noise, &lo, &hi);
  cv::Mat out;
  noise.convertTo(out, CV_8U, 215.0 / std::max(hi - lo, 1e-9), 20.0 - lo * 215.0 / std::max(hi - lo, 1e-9));
  return out;
}

cv::Mat WarpByAffine(const cv::Mat& image, const cv::Matx23d& m) {
  cv::Mat out;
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

cv::Matx23d AffineAboutCentre(cv::Size size, double degrees, double scale, double dx,
                              double dy) {
  cv::Mat r = cv::getRotationMatrix2D(
      cv::Point2f((size.width - 1) * 0.5f, (size.height - 1) * 0.5f), degrees, scale);
  cv::Matx23d m(r);
  m(0, 2) += dx;
  m(1, 2) += dy;
  return m;
}

FlowError EndPointError(const cv::Mat& flow, const cv::Mat& truth, int margin) {
  CV_Assert(flow.type() == CV_32FC2 && truth.type() == CV_32FC2 && flow.size() == truth.size());
  FlowError e;
  long n = 0;
  for (int y = margin; y < flow.rows - margin; ++y) {
    for (int x = margin; x < flow.cols - margin; ++x) {
      const cv::Vec2f d = flow.at<cv::Vec2f>(y, x) - truth.at<cv::Vec2f>(y, x);
      const double epe = std::hypot(d[0], d[1]);
      e.mean += epe;
      e.max = std::isnan(epe) ? epe : std::max(e.max, epe);
      ++n;
    }
  }
  if (n > 0) e.mean /= n;
  return e;
}

}  // namespace zelvo::test
