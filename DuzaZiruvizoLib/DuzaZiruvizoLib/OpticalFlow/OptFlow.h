// Coarse-to-fine patch-match optical flow: block matching on the coarsest
// level, then per level two propagation sweeps with a gradient step each,
// followed by a 5x5 median. Works at half the input resolution.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tav {

class OptFlow {
 public:
  // Search window of the initial block matching.
  enum DirectionHint : int {
    RIGHTWARD = 1,
    DOWNWARD = 2,
    LEFTWARD = 3,
    UPWARD = 4,
    ALL_DIRECTIONS = 5,
  };

  OptFlow();
  ~OptFlow();

  // I0, I1: 8-bit one-channel images of one size W x H. With a non-empty
  // mask (8-bit, W x H), `flow` brings the prior (CV_32FC2, W x H); pixels
  // whose mask byte is zero stay close to it. `flow` becomes the W x H field
  // from I0 to I1: I0(p) matches I1(p + flow(p)).
  void calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow, const cv::Mat& mask) const;

  static std::vector<cv::Mat> buildPyramid(const cv::Mat& image);
  // One pyramid level; creates `flow` by block matching when it is empty.
  void patchMatch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow, const cv::Mat& prior) const;
  // `other` is not read.
  static void adjustInitialFlow(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                                const cv::Mat& other, int hint);
  static void sweepTopLeft(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                           const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                           cv::Mat& flow, const cv::Mat& prior, const cv::Mat& guide);
  static void sweepBottomRight(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                               const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                               cv::Mat& flow, const cv::Mat& prior, const cv::Mat& guide);
  static float computePatchError(const cv::Mat& A, int x1, int y1, const cv::Mat& B, int x2,
                                 int y2);

  static inline float errorFunction(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                    const cv::Mat& I0y, const cv::Mat& I1x,
                                    const cv::Mat& I1y, int x, int y,
                                    const cv::Point2f& guide, const cv::Point2f& candidate);
  static inline cv::Point2f errorGradient(const cv::Mat& I0, const cv::Mat& I1,
                                          const cv::Mat& I0x, const cv::Mat& I0y,
                                          const cv::Mat& I1x, const cv::Mat& I1y, int x, int y,
                                          const cv::Point2f& flow, const cv::Point2f& guide,
                                          float error);

  DirectionHint hint() const { return hint_; }

 private:
  DirectionHint hint_;
};

namespace optflow_detail {
// Bilinear taps of a point clamped into a cols x rows image (a NaN coordinate
// lands on 0), so that no read leaves it. I1 and its gradients share a size,
// so one set of taps serves all three.
struct Taps {
  int o00, o01, o10, o11;  // element offsets from the image origin
  float w00, w01, w10, w11;
  Taps(float px, float py, int cols, int rows, size_t step) {
    const float maxX = static_cast<float>(cols - 1), maxY = static_cast<float>(rows - 1);
    px = px > 0.f ? (px < maxX ? px : maxX) : 0.f;
    py = py > 0.f ? (py < maxY ? py : maxY) : 0.f;
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
    const float fx = px - x0, fy = py - y0;
    const int r0 = static_cast<int>(y0 * step), r1 = static_cast<int>(y1 * step);
    o00 = r0 + x0;
    o01 = r0 + x1;
    o10 = r1 + x0;
    o11 = r1 + x1;
    w00 = (1.f - fy) * (1.f - fx);
    w01 = (1.f - fy) * fx;
    w10 = fy * (1.f - fx);
    w11 = fy * fx;
  }
  float sample(const cv::Mat& img) const {
    const float* p = img.ptr<float>();
    return w00 * p[o00] + w01 * p[o01] + w10 * p[o10] + w11 * p[o11];
  }
};
}  // namespace optflow_detail

inline float OptFlow::errorFunction(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                    const cv::Mat& I0y, const cv::Mat& I1x,
                                    const cv::Mat& I1y, int x, int y,
                                    const cv::Point2f& guide, const cv::Point2f& candidate) {
  CV_DbgAssert(I1.size() == I1x.size() && I1.size() == I1y.size() && I1.step == I1x.step &&
               I1.step == I1y.step);
  const optflow_detail::Taps taps(x + candidate.x, y + candidate.y, I1.cols, I1.rows,
                                  I1.step1());
  const float di = I0.at<float>(y, x) - taps.sample(I1);
  const float dgx = I0x.at<float>(y, x) - taps.sample(I1x);
  const float dgy = I0y.at<float>(y, x) - taps.sample(I1y);
  const float data = std::sqrt(0.005f * di * di + dgx * dgx + dgy * dgy);
  const float gdx = candidate.x - guide.x, gdy = candidate.y - guide.y;
  const float smooth = 0.001f * std::sqrt(gdx * gdx + gdy * gdy);
  const float wg = static_cast<float>(I0x.cols);
  const float size = 0.5f * std::fabs(candidate.y) / wg + 0.05f * std::fabs(candidate.x) / wg;
  return data + smooth + size;
}

inline cv::Point2f OptFlow::errorGradient(const cv::Mat& I0, const cv::Mat& I1,
                                          const cv::Mat& I0x, const cv::Mat& I0y,
                                          const cv::Mat& I1x, const cv::Mat& I1y, int x, int y,
                                          const cv::Point2f& flow, const cv::Point2f& guide,
                                          float error) {
  static const cv::Point2f dx(0.001f, 0.f);
  static const cv::Point2f dy(0.f, 0.001f);
  const float ex = errorFunction(I0, I1, I0x, I0y, I1x, I1y, x, y, guide, flow + dx);
  const float ey = errorFunction(I0, I1, I0x, I0y, I1x, I1y, x, y, guide, flow + dy);
  return cv::Point2f((ex - error) / 0.001f, (ey - error) / 0.001f);
}

}  // namespace tav
