// Seamless blender of 8-bit BGR dual-fisheye images: the flow is measured on
// the grey image, the colour image is blended by the BGR template blender.
#pragma once

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/GreyFlowBlender.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav {

extern template class GreyFlowBlender<SeamlessBlenderImpl, cv::Mat>;

class SeamlessBlenderBGR : public GreyFlowBlender<SeamlessBlenderImpl, cv::Mat> {
 public:
  void beforeInit() override;
};

}  // namespace tav
