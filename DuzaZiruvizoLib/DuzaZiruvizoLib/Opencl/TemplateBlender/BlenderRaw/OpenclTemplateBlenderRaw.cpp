/*
 * Blends a raw mosaic by splitting it into three planes, blending each one on its own and merging
 * the results into a mosaic again. blendImage checks readiness, argument kinds and output shape,
 * then blendMosaic does the work and stops at the first non-zero status, which goes back to the
 * caller.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"

#include <opencv2/core.hpp>

#include <iostream>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw";

}  // namespace

int OpenclTemplateBlenderRaw::blendImage(const cv::_InputArray& in, cv::_InputOutputArray out) {
  const int64 start = cv::getTickCount();
  int status = 0;
  const bool inServed = in.kind() == cv::_InputArray::UMAT || in.kind() == cv::_InputArray::MAT;
  const bool outServed = out.kind() == cv::_InputArray::UMAT || out.kind() == cv::_InputArray::MAT;
  if (!ready_) {
    LLOG_AT(kSource, "blendImage", kLogE) << "blender is not ready: init was not run or failed";
    status = -1;
  } else if (!inServed || !outServed) {
    LLOG_AT(kSource, "blendImage", kLogE) << "input and output must be single images";
    status = -5;
  } else {
    // Checked before the split, so that no refused merge follows a written green plane.
    const cv::Size size = out.size();
    if (out.type() != CV_16UC1 || size.width < 4 || size.height < 4 || size.width % 2 != 0 ||
        size.height % 2 != 0) {
      LLOG_AT(kSource, "blendImage", kLogE) << "output must be CV_16UC1 with even sides of at least 4, got type "
                                            << out.type() << ", " << size.width << " x " << size.height;
      status = -5;
    } else if (out.kind() == cv::_InputArray::UMAT) {
      status = blendMosaic(in.getUMat(), out.getUMatRef());
    } else {
      // A host output takes the mosaic only when every step succeeded.
      cv::Mat& host = out.getMatRef();
      cv::UMat O(host.size(), host.type());
      status = blendMosaic(in.getUMat(), O);
      if (status == 0) O.copyTo(host);
    }
  }
  // Reached by refused calls too; ticks over tick frequency give seconds.
  std::cout << "blendImage" << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return status;
}

int OpenclTemplateBlenderRaw::blendMosaic(const cv::UMat& mosaic, cv::UMat& O) {
  cv::UMat first, green, second;
  int status = opencl_tav_raw::opencl_splitRawWithFixBadPixels(mosaic, first, green, second, rawType_, 1.6f);
  if (status != 0) return status;
  for (cv::UMat* plane : {&first, &green, &second}) {
    cv::UMat sideBySide;
    RelayTopBottomToSideBySide(*plane, sideBySide);
    *plane = sideBySide;
  }
  // Green is blended at full output size, the other two at half: an 8 x 6 output gets 4 x 3
  // planes, which is why odd sides are refused earlier.
  cv::UMat H1(O.rows / 2, O.cols / 2, O.type(), cv::Scalar(0));
  // clone gives H2 its own buffer; plain assignment would share H1's, and blending first would
  // overwrite second.
  cv::UMat H2 = H1.clone();
  // O holds the green plane from here until the merge, so after a later failure it is not a
  // mosaic.
  if ((status = blend(green, O, 0)) != 0) return status;
  if ((status = blend(second, H1, 0)) != 0) return status;
  if ((status = blend(first, H2, 0)) != 0) return status;
  // H2 carries first and H1 second, matching the split's order; O is both the green input and the
  // output.
  return opencl_tav_raw::opencl_mergeRaw(H2, O, H1, O, rawType_);
}

}  // namespace tav
