// Develops a raw DNG photo at full size: 8-bit sRGB, the camera's white
// balance, LibRaw's default demosaic, as LibRaw's dcraw_emu -w does.
#pragma once

#include <string>

namespace cv {
class Mat;
}

namespace zelvo::rawdng {

// On success `image` holds the developed photo, channels in R, G, B order as
// LibRaw makes it (8-bit three channels for colour DNGs; other layouts are
// passed on as they come). On failure `image` is left as it was and `error`
// (when given) says why.
bool DevelopDng(const std::string& path, cv::Mat& image, std::string* error = nullptr);

}  // namespace zelvo::rawdng
