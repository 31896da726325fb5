// Graph-cut seam: per image, a minimum cut over the colour differences of the
// two lenses' views of their overlap decides which lens shows each cell, and
// each lens's alpha is rewritten to weigh only its own side, rising from the
// cut. Works on the blender's coarse table grid turned by 90 degrees of pitch,
// where the overlap is a horizontal band.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace tav {

class SeamFinder {
 public:
  SeamFinder();
  ~SeamFinder();

  // Setup, in this order. Shares the sphere table.
  void setSphereMap(const cv::Mat& sphereTable);
  // Keeps headers of the given alphas (the blender's table), normalises them
  // in place to sum 1 wherever their sum is positive, keeps copies and builds
  // the lens masks (alpha > 0.2) on the rotated grid.
  void setEye2SphereAlpha(std::vector<cv::Mat>& alphas);
  void setEye2SphereMap(const std::vector<cv::Mat>& maps);

  // One image per lens. Rewrites the shared alphas in place: min(0.01 D, 1,
  // base alpha), D the city-block distance to the cell nearest outside the
  // lens's closed side of the cut. Only 8-bit three-channel images are cut;
  // other planes leave the alphas as they are.
  void setImage(const std::vector<cv::Mat>& images);

  static void normalizeAlpha(std::vector<cv::Mat>& alphas, int threads);
  static void getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads);
  // Gives every cell both masks held to exactly one of them.
  static void seamCut(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2);

 protected:
  void getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads) const;

  cv::Mat forwardRotMap_, backRotMap_;
  cv::Mat sphereMap_;
  cv::Mat morphKernel_;
  std::vector<cv::Mat> eyeAlphas_;  // headers of the blender's alpha cells
  std::vector<cv::Mat> baseAlphas_;
  std::vector<cv::Mat> lensMasks_;
  std::vector<cv::Mat> rotatedEyeMaps_;
};

}  // namespace tav
