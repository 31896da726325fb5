// Seam-band flow driver, the parallax flow methods and the forward-backward
// consistency refinement with its hole-filling pyramid.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace tav {

class OpticalFlow {
 public:
  // One refinement pass: where the two fields disagree by more than 2 px,
  // refill them from a hole-aware half-resolution pyramid. The images do
  // not influence the result.
  void optimizeFlow(cv::Mat& flow01, cv::Mat& flow10, const cv::Mat& image0,
                    const cv::Mat& image1);
};

// Guided filter with a one-channel guide, box filters of side 2r + 1.
cv::Mat runGuidedFilter_Gray(cv::Mat I, cv::Mat p, int ddepth, int r, double eps);
// inputImg: one to three channels; the result is CV_64F with its channel count.
cv::Mat myGuidedFilter_GrayGuided(const cv::Mat& guidedImg, const cv::Mat& inputImg, int r,
                                  double eps);

// Semi-global block matching reduced to one horizontal shift per row: every
// pixel of `flow` (CV_32FC2, allocated by the caller) becomes (row mean, 0).
void computeParallax(cv::Mat left, cv::Mat right, cv::Mat& flow);
// Exhaustive 10x6 block search over 13 x 9 displacements; writes `flow`
// only inside the searched area.
void computeSAD(cv::Mat left, cv::Mat right, cv::Mat& flow);

// Hole-aware halving: the mean of the valid taps of each 2x2 block. Returns
// an empty image when `mask` has no hole; otherwise replaces `mask` by the
// half-size mask.
cv::Mat down(const cv::Mat& flow, cv::Mat& mask);
// Level 0 shares `flow`'s pixels; each mask level is an own copy. Ends at the
// first level without a hole, or at the first 1x1 level.
void buildDown(cv::Mat& flow, cv::Mat mask, std::vector<cv::Mat>& pyramid,
               std::vector<cv::Mat>& maskPyramid);
// Fills the holes of `fine` from `coarse`, then blurs `fine` (3x3, sigma 1).
void up(cv::Mat& fine, const cv::Mat& mask, const cv::Mat& coarse);

}  // namespace tav
