// Pre-filters over gyro samples: the gyro-compensated accelerometer average
// (whole vector and sliding window) and a plain low-pass FIR over whole samples.
#pragma once

#include <deque>
#include <list>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdDeque>

#include "gyrostabilizer/gyro_types.h"

namespace tav {

using QuaternionDeque = std::deque<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;

// Windowed-sinc low-pass design (Hann window over N, centre at N / 2).
void createFIRCoefs(std::vector<double>& out, double cutoff, double sampleRate, int taps);

class GyroFilterFIR {
 public:
  GyroFilterFIR();
  // Pushes s and returns the weighted sum of the window over all ten fields.
  Stabilizer::GyroData filter(const Stabilizer::GyroData& s);
  const std::vector<double>& coefficients() const { return coefficients_; }

 private:
  std::vector<double> coefficients_;
  std::list<Stabilizer::GyroData> window_;
  int taps_ = 13;
};

// Average accelerometer around samples[index] over 2f + 1 samples, each
// neighbour turned into the centre's sensor frame by the recorded rotation.
bool accelFilter(const std::vector<Stabilizer::GyroData>& samples, Eigen::Vector3d& out, int halfWidth,
                 int index);

// accelFilter on every index of the unchanged input, written back in place.
void filterGyroData(std::vector<Stabilizer::GyroData>& samples, int halfWidth);

// The same average for the centre sample of a sliding window; rotations[i]
// turns the interval between window[i] and window[i + 1].
bool filterAccelerate(const std::deque<Stabilizer::GyroData>& window, const QuaternionDeque& rotations,
                      Eigen::Vector3d& out);

// Unit quaternion of the rotation vector v (identity when |v| is 0).
Eigen::Quaterniond quatFromRotationVector(const Eigen::Vector3d& v);

}  // namespace tav
