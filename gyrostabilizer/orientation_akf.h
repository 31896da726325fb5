// Error-state Kalman filter on the rotation group: gyro prediction, adaptive
// accelerometer correction against gravity, stillness handling.
#pragma once

#include <cstdint>

#include "gyrostabilizer/gyro_filter_base.h"

namespace tav {
namespace Stabilizer {

// `rotation` maps world vectors into the sensor frame: rotation * gravityRef is
// the measured gravity direction.
class OrientationAKF : public IGyroFilterBase {
 public:
  OrientationAKF();
  ~OrientationAKF() override;

  void reset() override;
  bool isReady() override;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double time) override;
  int processAcce(const Eigen::Vector3d& acc, double time) override;
  int processMag(const Eigen::Vector3d& mag, double time) override;
  double stepQuery() override;
  void reset(const Eigen::Matrix3d& gyroNoise, const Eigen::Matrix3d& second, const Eigen::Vector3d& gyroBias,
             const Eigen::Vector3d& accBias) override;

  void filterSampleTimeStep(double dt);
  // The rotation vector from the predicted gravity direction under r to `measurement`.
  void accObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out);

  double timeScale = 1.0;
  Eigen::Matrix3d noiseUnit = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d deltaRotation = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d gyroNoise = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d accNoise = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d magNoise = 0.0625 * Eigen::Matrix3d::Identity();
  Eigen::Matrix3d jacobian = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d gain = Eigen::Matrix3d::Zero();
  Eigen::Vector3d innovation = Eigen::Vector3d::Zero();
  Eigen::Vector3d measurement = Eigen::Vector3d::Zero();
  Eigen::Vector3d predictedMeasurement = Eigen::Vector3d::Zero();
  Eigen::Vector3d correction = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
  Eigen::Vector3d accBias = Eigen::Vector3d::Zero();
  bool timeStepStarted = false;
  double sampleTimeStep = 0;
  double lastAccTime = 0;
  double lastGyroTime = 0;
  double lastMagTime = 0;
  double lastAccNorm = 0.98;
  double accNormChange = 0;
  double accNormDeviation = 0;
  int32_t timeStepCount = 0;
  Eigen::Vector3d filteredGravity = Eigen::Vector3d::Zero();
  double accFilterWeight = 0.98;
  double accTimeConstant = 0.2122065907891938;
  double stillThreshold = 0.05;
  int32_t stillCount = 0;

 protected:
  // Kalman gain, covariance update and correction vector for innovation y,
  // Jacobian H (already in `jacobian`) and measurement noise n.
  void kalmanUpdate(const Eigen::Vector3d& y, const Eigen::Matrix3d& n);
  using Observation = void (OrientationAKF::*)(const Eigen::Matrix3d&, Eigen::Vector3d&);
  // Numerical Jacobian of the observation `h` around `rotation`, into `jacobian`.
  void numericalJacobian(const Eigen::Vector3d& y, Observation h);
  void magObservation(const Eigen::Matrix3d& r, Eigen::Vector3d& out);
  // Innovation of `h` at `rotation`, its Jacobian and the Kalman update with
  // noise n; the result is left in `correction`.
  void measurementUpdate(Observation h, const Eigen::Matrix3d& n);
  // Turns `rotation` and `covariance` by `deltaRotation`, then clears it.
  void applyDeltaRotation();
  // Counts gyro samples without motion; true once they have lasted long
  // enough that the rotation is held still.
  bool countStill(const Eigen::Vector3d& rate);
};

}  // namespace Stabilizer
}  // namespace tav
