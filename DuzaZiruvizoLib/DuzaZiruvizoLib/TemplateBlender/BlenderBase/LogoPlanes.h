// Logos brought into the planes of the pixel-format blenders.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace tav {

// The logo as 8-bit BGR and its alpha (255 where the logo has none, or when
// `keepAlpha` is false). Grey is widened, BGRA split. False for any other
// channel count, after the information line "setLogoImage channels = " n
// ", not supported!" from `source` (none when `source` is null).
bool LogoToBgr(const cv::Mat& logo, bool keepAlpha, const char* source, cv::Mat& bgr, cv::Mat& alpha);

// The Y, U and V planes of a BGR logo, at the logo's own size.
std::vector<cv::Mat> LogoToYuv(const cv::Mat& bgr);

}  // namespace tav
