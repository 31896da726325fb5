/*
 * Recognises a picture higher than wide and copies its lower half beside its upper half, row by
 * row; `in` and `out` must not overlap.
 */
#include "utilities/stacked_lenses.h"

#include <cstring>

namespace zelvo::util {

bool IsStackedLensPair(int width, int height) { return width > 0 && height > width; }

void StackedToSideBySide(const uint8_t* in, int width, int height, size_t pixelBytes, uint8_t* out) {
  // Rounds down: of 201 rows each lens gets 100, and row 200 is not copied.
  const int half = height / 2;
  const size_t row = size_t(width) * pixelBytes;
  for (int y = 0; y < half; ++y) {
    std::memcpy(out + size_t(y) * 2 * row, in + size_t(y) * row, row);
    std::memcpy(out + size_t(y) * 2 * row + row, in + size_t(y + half) * row, row);
  }
}

}  // namespace zelvo::util
