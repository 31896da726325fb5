// Orientation filter for bullet-time footage: the camera swung in circles on a
// cord. Behaves as OrientationAKF until sustained circular motion is detected,
// then corrects against the axis of the circle instead of gravity.
#pragma once

#include <cstdint>
#include <deque>

#include <Eigen/StdDeque>

#include "gyrostabilizer/orientation_akf.h"

namespace tav {
namespace Stabilizer {

class OrientationAKFBulletTime : public OrientationAKF {
 public:
  OrientationAKFBulletTime();
  ~OrientationAKFBulletTime() override;

  void reset() override;
  using OrientationAKF::reset;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double time) override;
  int processAcce(const Eigen::Vector3d& acc, double time) override;

  int processGyroBulletTime(const Eigen::Vector3d& rate, double time);
  int processAcceBulletTime(const Eigen::Vector3d& acc, double time);

  std::deque<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>> orientationHistory;
  std::deque<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> accHistory;
  int32_t historyLength = 10;
  int32_t bulletTimeCount = 0;
  int32_t bulletTimeThreshold = 15;
  int32_t negateAcc = 1;
};

}  // namespace Stabilizer
}  // namespace tav
