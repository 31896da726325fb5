// Full-size frames: rendering each takes tens of seconds, hence the slow label.
#include "../generator_frames.h"

namespace tav {
namespace {

TEST(CircleFinderGeneratorSlow, BothCirclesOf5760FramesWithinTwoPixels) {
  for (int lensType : {4, 13, 19}) test::ExpectCirclesFound(5760, 2880, lensType);
}

}  // namespace
}  // namespace tav
