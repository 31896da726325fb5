#include "gyrostabilizer/gyro_prefilter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tav {
namespace {

using Stabilizer::GyroData;

std::array<double, 10> Fields(const GyroData& s) {
  return {s.ax, s.ay, s.az, s.gx, s.gy, s.gz, s.aux0, s.aux1, s.aux2, s.time};
}

GyroData FromFields(const std::array<double, 10>& f) {
  GyroData s;
  s.ax = f[0]; s.ay = f[1]; s.az = f[2];
  s.gx = f[3]; s.gy = f[4]; s.gz = f[5];
  s.aux0 = f[6]; s.aux1 = f[7]; s.aux2 = f[8];
  s.time = f[9];
  return s;
}

// Rotation over the interval that starts at `from`, turned with from's rate.
Eigen::Quaterniond IntervalRotation(const GyroData& from, const GyroData& to) {
  const double dt = to.time - from.time;
  return quatFromRotationVector(-from.gyro() * dt);
}

}  // namespace

Eigen::Quaterniond quatFromRotationVector(const Eigen::Vector3d& v) {
  const double angle = v.norm();
  if (!(angle > 0)) return Eigen::Quaterniond::Identity();
  const Eigen::Vector3d axis = v / angle;
  const double s = std::sin(angle * 0.5);
  return Eigen::Quaterniond(std::cos(angle * 0.5), axis.x() * s, axis.y() * s, axis.z() * s);
}

void createFIRCoefs(std::vector<double>& out, double cutoff, double sampleRate, int taps) {
  constexpr double kPi = 3.14159265358979323846;
  const int n = std::max(taps, 0);
  out.assign(n, 0.0);
  if (n == 0) return;
  const double m = n * 0.5;
  const double wc = 2 * kPi * cutoff / sampleRate;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double w = 0.5 * (1 - std::cos(2 * kPi * i / n));
    const double x = i - m;
    out[i] = (x == 0) ? w * wc / kPi : w * std::sin(wc * x) / (x * kPi);
    sum += out[i];
  }
  for (double& h : out) h /= sum;
}

GyroFilterFIR::GyroFilterFIR() { createFIRCoefs(coefficients_, 20.0, 300.0, taps_); }

GyroData GyroFilterFIR::filter(const GyroData& s) {
  if (static_cast<int>(window_.size()) >= taps_) window_.pop_front();
  window_.push_back(s);
  const int n = static_cast<int>(window_.size());
  std::array<double, 10> acc{};
  int k = 0;
  for (const GyroData& w : window_) {
    const double c = coefficients_[taps_ - n + k];
    const std::array<double, 10> f = Fields(w);
    for (int i = 0; i < 10; ++i) acc[i] += c * f[i];
    ++k;
  }
  return FromFields(acc);
}

bool accelFilter(const std::vector<GyroData>& samples, Eigen::Vector3d& out, int halfWidth, int index) {
  const int n = static_cast<int>(samples.size());
  const int b = index;
  const int f = std::min({halfWidth, b, n - 1 - b});
  if (f < 1) {
    if (b >= 0 && b < n) {
      out = samples[b].acc();
      return true;
    }
    return false;
  }
  Eigen::Quaterniond back = Eigen::Quaterniond::Identity();  // q[f - k]
  Eigen::Quaterniond fwd = Eigen::Quaterniond::Identity();   // q[f + k]
  Eigen::Vector3d sum = samples[b].acc();
  for (int k = 1; k <= f; ++k) {
    back = back * IntervalRotation(samples[b - k], samples[b - k + 1]);
    fwd = IntervalRotation(samples[b + k - 1], samples[b + k]) * fwd;
    sum += back * samples[b - k].acc() + fwd.inverse() * samples[b + k].acc();
  }
  out = sum / (2 * f + 1);
  return true;
}

// The windowed sums of accelFilter, computed for all indices at once. With
// P_j the product of the interval rotations up to sample j, the rotation from
// sample j's frame into sample b's is P_b * P_j^-1 on both sides of b, so each
// average is P_b applied to a range sum of P_j^-1 * acc_j. Prefix sums make
// the whole pass linear in the number of samples instead of O(N * halfWidth),
// which is what keeps opening a long recording quick.
void filterGyroData(std::vector<GyroData>& samples, int halfWidth) {
  const int n = static_cast<int>(samples.size());
  if (n == 0) return;
  std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>> p(n);
  std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> prefix(n + 1);
  p[0].setIdentity();
  prefix[0].setZero();
  for (int j = 0; j < n; ++j) {
    if (j > 0) {
      p[j] = IntervalRotation(samples[j - 1], samples[j]) * p[j - 1];
      p[j].normalize();
    }
    prefix[j + 1] = prefix[j] + p[j].conjugate() * samples[j].acc();
  }
  // The prefix sums hold everything the averages need from the input, so
  // the results can go straight back into the samples.
  for (int b = 0; b < n; ++b) {
    const int f = std::min({halfWidth, b, n - 1 - b});
    if (f < 1) continue;
    const Eigen::Vector3d sum = prefix[b + f + 1] - prefix[b - f];
    samples[b].setAcc((p[b] * sum) / (2 * f + 1));
  }
}

bool filterAccelerate(const std::deque<GyroData>& window, const QuaternionDeque& rotations, Eigen::Vector3d& out) {
  const int w = static_cast<int>(window.size());
  if (w == 0) return false;
  const int h = (w - 1) / 2;
  Eigen::Quaterniond back = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond fwd = Eigen::Quaterniond::Identity();
  Eigen::Vector3d sum = window[h].acc();
  for (int j = 0; j < h; ++j) {
    back = back * rotations[h - 1 - j];
    fwd = rotations[h + j] * fwd;
    sum += back * window[h - 1 - j].acc() + fwd.inverse() * window[h + 1 + j].acc();
  }
  out = sum / (2 * h + 1);
  return true;
}

}  // namespace tav
