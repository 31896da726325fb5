/*
 * Fits camera gains by damped least squares on level histograms. calibrateExposure_points counts
 * the samples of each pair into histograms, then repeatedly measures the pairs with
 * computeRes_abc, estimates derivatives by small steps and moves the gains, keeping the best set
 * seen. The residual matches levels by cumulative count and compares them after toneCurve;
 * getMapping turns a gain into a byte table with the same curve.
 */
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/RatioCalibration.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <ctime>
#include <iostream>

namespace {

// Level match from the cumulative counts `from` to `to`: the first level of
// `to` whose count reaches each level's count of `from`, searched upwards.
std::vector<int> matchLevels(const std::vector<unsigned>& from, const std::vector<unsigned>& to) {
  std::vector<int> match(256, 0);
  int start = 0;
  for (int j = 0; j < 256; ++j) {
    // Cumulative counts never fall, so the search resumes at the last match. A level whose count
    // `to` never reaches keeps match 0.
    for (int k = start; k < 256; ++k) {
      if (to[k] >= from[j]) {
        match[j] = k;
        start = k;
        break;
      }
    }
  }
  return match;
}

std::vector<unsigned> cumulative(const std::vector<unsigned>& h) {
  std::vector<unsigned> c(256, 0);
  unsigned sum = 0;
  for (int j = 0; j < 256; ++j) c[j] = sum += (j < static_cast<int>(h.size()) ? h[j] : 0u);
  return c;
}

void normalise(std::vector<double>& gains) {
  double product = 1.0;
  for (double g : gains) product *= g;
  // Divides out the geometric mean, so that only the ratios remain: {1.2, 1.2} has product 1.44
  // and becomes {1, 1}. The list must not be empty.
  const float g = powf(static_cast<float>(product), 1.0f / static_cast<float>(gains.size()));
  for (double& v : gains) v *= 1.0 / g;
}

}  // namespace

std::vector<double> ratioCalibration::toneCurve(double a) {
  // The exponent p with 128 a ((255/128)^p - 1) / p = 255 - 128 a, by a
  // bisecting walk from -1.
  double p = -1.0, s = 0.97;
  int previous = 0;  // +1 up, -1 down
  // A change of direction halves the step, so p closes in on the root; for a = 1 that is p = 1,
  // the identity curve. A gain such as 2 has no root: F stays positive and the pass limit ends the
  // walk.
  for (int pass = 0; pass < 200; ++pass) {
    const float lifted = powf(1.9921875f, static_cast<float>(p)) - 1.0f;
    const double F = lifted * 128.0 * a / p - (255.0 - 128.0 * a);
    if (F > 0) {
      if (previous == 1) s /= 2;
      p -= s;
      previous = -1;
    } else if (F < 0) {
      if (previous == -1) s /= 2;
      p += s;
      previous = 1;
    }
    if (s < 1e-8) break;
  }
  // A makes the slope of the power piece at 128 equal to a, C puts its end at 255, and the p found
  // above makes its value at 128 equal to 128 a.
  const double A = static_cast<double>(powf(0.78125f, static_cast<float>(p - 1))) * (a / p) * 100.0;
  const double C = 255.0 - static_cast<double>(powf(2.55f, static_cast<float>(p))) * A;
  std::vector<double> T(256);
  for (int j = 0; j < 256; ++j) {
    T[j] = j <= 128 ? j * a
                    : static_cast<double>(powf(static_cast<float>(j / 100.0), static_cast<float>(p))) * A + C;
  }
  return T;
}

double ratioCalibration::computeRes_abc(const std::vector<unsigned>& h1, const std::vector<unsigned>& h2, double a,
                                        double b) {
  const std::vector<unsigned> c1 = cumulative(h1), c2 = cumulative(h2);
  const std::vector<int> m12 = matchLevels(c1, c2), m21 = matchLevels(c2, c1);
  const std::vector<double> Ta = toneCurve(a), Tb = toneCurve(b);
  double sum = 0, count = 0;
  for (int j = 0; j < 256; ++j) {
    sum += h1[j] * std::fabs(Ta[j] - Tb[m12[j]]) + h2[j] * std::fabs(Ta[m21[j]] - Tb[j]);
    count += static_cast<double>(h1[j]) + h2[j];
  }
  return sum / count / 256.0;
}

void ratioCalibration::calibrateExposure_points(std::vector<std::vector<cv::Vec3b>>& A,
                                                std::vector<std::vector<cv::Vec3b>>& B, std::vector<double>& gains) {
  const std::clock_t t0 = std::clock();
  const int n = static_cast<int>(A.size());
  std::vector<std::vector<unsigned>> hA(n, std::vector<unsigned>(256, 0)), hB = hA;
  for (int j = 0; j < n; ++j) {
    for (size_t k = 0; k < A[j].size(); ++k) {
      for (int c = 0; c < 3; ++c) {
        ++hA[j][A[j][k][c]];
        // B[j] holds at least as many samples as A[j] by contract; a shorter
        // list contributes what it has.
        if (j < static_cast<int>(B.size()) && k < B[j].size()) ++hB[j][B[j][k][c]];
      }
    }
  }
  const std::clock_t t1 = std::clock(), t2 = std::clock(), t3 = std::clock();

  gains.assign(n, 1.0);
  std::vector<double> best = gains;
  double bestSum = 1e10;
  cv::Mat J = cv::Mat::zeros(n, n, CV_64F), r = cv::Mat::zeros(n, 1, CV_64F);
  const cv::Mat I = cv::Mat::eye(static_cast<int>(gains.size()), static_cast<int>(gains.size()), CV_64F);
  double lambda = 0.1;
  const double h = 1e-6;
  for (int it = 1; it <= 50; ++it) {
    // Damping grows from 0.11 to 1 by the 25th pass, which shortens later steps; it also keeps the
    // matrix inverted below from being singular.
    lambda = std::min(lambda * 1.1, 1.0);
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      const int q = (j + 1) % n;
      const double r0 = computeRes_abc(hA[j], hB[j], gains[j], gains[q]);
      r.at<double>(j) = r0;
      J.at<double>(j, j) = (computeRes_abc(hA[j], hB[j], gains[j] + h, gains[q]) - r0) / h;
      J.at<double>(j, q) = (computeRes_abc(hA[j], hB[j], gains[j], gains[q] + h) - r0) / h;
      sum += r0;
    }
    // A step may raise the sum, so the best gains are kept apart. Empty histograms give 0 / 0, a
    // NaN that fails this test, and the result stays at the initial gains of 1.
    if (sum < bestSum) {
      bestSum = sum;
      best = gains;
    }
    std::cout << "sumr: " << sum << std::endl;
    if (n == 0) continue;
    cv::Mat inverse;
    cv::invert(J.t() * J + lambda * I, inverse, cv::DECOMP_LU);
    const cv::Mat delta = -inverse * J.t() * r;
    for (int i = 0; i < n; ++i) gains[i] += delta.at<double>(i);
    normalise(gains);
  }
  gains = best;
  if (n > 0) normalise(gains);
  const std::clock_t t4 = std::clock();
  std::cout << "t1,t2,t3,t4: " << static_cast<long long>(t1 - t0) << " " << static_cast<long long>(t2 - t1) << " "
            << static_cast<long long>(t3 - t2) << " " << static_cast<long long>(t4 - t3) << std::endl;
  std::cout << "error: " << bestSum << std::endl;
}

std::vector<cv::Vec3b> ratioCalibration::getMapping(double gain) {
  const std::vector<double> T = toneCurve(gain);
  std::vector<cv::Vec3b> table(256);
  for (int j = 0; j < 256; ++j) {
    // Truncated, then held within the byte: outside (0, 255/128) the curve
    // leaves [0, 255] (or is not a number at all).
    const double v = T[j];
    // NaN fails both comparisons and becomes 0 before any cast. Level 101 under gain 0.9 gives
    // 90.9, stored as 90.
    const int level = v >= 255.0 ? 255 : v > 0.0 ? static_cast<int>(v) : 0;
    table[j] = cv::Vec3b::all(static_cast<uchar>(level));
  }
  return table;
}
