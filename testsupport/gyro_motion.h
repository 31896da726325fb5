// Synthetic IMU recordings with known ground truth, for the stabiliser's and
// the renderer's tests. The camera yaws at a constant rate with a sinusoidal
// pitch and a small roll wobble, holds still in given periods (ramping in and
// out) and may drop samples in gaps. The gyroscope reports the body rate, the
// accelerometer gravity in the body frame (in g), both with seeded Gaussian
// noise, and both rewritten into the raw axes of a sensor mounting code.
//
// Axes are the stabiliser's common axes: the world's gravity direction is
// (0, 0, -1), a level camera reads (0, 0, -1) on the accelerometer, and the
// truth is the rotation mapping world vectors into the sensor frame. The
// truth starts at the identity (level, zero heading). It comes from
// integrating the body rate (RK4 on the quaternion, four steps per sample),
// independently of the code under test.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace zelvo::test {

struct TimeSpan {
  double start;  // seconds after the first sample
  double end;
};

struct GyroMotionParams {
  double sampleRate = 500;      // Hz
  double duration = 20;         // seconds
  double startTime = 0;         // time stamp of the first sample
  double yawRate = 0.6;         // rad/s about the world's vertical while moving
  double pitchAmplitude = 0.35;  // rad
  double pitchFrequency = 0.4;   // Hz
  double rollAmplitude = 0.1;    // rad
  double rollFrequency = 1.3;    // Hz
  // Hand tremor added to pitch (at this frequency) and roll (1.3 times faster).
  double shakeAmplitude = 0;     // rad
  double shakeFrequency = 9;     // Hz
  std::vector<TimeSpan> stillPeriods;
  double rampTime = 0.25;  // seconds to come to rest and to start again
  std::vector<TimeSpan> gaps;  // no samples recorded
  double accNoise = 0.01;      // g, standard deviation per axis
  double gyroNoise = 0.002;    // rad/s, standard deviation per axis
  uint32_t seed = 1;
  // Raw axes as a camera with this mounting code reports them; codes
  // without a mapping report the common axes.
  int mountingCode = -1;
};

struct GyroMotionSample {
  double time;
  Eigen::Vector3d acc;   // raw sensor axes
  Eigen::Vector3d gyro;  // raw sensor axes
  Eigen::Vector3d accCommon;   // the same, in the common axes
  Eigen::Vector3d gyroCommon;
};

class GyroMotion {
 public:
  explicit GyroMotion(const GyroMotionParams& params);

  const GyroMotionParams& params() const { return params_; }
  const std::vector<GyroMotionSample>& samples() const { return samples_; }
  double startTime() const { return params_.startTime; }
  double endTime() const { return params_.startTime + params_.duration; }

  // World-to-sensor rotation at time t (clamped to the recording).
  Eigen::Quaterniond TruthAt(double t) const;
  // The same from the angle profile in closed form; checks the integration.
  Eigen::Quaterniond AnalyticTruthAt(double t) const;
  // Noise-free body rate in the common axes.
  Eigen::Vector3d BodyRateAt(double t) const;

  // Mounting codes that rewrite the axes.
  static std::vector<int> MountingCodes();
  // Common axes -> raw axes of `code` (the inverse of the camera's alignment).
  static void ToRawAxes(int code, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyro, Eigen::Vector3d& rawAcc,
                        Eigen::Vector3d& rawGyro);

 private:
  double MotionClock(double u) const;  // u: seconds after start
  double Moving(double u) const;       // 1 moving, 0 still
  Eigen::Vector3d Angles(double u, Eigen::Vector3d* rates) const;

  GyroMotionParams params_;
  double gridStep_;
  std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>> grid_;  // body to world
  std::vector<GyroMotionSample> samples_;
};

// Angle in radians of the rotation between two orientations.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

}  // namespace zelvo::test
