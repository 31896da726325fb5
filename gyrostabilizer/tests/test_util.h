// Helpers shared by the stabiliser tests.
#pragma once

#include <vector>

#include <Eigen/Geometry>

#include "gyrostabilizer/gyro_types.h"
#include "testsupport/gyro_motion.h"

namespace gyrotest {

// Turns motion samples into stabiliser input records, singly or as a whole sequence in the same
// order, and adds small angle and rotation conversions for the tests.
inline tav::Stabilizer::GyroData ToGyroData(const zelvo::test::GyroMotionSample& s) {
  tav::Stabilizer::GyroData d;
  d.setAcc(s.acc);
  d.setGyro(s.gyro);
  d.time = s.time;
  return d;
}

inline std::vector<tav::Stabilizer::GyroData> ToGyroData(const zelvo::test::GyroMotion& motion) {
  std::vector<tav::Stabilizer::GyroData> out;
  for (const auto& s : motion.samples()) out.push_back(ToGyroData(s));
  return out;
}

// Radians to degrees: pi / 2 gives 90.
inline double Deg(double rad) { return rad * 57.29577951308232; }

// Expects a pure rotation matrix; Eigen does not check that.
inline Eigen::Quaterniond Q(const Eigen::Matrix3d& m) { return Eigen::Quaterniond(m); }

}  // namespace gyrotest
