// GPU light matching of the two lenses along their seam, frame by frame: the
// mean colour each lens shows where both see the same scene becomes per-lens,
// per-channel gain planes on the sphere grid. Measured on the grid turned by
// +90 degrees of pitch, where the seam lies along the equator.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace tav {

class Offset;

namespace opencl_color_adjustment {

// Each returns an opencl_kernel::Status; -5 with one E line for images the
// kernels would read wrongly.
int getMaskFromAlpha(const cv::UMat& alpha, cv::UMat& mask);
// left, right: CV_8UC3 or CV_16UC1 of one size; mask CV_8UC1 of that size;
// leftMean, rightMean: left.rows x 1 CV_32FC3.
int getMean(cv::UMat left, cv::UMat right, cv::UMat mask, cv::UMat leftMean, cv::UMat rightMean, int leftIndex,
            int rightIndex);
// Gains of width x height planes topIndex and bottomIndex of BGRAlpha
// (CV_32FC3) from width x 1 column means.
int getBGRAlpha(cv::UMat leftMeans, cv::UMat rightMeans, cv::UMat BGRAlpha, int topIndex, int bottomIndex, int width,
                int height);
int openclGetRotMap(cv::UMat& map, cv::UMat sphereMap, const cv::UMat& rotation);
int openclGetImage(const cv::UMat& in, cv::UMat& out, const cv::UMat& map);
int openclBGRAlphaCompensate(cv::UMat fisheyeMap, cv::UMat& left, cv::UMat& right, int offsetWidth, int offsetHeight,
                             float cx0, float cy0, float radius0, float cx1, float cy1, float radius1,
                             float minRadius);
int openclMulCompensate(cv::UMat& bgrAlpha, cv::UMat compensate);

}  // namespace opencl_color_adjustment

class OpenclColorAdjustment {
 public:
  OpenclColorAdjustment();
  ~OpenclColorAdjustment();

  // Set-up, in this order; each returns the first negative wrapper status, else 0.
  bool setOffset(const Offset& offset);
  int setSphereMap(const cv::UMat& sphereMap);
  int getRotMap(cv::UMat& map, const cv::UMat& rotation);
  int setEye2SphereAlpha(const std::vector<cv::UMat>& alphas);
  int setEye2SphereMap(const cv::UMat& map);
  // When on, a sphere pixel whose lens point lies beyond 0.9 of its circle's
  // radius gets 1 + (rho - 0.9) times its gain.
  int setBGRAlphaCompensate(bool on);

  // Per frame: one picture per lens (CV_8UC3 or CV_16UC1). Returns the first
  // negative status; the gains are then not to be used.
  int setImage(const std::vector<cv::UMat>& images);
  // out shares the gains: 2H x W CV_32FC3, lens 0 above lens 1.
  void getBGRAlpha(cv::UMat& out) const { out = bgrAlpha; }

  int sphereWidth = 1024, sphereHeight = 512;
  std::vector<float> circleX, circleY, circleRadius;
  std::vector<int> lensWidths, lensHeights;
  int lensCount = 0;
  bool bgrAlphaCompensate = false;
  cv::UMat compensation;
  std::vector<cv::UMat> turnedAlphas;
  std::vector<cv::UMat> lensMasks;
  std::vector<cv::UMat> turnedMaps;
  std::vector<cv::UMat> planeScratch;
  cv::UMat bgrAlpha;
  cv::UMat fisheye2SphereMap;
  cv::UMat sphereMap;
  cv::UMat rotMapForward, rotMapBack;
};

}  // namespace tav
