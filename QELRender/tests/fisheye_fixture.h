// The fixture generator's lens model and offset strings from the catalogue's
// lenses, for tests that compare the renderer with generated frames.
#pragma once

#include <cstdio>
#include <string>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "testsupport/dual_fisheye.h"

namespace qelrender::test {

// The generator's lens model with the catalogue's numbers.
inline zelvo::test::FisheyeLensModel GeneratorLens(const FisheyeImageModel& lens) {
  zelvo::test::FisheyeLensModel m;
  m.fovDeg = lens.fov;
  m.coeffs = {lens.k0, lens.k1, lens.k2, lens.k3, lens.k4};
  return m;
}

// A full-size pair, 5760 x 2880, with its circles off centre and small
// turns: the frame of the renderer's registration test and on-screen benches.
inline zelvo::test::DualFisheyeCalibration FullSizeCalibration() {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 5760;
  cal.height = 2880;
  cal.lens[0] = {1431.25, 1445.5, 1441.75, 1.5, -2.0, 0.75};
  cal.lens[1] = {1433.5, 4313.25, 1446.0, -0.8, 1.3, -1.1};
  return cal;
}

inline std::string OffsetText(const zelvo::test::DualFisheyeCalibration& cal, int lensTypeValue) {
  std::string text = "2_";
  for (const auto& l : cal.lens) {
    for (double v : {l.radius, l.cx, l.cy, l.yaw, l.pitch, l.roll}) {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%.4f_", v);
      text += buf;
    }
  }
  return text + std::to_string(cal.width) + "_" + std::to_string(cal.height) + "_" +
         std::to_string(lensTypeValue);
}

}  // namespace qelrender::test
