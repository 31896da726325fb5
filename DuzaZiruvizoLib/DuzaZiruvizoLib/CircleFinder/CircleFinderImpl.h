// Inside of the lens-circle finder: the frame queue and its workers, the votes,
// and the search of one region of one frame. Heavy headers stay here, out of
// the facade.
#pragma once

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tav {

class CircleFinderImpl {
 public:
  CircleFinderImpl();
  ~CircleFinderImpl();
  CircleFinderImpl(const CircleFinderImpl&) = delete;
  CircleFinderImpl& operator=(const CircleFinderImpl&) = delete;

  void setCirlceMode(CIRCLEMODE mode);
  void setRadius(int width, int height, int lensType, int lensVersion);
  void addROI(float x, float y, float width, float height);
  void addImage(const cv::Mat& frame);
  int getResult(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& rs);

  // The search of region `index` in one grey frame; writes frame pixels.
  void find(cv::Mat& frame, cv::Point3_<float>& result, int index);
  int otsu(const cv::Mat& image, const cv::Mat& mask);
  void getEdgeEdge(const cv::Mat& S, cv::Mat& E, const cv::Mat& M);
  void getEdgeEdge1(const cv::Mat& S, cv::Mat& E, const cv::Mat& M);
  void getEdgeEdge10(const cv::Mat& S, cv::Mat& E, const cv::Mat& M);
  void getEdgeEdge2(const cv::Mat& S, cv::Mat& E, const cv::Mat& unused);
  void findCenter(std::vector<cv::Point_<float>>& points, float* x, float* y, float* r, int cols, int rows,
                  float minR, float maxR);

  // One region's votes reduced to one value.
  static float vote(std::vector<float> votes);

  // Region rectangle in the working frame (cols x rows, already padded in mode
  // 1) and the scale that brings its longer side to workSize.
  struct Region {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    float scale = 0;
  };
  Region regionOf(int cols, int rows, int index) const;

  // Ring of plausible rim positions and the search band, in pixels of the scaled
  // region (sCols x sRows) cut from a working frame of gCols x gRows.
  struct Ring {
    int R = 0;
    float lo = 0, hi = 0;
    float minR = 0, maxR = 0;  // frame pixels, before scaling
  };
  Ring ringOf(int sCols, int sRows, int gCols, int gRows, int index) const;

  // Test seam: fixes the seed of every later search (the clock otherwise).
  void setSeedForTest(std::optional<uint32_t> seed) { fixedSeed_ = seed; }

  int lensType = 2;
  int lensVersion = 4;
  float minRadius = 700, maxRadius = 740;
  CIRCLEMODE circleMode = CIRCLE_INSIDE;
  int workSize = 400;
  std::vector<cv::Vec4f> rois;
  std::list<cv::Mat> imageQueue;
  std::vector<std::vector<float>> xVotes, yVotes, rVotes;
  std::atomic<bool> running{true};
  std::atomic<int> threadCount{2};
  std::atomic<int> busyCount{0};
  std::mutex queueMutex;
  std::vector<std::thread> workers;

 private:
  void findThread();
  void searchFrame(cv::Mat& frame);

  std::optional<uint32_t> fixedSeed_;
};

// Robust damped Gauss-Newton refinement of a circle through points: five steps.
void optimizeCircleParams(std::vector<cv::Point_<float>>& points, double& r, double& cx, double& cy);
// Refits a first circle (r, cx, cy) to the rim alone: per ray from the
// centre the outermost edge of E near the circle whose brightness in S rises
// inward with black beyond it (below a quarter of `dark`, the threshold
// between surround and disc), placed to a fraction of a pixel.
void fitRim(const cv::Mat& S, const cv::Mat& E, double dark, double& r, double& cx, double& cy);
// Weighted residuals e (n x 1) and Jacobian J (n x 3: r, cx, cy) of one step.
void computeJacobianMatrix(std::vector<cv::Point_<float>>& points, double& r, double& cx, double& cy, cv::Mat& J,
                           cv::Mat& e);

}  // namespace tav
