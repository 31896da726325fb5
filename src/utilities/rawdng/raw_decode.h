// Develops a raw DNG photo at full size: 8-bit sRGB, the camera's white
// balance, LibRaw's default demosaic, as LibRaw's dcraw_emu -w does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace zelvo::rawdng {

// On success `image` holds the developed photo, channels in R, G, B order as
// LibRaw makes it (8-bit three channels for colour DNGs; other layouts are
// passed on as they come). On failure `image` is left as it was and `error`
// (when given) says why.
bool DevelopDng(const std::string& path, cv::Mat& image, std::string* error = nullptr);

// The step at which a preview develop failed.
enum class DevelopFailure { kNone, kOpen, kUnpack, kProcess, kImage };

// Develops a raw DNG photo for preview: the camera's white balance,
// brightness 2.0 without automatic brightening, 8-bit sRGB in R, G, B order.
// On success `rgb` holds `height` rows of `width` * 3 bytes without gaps, the
// size LibRaw reports on opening. Only an 8-bit three-colour image holding at
// least that many bytes is taken; anything else (a monochrome raw, 16-bit
// output, a short image) fails at kImage. On failure the outputs are left as
// they were and `error` (when given) says why.
DevelopFailure DevelopDngPreview(const std::string& path, std::vector<uint8_t>& rgb, int& width,
                                 int& height, std::string* error = nullptr);

// Where both develop steps' picture lies in the raw's stored samples: LibRaw
// develops the active area only, while a camera's lens offset and the
// stitched export address every stored sample, margins included.
struct RawWindow {
  int rawWidth = 0, rawHeight = 0;  // every stored sample
  int left = 0, top = 0;            // the developed picture's first sample
  int width = 0, height = 0;        // the developed picture

  bool whole() const { return left == 0 && top == 0 && width == rawWidth && height == rawHeight; }
};

// The window of a raw as LibRaw opens it (the samples are not read). False,
// with `error` when given, for a file it cannot open, a window that does not
// lie inside the stored samples, or a raw it develops turned or mirrored.
bool ReadRawWindow(const std::string& path, RawWindow& window, std::string* error = nullptr);

}  // namespace zelvo::rawdng
