/*
 * Blends a two-lens Bayer mosaic by splitting it into colour planes, blending each plane and
 * merging the panoramas back into a mosaic. blendImage checks input and output, then blendPlanes
 * runs setImage, three template blends and the merge in that order. setImage leaves its planes and
 * the bent table in members, and the blends read them, so it must succeed first. A non-zero status
 * stops the chain and goes back to the caller, and cancelled() is asked between the GPU steps.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderRaw/OpenclSeamlessBlenderRaw.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "Opencl/SeamlessBlender/BlenderRaw/OpenclSeamlessBlenderRaw";

double secondsSince(int64 start) {
  return static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

// Wording for the refusal logs; callers pass it single images only and name a list themselves,
// since one type and size would not describe a list.
std::string describe(const cv::_InputArray& a) {
  if (a.empty()) return "an empty one";
  const cv::Size s = a.size();
  return "type " + std::to_string(a.type()) + ", " + std::to_string(s.width) + " x " + std::to_string(s.height);
}

bool singleImage(const cv::_InputArray& a) {
  return a.kind() == cv::_InputArray::MAT || a.kind() == cv::_InputArray::UMAT;
}

}  // namespace

void OpenclSeamlessBlenderRaw::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderRaw>(); }

// An empty result is the only failure signal, so callers test it and return -1 without logging
// again.
cv::UMat OpenclSeamlessBlenderRaw::usableMosaic(const cv::_InputArray& src, const char* function) const {
  if (!ready_) {
    LLOG_AT(kSource, function, kLogE) << "blender is not ready: init was not run or failed";
    return cv::UMat();
  }
  // Clearing the lowest bit gives the even part: 5 rows count as 4 and pass, 3 count as 2 and are
  // refused. The kind is tested first, so a list is refused before its size or type is asked for.
  if (!singleImage(src) || src.empty() || src.dims() != 2 || src.type() != CV_16UC1 || (src.rows() & ~1) < 4 ||
      (src.cols() & ~1) < 4) {
    LLOG_AT(kSource, function, kLogE) << "mosaic must be 16-bit one-channel with an even part of at least 4 x 4, got "
                                      << (singleImage(src) ? describe(src) : std::string("a list"));
    return cv::UMat();
  }
  cv::UMat mosaic = src.getUMat();
  // The split indexes whole images only: a view is taken as one copy.
  if (!opencl_kernel::isWholeImage(mosaic)) mosaic = mosaic.clone();
  return mosaic;
}

int OpenclSeamlessBlenderRaw::setImage(const cv::_InputArray& src) {
  const int64 start = cv::getTickCount();
  const cv::UMat mosaic = usableMosaic(src, "setImage");
  if (mosaic.empty()) return -1;
  // A cancel is folded into the status, so the remap and flow below are skipped while the time is
  // still logged.
  int status = cancelled() ? -1 : opencl_tav_raw::opencl_splitRawWithFixBadPixels(mosaic, redPlane, greenPlane,
                                                                                  bluePlane, rawType_, 1.6f);
  if (status == 0) {
    // Each plane is re-laid into a fresh image and only then replaced, so no remap reads what it
    // is writing.
    for (cv::UMat* plane : {&greenPlane, &bluePlane, &redPlane}) {
      cv::UMat sideBySide;
      RelayTopBottomToSideBySide(*plane, sideBySide);
      *plane = sideBySide;
    }
    // A 12-bit sample v becomes v / 16, rounded and saturated.
    greenPlane.convertTo(greenPlane8, CV_8U, 0.0625, 0);
    // The flow sees only this 8-bit copy, where 4095 / 16 = 255.94 rounds to 256 and saturates to
    // 255; the blends use the 16-bit planes.
    status = getOpFisheye2SphereMap(greenPlane8, fisheye2SphereMap, 0);
  }
  LLOG_AT(kSource, "setImage", kLogI) << "setImage" << " time:" << secondsSince(start);
  return status;
}

// Expects out to be allocated already with even sides, because the half-size colour panoramas take
// their size and type from it.
int OpenclSeamlessBlenderRaw::blendPlanes(const cv::UMat& mosaic, cv::UMat& out) {
  int status = setImage(mosaic);
  if (status != 0) return status;
  cv::UMat blue(out.rows / 2, out.cols / 2, out.type(), cv::Scalar(0));
  // The clone gives red its own buffer; a plain assignment would share blue's pixels and the two
  // blends would overwrite each other.
  cv::UMat red = blue.clone();
  // Both arrays must keep the same order, as entry i of one is blended into entry i of the other.
  const cv::UMat* planes[3] = {&greenPlane, &bluePlane, &redPlane};
  cv::UMat* panoramas[3] = {&out, &blue, &red};
  for (int i = 0; i < 3; ++i) {
    if (cancelled()) return -1;
    if ((status = templateBlender->blend(*planes[i], *panoramas[i], 0)) != 0) return status;
  }
  if (cancelled()) return -1;
  // Here out is both the green panorama read and the mosaic written, which saves a fourth
  // full-size image.
  return opencl_tav_raw::opencl_mergeRaw(red, out, blue, out, rawType_);
}

int OpenclSeamlessBlenderRaw::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  const int64 start = cv::getTickCount();
  // Both checked before any work: a refusal leaves the output as it was.
  const cv::UMat mosaic = usableMosaic(src, "blendImage");
  if (mosaic.empty()) return -1;
  const cv::Size size = dst.size();
  if (!singleImage(dst) || dst.empty() || dst.dims() != 2 || dst.type() != CV_16UC1 || size.width % 2 != 0 ||
      size.height % 2 != 0 || size.width < 4 || size.height < 4) {
    LLOG_AT(kSource, "blendImage", kLogE) << "output must be 16-bit one-channel with even sides of at least 4, got "
                                          << (singleImage(dst) ? describe(dst) : std::string("a list"));
    return -1;
  }
  const bool view = dst.kind() == cv::_InputArray::UMAT ? !opencl_kernel::isWholeImage(dst.getUMatRef())
                                                        : dst.getMatRef().isSubmatrix();
  if (view) {
    LLOG_AT(kSource, "blendImage", kLogE) << "output is a view into a larger image, which the kernels cannot index";
    return -5;
  }
  int status;
  // A GPU output is written directly, so a failure or cancel after the first blend can leave the
  // green panorama in it.
  if (dst.kind() == cv::_InputArray::UMAT) {
    status = blendPlanes(mosaic, dst.getUMatRef());
  } else {
    // A host output takes the mosaic only when every step succeeded.
    cv::Mat& host = dst.getMatRef();
    cv::UMat out(host.size(), host.type());
    status = blendPlanes(mosaic, out);
    if (status == 0) out.copyTo(host);
  }
  LLOG_AT(kSource, "blendImage", kLogI) << "blendImage" << " time:" << secondsSince(start);
  return status;
}

int OpenclSeamlessBlenderRaw::setFrame(const cv::_InputArray& src) { return SeamlessBlenderBase::setFrame(src); }

int OpenclSeamlessBlenderRaw::blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  return SeamlessBlenderBase::blendFrame(src, dst);
}

}  // namespace tav
