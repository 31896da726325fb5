/*
 * Reduces the logo to one BGR image and one alpha plane and passes both to the base blender as
 * single-entry lists, so blending needs no further conversion of the logo.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void TemplateBlenderBGR::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (logo.empty()) {
    TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  if (!LogoToBgr(logo.getMat(), true, "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR",
                 bgr, alpha)) {
    return;
  }
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{bgr}, std::vector<cv::_InputArray>{alpha});
}

}  // namespace tav
