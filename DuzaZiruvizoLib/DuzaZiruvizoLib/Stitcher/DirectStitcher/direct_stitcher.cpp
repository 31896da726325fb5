/*
 * Refines a two-lens offset until thin strips rendered by both lenses around the seam agree. For
 * each image pair the optimizer evens out brightness once, then loops: it renders strips through
 * the matcher, turns their differences into a weighted residual and a numeric Jacobian, and takes
 * a least-squares step on nine parameters. The offset has to be set before optimizing, because
 * that also fills the radius table which the renders read. The optimizer keeps its refined offset
 * between pairs, so later pairs start from it.
 */
#include "Stitcher/DirectStitcher/direct_stitcher.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "DuzaZiruvizoLib/dewarper.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {

namespace {

// Must stay above the 300 cut-off in computeJacobian, which is how unused elements get weight
// zero.
constexpr float kPadding = 1000000.0f;
constexpr int kJacobianStripWidth = 1200;
constexpr float kJacobianLatitude = 84.5f;
constexpr int kHistogramStripWidth = 2000;
constexpr float kHistogramLatitude = 83.0f;
constexpr int kRounds = 10;

// Level table taking the levels of `from` onto those of `to` by their
// cumulative histograms.
std::array<uchar, 256> levelTable(const std::array<double, 256>& from, const std::array<double, 256>& to) {
  std::array<uchar, 256> t{};
  for (int j = 0; j < 256; ++j) {
    t[j] = static_cast<uchar>(j);
    for (int k = 0; k < 256; ++k) {
      // Ends on the last level whose count does not exceed from[j]: with to = {0, 5, 10} and
      // from[j] = 7 the result is 1. If even to[0] is larger, level j maps to itself.
      if (to[k] <= from[j]) t[j] = static_cast<uchar>(k);
      if (to[k] >= from[j]) break;
    }
  }
  return t;
}

}  // namespace

void DirectMatcher::getImage(const cv::Mat& lensImage, cv::Mat& out, int lens, std::vector<float>& radiusTable,
                             float radiusStep, int width, float startLatitude) {
  const float w = static_cast<float>(width);
  // Snaps the start down to a whole number of columns' angle: width 2000 and latitude 83 give 461
  // steps of 0.18, so 82.98.
  const float lo = std::trunc(w * startLatitude / 360.0f) * (360.0f / w);
  Dewarper dewarper;
  dewarper.setOffset(offset_);
  dewarper.setLatitudeFov(lo, 180.0f);
  dewarper.setLongitudeFov(0.0f, 360.0f);
  const int rows = static_cast<int>(w * (90.0f - startLatitude) / 180.0f);
  out = cv::Mat::zeros(rows, width, lensImage.type());

  std::vector<float> e1, e2, e3;
  offset_.getEuler(e1, e2, e3);
  const auto at = [lens](const std::vector<float>& list) {
    return lens < static_cast<int>(list.size()) ? list[lens] : 0.0f;
  };
  cv::Mat_<float> rotation = lensTurn(at(e1), at(e2), at(e3), lens == 0);
  Transform::rotPitch(90.0f, rotation.ptr<float>());

  dewarper.setThreadNum(2);
  dewarper.setRotation(rotation);
  dewarper.getLongitudeImage(lensImage, out, lens, radiusTable, radiusStep);
}

void DirectOptimizer::setOffset(const Offset& offset) {
  offset_ = offset;
  std::vector<Lens::LENSTYPE> types;
  offset_.getLensType(types);
  const int type = types.empty() ? 0 : types[0];
  std::vector<double> c;
  Lens::getCoeff(c, type);
  // Lens::getFov gives 236 outside kinds 1 to 32, so the limit is 138 there.
  const float limit = static_cast<float>(Lens::getFov(type) * 0.5) + 20.0f;
  radiusTable_.clear();
  // Entry i holds the polynomial at about i * radiusStep_ degrees, so the table and the step must
  // be passed on together.
  for (float t = 0; t <= limit; t += radiusStep_) {
    const double t2 = static_cast<double>(t * t);
    const double d = t;
    radiusTable_.push_back(static_cast<float>(c[0] + c[1] * d + c[2] * t2 + c[3] * t2 * d + c[4] * t2 * t2));
  }
}

void DirectOptimizer::absSubImage(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  const int n = static_cast<int>(a.total()) * a.channels();
  out.create(n, 1, CV_32F);
  out.setTo(kPadding);
  const cv::Mat fa = a.isContinuous() ? a : a.clone();
  const cv::Mat fb = b.isContinuous() ? b : b.clone();
  const float* pa = fa.ptr<float>();
  const float* pb = fb.ptr<float>();
  float* po = out.ptr<float>();
  // Elements count in row order, so this drops roughly the top and bottom quarter of the strip's
  // rows.
  for (int i = n / 4; i < n - n / 4 - 1; ++i) po[i] = pa[i] - pb[i];
}

void DirectOptimizer::preProcess(cv::Mat lens0, cv::Mat lens1, std::vector<float>& radiusTable, float radiusStep) {
  cv::Mat strip[2];
  DirectMatcher matcher;
  matcher.setOffset(offset_);
  matcher.getImage(lens0, strip[0], 0, radiusTable, radiusStep, kHistogramStripWidth, kHistogramLatitude);
  matcher.getImage(lens1, strip[1], 1, radiusTable, radiusStep, kHistogramStripWidth, kHistogramLatitude);

  std::array<double, 256> h0{}, h1{};
  const int channels = strip[0].channels();
  const uchar* s0 = strip[0].ptr<uchar>();
  const uchar* s1 = strip[1].ptr<uchar>();
  for (size_t i = 0; i < strip[0].total(); ++i) {
    const uchar* a = s0 + i * channels;
    const uchar* b = s1 + i * channels;
    bool lit = true;
    int sumA = 0, sumB = 0;
    for (int c = 0; c < channels; ++c) {
      lit = lit && a[c] != 0 && b[c] != 0;
      sumA += a[c];
      sumB += b[c];
    }
    // A pixel counts only if no channel is zero in either strip. Both histograms therefore have
    // the same total, and their cumulative counts and level sums compare without normalising.
    if (!lit) continue;
    h0[sumA / channels] += 1;
    h1[sumB / channels] += 1;
  }
  double m0 = 0, m1 = 0;
  std::array<double, 256> c0{}, c1{};
  for (int i = 0; i < 256; ++i) {
    m0 += i * h0[i];
    m1 += i * h1[i];
    c0[i] = h0[i] + (i ? c0[i - 1] : 0);
    c1[i] = h1[i] + (i ? c1[i - 1] : 0);
  }
  const std::array<uchar, 256> table = m0 > m1 ? levelTable(c0, c1) : levelTable(c1, c0);
  cv::Mat brighter = m0 > m1 ? lens0 : lens1;
  const cv::Mat lut(1, 256, CV_8U, const_cast<uchar*>(table.data()));
  // Writes in place through the shared header, so later renders of this lens see the equalised
  // pixels.
  cv::LUT(brighter, lut, brighter);
}

cv::Mat DirectOptimizer::computeJacobian(std::vector<cv::Mat>& images, std::vector<float>& radiusTable,
                                         float radiusStep, const Offset& params, cv::Mat& residual) {
  constexpr int kStrips = 11;
  cv::Mat strips[kStrips];
  // Each worker changes its own copy of the parameters and writes only its own strip, so the
  // renders need no locking.
  runWorkers(kStrips, [&](int t) {
    // 0, 1: lens 0 and lens 1 as given; 2-4: lens 0's circle moved; 5-7:
    // lens 1's circle moved; 8-10: lens 1's angles moved.
    const int lens = t == 0 || (t >= 2 && t <= 4) ? 0 : 1;
    Offset copy = params;
    if (t >= 2) {
      float p[9];
      directParams(copy, p);
      // Strip t moves parameter t - 2; strip 8, for example, moves p[6] by 0.01. The step must
      // match the divisor used for the Jacobian column below.
      p[t - 2] += t >= 8 ? 0.01f : 1.0f;
      setDirectParams(copy, p);
    }
    DirectMatcher matcher;
    matcher.setOffset(copy);
    cv::Mat strip;
    matcher.getImage(images[lens], strip, lens, radiusTable, radiusStep, kJacobianStripWidth, kJacobianLatitude);
    strip.convertTo(strips[t], CV_32FC(strip.channels()), 1, 0);
    cv::GaussianBlur(strips[t], strips[t], cv::Size(15, 15), 7, 7);
  });

  absSubImage(strips[0], strips[1], residual);
  cv::Mat jacobian = cv::Mat::zeros(residual.rows, 9, CV_32F);
  cv::Mat x;
  for (int k = 0; k < 9; ++k) {
    // Only one lens moves per parameter, so the other side of the difference reuses an unmoved
    // strip.
    if (k < 3) {
      absSubImage(strips[k + 2], strips[1], x);
    } else {
      absSubImage(strips[0], strips[k + 2], x);
    }
    const float step = k < 6 ? 1.0f : 0.01f;
    // Forward difference; the padding is equal in both terms and cancels to zero.
    cv::Mat column = (x - residual) / step;
    column.copyTo(jacobian.col(k));
  }

  float* r = residual.ptr<float>();
  double sum = 0;
  int count = 0;
  for (int i = 0; i < residual.rows; ++i) {
    if (std::abs(r[i]) <= 255) {
      sum += std::abs(r[i]);
      ++count;
    }
  }
  // The threshold is half the mean absolute residual, at most 30; padding is left out of the mean,
  // and count + 1 avoids dividing by zero.
  const float t = static_cast<float>(std::min(0.5 * sum / (count + 1), 30.0));
  for (int i = 0; i < residual.rows; ++i) {
    const float a = std::abs(r[i]);
    if (a <= t) continue;
    // Limits the pull of outliers: with t = 10, a residual of 40 gets weight 0.25 and becomes 10.
    // Its Jacobian row is scaled alike to keep the equations consistent.
    const float w = a > 300 ? 0.0f : t / a;
    r[i] *= w;
    jacobian.row(i) *= w;
  }
  return jacobian;
}

void DirectOptimizer::optimizer() {
  if (images_.size() < 2) return;
  preProcess(images_[0], images_[1], radiusTable_, radiusStep_);
  Offset best = offset_, current = offset_;
  float bestCost = FLT_MAX;
  float previousCost = 1e16f;
  for (int i = 0; i < kRounds; ++i) {
    cv::Mat r;
    const cv::Mat jacobian = computeJacobian(images_, radiusTable_, radiusStep_, current, r);
    // The small diagonal term keeps the matrix invertible when a parameter hardly changes the
    // strips.
    const cv::Mat normal = jacobian.t() * jacobian + 1e-4 * cv::Mat::eye(9, 9, CV_32F);
    const cv::Mat delta = normal.inv(cv::DECOMP_LU) * (jacobian.t() * r);
    const float cost = static_cast<float>(r.dot(r)) / static_cast<float>(r.rows);
    // The cost belongs to the parameters before this round's step. A worse step is not undone, the
    // search goes on from it, so the best set is kept apart; the step of the last round is never
    // evaluated.
    if (cost < bestCost) {
      best = current;
      bestCost = cost;
      if (cost < 1e-16f) break;
    } else if (std::abs(previousCost - cost) < 1e-16f) {
      break;
    }
    float p[9];
    directParams(current, p);
    // Subtracted because delta solves J * delta = r, and the residual should go to zero.
    for (int k = 0; k < 9; ++k) p[k] -= delta.at<float>(k);
    setDirectParams(current, p);
    previousCost = cost;
  }
  offset_ = best;
}

void DirectStitcher::addImages(std::vector<std::vector<cv::Mat>>& pairs) {
  DirectOptimizer optimizer;
  // Done once: the radius table depends on the lens type, not on the nine refined parameters.
  optimizer.setOffset(offset_);
  for (std::vector<cv::Mat>& pair : pairs) {
    optimizer.setImages(pair);
    optimizer.optimizer();
    offset_ = optimizer.getOffset();
  }
}

}  // namespace tav
