/*
 * Turns one logo into the two planes NV12 needs, luma and two-channel chroma, and hands them to
 * the base class with their alpha masks. An empty logo becomes empty lists.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12.h"

#include <opencv2/core.hpp>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

namespace tav {

void TemplateBlenderNV12::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (logo.empty()) {
    TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{}, std::vector<cv::_InputArray>{});
    return;
  }
  if (!LogoToBgr(logo.getMat(), false,
                 "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12", bgr, alpha)) {
    return;
  }
  const std::vector<cv::Mat> yuv = LogoToYuv(bgr);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{yuv[1], yuv[2]}, uv);
  // The same mask goes in twice because each plane is paired with an alpha entry.
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], uv},
                                    std::vector<cv::_InputArray>{alpha, alpha});
}

}  // namespace tav
