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
// Bilinear sample of a one-channel float image; the point is clamped into the
// image first (a NaN coordinate lands on 0), so no read leaves it.
inline float sampleClamped(const cv::Mat& img, float px, float py) {
  const float maxX = static_cast<float>(img.cols - 1), maxY = static_cast<float>(img.rows - 1);
  px = px > 0.f ? (px < maxX ? px : maxX) : 0.f;
  py = py > 0.f ? (py < maxY ? py : maxY) : 0.f;
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const float fx = px - x0, fy = py - y0;
  const float* r0 = img.ptr<float>(y0);
  const float* r1 = img.ptr<float>(y1);
  return (1.f - fy) * ((1.f - fx) * r0[x0] + fx * r0[x1]) + fy * ((1.f - fx) * r1[x0] + fx * r1[x1]);
}
}  // namespace optflow_detail

inline float OptFlow::errorFunction(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                    const cv::Mat& I0y, const cv::Mat& I1x,
                                    const cv::Mat& I1y, int x, int y,
                                    const cv::Point2f& guide, const cv::Point2f& candidate) {
  using optflow_detail::sampleClamped;
  const float px = x + candidate.x, py = y + candidate.y;
  const float di = I0.at<float>(y, x) - sampleClamped(I1, px, py);
  const float dgx = I0x.at<float>(y, x) - sampleClamped(I1x, px, py);
  const float dgy = I0y.at<float>(y, x) - sampleClamped(I1y, px, py);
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
