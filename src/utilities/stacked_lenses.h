// Photos that hold the two lens images one above the other are shown and
// stitched side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::util {

// Higher than wide. A camera's raw develops a few pixels short of 1:2 (its
// margins are cut), so the shape is not asked to be exact; an odd last row
// belongs to neither lens.
bool IsStackedLensPair(int width, int height);

// `in`: `height` rows of `width` pixels of `pixelBytes` bytes, without gaps.
// `out` receives height / 2 rows of 2 * width pixels: the upper lens on the
// left, the lower one on the right.
void StackedToSideBySide(const uint8_t* in, int width, int height, size_t pixelBytes, uint8_t* out);

}  // namespace zelvo::util
