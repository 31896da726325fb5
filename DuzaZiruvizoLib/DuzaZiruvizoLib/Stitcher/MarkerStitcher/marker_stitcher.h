// Feature-based calibration of a two-lens offset: a ring of small perspective
// views along the seam, each rendered from both lenses and matched, the
// matches mapped back to fisheye pixels and handed to the lens-parameter
// optimiser.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {

// One seam view: rendered from its first lens (a) and its second lens (b).
struct _MatchCamera {
  int groupStart = 0;
  int groupLens = 0;
  int a = 0;
  int b = 0;
  int width = 240;
  int height = 320;
  float angle = 30.0f;
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Per view pixel the source (x, y) in lens a's and lens b's image.
  std::unique_ptr<float[]> tableA;
  std::unique_ptr<float[]> tableB;
};

// Keeps min((int)(0.9 * count), 30) pairs: each dropped pair is replaced by
// the last one, so both lists stay aligned.
void dropRandomPairs(std::vector<cv::Point_<float>>& first, std::vector<cv::Point_<float>>& second,
                     std::mt19937& random);

class MarkerStitcher {
 public:
  using PointLists = std::vector<std::vector<cv::Point_<float>>>;

  MarkerStitcher();
  ~MarkerStitcher();
  MarkerStitcher(const MarkerStitcher&) = delete;
  MarkerStitcher& operator=(const MarkerStitcher&) = delete;

  // Non-zero: the least-squares solver; 0: the own Gauss-Newton optimiser.
  void setOptimizerType(int type) { optimizerType_ = type; }
  // Handed to the least-squares solver only.
  void setFixedType(int flags) { fixedType_ = flags; }

  // Copies the model and builds the lenses, the views and their remap tables.
  void init(const Offset& offset);
  // pairs[f][lens]: the lens images of frame f, each of its lens's size.
  // Collects the matched points of every view over all frames.
  void setImages(std::vector<std::vector<cv::Mat>>& pairs);
  // False when four views in a row along the seam found 8 pairs or fewer.
  bool isValid();
  // Optimises a random subset of the pairs, then, from that solution, once
  // more over every pair it does not reject; `offset` receives the model in
  // every case. True when the optimiser accepted the subset's result and had
  // at least three pairs to work on.
  bool getOffset(Offset& offset);

  // The subsets draw from this generator. setImages and setPoints seed it
  // from the pairs and the model, so that one input gives one calibration.
  void setSeed(uint32_t seed) { random_.seed(seed); }

  const std::vector<_LenParam>& lenses() const { return lenses_; }
  const std::vector<_Euler>& eulers() const { return eulers_; }
  const std::vector<_MatchCamera>& views() const { return views_; }
  const PointLists& firstPoints() const { return first_; }
  const PointLists& secondPoints() const { return second_; }
  // Test seam: replaces the collected points of every view.
  void setPoints(PointLists first, PointLists second);

 private:
  void buildTables(int view);
  void matchView(std::vector<std::vector<cv::Mat>>& pairs, size_t frame, int view);
  void seedFromInput();
  // Runs the chosen optimiser from the model on `pairs` (one list per lens);
  // the optimiser's status, the model replaced by its result.
  int optimise(const PointLists& pairs);
  void refineOnInliers(const PointLists& pairs);

  Offset offset_;
  std::vector<_LenParam> lenses_;
  std::vector<_Euler> eulers_;
  std::vector<_MatchCamera> views_;
  PointLists first_;
  PointLists second_;
  std::mutex mutex_;
  int optimizerType_ = 1;
  int fixedType_ = 0;
  std::mt19937 random_;
};

}  // namespace tav
