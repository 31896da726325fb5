/*
 * Repairs pairs of opposing flow fields, estimates flow by two block-matching methods and smooths
 * images with a grey-guided filter. In the repair, optimizeFlow marks the pixels where the two
 * fields disagree, fillHoles builds a pyramid with buildDown and down, and up carries coarse
 * values back to full size. A nonzero mask byte means a valid pixel and zero means a hole
 * throughout that path. Level 0 of the pyramid shares the caller's pixels, so the repair happens
 * in place. The matchers and the guided filter stand apart from it.
 */
#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

namespace tav {
namespace {

// Applied to x and y separately, so a residual of (2, 2) passes although its length is about 2.83.
constexpr float kConsistencyThreshold = 2.0f;

// Bilinear read with the point clamped into the field. On the last row or column the second tap
// falls back onto the first, so x1 and y1 stay inside. The caller must rule out NaN first, because
// the coordinates are cast to indices.
cv::Vec2f sampleField(const cv::Mat& f, float x, float y) {
  const float maxX = static_cast<float>(f.cols - 1), maxY = static_cast<float>(f.rows - 1);
  x = std::max(std::min(x, maxX), 0.f);
  y = std::max(std::min(y, maxY), 0.f);
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = std::min(x0 + 1, f.cols - 1), y1 = std::min(y0 + 1, f.rows - 1);
  const float fx = x - x0, fy = y - y0;
  const cv::Vec2f* r0 = f.ptr<cv::Vec2f>(y0);
  const cv::Vec2f* r1 = f.ptr<cv::Vec2f>(y1);
  return (1.f - fy) * ((1.f - fx) * r0[x0] + fx * r0[x1]) +
         fy * ((1.f - fx) * r1[x0] + fx * r1[x1]);
}

// 255 where `a` and `b` sampled at p + a(p) cancel within the threshold; a
// NaN anywhere counts as inconsistent.
cv::Mat consistencyMask(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat mask(a.size(), CV_8UC1);
  for (int i = 0; i < a.rows; ++i) {
    const cv::Vec2f* d = a.ptr<cv::Vec2f>(i);
    uchar* m = mask.ptr<uchar>(i);
    for (int j = 0; j < a.cols; ++j) {
      bool ok = false;
      if (std::isfinite(d[j][0]) && std::isfinite(d[j][1])) {
        // The field b is read where a points to, and a perfect pair sums to zero. With a(p) = (5,
        // 0) and b = (-4, 0) there, the residual is (1, 0) and the pixel counts as consistent;
        // with b = (-2, 0) it is (3, 0) and becomes a hole.
        const cv::Vec2f r = d[j] + sampleField(b, j + d[j][0], i + d[j][1]);
        ok = std::fabs(r[0]) <= kConsistencyThreshold && std::fabs(r[1]) <= kConsistencyThreshold;
      }
      m[j] = ok ? 255 : 0;
    }
  }
  return mask;
}

// Writes into `flow` itself through P[0]. A mask without holes gives a single level, so the loop
// below does not run and the field is not even blurred.
void fillHoles(cv::Mat& flow, const cv::Mat& mask) {
  std::vector<cv::Mat> P, M;
  buildDown(flow, mask, P, M);
  // A coarsest level that still has holes had no valid tap under them:
  // those pixels get no correction.
  P.back().setTo(cv::Scalar::all(0), M.back() == 0);
  // Runs from the second coarsest level down to 0, so each level is complete before it fills the
  // next finer one. With three levels, a takes the values 1 and 0.
  for (size_t a = P.size() - 1; a-- > 0;) up(P[a], M[a], P[a + 1]);
}

}  // namespace

cv::Mat runGuidedFilter_Gray(cv::Mat I, cv::Mat p, int ddepth, int r, double eps) {
  auto box = [&](const cv::Mat& src) {
    cv::Mat dst;
    cv::boxFilter(src, dst, ddepth, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
    return dst;
  };
  const cv::Mat II = I.mul(I), Ip = I.mul(p);
  const cv::Mat meanI = box(I), meanP = box(p), meanII = box(II), meanIp = box(Ip);
  cv::Mat varI = meanII - meanI.mul(meanI);
  const cv::Mat covIp = meanIp - meanI.mul(meanP);
  // Keeps the divisor above zero where the guide is flat, given a positive eps. There a tends to 0
  // and the output to the local mean of p; a larger eps smooths more.
  varI += cv::Scalar::all(eps);
  cv::Mat a;
  cv::divide(covIp, varI, a);
  const cv::Mat b = meanP - a.mul(meanI);
  return box(a).mul(I) + box(b);
}

cv::Mat myGuidedFilter_GrayGuided(const cv::Mat& guidedImg, const cv::Mat& inputImg, int r,
                                  double eps) {
  CV_Assert(guidedImg.channels() == 1);
  CV_Assert(inputImg.channels() == 1 || inputImg.channels() == 2 || inputImg.channels() == 3);
  CV_Assert(guidedImg.rows == inputImg.rows && guidedImg.cols == inputImg.cols);
  cv::Mat guide, input;
  guidedImg.convertTo(guide, CV_64F, 1);
  inputImg.convertTo(input, CV_64F, 1);
  if (input.channels() == 1) return runGuidedFilter_Gray(guide, input, CV_64F, r, eps);
  std::vector<cv::Mat> planes;
  cv::split(input, planes);
  // The planes are filtered independently against the same guide, each result replacing its source
  // plane before the merge.
  for (cv::Mat& plane : planes) plane = runGuidedFilter_Gray(guide, plane, CV_64F, r, eps);
  cv::Mat out;
  cv::merge(planes, out);
  return out;
}

void computeParallax(cv::Mat left, cv::Mat right, cv::Mat& flow) {
  CV_Assert(left.depth() == CV_8U && left.type() == right.type() &&
            left.size() == right.size() && flow.type() == CV_32FC2 && flow.size() == left.size());
  if (left.empty()) return;
  const int64 start = cv::getTickCount();
  constexpr int kMinDisparity = -16;
  cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create();
  sgbm->setPreFilterCap(63);
  sgbm->setBlockSize(5);
  sgbm->setP1(200 * left.channels());
  sgbm->setP2(800 * left.channels());
  sgbm->setMinDisparity(kMinDisparity);
  sgbm->setNumDisparities(32);
  sgbm->setUniquenessRatio(0);
  sgbm->setSpeckleWindowSize(100);
  sgbm->setSpeckleRange(16);
  sgbm->setDisp12MaxDiff(1);
  sgbm->setMode(cv::StereoSGBM::MODE_SGBM);
  cv::Mat disparity;
  sgbm->compute(left, right, disparity);

  // The matcher marks pixels without a match (the columns it cannot search
  // and those the left-right check rejects); they carry no parallax.
  constexpr short kInvalid = (kMinDisparity - 1) * 16;
  for (int i = 0; i < disparity.rows; ++i) {
    const short* d = disparity.ptr<short>(i);
    float sum = 0.f;
    int count = 0;
    for (int j = 0; j < disparity.cols; ++j) {
      if (d[j] == kInvalid) continue;
      // Disparities come as fixed-point numbers with four fractional bits: a stored 40 is 40 / 16
      // = 2.5 pixels.
      sum += d[j] * 0.0625f;
      ++count;
    }
    // A row without one valid match gets zero shift instead of a division by zero.
    const float mean = count > 0 ? sum / static_cast<float>(count) : 0.f;
    flow.row(i).setTo(cv::Scalar(mean, 0));
  }
  std::cout << "computeParallax" << " time:"
            << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
}

void computeSAD(cv::Mat left, cv::Mat right, cv::Mat& flow) {
  CV_Assert(!left.empty() && left.type() == CV_8UC1 && right.type() == CV_8UC1 &&
            left.size() == right.size() && flow.type() == CV_32FC2 && flow.size() == left.size());
  const int R = left.rows, C = left.cols;
  if (R < 9 || C < 13) return;
  constexpr int kBlockW = 10, kBlockH = 6;
  for (int i = 4; i <= R - 5; ++i) {
    cv::Vec2f* out = flow.ptr<cv::Vec2f>(i);
    for (int j = 6; j <= C - 7; ++j) {
      float best = FLT_MAX;
      for (int h = i - 4; h <= i + 4; ++h) {
        // Keeps the candidate block, rows h - 3 to h + 2, inside the image. The range can be
        // empty: with R = 9, h would have to be at least 3 and below 3, and the pixel then keeps
        // the value it came with.
        if (!(h + 6 < R && h >= 3)) continue;
        for (int k = j - 6; k <= j + 6; ++k) {
          if (!(k + 10 < C && k >= 5)) continue;
          float cost = 0.f;
          for (int r = 0; r < kBlockH; ++r) {
            const uchar* a = left.ptr<uchar>(i - 4 + r) + (j - 5);
            const uchar* b = right.ptr<uchar>(h - 3 + r) + (k - 5);
            for (int c = 0; c < kBlockW; ++c) cost += static_cast<float>(std::abs(a[c] - b[c]));
          }
          cost /= 60.f;
          // Strict comparison, so among equal costs the first in scan order wins: the topmost,
          // then the leftmost candidate.
          if (cost < best) {
            best = cost;
            // The candidate block starts at row h - 3, the reference block at
            // i - 4: they lie h - i + 1 rows apart.
            out[j] = cv::Vec2f(static_cast<float>(k - j), static_cast<float>(h - i + 1));
          }
        }
      }
    }
  }
}

cv::Mat down(const cv::Mat& flow, cv::Mat& mask) {
  if (mask.rows == 0 || mask.cols == 0 || cv::countNonZero(mask) == static_cast<int>(mask.total())) {
    return cv::Mat();
  }
  const int R = flow.rows, C = flow.cols;
  cv::Mat out = cv::Mat::zeros((R + 1) / 2, (C + 1) / 2, CV_32FC2);
  cv::Mat half = cv::Mat::zeros(out.size(), CV_8UC1);
  for (int m = 0; m < out.rows; ++m) {
    // With an odd size the last row is taken twice, which leaves the mean unchanged because sum
    // and count both double. For R = 5 the output has 3 rows and the last one reads row 4 twice.
    const int rows[2] = {2 * m, std::min(2 * m + 1, R - 1)};
    for (int n = 0; n < out.cols; ++n) {
      const int cols[2] = {2 * n, std::min(2 * n + 1, C - 1)};
      cv::Vec2f sum(0.f, 0.f);
      int k = 0;
      for (int r : rows) {
        for (int c : cols) {
          if (mask.at<uchar>(r, c) == 0) continue;
          sum += flow.at<cv::Vec2f>(r, c);
          ++k;
        }
      }
      if (k > 0) {
        const double inv = 1.0 / k;
        out.at<cv::Vec2f>(m, n) = cv::Vec2f(static_cast<float>(sum[0] * inv),
                                            static_cast<float>(sum[1] * inv));
        half.at<uchar>(m, n) = 255;
      }
    }
  }
  // Rebinds the caller's header to the new mask; the pixels of the old one are not written.
  mask = half;
  return out;
}

// `mask` is passed by value, so the rebinding in down moves this local header from level to level
// and leaves the caller's mask alone.
void buildDown(cv::Mat& flow, cv::Mat mask, std::vector<cv::Mat>& pyramid,
               std::vector<cv::Mat>& maskPyramid) {
  pyramid.clear();
  maskPyramid.clear();
  pyramid.push_back(flow);
  maskPyramid.push_back(mask.clone());
  // A 1x1 level with a hole halves into itself: stop there.
  while (!(pyramid.back().rows == 1 && pyramid.back().cols == 1)) {
    cv::Mat h = down(pyramid.back(), mask);
    if (h.empty()) break;
    pyramid.push_back(h);
    maskPyramid.push_back(mask.clone());
  }
}

void up(cv::Mat& fine, const cv::Mat& mask, const cv::Mat& coarse) {
  for (int i = 0; i < fine.rows; ++i) {
    cv::Vec2f* f = fine.ptr<cv::Vec2f>(i);
    const uchar* m = mask.ptr<uchar>(i);
    const cv::Vec2f* c = coarse.ptr<cv::Vec2f>(i / 2);
    for (int j = 0; j < fine.cols; ++j) {
      if (m[j] == 0) f[j] = c[j / 2];
    }
  }
  // Blurs the whole level after filling, valid pixels included, which softens the 2x2 steps left
  // by the copied coarse values.
  cv::GaussianBlur(fine, fine, cv::Size(3, 3), 1.0, 0, cv::BORDER_REFLECT_101);
}

void OpticalFlow::optimizeFlow(cv::Mat& flow01, cv::Mat& flow10, const cv::Mat& /*image0*/,
                               const cv::Mat& /*image1*/) {
  CV_Assert(!flow01.empty() && flow01.type() == CV_32FC2 && flow10.type() == CV_32FC2 &&
            flow01.size() == flow10.size());
  // Both masks are taken before either field is filled, since fillHoles changes the field the
  // other mask depends on.
  const cv::Mat mask01 = consistencyMask(flow01, flow10);
  const cv::Mat mask10 = consistencyMask(flow10, flow01);
  fillHoles(flow01, mask01);
  fillHoles(flow10, mask10);
}

}  // namespace tav
