// Generator frames with a known calibration for the finder's tests and benchmark.
#pragma once

#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "testsupport/dual_fisheye.h"

namespace tav::test {

// Circles a little off the half centres and a little inside the frame height,
// scaled with the frame.
inline zelvo::test::DualFisheyeCalibration CalibrationOf(int width, int height, int lensType) {
  const double k = width / 2880.0;
  zelvo::test::DualFisheyeCalibration c;
  c.width = width;
  c.height = height;
  c.lensType = lensType;
  c.version = 4;
  c.lens[0] = {712.5 * k, 723.25 * k, 716.5 * k, 0.8, -1.5, 0.6};
  c.lens[1] = {709.75 * k, 2155.5 * k, 722.75 * k, -0.4, 0.9, 179.2};
  return c;
}

}  // namespace tav::test
