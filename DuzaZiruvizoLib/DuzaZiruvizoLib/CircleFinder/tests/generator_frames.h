// Generator frames searched through the finder as the application's offset
// helper drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "generator_calibration.h"

namespace tav::test {

// The offset helper's calls: mode, band, two half regions, one frame, result.
inline void ExpectCirclesFound(int width, int height, int lensType) {
  SCOPED_TRACE("frame " + std::to_string(width) + " x " + std::to_string(height) + ", lens " +
               std::to_string(lensType));
  const auto cal = CalibrationOf(width, height, lensType);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, GeneratorLensModel(lensType), zelvo::test::SmoothPattern);
  CircleFinder f;
  f.setCirlceMode(CIRCLE_INSIDE);
  f.setRadius(frame.cols, frame.rows, lensType, 4);
  f.addROI(0, 0, 0.5, 1);
  f.addROI(0.5, 0, 0.5, 1);
  f.addImage(frame);
  std::vector<float> x, y, r;
  EXPECT_EQ(f.getResult(x, y, r), 0);
  ASSERT_EQ(r.size(), 2u);
  for (int lens = 0; lens < 2; ++lens) {
    EXPECT_NEAR(x[lens], cal.lens[lens].cx, 2.0) << "lens " << lens;
    EXPECT_NEAR(y[lens], cal.lens[lens].cy, 2.0) << "lens " << lens;
    EXPECT_NEAR(r[lens], cal.lens[lens].radius, 2.0) << "lens " << lens;
  }
}

}  // namespace tav::test
