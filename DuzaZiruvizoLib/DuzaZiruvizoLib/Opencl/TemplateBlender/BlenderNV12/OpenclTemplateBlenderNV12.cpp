/*
 * Splits a logo into a Y plane and an interleaved UV plane, pairs both with the same alpha and
 * passes them to the base class; an empty logo passes empty lists instead.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderNV12/OpenclTemplateBlenderNV12.h"

#include <opencv2/core.hpp>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void OpenclTemplateBlenderNV12::setLogoImage(const cv::_InputArray& logo) {
  if (logo.empty()) {
    OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  cv::Mat host = logo.getMat(), bgr, alpha;
  // A failed conversion returns before the base class is called, so the logo set earlier stays.
  if (!LogoToBgr(host, true,
                 "DuzaZiruvizoLib/DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderNV12/OpenclTemplateBlenderNV12", bgr,
                 alpha))
    return;
  const std::vector<cv::Mat> yuv = LogoToYuv(bgr);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{yuv[1], yuv[2]}, uv);
  OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], uv},
                                          std::vector<cv::_InputArray>{alpha, alpha});
}

}  // namespace tav
