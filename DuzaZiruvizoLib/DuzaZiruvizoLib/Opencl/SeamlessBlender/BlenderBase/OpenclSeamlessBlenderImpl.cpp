/*
 * Bends a fisheye-to-sphere table along the seam by optical flow, then blends through it. The init
 * method takes the table and the sphere map from the template blender, derives the alphas and band
 * tables from them, and only then marks the object ready. Per image, the first image is checked,
 * both seam bands are sampled and brought to the host, the flow between them is measured, and the
 * seam pixels of fisheye2SphereMap are rewritten. The template blender reads that same storage, so
 * bending has to finish before its blendImage runs. Cancellation is polled between these steps.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderUtils.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl";

}  // namespace

OpenclSeamlessBlenderImpl::OpenclSeamlessBlenderImpl() = default;
OpenclSeamlessBlenderImpl::~OpenclSeamlessBlenderImpl() = default;

// OpenclSeamlessBlenderBGR overrides this to put its own kind in the same pointer. The init method
// dereferences it right after beginInit, so it has to be set by then.
void OpenclSeamlessBlenderImpl::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderImpl>(); }

void OpenclSeamlessBlenderImpl::setColorAdjustment(bool on) {
  colorAdjustmentEnabled_ = on && (blenderType_ == BLENDER_OPENCL_BGR || blenderType_ == BLENDER_OPENCL_RAW);
}

int OpenclSeamlessBlenderImpl::init(const std::string& offset) {
  if (!beginInit(offset)) return -1;
  const int status = initTemplateBlender(*templateBlender);
  if (status != 0) return status;
  // Assigning a cv::UMat shares its storage, so what is later bent in place here is seen by the
  // template blender without another hand-over.
  fisheye2SphereMap = templateBlender->getFisheye2SphereMap();
  sphereMap = templateBlender->getSphereMap();
  opticalFlow.setNums(1);
  const int tables = getMapAndAlpha(panoType_);
  if (tables != 0) return tables;
  afterInit();
  // Set last, so images are refused and the getters do nothing until the tables exist.
  ready_ = true;
  return 0;
}

// The order matters: leftAlpha must exist before lineMaps, which uses it to pick the seam pixels,
// and so must lensRects, which lineMaps indexes for lenses 0 and 1. The right alpha is the
// complement of the left, so 0.3 on one side gives 0.7 on the other.
int OpenclSeamlessBlenderImpl::getMapAndAlpha(PANOTYPE panoType) {
  const int H = mapHeight_, W = mapWidth_;
  const int lensType = lensTypes_.empty() ? 0 : lensTypes_[0];
  leftAlpha = cv::UMat(H, W, CV_32FC1, cv::Scalar(0));
  int status = opencl_seamless::getLeftSphereAlpha(leftAlpha, sphereMap, blendAngle_, minBlendAngle_, lensType,
                                                   lensCount_, 1);
  if (status != 0) return status;
  rightAlpha = cv::UMat(H, W, CV_32FC1);
  cv::subtract(cv::Scalar(1.0), leftAlpha, rightAlpha);
  // Zero-filled: a table a kernel did not reach holds zeros, not old memory.
  line2SphereMap = cv::UMat(H, W, CV_32FC2, cv::Scalar::all(0));
  leftFisheye2LineMap = cv::UMat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  rightFisheye2LineMap = cv::UMat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  flowLR = cv::Mat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  flowRL = cv::Mat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  lensRects.clear();
  // Lens planes are stacked downwards: with H = 1000, lens 1 covers rows 1000 to 1999.
  for (int k = 0; k < lensCount_; ++k) lensRects.emplace_back(0, k * H, W, H);
  return lineMaps(panoType);
}

int OpenclSeamlessBlenderImpl::getFisheye2LineMap() { return lineMaps(panoType_); }

// For each lens, first finds where every band pixel falls on the sphere map, then looks that
// position up in the lens's plane, which gives the fisheye position of the band pixel. The
// line2SphereMap table goes the other way, from sphere pixel to band pixel.
int OpenclSeamlessBlenderImpl::lineMaps(PANOTYPE panoType) {
  const int H = mapHeight_, W = mapWidth_, w = bandWidth_, h = bandHeight_;
  const float s = bandStartAngle_, e = bandEndAngle_;
  for (int lens = 0; lens < 2; ++lens) {
    cv::UMat lensTable;
    // The plane of lens 1 is a view with an offset, which mapMerge refuses, so each plane is
    // copied into an image of its own.
    fisheye2SphereMap(lensRects[lens]).copyTo(lensTable);
    cv::UMat sphere2Line(h, w, CV_32FC2, cv::Scalar::all(0));
    int status = lens == 0
                     ? opencl_seamless::getLeftSphere2LineMap(sphere2Line, W, H, w, h, s, e, 0, lensCount_, panoType)
                     : opencl_seamless::getRightSphere2LineMap(sphere2Line, W, H, w, h, s, e, 1, lensCount_, panoType);
    if (status != 0) return status;
    status = opencl_seamless::mapMerge(sphere2Line, lensTable, lens == 0 ? leftFisheye2LineMap : rightFisheye2LineMap,
                                       w, h, W, H);
    if (status != 0) return status;
    // Both lenses read the one band-to-sphere table.
    if (lens == 0) {
      status = opencl_seamless::getLeftLine2SphereMap(line2SphereMap, leftAlpha, sphereMap, w, h, W, H, s, e, 0,
                                                      lensCount_, panoType);
      if (status != 0) return status;
    }
  }
  return 0;
}

void OpenclSeamlessBlenderImpl::blendFlow(cv::Mat& flow) const {
  SeamlessBlenderBase::blendFlow(flow, bandWidth_, bandHeight_, bandStartAngle_, bandEndAngle_);
}

int OpenclSeamlessBlenderImpl::seamBands(const cv::UMat& image, cv::Mat& left, cv::Mat& right) {
  cv::UMat input = image;
  const int type = image.type();
  // At a reduced speed the bands are sampled at the full band size through the
  // working table, then area-reduced.
  const bool full = bandWidth_ == fullBandWidth_ && bandHeight_ == fullBandHeight_;
  cv::UMat* maps[2] = {&leftFisheye2LineMap, &rightFisheye2LineMap};
  cv::Mat* hosts[2] = {&left, &right};
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Size size = full ? cv::Size(bandWidth_, bandHeight_) : cv::Size(fullBandWidth_, fullBandHeight_);
    cv::UMat band(size, type, cv::Scalar::all(0));
    const int status = opencl_tav::mapImageNorm(input, band, *maps[lens]);
    if (status != 0) return status;
    if (full) {
      band.copyTo(*hosts[lens]);
    } else {
      cv::UMat reduced;
      // Area reduction averages the pixels it merges: 400 x 200 down to 200 x 100 takes the mean
      // of each 2 x 2 block.
      cv::resize(band, reduced, cv::Size(bandWidth_, bandHeight_), 0, 0, cv::INTER_AREA);
      reduced.copyTo(*hosts[lens]);
    }
  }
  return 0;
}

// The left plane is bent with flowRL and leftAlpha, the right one with flowLR and rightAlpha.
// Positions are always read from the unbent band tables, and the seam pixels written are the same
// ones each time, so one image's bending replaces the last one's instead of adding to it.
int OpenclSeamlessBlenderImpl::getOpFisheye2SphereMap(const cv::UMat& image, cv::UMat& table, int isFrame) {
  if (cancelled()) return -1;
  cv::Mat left, right;
  const int bands = seamBands(image, left, right);
  if (bands != 0) return bands;
  if (cancelled()) return -1;
  if (isFrame == 0) {
    opticalFlow.calcOptFlow(left, right, flowLR, flowRL, 0, optflowType_);
  } else {
    opticalFlow.calcFrameOptFlow(left, right, flowLR, flowRL, 0, optflowType_);
  }
  blendFlow(flowRL);
  blendFlow(flowLR);
  // The last cancel test before the table is written: a later cancel cannot leave one lens bent
  // and the other not.
  if (cancelled()) return -1;
  cv::UMat upRL, upLR;
  flowRL.copyTo(upRL);
  flowLR.copyTo(upLR);
  const int W = mapWidth_, H = mapHeight_, w = bandWidth_, h = bandHeight_;
  int status = opencl_seamless::getLeftLineSphereMap(leftFisheye2LineMap, upRL, leftAlpha, line2SphereMap, table, w,
                                                     h, W, H, 0);
  if (status != 0) return status;
  status = opencl_seamless::getLeftLineSphereMap(rightFisheye2LineMap, upLR, rightAlpha, line2SphereMap, table, w, h,
                                                 W, H, 1);
  return status;
}

cv::UMat OpenclSeamlessBlenderImpl::firstImage(const cv::_InputArray& src, const char* function) const {
  cv::UMat image;
  const int kind = src.kind();
  if (kind == cv::_InputArray::STD_VECTOR_MAT || kind == cv::_InputArray::STD_VECTOR_UMAT) {
    // A list's entry 0; getMatVector of one image would hand back its rows.
    if (src.total() > 0) image = src.getUMat(0);
  } else if ((kind == cv::_InputArray::MAT || kind == cv::_InputArray::UMAT) && !src.empty()) {
    image = src.getUMat();
  }
  if (image.empty() || image.type() != CV_8UC1) {
    LLOG_AT(kSource, function, kLogE) << "the seam bands need a non-empty 8-bit one-channel first image, got "
                                      << (image.empty() ? std::string("an empty one")
                                                        : "type " + std::to_string(image.type()));
    return cv::UMat();
  }
  // The remap indexes whole images only.
  if (!opencl_kernel::isWholeImage(image)) return image.clone();
  return image;
}

// Both refusals come before the shared table is touched, so a bad image leaves the previous
// bending in place.
int OpenclSeamlessBlenderImpl::runImage(const cv::_InputArray& src, int isFrame, const char* function) {
  if (!ready_) {
    LLOG_AT(kSource, function, kLogE) << "blender is not ready: init was not run or failed";
    return -1;
  }
  const cv::UMat image = firstImage(src, function);
  if (image.empty()) return -1;
  return getOpFisheye2SphereMap(image, fisheye2SphereMap, isFrame);
}

int OpenclSeamlessBlenderImpl::setImage(const cv::_InputArray& src) { return runImage(src, 0, "setImage"); }

int OpenclSeamlessBlenderImpl::setFrame(const cv::_InputArray& src) { return runImage(src, 1, "setFrame"); }

// The callers run setImage or setFrame as the status argument, so bending is over on entry. A
// cancel that arrived meanwhile returns -1 with dst not yet touched, though the table is already
// bent.
int OpenclSeamlessBlenderImpl::blendThrough(const cv::_InputArray& src, cv::_InputOutputArray dst, int status) {
  if (status != 0) return status;
  if (cancelled()) return -1;
  return templateBlender->blendImage(src, dst);
}

int OpenclSeamlessBlenderImpl::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  return blendThrough(src, dst, setImage(src));
}

int OpenclSeamlessBlenderImpl::blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  return blendThrough(src, dst, setFrame(src));
}

void OpenclSeamlessBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& table) {
  if (!ready_) return;
  if (table.empty() || table.dims() != 2 || table.type() != CV_32FC2 || table.cols() != mapWidth_ ||
      table.rows() != lensCount_ * mapHeight_) {
    LLOG_AT(kSource, "setFisheye2SphereMap", kLogE)
        << "table must be " << lensCount_ << " planes of " << mapWidth_ << " x " << mapHeight_ << " CV_32FC2, got "
        << table.cols() << " x " << table.rows() << " of type " << table.type();
    return;
  }
  cv::UMat shared;
  // A whole GPU table is shared, not copied, so later images bend the caller's own storage. A view
  // or a host table is copied first.
  if (table.kind() == cv::_InputArray::UMAT && opencl_kernel::isWholeImage(table.getUMat())) {
    shared = table.getUMat();
  } else {
    table.copyTo(shared);
  }
  fisheye2SphereMap = shared;
  // The band tables were sampled through the old table and must follow the new one. The alphas
  // stay, as they come from the sphere map.
  getFisheye2LineMap();
  templateBlender->setFisheye2SphereMap(shared);
}

void OpenclSeamlessBlenderImpl::setLogoImage(const cv::_InputArray& logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

void OpenclSeamlessBlenderImpl::setRotation(const cv::_InputArray& rotation) {
  if (templateBlender) templateBlender->setRotation(rotation);
}

void OpenclSeamlessBlenderImpl::getLeftAlpha(cv::_InputOutputArray out) {
  if (ready_) out.assign(leftAlpha);
}

void OpenclSeamlessBlenderImpl::getRightAlpha(cv::_InputOutputArray out) {
  if (ready_) out.assign(rightAlpha);
}

void OpenclSeamlessBlenderImpl::getLeftMap(cv::_InputOutputArray out) {
  // This is the live table, so after an image it includes that image's bending.
  if (ready_) out.assign(fisheye2SphereMap(lensRects[0]));
}

void OpenclSeamlessBlenderImpl::getRightMap(cv::_InputOutputArray out) {
  if (ready_) out.assign(fisheye2SphereMap(lensRects[1]));
}

}  // namespace tav
