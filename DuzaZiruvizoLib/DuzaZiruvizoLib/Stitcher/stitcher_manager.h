// Entry point of the automatic offset calibration: builds a two-lens model
// from the found lens circles, calibrates it on dual-fisheye frames and hands
// it back as an offset string.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class StitcherManager {
 public:
  // 0: feature-based; 1: photometric; 2: feature-based, photometric when the
  // first is rejected; anything else: no calibration.
  using StitcherType = int;

  // What the manager uses of the two calibrators; tests put fakes in their place.
  struct MarkerCalibration {
    virtual ~MarkerCalibration() = default;
    virtual void init(const Offset& offset) = 0;
    virtual void setOptimizerType(int type) = 0;
    virtual void setFixedType(int flags) = 0;
    virtual void setImages(std::vector<std::vector<cv::Mat>>& pairs) = 0;
    virtual bool isValid() = 0;
    virtual bool getOffset(Offset& offset) = 0;
  };
  struct DirectCalibration {
    virtual ~DirectCalibration() = default;
    virtual void init(Offset& offset) = 0;
    virtual void addImages(std::vector<std::vector<cv::Mat>>& pairs) = 0;
    virtual void getOffset(Offset& offset) = 0;
  };
  using MarkerFactory = std::function<std::unique_ptr<MarkerCalibration>()>;
  using DirectFactory = std::function<std::unique_ptr<DirectCalibration>()>;

  StitcherManager();
  ~StitcherManager();

  void setStitcherType(StitcherType type) { type_ = type; }
  // Circles in whole-frame pixels, lens 0 first; width and height of the
  // whole frame. Lists shorter than two, or a radius that is not a positive
  // finite number, leave no model.
  void initParams(std::vector<float> x, std::vector<float> y, std::vector<float> r, int width, int height,
                  Lens::LENSTYPE lensType, Lens::LENSVER lensVer);
  // Calibrates on 8-bit side-by-side frames; the frames are not changed.
  void setImage(std::vector<cv::Mat>& frames);
  // Writes (and prints) the model as an offset string. 0 only when a
  // calibration ran and its result was adopted; -1 otherwise, and the caller
  // then keeps the offset it had.
  int getOffset(std::string& offset);

  // Test seam: empty functions restore the real calibrators.
  void setFactoriesForTest(MarkerFactory marker, DirectFactory direct);

 private:
  bool runMarker(std::vector<std::vector<cv::Mat>>& pairs);
  bool runDirect(std::vector<std::vector<cv::Mat>>& pairs);

  Offset model_;
  StitcherType type_ = 0;
  Lens::LENSTYPE lensType_ = 0;
  bool adopted_ = false;
  MarkerFactory markerFactory_;
  DirectFactory directFactory_;
};

}  // namespace tav
