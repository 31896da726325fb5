// The dual-fisheye generator's lens model filled from the lens library's own
// tables, so that generated frames match what the library expects of a lens.
#pragma once

#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "testsupport/dual_fisheye.h"

namespace tav::test {

inline zelvo::test::FisheyeLensModel GeneratorLensModel(int lensType) {
  zelvo::test::FisheyeLensModel m;
  m.fovDeg = Lens::getFov(lensType);
  std::vector<double> c;
  Lens::getCoeff(c, lensType);
  for (int k = 0; k < 5; ++k) m.coeffs[k] = c[k];
  return m;
}

}  // namespace tav::test
