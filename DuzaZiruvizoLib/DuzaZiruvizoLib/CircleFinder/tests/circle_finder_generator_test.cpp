/*
 * Runs one circle check at 2880 by 1440 for lens types that cover two different radius bands.
 */
#include "generator_frames.h"

namespace tav {
namespace {

TEST(CircleFinderGenerator, BothCirclesOf2880FramesWithinTwoPixels) {
  for (int lensType : {4, 13, 19}) test::ExpectCirclesFound(2880, 1440, lensType);
}

}  // namespace
}  // namespace tav
