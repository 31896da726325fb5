// OpenCL template blender for 16-bit Bayer raw photos whose two fisheye
// images lie one above the other: split into green and half-size colour
// planes, lay each plane's halves side by side, blend each plane, merge back.
#pragma once

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"

namespace tav {

class OpenclTemplateBlenderRaw : public OpenclTemplateBlenderImpl {
 public:
  OpenclTemplateBlenderRaw() = default;
  ~OpenclTemplateBlenderRaw() override = default;

  // in: CV_16UC1 mosaic (host or GPU); out: CV_16UC1 with even sides of at
  // least 4, pre-sized. Returns 0, -1 when not ready, -5 for an output or
  // input it cannot serve, else the first failed step's status (split, the
  // three blends, merge), stopping there. Prints "blendImage time:" each call.
  int blendImage(const cv::_InputArray& in, cv::_InputOutputArray out) override;

 private:
  int blendMosaic(const cv::UMat& mosaic, cv::UMat& O);
};

}  // namespace tav
