// Seamless blender of 8-bit BGR dual-fisheye images: the flow is measured on
// the grey image, the colour image is blended by the BGR template blender.
#pragma once

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav {

class SeamlessBlenderBGR : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderBGR() = default;
  ~SeamlessBlenderBGR() override = default;

  void beforeInit() override;
  // The input must be 8-bit BGR (OpenCV's colour conversion throws otherwise).
  // Each prints its name and the elapsed seconds on standard output.
  int setImage(const cv::_InputArray& src) override;
  int setFrame(const cv::_InputArray& src) override;

 private:
  int greyFlow(const cv::_InputArray& src, int isFrame, const char* function);
};

}  // namespace tav
