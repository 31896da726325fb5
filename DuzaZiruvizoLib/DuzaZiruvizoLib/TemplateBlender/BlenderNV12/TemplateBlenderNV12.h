// Template blender for NV12 frames given as a Y and an interleaved UV plane; it brings a
// logo into the image's planes once, when the logo is set.
#pragma once

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

namespace tav {

class TemplateBlenderNV12 : public TemplateBlenderImpl {
 public:
  TemplateBlenderNV12() = default;
  ~TemplateBlenderNV12() override = default;
  using TemplateBlenderImpl::setLogoImage;
  // A grey, BGR or BGRA 8-bit logo; other channel counts keep the old logo.
  // An empty logo removes it.
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace tav
