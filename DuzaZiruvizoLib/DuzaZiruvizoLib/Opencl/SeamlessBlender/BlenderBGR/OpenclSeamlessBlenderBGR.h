// OpenCL seamless blender of 8-bit BGR dual-fisheye images: the flow is
// measured on the grey image, the colour image is blended by the OpenCL BGR
// template blender.
#pragma once

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/GreyFlowBlender.h"

namespace tav {

extern template class GreyFlowBlender<OpenclSeamlessBlenderImpl, cv::UMat>;

class OpenclSeamlessBlenderBGR : public GreyFlowBlender<OpenclSeamlessBlenderImpl, cv::UMat> {
 public:
  void beforeInit() override;
};

}  // namespace tav
