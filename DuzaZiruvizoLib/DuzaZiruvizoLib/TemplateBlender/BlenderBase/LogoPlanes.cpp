/*
 * Brings logos to a common form in two steps: LogoToBgr picks the conversion by channel count, and
 * LogoToYuv can then split its result into planes.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/LogoPlanes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "llog/llog.h"

namespace tav {

bool LogoToBgr(const cv::Mat& logo, bool keepAlpha, const char* source, cv::Mat& bgr, cv::Mat& alpha) {
  // Cleared first, or an alpha from an earlier logo would pass the empty test below and be used
  // for this one.
  alpha.release();
  const int n = logo.channels();
  if (n == 1) {
    cv::cvtColor(logo, bgr, cv::COLOR_GRAY2BGR);
  } else if (n == 3) {
    // Shares the logo's pixels, unlike the other two conversions, so later writes to the logo show
    // in bgr.
    bgr = logo;
  } else if (n == 4) {
    std::vector<cv::Mat> planes;
    cv::split(logo, planes);
    if (keepAlpha) alpha = planes[3];
    planes.pop_back();
    cv::merge(planes, bgr);
  } else {
    if (source != nullptr) {
      LLOG_AT(source, "setLogoImage", kLogI) << "setLogoImage channels = " << n << ", not supported!";
    }
    return false;
  }
  if (alpha.empty()) alpha = cv::Mat(logo.size(), CV_8UC1, cv::Scalar(255));
  return true;
}

std::vector<cv::Mat> LogoToYuv(const cv::Mat& bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  return planes;
}

}  // namespace tav
