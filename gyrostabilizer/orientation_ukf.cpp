#include "gyrostabilizer/orientation_ukf.h"

#include <cmath>

#include "gyrostabilizer/rotation_utils.h"

namespace tav {

Ahrs::Ahrs() = default;

void Ahrs::init(const Eigen::Matrix3d& sensorToWorld) { attitude_ = Eigen::Quaterniond(sensorToWorld).normalized(); }

void Ahrs::update(double dt, const Eigen::Matrix3d& increment, const Eigen::Vector3d& gravity,
                  const Eigen::Vector3d& gravityRef) {
  // A world vector v seen in the sensor frame moves as increment * v, so the
  // sensor-to-world attitude moves by the inverse increment on the right.
  attitude_ = attitude_ * Eigen::Quaterniond(increment.transpose());
  attitude_.normalize();

  const double norm = gravity.norm();
  if (!(norm > 0) || std::abs(norm - 1) > maxNormDeviation) return;
  const double k = std::abs(dt) / (timeConstant + std::abs(dt));
  if (!(k > 0)) return;
  const Eigen::Quaterniond error = Eigen::Quaterniond::FromTwoVectors(attitude_ * gravity, gravityRef);
  attitude_ = Eigen::Quaterniond::Identity().slerp(k, error) * attitude_;
  attitude_.normalize();
}

namespace Stabilizer {

OrientationUKF::OrientationUKF() : ahrs(std::make_shared<Ahrs>()) {}
OrientationUKF::~OrientationUKF() = default;

void OrientationUKF::reset() {
  magInitialized = false;
  rotation.setIdentity();
  initialized = false;
}

void OrientationUKF::reset(const Eigen::Matrix3d&, const Eigen::Matrix3d&, const Eigen::Vector3d&,
                           const Eigen::Vector3d&) {
  initialized = false;
}

bool OrientationUKF::isReady() { return initialized; }

double OrientationUKF::stepQuery() { return 0.001; }

int OrientationUKF::processGyro(const Eigen::Vector3d&, double time) {
  lastTime = time;
  return 0;
}

int OrientationUKF::processAcce(const Eigen::Vector3d& acc, double time) {
  if (!initialized) {
    rotation = Eigen::Quaterniond::FromTwoVectors(acc, gravityRef).toRotationMatrix();
    initialized = true;
    ahrs->init(rotation);  // later samples continue from this attitude
  }
  lastTime = time;
  return 0;
}

int OrientationUKF::processMag(const Eigen::Vector3d&, double) {
  magInitialized = true;
  return 0;
}

int OrientationUKF::processMain(const GyroData& sample) {
  const Eigen::Vector3d a = sample.acc();
  const Eigen::Vector3d w = sample.gyro();
  const double t = sample.time;
  if (!initialized) {
    rotation = Eigen::Quaterniond::FromTwoVectors(a, gravityRef).toRotationMatrix();
    filteredGravity = a;
    initialized = true;
    ahrs->init(rotation);
  } else {
    const double dt = t - lastTime;
    // Sensor-frame vectors of world directions turn against the body rate,
    // the same sense the Kalman filters propagate with.
    Eigen::Matrix3d d;
    so3FromMu(-dt * w, d);
    filteredGravity = accFilterWeight * (d * filteredGravity) + (1 - accFilterWeight) * a;
    ahrs->update(dt, d, filteredGravity, gravityRef);
  }
  rotation = ahrs->attitude();
  lastTime = t;
  return 0;
}

}  // namespace Stabilizer
}  // namespace tav
