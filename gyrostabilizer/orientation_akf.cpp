#include "gyrostabilizer/orientation_akf.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "gyrostabilizer/rotation_utils.h"

namespace tav {
namespace Stabilizer {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double kJacobianStep = 1e-7;

// Rotation vector (angle * axis) of the shortest rotation taking a onto b;
// `zeroValue` when the two directions coincide.
// The angle-axis form of Eigen's two-vector quaternion, computed directly
// (this runs four times per sample); the nearly opposite case, where Eigen
// picks the axis by an SVD, goes through Eigen itself.
Eigen::Vector3d RotVecFromTwoVec(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                 const Eigen::Vector3d& zeroValue) {
  const Eigen::Vector3d v0 = a.normalized();
  const Eigen::Vector3d v1 = b.normalized();
  const double c = v0.dot(v1);
  if (c < -1 + 2.220446049250313e-16) {
    const Eigen::AngleAxisd aa(Eigen::Quaterniond::FromTwoVectors(a, b));
    if (aa.angle() > 0) return aa.angle() * aa.axis();
    return zeroValue;
  }
  const Eigen::Vector3d axis = v0.cross(v1);
  const double n = axis.norm();
  if (!(n > 0)) return zeroValue;
  return (std::atan2(n, c) / n) * axis;
}

void NormalizeIfNonZero(Eigen::Vector3d& v) {
  const double n = v.norm();
  if (n > 0) v /= n;
}

}  // namespace

OrientationAKF::OrientationAKF() { OrientationAKF::reset(); }
OrientationAKF::~OrientationAKF() = default;

void OrientationAKF::reset() {
  initialized = false;
  magInitialized = false;
  timeStepStarted = false;
  sampleTimeStep = 0;
  lastAccTime = 0;
  lastGyroTime = 0;
  lastMagTime = 0;
  accNormDeviation = 0;
  accNormChange = 0;
  rotation.setIdentity();
  deltaRotation.setIdentity();
  covariance = noiseUnit;
  gyroNoise = noiseUnit;
  accNoise = 5 * noiseUnit;
  magNoise = 0.0625 * noiseUnit;
  jacobian.setZero();
  gain.setZero();
  innovation.setZero();
  measurement.setZero();
  predictedMeasurement.setZero();
  correction.setZero();
  gyroBias.setZero();
  accBias.setZero();
  filteredGravity.setZero();
}

void OrientationAKF::reset(const Eigen::Matrix3d& gyroNoiseIn, const Eigen::Matrix3d&,
                           const Eigen::Vector3d& gyroBiasIn, const Eigen::Vector3d& accBiasIn) {
  reset();
  gyroBias = gyroBiasIn;
  accBias = accBiasIn;
  const double det = gyroNoiseIn.determinant();
  if (det != 0 && !std::isnan(det)) gyroNoise = gyroNoiseIn;
}

bool OrientationAKF::isReady() { return lastAccTime != 0; }

double OrientationAKF::stepQuery() { return sampleTimeStep * 0.6 + 1e-13; }

int OrientationAKF::processMain(const GyroData& sample) {
  processGyro(sample.gyro(), sample.time);
  processAcce(sample.acc(), sample.time);
  return 0;
}

void OrientationAKF::filterSampleTimeStep(double dt) {
  const double d = std::abs(dt);
  if (timeStepStarted && sampleTimeStep > 0) {
    sampleTimeStep = 0.95 * sampleTimeStep + (1 - 0.95) * d;
    ++timeStepCount;
  } else {
    sampleTimeStep = d;
    timeStepCount = 1;
    timeStepStarted = true;
  }
}

int OrientationAKF::processGyro(const Eigen::Vector3d& rate, double time) {
  const Eigen::Vector3d w = rate - gyroBias;
  if (initialized) {
    const double dt = (time - lastGyroTime) * timeScale;
    filterSampleTimeStep(dt);
    // A gap of half a second or more is a break in the recording, not motion.
    if (std::abs(dt) < 0.5) {
      if (countStill(rate)) {
        deltaRotation.setIdentity();
      } else {
        // Backwards in time the interval belongs to the later sample's rate.
        const Eigen::Vector3d u = dt < 0 ? lastGyro : w;
        const Eigen::Vector3d phi = -dt * u;
        if (std::isnan(phi.norm()))
          deltaRotation.setIdentity();
        else
          so3FromMu(phi, deltaRotation);
      }
      rotation = deltaRotation * rotation;
      filteredGravity = deltaRotation * filteredGravity;
      covariance = deltaRotation * covariance * deltaRotation.transpose() + dt * dt * gyroNoise;
    }
  }
  lastGyroTime = time;
  lastGyro = w;
  return 0;
}

void OrientationAKF::accObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out) {
  predictedMeasurement = r * gravityRef;
  out = RotVecFromTwoVec(predictedMeasurement, measurement, Eigen::Vector3d::Zero());
}

void OrientationAKF::magObservation(const Eigen::Matrix3d& r, Eigen::Vector3d& out) {
  predictedMeasurement = r * magRef;
  // Coinciding directions give the x axis here, unlike the accelerometer path.
  out = RotVecFromTwoVec(predictedMeasurement, measurement, Eigen::Vector3d::UnitX());
}

void OrientationAKF::numericalJacobian(const Eigen::Vector3d& y, Observation h) {
  // The three probe rotations never change.
  static const Eigen::Matrix3d probes[3] = {so3FromMu(kJacobianStep * Eigen::Vector3d::UnitX()),
                                            so3FromMu(kJacobianStep * Eigen::Vector3d::UnitY()),
                                            so3FromMu(kJacobianStep * Eigen::Vector3d::UnitZ())};
  for (int i = 0; i < 3; ++i) {
    const Eigen::Matrix3d ri = probes[i] * rotation;
    Eigen::Vector3d hi;
    (this->*h)(ri, hi);
    jacobian.col(i) = (y - hi) * (1.0 / kJacobianStep);
  }
}

// GCC sees through Eigen's 3x3 SVD and reports a false uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void OrientationAKF::kalmanUpdate(const Eigen::Vector3d& y, const Eigen::Matrix3d& n) {
  const Eigen::Matrix3d& h = jacobian;
  const Eigen::Matrix3d s = h * covariance * h.transpose() + n;
  const Eigen::Matrix3d sst = s * s.transpose();
  // S S^T is symmetric positive definite whenever the measurement noise is
  // (always so on the sample path), and then its regularised pseudo-inverse
  // equals the plain inverse to rounding; the SVD is kept for the degenerate
  // cases it exists for. This halves the cost of a step on long recordings.
  Eigen::Matrix3d pinv;
  bool invertible = false;
  double det = 0;
  const double scale = sst.cwiseAbs().maxCoeff();
  sst.computeInverseAndDetWithCheck(pinv, det, invertible, 1e-6 * scale * scale * scale);
  if (!invertible || !(scale > 0) || !pinv.allFinite()) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(sst, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector3d inv = (svd.singularValues().array() + kEpsilon).inverse();
    pinv = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
  }
  gain = covariance * h.transpose() * s.transpose() * pinv;
  covariance = (noiseUnit - gain * h) * covariance;
  correction = gain * y;
}
#pragma GCC diagnostic pop

void OrientationAKF::measurementUpdate(Observation h, const Eigen::Matrix3d& n) {
  Eigen::Vector3d y;
  (this->*h)(rotation, y);
  innovation = y;
  numericalJacobian(y, h);
  kalmanUpdate(y, n);
}

void OrientationAKF::applyDeltaRotation() {
  rotation = deltaRotation * rotation;
  covariance = deltaRotation * covariance * deltaRotation.transpose();
  deltaRotation.setIdentity();
}

bool OrientationAKF::countStill(const Eigen::Vector3d& rate) {
  if ((rate.array().abs() > stillThreshold).any()) {
    stillCount = 0;
    return false;
  }
  ++stillCount;
  return stillCount > 14;
}

int OrientationAKF::processAcce(const Eigen::Vector3d& acc, double time) {
  measurement = acc - accBias;
  if (!initialized) {
    if (filteredGravity.norm() < 0.001)
      filteredGravity = measurement;
    else
      filteredGravity = (1 - accFilterWeight) * measurement + accFilterWeight * filteredGravity;
    so3FromTwoVecN(gravityRef, filteredGravity.normalized(), rotation);
    initialized = true;
    lastAccTime = time;
    return 0;
  }

  const double d = std::abs(time - lastAccTime);
  const double alpha0 = 1 - d / (accTimeConstant + d);
  accFilterWeight = alpha0 < 0.6 ? 0.6 : alpha0;
  const double alpha = std::min(accFilterWeight, 1 - 1.0 / (timeStepCount + 1));

  const double fgNorm = filteredGravity.norm();
  if (fgNorm < 0.3 && fgNorm != 0) filteredGravity /= fgNorm;
  filteredGravity = (1 - alpha) * measurement + alpha * filteredGravity;
  measurement = filteredGravity;

  // Trust the accelerometer less the further its magnitude is from 1 g and
  // the faster that magnitude changes.
  const double m = measurement.norm();
  const double c = std::abs(m - lastAccNorm);
  lastAccNorm = m;
  const double o = std::min(30.0, 60 * std::abs(1 / m + m - 2));
  accNormChange = 0.15 * accNormChange + 0.85 * c;
  accNormDeviation = 0.5 * accNormDeviation + 0.5 * o * o;
  const double base = accNormDeviation + std::min(accNormChange / 0.2 * 5 + 1.5, 6.5);
  accNoise = base * base * noiseUnit;

  NormalizeIfNonZero(measurement);

  measurementUpdate(&OrientationAKF::accObservationFunctionForNumericalJacobian, accNoise);

  // After long stillness the accelerometer no longer turns the estimate.
  if (stillCount > 2000)
    deltaRotation.setIdentity();
  else
    so3FromMu(correction, deltaRotation);
  filteredGravity = deltaRotation * filteredGravity;
  applyDeltaRotation();
  lastAccTime = time;
  return 0;
}

int OrientationAKF::processMag(const Eigen::Vector3d& mag, double time) {
  measurement = mag;
  NormalizeIfNonZero(measurement);
  const Eigen::Vector3d z = rotation.col(2);
  Eigen::Vector3d e = measurement.cross(z);
  NormalizeIfNonZero(e);
  Eigen::Vector3d n = z.cross(e);
  NormalizeIfNonZero(n);
  measurement = n;
  if (lastMagTime != 0) {
    measurementUpdate(&OrientationAKF::magObservation, magNoise);
    so3FromMu(correction, deltaRotation);
    applyDeltaRotation();
  }
  lastMagTime = time;
  return 0;
}

}  // namespace Stabilizer
}  // namespace tav
