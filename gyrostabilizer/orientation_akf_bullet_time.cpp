#include "gyrostabilizer/orientation_akf_bullet_time.h"

#include <algorithm>
#include <cmath>

#include "gyrostabilizer/rotation_utils.h"

namespace tav {
namespace Stabilizer {
namespace {

constexpr double kEps23 = 1.1920928955078125e-07;  // 2^-23
constexpr double kMaxRadiusRatio = 3.5 / 9.81;      // circle radius under 3.5 m

}  // namespace

OrientationAKFBulletTime::OrientationAKFBulletTime() { OrientationAKFBulletTime::reset(); }
OrientationAKFBulletTime::~OrientationAKFBulletTime() = default;

// Histories and the detection count survive a reset, so a reset in the middle
// of bullet-time footage keeps the mode.
void OrientationAKFBulletTime::reset() { OrientationAKF::reset(); }

int OrientationAKFBulletTime::processMain(const GyroData& sample) {
  processGyro(sample.gyro(), sample.time);
  processAcce(sample.acc(), sample.time);
  return 0;
}

int OrientationAKFBulletTime::processGyro(const Eigen::Vector3d& rate, double time) {
  if (bulletTimeCount > bulletTimeThreshold) return processGyroBulletTime(rate, time);
  return OrientationAKF::processGyro(rate, time);
}

int OrientationAKFBulletTime::processAcce(const Eigen::Vector3d& acc, double time) {
  int r;
  if (bulletTimeCount <= bulletTimeThreshold)
    r = OrientationAKF::processAcce(acc, time);
  else
    r = processAcceBulletTime(negateAcc > 0 ? Eigen::Vector3d(-acc) : acc, time);

  // Circular motion on a cord: the centripetal pull dominates along z, the
  // implied radius is short and the horizontal part is small.
  const double az = std::abs(acc.z());
  const double w2 = lastGyro.x() * lastGyro.x() + lastGyro.y() * lastGyro.y();
  const bool detected = az > 1.0 && az / (w2 + kEps23) < kMaxRadiusRatio &&
                        std::sqrt(acc.x() * acc.x() + acc.y() * acc.y()) / (az + kEps23) < 0.25;
  bulletTimeCount = detected ? bulletTimeCount + 1 : 0;

  accHistory.push_back(acc);
  orientationHistory.push_back(rotation);
  if (static_cast<int>(accHistory.size()) > historyLength) {
    accHistory.pop_front();
    orientationHistory.pop_front();
  }
  return r;
}

int OrientationAKFBulletTime::processGyroBulletTime(const Eigen::Vector3d& rate, double time) {
  if (lastGyroTime > 0) {
    const double dt = (time - lastGyroTime) * timeScale;
    if (dt <= 0) return -1;
    filterSampleTimeStep(dt);
    if (countStill(rate)) {
      deltaRotation.setIdentity();
    } else {
      // Two half intervals: the previous rate's half first, then the current one.
      const Eigen::Vector3d a = -0.5 * dt * rate;
      const Eigen::Vector3d b = -0.5 * dt * lastGyro;
      if (std::isnan(a.norm()) || std::isnan(b.norm()))
        deltaRotation.setIdentity();
      else
        deltaRotation = so3FromMu(a) * so3FromMu(b);
    }
    rotation = deltaRotation * rotation;
    filteredGravity = deltaRotation * filteredGravity;
    const double k = checkGyroExceedRange(rate) ? 50.0 : 1.0;
    covariance = deltaRotation * covariance * deltaRotation.transpose() + k * dt * dt * gyroNoise;
  }
  lastGyroTime = time;
  lastGyro = rate;
  return 0;
}

int OrientationAKFBulletTime::processAcceBulletTime(const Eigen::Vector3d& acc, double time) {
  // Axis of the circle: normal of the plane holding the accelerometer vector
  // of ten samples ago (turned into the current frame) and the current one.
  if (!accHistory.empty()) {
    const Eigen::Vector3d v = (rotation * orientationHistory.front().transpose()) * accHistory.front();
    measurement = v.cross(acc);
    const double n = measurement.norm();
    if (n > 0) measurement /= n;
  } else {
    measurement.setZero();
  }
  if (bulletTimeCount < bulletTimeThreshold) {
    lastAccTime = time;
    return 0;
  }
  const double dt = time - lastAccTime;
  if (dt <= 0) return -1;
  accFilterWeight = 1 - dt / (accTimeConstant + dt);
  const double w = accFilterWeight;
  if (checkGyroExceedRange(acc)) filteredGravity = (1 - w) * measurement + w * filteredGravity;
  measurement = filteredGravity;

  const double m = measurement.norm();
  const double c = std::abs(m - lastAccNorm);
  lastAccNorm = m;
  accNormChange = 0.85 * c + 0.15 * accNormChange;
  const double o = std::min(8.0, 60 * std::abs(1 / m + m - 2));
  const double s = o * o + std::min(accNormChange / 0.2 * 70 + 20.5, 90.5);
  accNoise = s * s * noiseUnit;

  if (m > 0) measurement /= m;
  measurementUpdate(&OrientationAKF::accObservationFunctionForNumericalJacobian, accNoise);
  so3FromMu(correction, deltaRotation);
  applyDeltaRotation();
  lastAccTime = time;
  return 0;
}

}  // namespace Stabilizer
}  // namespace tav
