/*
 * Cuts a seam between neighbouring lens views and reshapes the blend alphas around it, image by
 * image. The setters bring masks and lens maps onto the rotated grid; setImage resamples the
 * images there, lets seamCut trim the masks, turns them back to the sphere grid and makes a
 * soft-edged alpha from each. setSphereMap has to run before the alpha and map setters, which use
 * forwardRotMap_. eyeAlphas_ share the caller's cells, so setImage changes the alphas the caller
 * holds.
 */
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SeamFinder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SphereGrid.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {
constexpr int kClamped = 0;
}

SeamFinder::SeamFinder()
    : morphKernel_(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2))) {}

SeamFinder::~SeamFinder() = default;

void SeamFinder::getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads) const {
  rotationMap(sphereMap_, map, rotation, threads);
}

void SeamFinder::setSphereMap(const cv::Mat& sphereTable) {
  sphereMap_ = sphereTable;
  forwardRotMap_.create(sphereTable.size(), CV_32FC2);
  getRotMap(forwardRotMap_, pitchRotation(90.0f), 8);
  backRotMap_.create(sphereTable.size(), CV_32FC2);
  getRotMap(backRotMap_, pitchRotation(-90.0f), 8);
}

void SeamFinder::normalizeAlpha(std::vector<cv::Mat>& alphas, int threads) {
  if (alphas.empty()) return;
  const int R = alphas[0].rows, C = alphas[0].cols;
  runBands(R, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      for (int j = 0; j < C; ++j) {
        float s = 0;
        for (const cv::Mat& a : alphas) s += a.ptr<float>(i)[j];
        // Cells that no lens covers stay 0 instead of being divided by 0; elsewhere 0.6 and 0.9
        // become 0.4 and 0.6.
        if (!(s > 0)) continue;
        for (cv::Mat& a : alphas) a.ptr<float>(i)[j] /= s;
      }
    }
  });
}

void SeamFinder::getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads) {
  // The alphas are shares of 1 by now, so in a cell split 0.85 to 0.15 only the first lens takes
  // part in the cut.
  maskAbove(alpha, mask, 0.2, threads);
}

void SeamFinder::setEye2SphereAlpha(std::vector<cv::Mat>& alphas) {
  if (&alphas != &eyeAlphas_) eyeAlphas_ = alphas;
  normalizeAlpha(eyeAlphas_, 8);
  lensMasks_.clear();
  baseAlphas_.clear();
  for (const cv::Mat& alpha : eyeAlphas_) {
    cv::Mat m;
    getMaskFromAlpha(alpha, m, 8);
    cv::Mat r = cv::Mat::zeros(m.size(), CV_8UC1);
    Transform::getImageT<cv::Vec<uchar, 1>>(m, r, forwardRotMap_, kClamped, 0, 8);
    lensMasks_.push_back(r);
    // A deep copy of the normalised alpha, because setImage overwrites eyeAlphas_; limiting
    // against those instead would carry one image's cut into the next.
    baseAlphas_.push_back(alpha.clone());
  }
}

void SeamFinder::setEye2SphereMap(const std::vector<cv::Mat>& maps) {
  rotatedEyeMaps_.clear();
  for (const cv::Mat& map : maps) {
    cv::Mat r = cv::Mat::zeros(map.size(), CV_32FC2);
    Transform::getImageT<cv::Vec2f>(map, r, forwardRotMap_, kClamped, 0, 8);
    rotatedEyeMaps_.push_back(r);
  }
}

void SeamFinder::seamCut(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2) {
  // Both views lie on the same grid, so they share one corner and overlap fully.
  const std::vector<cv::Point> corners{cv::Point(0, 0), cv::Point(0, 0)};
  cv::Mat f1, f2;
  image1.convertTo(f1, CV_32FC3, 1.0, 0.0);
  image2.convertTo(f2, CV_32FC3, 1.0, 0.0);
  {
    // The UMat views write their cells back into the masks when they go.
    std::vector<cv::UMat> masks{mask1.getUMat(cv::ACCESS_FAST), mask2.getUMat(cv::ACCESS_FAST)};
    std::vector<cv::UMat> images{f1.getUMat(cv::ACCESS_READ), f2.getUMat(cv::ACCESS_READ)};
    cv::Ptr<cv::detail::SeamFinder> finder = cv::makePtr<cv::detail::GraphCutSeamFinder>(
        cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.0f, 1000.0f);
    finder->find(images, corners, masks);
  }
}

void SeamFinder::setImage(const std::vector<cv::Mat>& images) {
  const int n = static_cast<int>(lensMasks_.size());
  if (n == 0 || static_cast<int>(images.size()) < n || static_cast<int>(rotatedEyeMaps_.size()) < n ||
      static_cast<int>(eyeAlphas_.size()) < n) {
    return;
  }
  // Only the BGR plane is cut: NV12, YUV and raw planes keep their alphas.
  for (int k = 0; k < n; ++k) {
    if (images[k].type() != CV_8UC3) return;
  }

  std::vector<cv::Mat> views(n), cut(n);
  runWorkers(n, [&](int k) {
    views[k] = cv::Mat(rotatedEyeMaps_[k].size(), CV_8UC3, cv::Scalar::all(0));
    Transform::getImageT<cv::Vec3b>(images[k], views[k], rotatedEyeMaps_[k], lensMasks_[k], kClamped, 1, 8);
  });
  for (int k = 0; k < n; ++k) cut[k] = lensMasks_[k].clone();
  // With n = 4 the first pass cuts (0,1) and (2,3), the second (1,2) and (3,0), so the workers of
  // a pass write different masks. The second pass starts from masks the first has already trimmed.
  for (int parity = 0; parity < 2; ++parity) {
    std::vector<int> firsts;
    for (int l = parity; l < n; l += 2) firsts.push_back(l);
    runWorkers(static_cast<int>(firsts.size()), [&](int p) {
      const int l = firsts[p], m = (l + 1) % n;
      seamCut(views[l], views[m], cut[l], cut[m]);
    });
  }
  runWorkers(n, [&](int k) {
    cv::Mat side(sphereMap_.size(), CV_8UC1, cv::Scalar(0));
    Transform::getImageT<cv::Vec<uchar, 1>>(cut[k], side, backRotMap_, kClamped, 0, 8);
    const cv::Scalar border = cv::morphologyDefaultBorderValue();
    // Dilating and then eroding closes small holes and gaps in the mask.
    cv::dilate(side, side, morphKernel_, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, border);
    cv::erode(side, side, morphKernel_, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, border);
    // Every write below lands in the blender's own cells: the view keeps its
    // size and type, so nothing reallocates it.
    cv::Mat& alpha = eyeAlphas_[k];
    // Distance to the nearest cell outside the mask, scaled by 0.01 and capped at 1: 25 cells
    // inside gives 0.25, 100 or more give 1. The minimum with baseAlphas_ keeps a lens from
    // exceeding its share; the results need not sum to 1.
    cv::distanceTransform(side, alpha, cv::DIST_L1, 3, CV_32F);
    alpha.convertTo(alpha, -1, 0.01, 0);
    cv::threshold(alpha, alpha, 1.0, 1.0, cv::THRESH_TRUNC);
    cv::min(alpha, baseAlphas_[k], alpha);
  });
}

}  // namespace tav
