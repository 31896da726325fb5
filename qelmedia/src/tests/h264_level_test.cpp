#include "av_toolbox/h264_level.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// Each limit of ITU-T H.264 Table A-1 at its edge and one step beyond.
TEST(H264Level, SmallestLevelWhoseLimitsHold) {
  // Shapes: width, height, frame rate, bit rate, pictures kept, High profile.
  struct Case {
    const char* name;
    H264StreamShape shape;
    int level;
  };
  const Case cases[] = {
      // 1920 x 1080 is 8160 macroblocks; at 30 frames, 244800 a second.
      {"Main at 4.0's bit rate", {1920, 1080, {30, 1}, 20000000, 4, false}, 40},
      {"Main one bit above it", {1920, 1080, {30, 1}, 20000001, 4, false}, 41},
      {"High a quarter above it", {1920, 1080, {30, 1}, 25000000, 4, true}, 40},
      {"High one bit further", {1920, 1080, {30, 1}, 25000001, 4, true}, 41},
      // 2048 macroblocks at 120 frames are exactly 4.0's 245760 a second.
      {"macroblock rate at the edge", {1024, 512, {120, 1}, 1000000, 4, true}, 40},
      {"at 119.88", {1024, 512, {120000, 1001}, 1000000, 4, true}, 40},
      {"one macroblock column more", {1040, 512, {120, 1}, 1000000, 4, true}, 42},
      {"frame size at 4.0's 8192", {2048, 1024, {1, 1}, 1000000, 4, true}, 40},
      {"a macroblock row more", {2048, 1040, {1, 1}, 1000000, 4, true}, 42},
      // A side may not exceed the square root of eight times the frame size.
      {"256 macroblocks wide", {4096, 16, {1, 1}, 1000000, 4, true}, 40},
      {"257 macroblocks wide", {4112, 16, {1, 1}, 1000000, 4, true}, 42},
      {"257 macroblocks high", {16, 4112, {1, 1}, 1000000, 4, true}, 42},
      // 1.1 keeps 900 macroblocks of pictures: four of 225, or one of 240.
      {"four pictures of 225", {240, 240, {1, 1}, 64000, 4, false}, 11},
      {"four pictures of 240", {256, 240, {1, 1}, 64000, 4, false}, 12},
      {"one picture of 240", {256, 240, {1, 1}, 64000, 1, false}, 11},
      {"the smallest stream", {176, 144, {15, 1}, 64000, 1, false}, 10},
      {"6.2's High bit rate", {5760, 2880, {60, 1}, 1000000000, 4, true}, 62},
      {"beyond every level's bit rate", {5760, 2880, {60, 1}, 1000000001, 4, true}, 62},
      {"beyond every level's frame size", {10000, 5000, {30, 1}, 100000000, 4, true}, 62},
  };
  for (const Case& c : cases) EXPECT_EQ(c.level, SmallestH264Level(c.shape)) << c.name;
}

}  // namespace
}  // namespace tav
