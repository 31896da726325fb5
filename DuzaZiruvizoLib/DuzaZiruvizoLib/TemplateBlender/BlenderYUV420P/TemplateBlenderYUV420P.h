// Template blender for planar YUV 4:2:0 frames given as Y, U and V planes; it brings a
// logo into the image's planes once, when the logo is set.
#pragma once

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

namespace tav {

class TemplateBlenderYUV420P : public TemplateBlenderImpl {
 public:
  TemplateBlenderYUV420P() = default;
  ~TemplateBlenderYUV420P() override = default;
  using TemplateBlenderImpl::setLogoImage;
  // A grey, BGR or BGRA 8-bit logo; other channel counts keep the old logo.
  // An empty logo removes it.
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace tav
