/*
 * Runs a two-lens calibration and turns its result into an offset string. initParams builds model_
 * with each circle in its own half image, setImage cuts the frames into the same halves and lets
 * runMarker, runDirect or one after the other replace model_, and getOffset moves lens 1's circle
 * back to whole-frame pixels. They are called in that order, with the type set before setImage.
 * adopted_ records whether a calibrator's result was taken since the last initParams and decides
 * what getOffset returns.
 */
#include "Stitcher/stitcher_manager.h"

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <iostream>
#include <utility>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "Stitcher/DirectStitcher/direct_stitcher.h"
#include "Stitcher/MarkerStitcher/marker_stitcher.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/Stitcher/StitcherManager";

class RealMarker : public StitcherManager::MarkerCalibration {
 public:
  void init(const Offset& offset) override { s_.init(offset); }
  void setOptimizerType(int type) override { s_.setOptimizerType(type); }
  void setFixedType(int flags) override { s_.setFixedType(flags); }
  void setImages(std::vector<std::vector<cv::Mat>>& pairs) override { s_.setImages(pairs); }
  bool isValid() override { return s_.isValid(); }
  bool getOffset(Offset& offset) override { return s_.getOffset(offset); }

 private:
  MarkerStitcher s_;
};

class RealDirect : public StitcherManager::DirectCalibration {
 public:
  void init(Offset& offset) override { s_.init(offset); }
  void addImages(std::vector<std::vector<cv::Mat>>& pairs) override { s_.addImages(pairs); }
  void getOffset(Offset& offset) override { s_.getOffset(offset); }

 private:
  DirectStitcher s_;
};

double secondsSince(int64_t tick) {
  return static_cast<double>(cv::getTickCount() - tick) / cv::getTickFrequency();
}

bool finitePositive(float v) { return std::isfinite(v) && v > 0; }

// A result that is not finite everywhere is no calibration.
bool finiteModel(const Offset& model) {
  std::vector<float> x, y, r, e1, e2, e3;
  model.getCircle(x, y, r);
  model.getEuler(e1, e2, e3);
  for (const auto* list : {&x, &y, &r, &e1, &e2, &e3}) {
    for (float v : *list) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

StitcherManager::StitcherManager() { setFactoriesForTest(nullptr, nullptr); }

StitcherManager::~StitcherManager() = default;

void StitcherManager::setFactoriesForTest(MarkerFactory marker, DirectFactory direct) {
  markerFactory_ = marker ? std::move(marker) : MarkerFactory([] { return std::make_unique<RealMarker>(); });
  directFactory_ = direct ? std::move(direct) : DirectFactory([] { return std::make_unique<RealDirect>(); });
}

void StitcherManager::initParams(std::vector<float> x, std::vector<float> y, std::vector<float> r, int width,
                                 int height, Lens::LENSTYPE lensType, Lens::LENSVER lensVer) {
  model_ = Offset();
  adopted_ = false;
  lensType_ = lensType;
  // A circle the finder missed comes with radius 0: such a model would be
  // written as the file's offset.
  bool usable = x.size() >= 2 && y.size() >= 2 && r.size() >= 2;
  for (size_t i = 0; usable && i < r.size(); ++i) usable = finitePositive(r[i]);
  if (!usable) return;

  model_.setCircleNum(static_cast<int>(x.size()));
  const int half = width / 2;
  // For version 5 setImage mirrors the left image, so the centre is mirrored the same way: at
  // width 2880, half is 1440 and x = 700 becomes 739.
  if (lensVer == 5) x[0] = static_cast<float>(half - 1) - x[0];
  // Lens 1's centre counts from the left edge of its own half, 2160 becoming 720; getOffset adds
  // the half back.
  model_.setCircle({x[0], x[1] - static_cast<float>(half)}, y, r);
  std::vector<float> e1, e2, e3;
  Lens::getEuler(e1, e2, e3, lensVer);
  model_.setEuler(e1, e2, e3);
  model_.setSize({half, half}, {height, height});
  model_.setLensType({lensType, lensType});
  model_.setVersion(lensVer);
}

void StitcherManager::setImage(std::vector<cv::Mat>& frames) {
  int n = 0;
  model_.getCircleNum(n);
  if (n != 2) return;
  std::vector<int> widths, heights;
  model_.getSize(widths, heights);
  Lens::LENSVER version = 0;
  model_.getVersion(version);

  // Splitting would otherwise throw out of an image region half-way.
  bool fits = !frames.empty();
  for (const cv::Mat& f : frames) {
    fits = fits && f.depth() == CV_8U && f.cols >= widths[0] + widths[1] && f.rows >= heights[0] &&
           f.rows >= heights[1] && widths[0] > 0 && widths[1] > 0 && heights[0] > 0 && heights[1] > 0;
  }
  if (!fits) {
    LLOG_AT(kSource, "setImage", kLogE) << "frames must be 8-bit and hold both lens images of "
                                        << widths[0] + widths[1] << " x " << heights[0];
    return;
  }

  std::vector<std::vector<cv::Mat>> pairs;
  for (const cv::Mat& f : frames) {
    // clone gives the flip its own pixels; flipping the region itself would write into the
    // caller's frame.
    cv::Mat left = f(cv::Rect(0, 0, widths[0], heights[0])).clone();
    if (version == 5) cv::flip(left, left, 1);
    cv::Mat right = f(cv::Rect(widths[0], 0, widths[1], heights[1])).clone();
    pairs.push_back({left, right});
  }

  if (type_ == 1) {
    // runDirect stands first so that it runs even when adopted_ is already set; a rejected result
    // then keeps an earlier adoption.
    adopted_ = runDirect(pairs) || adopted_;
    return;
  }
  if (type_ != 0 && type_ != 2) return;
  // A rejected marker run leaves model_ as it was, so with type 2 the direct run starts from the
  // same model.
  if (runMarker(pairs)) {
    adopted_ = true;
  } else if (type_ == 2) {
    adopted_ = runDirect(pairs) || adopted_;
  }
}

bool StitcherManager::runMarker(std::vector<std::vector<cv::Mat>>& pairs) {
  const int64_t t0 = cv::getTickCount();
  bool accepted = false;
  {
    std::unique_ptr<MarkerCalibration> stitcher = markerFactory_();
    stitcher->init(model_);
    // These two lens types use the Gauss-Newton optimiser; the others keep the calibrator's
    // default.
    if (lensType_ == 15 || lensType_ == 23) stitcher->setOptimizerType(0);
    stitcher->setFixedType(0);
    stitcher->setImages(pairs);
    // Type 2 has the direct calibration to fall back on, so a sparse seam skips the optimiser;
    // type 0 tries it regardless.
    if (type_ != 2 || stitcher->isValid()) {
      // The calibrator may fill its argument even when it returns false, so it gets a separate one
      // and model_ changes only for an accepted, finite result.
      Offset result;
      const int64_t t1 = cv::getTickCount();
      if (stitcher->getOffset(result) && finiteModel(result)) {
        model_ = result;
        accepted = true;
      }
      std::cout << "optimizer time:" << secondsSince(t1) << std::endl;
    }
  }
  std::cout << "markerStitcher time:" << secondsSince(t0) << std::endl;
  return accepted;
}

// This calibrator reports no status, so a finite result is all that adoption requires.
bool StitcherManager::runDirect(std::vector<std::vector<cv::Mat>>& pairs) {
  const int64_t t0 = cv::getTickCount();
  bool adopted = false;
  {
    std::unique_ptr<DirectCalibration> stitcher = directFactory_();
    stitcher->init(model_);
    stitcher->addImages(pairs);
    Offset result;
    stitcher->getOffset(result);
    if (finiteModel(result)) {
      model_ = result;
      adopted = true;
    }
  }
  std::cout << "directStitcher time:" << secondsSince(t0) << std::endl;
  return adopted;
}

int StitcherManager::getOffset(std::string& offset) {
  int n = 0;
  model_.getCircleNum(n);
  offset.clear();
  // Only a two-lens model has a string form here; other counts would read
  // past the two-entry lists initParams builds.
  if (n == 2) {
    // Shifting a copy keeps model_ in half-image coordinates, so repeated calls do not add the
    // shift again.
    Offset out = model_;
    std::vector<float> x, y, r;
    std::vector<int> widths, heights;
    out.getCircle(x, y, r);
    out.getSize(widths, heights);
    // With halves 1440 wide, lens 1's x goes from 720 to 2160 and both sizes become 2880 wide.
    out.setCircle({x[0], x[1] + static_cast<float>(widths[0])}, y, r);
    out.setSize({widths[0] + widths[1], widths[0] + widths[1]}, heights);
    out.getOffset(offset);
    Lens::LENSTYPE type = 0;
    Lens::LENSVER version = 0;
    out.getLensType(type, 0);
    out.getVersion(version);
    if ((type == 13 || type == 32) && (version == 4 || version == 11)) {
      OffsetConvert::alignOffset(offset, offset, 1);
    }
  }
  std::cout << "offset:" << offset << std::endl;
  // With two lenses the string is filled even when -1 is returned; it then holds the model
  // initParams built, so callers must go by the return value.
  return n == 2 && adopted_ ? 0 : -1;
}

}  // namespace tav
