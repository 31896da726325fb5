// Simple orientation filter: gravity alignment on the first sample, then a
// complementary filter (gyro integration pulled toward the gyro-propagated,
// low-passed gravity direction).
#pragma once

#include <memory>

#include <Eigen/Geometry>

#include "gyrostabilizer/gyro_filter_base.h"

namespace tav {

// Complementary attitude estimator. The attitude maps sensor vectors into the
// world frame; each update turns it by the gyro increment and then moves it a
// fraction of the way toward the attitude that puts the measured gravity
// direction onto the world's.
class Ahrs {
 public:
  Ahrs();
  void init(const Eigen::Matrix3d& sensorToWorld);
  // `increment` turns sensor-frame vectors of fixed world directions over the
  // step; `gravity` is the measured gravity direction in the sensor frame.
  void update(double dt, const Eigen::Matrix3d& increment, const Eigen::Vector3d& gravity,
              const Eigen::Vector3d& gravityRef);
  Eigen::Matrix3d attitude() const { return attitude_.toRotationMatrix(); }

  // Seconds over which the accelerometer pulls the gyro estimate back.
  double timeConstant = 0.5;
  // Beyond this deviation of the gravity magnitude from 1 g the accelerometer is ignored.
  double maxNormDeviation = 0.5;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

 private:
  Eigen::Quaterniond attitude_ = Eigen::Quaterniond::Identity();
};

namespace Stabilizer {

// Note: `rotation` here maps sensor vectors into the world frame, the inverse
// of the Kalman filters' convention.
class OrientationUKF : public IGyroFilterBase {
 public:
  OrientationUKF();
  ~OrientationUKF() override;

  void reset() override;
  bool isReady() override;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double time) override;
  int processAcce(const Eigen::Vector3d& acc, double time) override;
  int processMag(const Eigen::Vector3d& mag, double time) override;
  double stepQuery() override;
  void reset(const Eigen::Matrix3d& gyroNoise, const Eigen::Matrix3d& second, const Eigen::Vector3d& gyroBias,
             const Eigen::Vector3d& accBias) override;

  std::shared_ptr<Ahrs> ahrs;
  Eigen::Vector3d filteredGravity = Eigen::Vector3d::Zero();
  double lastTime = 0;
  double accFilterWeight = 0.98;
  double accTimeConstant = 0.2122065907891938;
};

}  // namespace Stabilizer
}  // namespace tav
