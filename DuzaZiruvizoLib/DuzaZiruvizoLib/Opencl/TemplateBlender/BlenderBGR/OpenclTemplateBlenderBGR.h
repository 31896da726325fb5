// OpenCL template blender for 8-bit BGR images: it turns one logo
// into the logo planes of the output's planes, with one opacity each.
#pragma once

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"

namespace tav {

class OpenclTemplateBlenderBGR : public OpenclTemplateBlenderImpl {
 public:
  OpenclTemplateBlenderBGR() = default;
  ~OpenclTemplateBlenderBGR() override = default;
  using OpenclTemplateBlenderImpl::setLogoImage;
  // An 8-bit grey, BGR or BGRA logo (host or GPU); a BGRA logo's fourth plane
  // is its opacity, else it is opaque. Other channel counts keep the old logo.
  // An empty logo removes it.
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace tav
