/*
 * Converts a logo into three planes plus alpha and hands them to the base blender; an empty logo
 * is passed on as two empty lists.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderYUV420P/OpenclTemplateBlenderYUV420P.h"

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void OpenclTemplateBlenderYUV420P::setLogoImage(const cv::_InputArray& logo) {
  if (logo.empty()) {
    OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  cv::Mat host = logo.getMat(), bgr, alpha;
  // Unserved channel counts end the call silently here.
  if (!LogoToBgr(host, true, nullptr, bgr, alpha)) return;
  const std::vector<cv::Mat> yuv = LogoToYuv(bgr);
  // The base takes one alpha per plane, so the same alpha image is listed three times.
  OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], yuv[1], yuv[2]},
                                          std::vector<cv::_InputArray>{alpha, alpha, alpha});
}

}  // namespace tav
