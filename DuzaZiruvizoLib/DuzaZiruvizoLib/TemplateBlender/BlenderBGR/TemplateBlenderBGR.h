// Template blender for 8-bit BGR images; it brings a
// logo into the image's planes once, when the logo is set.
#pragma once

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

namespace tav {

class TemplateBlenderBGR : public TemplateBlenderImpl {
 public:
  TemplateBlenderBGR() = default;
  ~TemplateBlenderBGR() override = default;
  using TemplateBlenderImpl::setLogoImage;
  // A grey, BGR or BGRA 8-bit logo; other channel counts keep the old logo.
  // An empty logo removes it.
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace tav
