// Seam-band flow driver, the parallax flow methods and the forward-backward
// consistency refinement with its hole-filling pyramid.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace tav {

// Seam flow method.
enum OPTFLOWTYPE : int {
  OPTFLOW_PATCHMATCH = 0,  // OptFlow
  OPTFLOW_DIS = 1,         // DIS flow, preset 2
  OPTFLOW_SGBM = 2,        // computeParallax
  OPTFLOW_SAD = 3,         // computeSAD refined by optimizeFlow
};

// The flows of one pair of seam bands in both directions: flowLR from the
// left band into the right one (left(p) matches right(p + flowLR(p))), flowRL
// the other way. A blender owns one; video frames keep per-slot history here.
class OpticalFlow {
 public:
  OpticalFlow();
  ~OpticalFlow();

  // Empties every slot and makes n of them; `nums` keeps its value.
  void setNums(int n);

  // Bands: 8-bit, one channel or BGR, one size; never modified. Methods 0
  // and 1 (re)create the flows as needed and method 1 starts from what they
  // hold; methods 2 and 3 write into CV_32FC2 flows of the band size. Any
  // other type leaves the flows alone. `slot` is not read.
  void calcOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& flowLR, cv::Mat& flowRL, int slot,
                   OPTFLOWTYPE type);
  // Video frames: the first frame of a slot takes calcOptFlow and is kept;
  // later ones pass the previous flows with a motion mask to the flow method
  // and fold the frame into the slot's running average. `slot` must be below
  // the slot count, and the flows must hold CV_32FC2 of the band size.
  void calcFrameOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& flowLR, cv::Mat& flowRL,
                        int slot, OPTFLOWTYPE type);
  // mask: 1 where either band moved by at least motionThreshold grey levels,
  // 255 in windows holding enough moved pixels, else 0. An empty mask is made
  // at the frame size; a given one is reused.
  void calcMotion(const cv::Mat& curL, const cv::Mat& curR, const cv::Mat& prevL, const cv::Mat& prevR,
                  cv::Mat& mask) const;

  // One refinement pass: where the two fields disagree by more than 2 px,
  // refill them from a hole-aware half-resolution pyramid. The images do
  // not influence the result.
  void optimizeFlow(cv::Mat& flow01, cv::Mat& flow10, const cv::Mat& image0,
                    const cv::Mat& image1);

  std::vector<cv::Mat> prevLeftFrames;   // per slot: running average of the left band
  std::vector<cv::Mat> prevRightFrames;  // per slot: the same for the right band
  int motionThreshold = 10;
  float movingRatio = 0.2f;
  float currentWeight = 0.3f;
  int nums = 6;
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
