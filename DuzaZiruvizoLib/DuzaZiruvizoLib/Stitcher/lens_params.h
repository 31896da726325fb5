// What the two calibration optimisers share: the nine two-lens parameters
// they move, and a lens frame's turn built from its offset angles.
#pragma once

#include <opencv2/core.hpp>

#include "DuzaZiruvizoLib/offset.h"

namespace tav {

// The nine parameters in the optimisers' order: lens 0's circle (x, y,
// radius), lens 1's circle, lens 1's angles (e1, e2, e3). Missing entries
// read as 0; writing extends the offset's lists to two lenses.
void directParams(const Offset& offset, float p[9]);
void setDirectParams(Offset& offset, const float p[9]);

// Pitch + 90, yaw, roll, then the half turn of lens 0 (looking the other
// way), in single precision.
cv::Mat_<float> lensTurn(float e1, float e2, float e3, bool halfTurn);

}  // namespace tav
