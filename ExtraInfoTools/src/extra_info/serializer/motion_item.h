#pragma once

#include <cstdint>

namespace extra_info {

// One inertial sample as the records store it: 56 bytes, little-endian, no padding.
// The stabiliser reads gx..gz as accelerometer and ax..az as angular rates.
struct MotionItem {
  int64_t time = 0;  // milliseconds
  double gx = 0, gy = 0, gz = 0;
  double ax = 0, ay = 0, az = 0;
};
static_assert(sizeof(MotionItem) == 56, "MotionItem must match the 56-byte record layout");

}  // namespace extra_info
