/*
 * Compares what two lenses see along their common band and turns the difference into a correction.
 * Setup resamples alphas and lens maps onto the rotated grid and keeps the overlap mask. setImage
 * then resamples both images there and takes windowed means of matching pixels: meanAdjustment
 * ramps gains into gainMap_ and turns them back to the sphere grid, while gammanAdjustment fits a
 * tone table per lens. setSphereMap has to come before the alpha and map setters, which read
 * forwardRotMap_, and setBGRAlphaCompensate after the offset and the maps.
 */
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/RatioCalibration.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SphereGrid.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {

// Remap kernels of getImageT: wrap + 4 * norm.
constexpr int kClamped = 0, kColumnWrapping = 2;

// Walks the accepted pixel pairs of rows [from, to) (each row taken modulo the
// row count): visit(p1, p2, channels) with pointers to the two pixels.
template <typename E, typename Visit>
void walkPairs(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask, int from, int to, int threshold,
               Visit&& visit) {
  const int rows = img1.rows, cn = img1.channels();
  for (int r = from; r < to; ++r) {
    // The second modulo makes negative rows wrap: with 1024 rows, r = -25 gives -25, then 999.
    // Windows near the start of the seam thus reach round to its end.
    const int m = ((r % rows) + rows) % rows;
    const E* a = img1.ptr<E>(m);
    const E* b = img2.ptr<E>(m);
    const uchar* mk = mask.ptr<uchar>(m);
    for (int j = 0; j < img1.cols; ++j) {
      if (mk[j] == 0) continue;
      int delta = 0;
      for (int c = 0; c < cn; ++c) delta = std::max(delta, std::abs(int(a[j * cn + c]) - int(b[j * cn + c])));
      if (delta < threshold) visit(a + j * cn, b + j * cn, cn);
    }
  }
}

template <typename E>
void windowMeans(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask, cv::Scalar& mean1,
                 cv::Scalar& mean2, int from, int to, int threshold) {
  double count = 0;
  walkPairs<E>(img1, img2, mask, from, to, threshold, [&](const E* a, const E* b, int cn) {
    for (int c = 0; c < cn && c < 4; ++c) {
      mean1[c] += a[c];
      mean2[c] += b[c];
    }
    ++count;
  });
  // Without an accepted pair both means stay 0, which rampGains reads as nothing measured.
  if (count > 0) {
    mean1 /= count;
    mean2 /= count;
  }
}

}  // namespace

void ColorAdjustment::setOffset(Offset& offset) {
  offset.getCircle(circleX_, circleY_, circleR_);
  offset.getSize(lensWidths_, lensHeights_);
}

void ColorAdjustment::setSphereMap(const cv::Mat& sphereMap) {
  sphereWidth_ = sphereMap.cols;
  sphereHeight_ = sphereMap.rows;
  sphereMap_ = sphereMap;
  forwardRotMap_.create(sphereMap.size(), CV_32FC2);
  getRotMap(forwardRotMap_, pitchRotation(90.0f), 8);
  backRotMap_.create(sphereMap.size(), CV_32FC2);
  getRotMap(backRotMap_, pitchRotation(-90.0f), 8);
}

void ColorAdjustment::getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads) const {
  rotationMap(sphereMap_, map, rotation, threads);
}

void ColorAdjustment::getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads) {
  maskAbove(alpha, mask, 0.0, threads);
}

void ColorAdjustment::setEye2SphereAlpha(std::vector<cv::Mat>& alphas) {
  const int n = static_cast<int>(alphas.size());
  rotatedAlphas_.assign(n, cv::Mat());
  lensMasks_.assign(n, cv::Mat());
  gainRois_.assign(n, cv::Mat());
  overlapMask_ = cv::Mat();
  if (n == 0) return;
  const int h = alphas[0].rows, w = alphas[0].cols;
  cv::Mat stacked = cv::Mat::zeros(n * h, w, CV_8UC1);
  gainMap_ = cv::Mat::zeros(n * h, w, CV_32FC3);
  runWorkers(n, [&](int k) {
    rotatedAlphas_[k] = cv::Mat(alphas[k].size(), CV_32F, cv::Scalar(0));
    Transform::getImageT<cv::Vec<float, 1>>(alphas[k], rotatedAlphas_[k], forwardRotMap_, kColumnWrapping, 0, 8);
    // Each mask is a view into stacked, whose buffer lives on through these views after the local
    // header goes. The alphas need the size of the first one, since h and w place every view.
    lensMasks_[k] = stacked.rowRange(k * h, k * h + h);
    getMaskFromAlpha(rotatedAlphas_[k], lensMasks_[k], 8);
    gainRois_[k] = gainMap_(cv::Rect(0, k * h, w, h));
  });
  // Nonzero only where both masks are; with any lens count but 2 it stays empty and setImage does
  // nothing.
  if (n == 2) overlapMask_ = lensMasks_[0].mul(lensMasks_[1], 1.0);
}

void ColorAdjustment::setEye2SphereMap(std::vector<cv::Mat>& maps) {
  eyeMaps_ = maps;
  rotatedEyeMaps_.assign(maps.size(), cv::Mat());
  runWorkers(static_cast<int>(maps.size()), [&](int k) {
    rotatedEyeMaps_[k] = cv::Mat(maps[k].size(), maps[k].type(), cv::Scalar::all(0));
    Transform::getImageT<cv::Vec2f>(maps[k], rotatedEyeMaps_[k], forwardRotMap_, kColumnWrapping, 0, 8);
  });
}

void ColorAdjustment::setBGRAlphaCompensate(bool on) {
  bgrAlphaCompensate_ = on;
  if (!on) return;
  const int H = sphereHeight_, W = sphereWidth_;
  edgeGain_ = cv::Mat::ones(2 * H, W, CV_32F);
  if (eyeMaps_.size() < 2 || circleR_.size() < 2 || lensWidths_.empty()) return;
  // The lens maps are in their readers' convention, u = 1 the last column.
  const float W0 = static_cast<float>(lensWidths_[0]) - 1.0f, H0 = static_cast<float>(lensHeights_[0]) - 1.0f;
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& map = eyeMaps_[k];
    for (int i = 0; i < std::min(H, map.rows); ++i) {
      const cv::Vec2f* uv = map.ptr<cv::Vec2f>(i);
      float* g = edgeGain_.ptr<float>(k * H + i);
      for (int j = 0; j < std::min(W, map.cols); ++j) {
        const float dx = uv[j][0] * W0 - circleX_[k], dy = uv[j][1] * H0 - circleY_[k];
        const float r = std::sqrt(dx * dx + dy * dy) / circleR_[k];
        // r is the distance from the circle's centre in radii: 0.95 gives 1.05, and the gain
        // leaves 1 at 0.9 without a jump.
        if (r > 0.9f) g[j] = 1.0f + (r - 0.9f);
      }
    }
  }
}

void ColorAdjustment::meanImage(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask, cv::Scalar& mean1,
                                cv::Scalar& mean2, int from, int to, int threshold) {
  mean1 = mean2 = cv::Scalar::all(0);
  if (img1.empty() || img1.rows == 0) return;
  if (img1.depth() == CV_8U) {
    windowMeans<uchar>(img1, img2, mask, mean1, mean2, from, to, threshold);
  } else if (img1.depth() == CV_16U) {
    windowMeans<ushort>(img1, img2, mask, mean1, mean2, from, to, threshold);
  }
}

void ColorAdjustment::meanImage(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask,
                                std::vector<cv::Vec3b>& list1, std::vector<cv::Vec3b>& list2, int from, int to,
                                int threshold) {
  if (img1.type() != CV_8UC3 || img1.rows == 0) return;
  walkPairs<uchar>(img1, img2, mask, from, to, threshold, [&](const uchar* a, const uchar* b, int) {
    list1.emplace_back(a[0], a[1], a[2]);
    list2.emplace_back(b[0], b[1], b[2]);
  });
}

void ColorAdjustment::setImage(const std::vector<cv::Mat>& images) {
  if (methodType_ != 1 && methodType_ != 2) return;
  // Configured for two lenses and given an image for each.
  if (images.size() < 2 || lensMasks_.size() < 2 || rotatedEyeMaps_.size() < 2 || overlapMask_.empty()) return;
  if (methodType_ == 1) {
    meanAdjustment(images);
  } else {
    gammanAdjustment(images);
  }
}

std::vector<cv::Mat> ColorAdjustment::rotatedImages(const std::vector<cv::Mat>& images) const {
  const int type = images[0].type();
  std::vector<cv::Mat> rotated(2);
  // The rotated lens maps lead straight from the rotated grid to image positions, so each image is
  // resampled once. An image whose type differs from the first one's stays zero.
  runWorkers(2, [&](int k) {
    rotated[k] = cv::Mat(rotatedEyeMaps_[k].size(), type, cv::Scalar::all(0));
    if (images[k].type() != type) return;
    if (type == CV_16UC1) {
      Transform::getImageT<cv::Vec<ushort, 1>>(images[k], rotated[k], rotatedEyeMaps_[k], overlapMask_, kClamped, 1,
                                               8);
    } else if (type == CV_8UC3) {
      Transform::getImageT<cv::Vec3b>(images[k], rotated[k], rotatedEyeMaps_[k], overlapMask_, kClamped, 1, 8);
    }
  });
  return rotated;
}

void ColorAdjustment::meanAdjustment(const std::vector<cv::Mat>& images) {
  const int W = lensMasks_[0].cols, H = lensMasks_[1].rows;
  const int type = images[0].type();
  const std::vector<cv::Mat> rotated = rotatedImages(images);
  cv::Mat leftMeans(W, 1, CV_32FC3, cv::Scalar::all(0)), rightMeans(W, 1, CV_32FC3, cv::Scalar::all(0));
  // A column of the rotated grid becomes a row.
  const cv::Mat t0 = rotated[0].t(), t1 = rotated[1].t(), tm = overlapMask_.t();
  const int half = (W / 20) / 2;
  const int limit = type == CV_16UC1 ? 10000 : 255;
  const double base = type == CV_16UC1 ? 1000 : 30;
  runBands(W, 2, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      cv::Scalar m0, m1;
      meanImage(t0, t1, tm, m0, m1, i - half, i + half, limit);
      double d = 0;
      // Largest channel gap of the first pass. Means of 120 and 100 give d = 20, so the second
      // pass keeps 8-bit pairs that differ by less than 50 and drops the outliers.
      for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(m0[c] - m1[c]));
      // Second pass: only pairs closer than the window's own difference plus a base.
      meanImage(t0, t1, tm, m0, m1, i - half, i + half, static_cast<int>(base + d));
      // A CV_16UC1 image fills channel 0 only; channels 1 and 2 stay 0 and so keep gain 1 in
      // rampGains.
      leftMeans.at<cv::Vec3f>(i) = cv::Vec3f(float(m0[0]), float(m0[1]), float(m0[2]));
      rightMeans.at<cv::Vec3f>(i) = cv::Vec3f(float(m1[0]), float(m1[1]), float(m1[2]));
    }
  });

  for (int k = 0; k < 2; ++k) gainRois_[k].setTo(cv::Scalar::all(1));
  // Equals H * (1 - rampFraction_) / 2, a quarter of H at 0.5: row 128 for H = 512. The factor 4 /
  // H in rampGains fits just this value, because the ramp then takes H / 4 rows to the seam;
  // change the two together.
  const float rampStart = static_cast<float>(H) / (1.0f / ((1.0f - rampFraction_) * 0.5f));
  rampGains(leftMeans, rightMeans, gainRois_[0], gainRois_[1], rampStart, 2);

  // Back onto the sphere grid.
  for (int k = 0; k < 2; ++k) {
    // The remap reads cells other than the one it writes, so it needs a copy as its source.
    // gainRois_ are views, so the result lands in gainMap_.
    const cv::Mat copy = gainRois_[k].clone();
    Transform::getImageT<cv::Vec3f>(copy, gainRois_[k], backRotMap_, kClamped, 0, 8);
  }
  // edgeGain_ is laid out on the sphere grid, so it is applied only after the gains have been
  // turned back.
  if (bgrAlphaCompensate_ && edgeGain_.rows == gainMap_.rows && edgeGain_.cols == gainMap_.cols) {
    for (int i = 0; i < gainMap_.rows; ++i) {
      cv::Vec3f* g = gainMap_.ptr<cv::Vec3f>(i);
      const float* e = edgeGain_.ptr<float>(i);
      for (int j = 0; j < gainMap_.cols; ++j) g[j] *= e[j];
    }
  }
}

// Each lens is pulled towards the mean t of both: at the seam its gain is about 2 - a / t. With a
// = 120, b = 100 and H = 512, t is 110; at row 256 B is 128, so lens 0 gets 0.909 and lens 1 about
// 1.09, and both sides come to about 109.
void ColorAdjustment::rampGains(const cv::Mat& leftMeans, const cv::Mat& rightMeans, cv::Mat& gain0,
                                cv::Mat& gain1, float rampStart, int threads, bool unmatchedKeepsUnity) {
  const int W = leftMeans.rows, H = gain0.rows;
  const double kOneOver21 = 1.0 / 21;
  runBands(W, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      // Averages 21 columns around the closed seam. Columns with no measurement add 0 to both
      // sums, which scales a and b alike and leaves a / t unchanged.
      for (int o = -10; o <= 10; ++o) {
        const int col = ((i + o) % W + W) % W;
        const cv::Vec3f l = leftMeans.at<cv::Vec3f>(col), r = rightMeans.at<cv::Vec3f>(col);
        for (int c = 0; c < 3; ++c) a[c] += l[c], b[c] += r[c];
      }
      float slope0[3], slope1[3];
      for (int c = 0; c < 3; ++c) {
        a[c] = static_cast<float>(a[c] * kOneOver21);
        b[c] = static_cast<float>(b[c] * kOneOver21);
        float t = (a[c] + b[c]) * 0.5f;
        if (!(t > 0)) t = 1.0f;
        // Nothing measured on either side (or both black): the lenses agree,
        // so this channel is left alone rather than ramped towards 2.
        if (unmatchedKeepsUnity && a[c] == 0.0f && b[c] == 0.0f) {
          slope0[c] = slope1[c] = 0.0f;
          continue;
        }
        slope0[c] = static_cast<float>((1.0f - a[c] / t) * 4.0f * (1.0 / H));
        slope1[c] = static_cast<float>((1.0f - b[c] / t) * 4.0f * (1.0 / H));
      }
      for (int k = 0; k < H; ++k) {
        const float x = static_cast<float>(k) - rampStart;
        const int B = x > 0 ? static_cast<int>(x) : 0;
        const float y = static_cast<float>(H - 1 - k) - rampStart;
        const int F = y > 0 ? static_cast<int>(y) : 0;
        cv::Vec3f& g0 = gain0.at<cv::Vec3f>(k, i);
        cv::Vec3f& g1 = gain1.at<cv::Vec3f>(k, i);
        for (int c = 0; c < 3; ++c) {
          // The ramp runs on past the seam, so a slope of -4 / H (the case b = 0) reaches 0 at the
          // middle row and would go negative below it without this floor.
          g0[c] = std::max(slope0[c] * static_cast<float>(B) + 1.0f, 0.0f);
          g1[c] = std::max(slope1[c] * static_cast<float>(F) + 1.0f, 0.0f);
        }
      }
    }
  });
}

void ColorAdjustment::gammanAdjustment(const std::vector<cv::Mat>& images) {
  const int W = lensMasks_[0].cols;
  const std::vector<cv::Mat> rotated = rotatedImages(images);
  // Other types leave the tables of an earlier image in place.
  if (images[0].type() != CV_8UC3) return;
  const cv::Mat t0 = rotated[0].t(), t1 = rotated[1].t(), tm = overlapMask_.t();
  const int limit = 255;
  const double base = 30.0;
  const int half = W / 40;
  std::vector<std::vector<cv::Vec3b>> P(2);
  for (int i = 0; i < W; ++i) {
    cv::Scalar m0, m1;
    meanImage(t0, t1, tm, m0, m1, i - half, i + half, limit);
    double d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(m0[c] - m1[c]));
    // The lists gather over all windows, so a pair counts once for each overlapping window that
    // accepts it, up to 50 times at W = 1024.
    meanImage(t0, t1, tm, P[0], P[1], i - half, i + half, static_cast<int>(d + base));
  }
  // With two lenses the ring has two pairs, 0 against 1 and 1 against 0. calibrateExposure_points
  // compares A[j] under gain j with B[j] under the next gain, so B holds the lists swapped.
  std::vector<std::vector<cv::Vec3b>> A{P[0], P[1]}, B{P[1], P[0]};
  std::vector<double> ratio;
  ratioCalibration::calibrateExposure_points(A, B, ratio);
  leftMapping_ = ratioCalibration::getMapping(ratio[0]);
  rightMapping_ = ratioCalibration::getMapping(ratio[1]);
}

}  // namespace tav
