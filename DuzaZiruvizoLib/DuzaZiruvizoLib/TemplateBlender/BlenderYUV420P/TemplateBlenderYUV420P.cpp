/*
 * Converts a logo to Y, U and V planes and passes them to the base class with one alpha shared by
 * all three. An empty logo passes empty lists; when LogoToBgr returns false, the base class is not
 * called.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P.h"

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void TemplateBlenderYUV420P::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (logo.empty()) {
    TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  if (!LogoToBgr(logo.getMat(), false,
                 "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P", bgr,
                 alpha)) {
    return;
  }
  const std::vector<cv::Mat> yuv = LogoToYuv(bgr);
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], yuv[1], yuv[2]},
                                    std::vector<cv::_InputArray>{alpha, alpha, alpha});
}

}  // namespace tav
