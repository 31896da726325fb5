// The orientation filter interface the stabiliser runs, and its factory.
#pragma once

#include <memory>

#include <Eigen/Core>

#include "gyrostabilizer/gyro_types.h"

namespace tav {
namespace Stabilizer {

class IGyroFilterBase {
 public:
  IGyroFilterBase();
  virtual ~IGyroFilterBase();

  // Back to the start state: rotation identity, not initialised.
  virtual void reset() = 0;
  virtual bool isReady() = 0;
  // Orientation predicted dt seconds ahead with the last rate taken.
  virtual int getPredictedGLMatrix(double dt, Eigen::Matrix3d& out);
  // One step with accelerometer, gyroscope and time of the sample.
  virtual int processMain(const GyroData& sample) = 0;
  virtual int processGyro(const Eigen::Vector3d& rate, double time) = 0;
  virtual int processAcce(const Eigen::Vector3d& acc, double time) = 0;
  virtual int processMag(const Eigen::Vector3d& mag, double time) = 0;
  virtual double stepQuery() = 0;
  virtual void reset(const Eigen::Matrix3d& gyroNoise, const Eigen::Matrix3d& second,
                     const Eigen::Vector3d& gyroBias, const Eigen::Vector3d& accBias) = 0;

  // Filter for the type and mode; empty for types 0 to 5 in video mode 1.
  static std::shared_ptr<IGyroFilterBase> create(FILTERTYPE type, VIDEOMODE mode);

  // True when every component of v is strictly inside +-gyroRangeLimit (NaN fails).
  bool checkGyroExceedRange(const Eigen::Vector3d& v) const;

  bool initialized = false;
  bool magInitialized = false;
  double gyroRangeLimit = 32.0;
  Eigen::Vector3d gravityRef{0, 0, -1};
  Eigen::Vector3d magRef{0, 1, 0};
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d lastGyro = Eigen::Vector3d::Zero();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace Stabilizer
}  // namespace tav
