// OpenCL seamless blender of 8-bit BGR dual-fisheye images: the flow is
// measured on the grey image, the colour image is blended by the OpenCL BGR
// template blender.
#pragma once

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"

namespace tav {

class OpenclSeamlessBlenderBGR : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderBGR() = default;
  ~OpenclSeamlessBlenderBGR() override = default;

  void beforeInit() override;
  // The input must be 8-bit BGR (OpenCV's colour conversion throws otherwise).
  // Each done call prints its name and the elapsed seconds on standard output.
  int setImage(const cv::_InputArray& src) override;
  int setFrame(const cv::_InputArray& src) override;

 private:
  int greyFlow(const cv::_InputArray& src, int isFrame, const char* function);
};

}  // namespace tav
