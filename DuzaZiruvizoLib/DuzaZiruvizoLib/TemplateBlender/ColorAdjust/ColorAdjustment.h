// Colour matching of the two lenses along their seam, image by image: either a
// per-lens, per-channel gain map on the blender's table grid (mean method) or
// a tone curve per lens (gamma method). All measuring happens on the sphere
// grid turned by 90 degrees of pitch, where the seam is the middle row and a
// column is one position along it.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class ColorAdjustment {
 public:
  ColorAdjustment() = default;

  // Configuration, in this order.
  void setOffset(Offset& offset);
  // Shares the table; builds the rotation maps for pitch +90 and -90.
  void setSphereMap(const cv::Mat& sphereMap);
  // One CV_32F alpha per lens: rotated alphas, lens masks (alpha > 0), the
  // overlap of two masks, and the zeroed gain map with its per-lens views.
  void setEye2SphereAlpha(std::vector<cv::Mat>& alphas);
  // One CV_32FC2 lens map per lens (shared), and its rotated copy.
  void setEye2SphereMap(std::vector<cv::Mat>& maps);
  // 1 mean adjustment, 2 gamma adjustment; any other value: setImage does nothing.
  void setMethodType(int type) { methodType_ = type; }
  // When on, the gains grow towards each fisheye circle's rim (1.1 at the rim).
  void setBGRAlphaCompensate(bool on);

  // Per frame: one image per lens, located by that lens's map.
  void setImage(const std::vector<cv::Mat>& images);
  // A header sharing the gain map (the next setImage overwrites it).
  void getBGRAlpha(cv::Mat& out) const { out = gainMap_; }
  std::vector<cv::Vec3b> getLeftMapping() const { return leftMapping_; }
  std::vector<cv::Vec3b> getRightMapping() const { return rightMapping_; }

  // The measuring region on the rotated grid, and the edge compensation.
  const cv::Mat& overlapMask() const { return overlapMask_; }
  bool bgrAlphaCompensate() const { return bgrAlphaCompensate_; }

  // Window means of the pixel pairs of rows [from, to) (wrapping) where `mask`
  // is set and whose largest channel difference is below `threshold`; both
  // means cover the same accepted pairs. Only 8- and 16-bit images are read.
  static void meanImage(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask, cv::Scalar& mean1,
                        cv::Scalar& mean2, int from, int to, int threshold);
  // The same walk on 8-bit three-channel images, appending each accepted pair.
  static void meanImage(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& mask,
                        std::vector<cv::Vec3b>& list1, std::vector<cv::Vec3b>& list2, int from, int to,
                        int threshold);
  // Gains of the rotated grid from the per-column means (W x 1 CV_32FC3 each):
  // lens 0's 1 above row rampStart and linear below it, lens 1's mirrored.
  // A channel whose smoothed means are both 0 keeps gain 1 in that column
  // unless `unmatchedKeepsUnity` is off (then the target falls back to 1 and
  // the gains ramp to 2 at the seam).
  static void rampGains(const cv::Mat& leftMeans, const cv::Mat& rightMeans, cv::Mat& gain0, cv::Mat& gain1,
                        float rampStart, int threads, bool unmatchedKeepsUnity = true);

 protected:
  void getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads) const;
  static void getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads);
  // Each lens's view of the overlap band on the rotated grid (CV_16UC1 and
  // CV_8UC3 only; other types give zero images).
  std::vector<cv::Mat> rotatedImages(const std::vector<cv::Mat>& images) const;
  void meanAdjustment(const std::vector<cv::Mat>& images);
  void gammanAdjustment(const std::vector<cv::Mat>& images);

  int sphereWidth_ = 1024, sphereHeight_ = 512;
  float rampFraction_ = 0.5f;
  std::vector<float> circleX_, circleY_, circleR_;
  std::vector<int> lensWidths_, lensHeights_;
  cv::Mat sphereMap_;
  cv::Mat forwardRotMap_, backRotMap_;
  std::vector<cv::Mat> rotatedAlphas_;
  std::vector<cv::Mat> lensMasks_;  // views of one stacked mask image
  cv::Mat overlapMask_;
  std::vector<cv::Mat> eyeMaps_, rotatedEyeMaps_;
  cv::Mat gainMap_;                 // (n h) x w CV_32FC3
  std::vector<cv::Mat> gainRois_;   // lens k: rows k h .. k h + h - 1
  bool bgrAlphaCompensate_ = false;
  cv::Mat edgeGain_;                // (2 H) x W CV_32F
  int methodType_ = 1;
  std::vector<cv::Vec3b> leftMapping_, rightMapping_;
};

}  // namespace tav
