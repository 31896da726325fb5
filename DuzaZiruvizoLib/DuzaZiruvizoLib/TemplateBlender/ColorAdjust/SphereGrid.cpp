/*
 * Turns the directions of a sphere table by a matrix and records where each lands in that same
 * table, and thresholds alpha tables into byte masks. A matrix from pitchRotation can serve as the
 * R of rotationMap. Both loops run over row bands handed out by runBands, and a band writes only
 * its own rows.
 */
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SphereGrid.h"

#include <cmath>

#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {
constexpr float kTwoPi = 6.2831855f;
}

cv::Mat pitchRotation(float degrees) {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotPitch(degrees, R.ptr<float>());
  return R;
}

void rotationMap(const cv::Mat& sphere, cv::Mat& map, const cv::Mat& R, int threads) {
  const int H = map.rows, W = map.cols;
  const float* m = R.ptr<float>();
  runBands(H, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      cv::Vec2f* out = map.ptr<cv::Vec2f>(i);
      for (int j = 0; j < W; ++j) {
        cv::Vec3f d;
        Transform::slerp10<cv::Vec3f>(sphere, cv::Vec2f(static_cast<float>(j), static_cast<float>(i)), d, 3);
        float w[3];
        for (int r = 0; r < 3; ++r) w[r] = m[3 * r] * d[0] + m[3 * r + 1] * d[1] + m[3 * r + 2] * d[2];
        const float n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (float& c : w) c /= n;
        const float t = std::fmod(std::atan2(w[1], w[0]) + kTwoPi, kTwoPi);
        // Columns run against the azimuth: with W = 800, t = pi gives 400 and t = 0 gives 800,
        // never 0.
        out[j][0] = static_cast<float>(W) * ((kTwoPi - t) / kTwoPi);
        out[j][1] = static_cast<float>(static_cast<double>(std::acos(w[2])) / M_PI * (H - 1));
      }
    }
  });
}

void maskAbove(const cv::Mat& alpha, cv::Mat& mask, double threshold, int threads) {
  if (mask.size() != alpha.size() || mask.type() != CV_8UC1) mask = cv::Mat(alpha.size(), CV_8UC1, cv::Scalar(0));
  runBands(alpha.rows, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      const float* a = alpha.ptr<float>(i);
      uchar* o = mask.ptr<uchar>(i);
      // The widening decides ties: 0.2f is slightly above the double 0.2, so it passes a threshold
      // of 0.2.
      for (int j = 0; j < alpha.cols; ++j) o[j] = static_cast<double>(a[j]) > threshold ? 255 : 0;
    }
  });
}

}  // namespace tav
