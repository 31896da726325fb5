// Sensor axis alignment per mounting code and the small rotation helpers the
// stabiliser, the orientation filters and the footage filters share.
#pragma once

#include <map>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "gyrostabilizer/gyro_types.h"

namespace tav {
namespace Stabilizer {

// Mounting quaternions per GYROTYPE, offered to callers; nothing here reads them.
extern const std::map<GYROTYPE, Eigen::Quaterniond> g_defaultOrientImuFromCamera;
extern const std::map<GYROTYPE, Eigen::Quaterniond> g_defaultOrientOfCamera;

}  // namespace Stabilizer

// Rewrites accelerometer and gyroscope of `s` into the stabiliser's common axes.
void AlignAxes(Stabilizer::GyroData& s, Stabilizer::GYROTYPE type);

// Minimal rotation turning the direction of a into the direction of b.
void so3FromTwoVecN(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& out);

// Rotation matrix of the rotation vector mu (Rodrigues).
void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& out);
Eigen::Matrix3d so3FromMu(const Eigen::Vector3d& mu);

// Arc interpolation of two unit directions, single-precision weights, not renormalised.
void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t);

// Rotation turning the forward axis toward v: yaw, and pitch when withPitch != 0.
// The zero vector gives the identity.
Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& v, int withPitch);

}  // namespace tav
