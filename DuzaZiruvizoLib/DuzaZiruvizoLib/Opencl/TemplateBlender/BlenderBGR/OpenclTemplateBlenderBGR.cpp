/*
 * Turns a single logo image into one BGR plane and one opacity plane and hands both to the base
 * class as one-entry lists.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void OpenclTemplateBlenderBGR::setLogoImage(const cv::_InputArray& logo) {
  if (logo.empty()) {
    // Two empty lists are how the base is told to drop the logo.
    OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  cv::Mat host = logo.getMat(), bgr, alpha;
  if (!LogoToBgr(host, true, "DuzaZiruvizoLib/DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR",
                 bgr, alpha))
    return;
  OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{bgr}, std::vector<cv::_InputArray>{alpha});
}

}  // namespace tav
