// The H.264 level a stream needs, from the limits of ITU-T H.264 Annex A.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace tav {

// What a progressive stream asks of a decoder.
struct H264StreamShape {
  int width = 0;
  int height = 0;
  AVRational frameRate{0, 1};
  int64_t bitRate = 0;  // bit/s
  // Pictures the decoder must keep (max_dec_frame_buffering).
  int dpbFrames = 1;
  // High profile streams may use a quarter more bit rate than Baseline and
  // Main ones at the same level.
  bool highProfile = false;
};

// The smallest level, times ten, whose limits the stream meets: frame size and
// its sides, macroblock rate, decoded picture buffer and bit rate. Level 1b is
// never chosen (1.1 holds it); a stream beyond every level gets the highest, 62.
int SmallestH264Level(const H264StreamShape& shape);

}  // namespace tav
