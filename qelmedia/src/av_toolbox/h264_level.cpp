/*
 * Walks a table of level limits from lowest to highest and returns the first one the stream fits.
 * Meets compares one table row with the stream in integer arithmetic; the result rests on kLevels
 * staying sorted by ascending level.
 */
#include "av_toolbox/h264_level.h"

namespace tav {

namespace {

struct Level {
  int idc;
  int64_t maxMbPerSecond;
  int64_t maxFrameMbs;
  int64_t maxDpbMbs;
  int64_t maxKbitPerSecond;  // in units of 1000 bit/s; 1250 for High
};

// Table A-1, without level 1b.
constexpr Level kLevels[] = {
    {10, 1485, 99, 396, 64},
    {11, 3000, 396, 900, 192},
    {12, 6000, 396, 2376, 384},
    {13, 11880, 396, 2376, 768},
    {20, 11880, 396, 2376, 2000},
    {21, 19800, 792, 4752, 4000},
    {22, 20250, 1620, 8100, 4000},
    {30, 40500, 1620, 8100, 10000},
    {31, 108000, 3600, 18000, 14000},
    {32, 216000, 5120, 20480, 20000},
    {40, 245760, 8192, 32768, 20000},
    {41, 245760, 8192, 32768, 50000},
    {42, 522240, 8704, 34816, 50000},
    {50, 589824, 22080, 110400, 135000},
    {51, 983040, 36864, 184320, 240000},
    {52, 2073600, 36864, 184320, 240000},
    {60, 4177920, 139264, 696320, 240000},
    {61, 8355840, 139264, 696320, 480000},
    {62, 16711680, 139264, 696320, 800000},
};

bool Meets(const Level& level, const H264StreamShape& s) {
  // Partly covered macroblocks count whole: 1920x1080 is 120 by 68, or 8160, which fits level
  // 4.0's 8192 but not 3.2's 5120.
  const int64_t mbWidth = (s.width + 15) / 16;
  const int64_t mbHeight = (s.height + 15) / 16;
  const int64_t frameMbs = mbWidth * mbHeight;
  if (frameMbs > level.maxFrameMbs) return false;
  // Neither side may exceed the square root of eight frames' worth.
  if (mbWidth * mbWidth > 8 * level.maxFrameMbs || mbHeight * mbHeight > 8 * level.maxFrameMbs) return false;
  // Cross-multiplied to avoid rounding: 8160 at 30/1 needs 244800 a second, within level 4.0's
  // 245760. An unset rate skips this test.
  if (s.frameRate.num > 0 && s.frameRate.den > 0 &&
      frameMbs * s.frameRate.num > level.maxMbPerSecond * s.frameRate.den) {
    return false;
  }
  // The division rounds down to whole pictures: 32768 / 8160 leaves room for 4 at level 4.0, so 5
  // moves on to 5.0.
  if (frameMbs > 0 && s.dpbFrames > 0 && level.maxDpbMbs / frameMbs < s.dpbFrames) return false;
  const int64_t unit = s.highProfile ? 1250 : 1000;
  return s.bitRate <= level.maxKbitPerSecond * unit;
}

}  // namespace

int SmallestH264Level(const H264StreamShape& shape) {
  for (const Level& level : kLevels) {
    if (Meets(level, shape)) return level.idc;
  }
  return kLevels[sizeof(kLevels) / sizeof(kLevels[0]) - 1].idc;
}

}  // namespace tav
