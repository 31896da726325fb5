// Photos that hold the two lens images one above the other are shown and
// stitched side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::util {

// Exactly twice as high as wide (integer halving: an odd last row belongs to
// neither lens). Other portrait shapes are plain photos.
bool IsStackedLensPair(int width, int height);

// `in`: `height` rows of `width` pixels of `pixelBytes` bytes, without gaps.
// `out` receives height / 2 rows of 2 * width pixels: the upper lens on the
// left, the lower one on the right.
void StackedToSideBySide(const uint8_t* in, int width, int height, size_t pixelBytes, uint8_t* out);

}  // namespace zelvo::util
