// The detector's working parts, shared by surf.cpp and its tests.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <mutex>
#include <vector>

#include "surf.h"

namespace cv {
namespace tav {
namespace features2d {

class SURF_Impl : public SURF {
 public:
  SURF_Impl(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright);

  void detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                        cv::OutputArray descriptors, bool useProvidedKeypoints = false) override;
  int descriptorSize() const override;
  int descriptorType() const override;
  int defaultNorm() const override;

  void setHessianThreshold(double v) override { hessianThreshold = v; }
  double getHessianThreshold() const override { return hessianThreshold; }
  void setNOctaves(int v) override { nOctaves = v; }
  int getNOctaves() const override { return nOctaves; }
  void setNOctaveLayers(int v) override { nOctaveLayers = v; }
  int getNOctaveLayers() const override { return nOctaveLayers; }
  void setExtended(bool v) override { extended = v; }
  bool getExtended() const override { return extended; }
  void setUpright(bool v) override { upright = v; }
  bool getUpright() const override { return upright; }

  double hessianThreshold;
  int nOctaves;
  int nOctaveLayers;
  bool extended;
  bool upright;
};

// One box of a scaled filter: four integral-image offsets from the filter's
// top-left corner (TL, BL, TR, BR) and the weight divided by the box area.
struct SurfHF {
  int p0, p1, p2, p3;
  float w;
};

// Scales `n` boxes (x1, y1, x2, y2, weight) of a pattern of size `oldSize` to
// `newSize`; `widthStep` is the integral image's row length in elements.
void resizeHaarPattern(const int src[][5], SurfHF* dst, int n, int oldSize, int newSize, int widthStep);

// Response of a scaled pattern with its top-left corner at `origin`.
inline float calcHaarPattern(const int* origin, const SurfHF* f, int n) {
  double d = 0;
  for (int k = 0; k < n; k++) {
    d += static_cast<double>(origin[f[k].p0] + origin[f[k].p3] - origin[f[k].p1] - origin[f[k].p2]) * f[k].w;
  }
  return static_cast<float>(d);
}

// Filter sizes, sample steps and map sizes of every layer of one detection,
// octave by octave; the middle layers are the ones searched for maxima.
struct SurfLayerTable {
  std::vector<int> sizes;
  std::vector<int> steps;
  std::vector<int> middleIndices;
  std::vector<cv::Size> mapSizes;  // (columns, rows) of the determinant and trace maps
};
SurfLayerTable makeLayerTable(int rows, int cols, int nOctaves, int nOctaveLayers);

// Hessian determinant and trace of one layer at every sample of the image;
// map cell (i + m, j + m), m = (size / 2) / step, holds the filter whose
// top-left corner is at (i * step, j * step).
void calcLayerDetAndTrace(const cv::Mat& sum, int size, int sampleStep, cv::Mat& det, cv::Mat& trace);

// Sub-sample refinement of a maximum from its 3 x 3 x 3 determinant
// neighbourhood (N9[layer][row * 3 + col]); false drops it.
bool interpolateKeypoint(const float N9[3][9], int dx, int dy, int ds, cv::KeyPoint& kpt);

struct KeypointGreater {
  bool operator()(const cv::KeyPoint& a, const cv::KeyPoint& b) const;
};

class SURFBuildInvoker : public cv::ParallelLoopBody {
 public:
  SURFBuildInvoker(const cv::Mat& sum, const std::vector<int>& sizes, const std::vector<int>& sampleSteps,
                   std::vector<cv::Mat>& dets, std::vector<cv::Mat>& traces)
      : sum_(sum), sizes_(sizes), sampleSteps_(sampleSteps), dets_(dets), traces_(traces) {}
  void operator()(const cv::Range& range) const override;

 private:
  const cv::Mat& sum_;
  const std::vector<int>& sizes_;
  const std::vector<int>& sampleSteps_;
  std::vector<cv::Mat>& dets_;
  std::vector<cv::Mat>& traces_;
};

class SURFFindInvoker : public cv::ParallelLoopBody {
 public:
  SURFFindInvoker(const cv::Mat& sum, const cv::Mat& maskSum, const std::vector<cv::Mat>& dets,
                  const std::vector<cv::Mat>& traces, const std::vector<int>& sizes,
                  const std::vector<int>& sampleSteps, const std::vector<int>& middleIndices,
                  std::vector<cv::KeyPoint>& keypoints, int nOctaveLayers, float hessianThreshold)
      : sum_(sum), maskSum_(maskSum), dets_(dets), traces_(traces), sizes_(sizes), sampleSteps_(sampleSteps),
        middleIndices_(middleIndices), keypoints_(keypoints), nOctaveLayers_(nOctaveLayers),
        hessianThreshold_(hessianThreshold) {}

  static void findMaximaInLayer(const cv::Mat& sum, const cv::Mat& maskSum, const std::vector<cv::Mat>& dets,
                                const std::vector<cv::Mat>& traces, const std::vector<int>& sizes,
                                std::vector<cv::KeyPoint>& keypoints, int octave, int layer,
                                float hessianThreshold, int sampleStep);
  void operator()(const cv::Range& range) const override;

  // Detections on several threads share it: appends only.
  static cv::Mutex findMaximaInLayer_m;

 private:
  const cv::Mat& sum_;
  const cv::Mat& maskSum_;
  const std::vector<cv::Mat>& dets_;
  const std::vector<cv::Mat>& traces_;
  const std::vector<int>& sizes_;
  const std::vector<int>& sampleSteps_;
  const std::vector<int>& middleIndices_;
  std::vector<cv::KeyPoint>& keypoints_;
  int nOctaveLayers_;
  float hessianThreshold_;
};

class SURFInvoker : public cv::ParallelLoopBody {
 public:
  enum { ORI_RADIUS = 6, ORI_WIN = 60, PATCH_SZ = 20, ORI_SEARCH_INC = 5 };

  SURFInvoker(const cv::Mat& img, const cv::Mat& sum, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors,
              bool extended, bool upright);
  void operator()(const cv::Range& range) const override;

 private:
  const cv::Mat* img_;
  const cv::Mat* sum_;
  std::vector<cv::KeyPoint>* keypoints_;
  cv::Mat* descriptors_;
  bool extended_;
  bool upright_;
  int nOriSamples_ = 0;
  std::vector<cv::Point> apt_;
  std::vector<float> aptw_;
  std::vector<float> DW_;
};

}  // namespace features2d
}  // namespace tav
}  // namespace cv
