// Inertial sample and the integer codes that configure the stabiliser.
#pragma once

#include <cstdint>

#include <Eigen/Core>

namespace tav {
namespace Stabilizer {

// One inertial sample. The field order is part of the contract: alignment,
// pre-filters and orientation filters read accelerometer, gyroscope and time
// by position. Rates in rad/s, accelerations in g, time in seconds.
struct GyroData {
  double ax = 0, ay = 0, az = 0;           // accelerometer
  double gx = 0, gy = 0, gz = 0;           // gyroscope
  double aux0 = 0, aux1 = 0, aux2 = 0;     // carried along, never read
  double time = 0;

  Eigen::Vector3d acc() const { return {ax, ay, az}; }
  Eigen::Vector3d gyro() const { return {gx, gy, gz}; }
  void setAcc(const Eigen::Vector3d& a) { ax = a.x(); ay = a.y(); az = a.z(); }
  void setGyro(const Eigen::Vector3d& g) { gx = g.x(); gy = g.y(); gz = g.z(); }
};

// Codes without names: a camera's sensor mounting, the orientation filter
// choice, the video mode, the footage smoothing type and the footage filter kind.
enum GYROTYPE : int32_t {};
enum FILTERTYPE : int32_t {};
enum VIDEOMODE : int32_t {};
enum STABTYPE : int32_t {};
enum FootageFilterType : int32_t {};

}  // namespace Stabilizer
}  // namespace tav
