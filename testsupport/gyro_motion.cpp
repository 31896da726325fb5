/*
 * Simulates a turning camera and the accelerometer and gyro samples it would deliver. Closed-form
 * angles on a clock that slows down for still periods give the body rates; the constructor
 * integrates these into grid_, and only then takes the samples, whose gravity direction is read
 * back from that grid. The grid holds body-to-world rotations, while both truth methods return the
 * inverse, world to body. Times named t include the start time; u counts from it, as do the gaps
 * and still periods.
 */
#include "testsupport/gyro_motion.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zelvo::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Integration steps per sample period: at 200 samples a second the grid step is 1.25 ms.
constexpr int kSubsteps = 4;

// Output component i of the common axes = sign * raw component src.
struct AxisMap {
  int src[3];
  int sign[3];
};
// One axis convention and the codes that share it. The two sensors have maps of their own, as they
// can differ in sign and, for codes 117 and 128, in axis order too.
struct Mounting {
  std::vector<int> codes;
  AxisMap acc;
  AxisMap gyro;
};

// The cameras' axis conventions, as signed permutations from raw to common.
const std::vector<Mounting>& Mountings() {
  static const std::vector<Mounting> table = {
      {{0, 14}, {{1, 2, 0}, {-1, -1, -1}}, {{1, 2, 0}, {1, 1, 1}}},
      {{1}, {{2, 0, 1}, {-1, 1, -1}}, {{2, 0, 1}, {-1, 1, -1}}},
      {{2, 127}, {{2, 0, 1}, {-1, 1, 1}}, {{2, 0, 1}, {1, -1, -1}}},
      {{3}, {{0, 1, 2}, {1, 1, -1}}, {{0, 1, 2}, {-1, -1, 1}}},
      {{4, 119}, {{2, 0, 1}, {1, -1, 1}}, {{2, 0, 1}, {-1, 1, -1}}},
      {{6, 10, 126}, {{2, 0, 1}, {-1, -1, -1}}, {{2, 0, 1}, {1, 1, 1}}},
      {{7}, {{2, 1, 0}, {-1, -1, 1}}, {{2, 1, 0}, {1, 1, -1}}},
      {{8}, {{2, 1, 0}, {1, -1, -1}}, {{2, 1, 0}, {-1, 1, 1}}},
      {{9}, {{2, 0, 1}, {1, 1, -1}}, {{2, 0, 1}, {-1, -1, 1}}},
      {{16, 120}, {{1, 2, 0}, {-1, 1, 1}}, {{1, 2, 0}, {1, -1, -1}}},
      {{21, 24}, {{1, 0, 2}, {1, -1, -1}}, {{1, 0, 2}, {-1, 1, 1}}},
      {{23, 25}, {{1, 0, 2}, {-1, 1, -1}}, {{1, 0, 2}, {1, -1, 1}}},
      {{117}, {{2, 0, 1}, {1, 1, 1}}, {{2, 1, 0}, {1, 1, 1}}},
      {{125, 130}, {{2, 1, 0}, {-1, 1, 1}}, {{2, 1, 0}, {-1, 1, 1}}},
      {{128}, {{2, 0, 1}, {-1, 1, -1}}, {{2, 1, 0}, {-1, 1, -1}}},
      {{129}, {{2, 0, 1}, {1, -1, -1}}, {{2, 0, 1}, {1, -1, -1}}},
      {{131}, {{2, 1, 0}, {-1, 1, -1}}, {{2, 1, 0}, {1, -1, 1}}},
  };
  return table;
}

// Returns a pointer into the static table, valid for the rest of the program, or null for a code
// the table lacks.
const Mounting* FindMounting(int code) {
  for (const Mounting& m : Mountings())
    if (std::find(m.codes.begin(), m.codes.end(), code) != m.codes.end()) return &m;
  return nullptr;
}

// Undoes a map by writing where it reads; a sign is its own inverse. Each src must hold 0, 1 and 2
// once, or a raw component stays unset. With src {2, 0, 1} and signs {-1, 1, -1}, common (1, 2, 3)
// becomes raw (2, -3, -1).
Eigen::Vector3d Invert(const AxisMap& map, const Eigen::Vector3d& common) {
  Eigen::Vector3d raw;
  for (int i = 0; i < 3; ++i) raw[map.src[i]] = map.sign[i] * common[i];
  return raw;
}

// Quaternion rate q * (0, w) / 2. The rate stands on the right because it is given in body axes;
// on the left it would mean world axes. The result is not a unit quaternion.
Eigen::Quaterniond Derivative(const Eigen::Quaterniond& q, const Eigen::Vector3d& w) {
  Eigen::Quaterniond d = q * Eigen::Quaterniond(0, w.x(), w.y(), w.z());
  d.coeffs() *= 0.5;
  return d;
}

Eigen::Quaterniond Add(const Eigen::Quaterniond& q, const Eigen::Quaterniond& d, double h) {
  Eigen::Quaterniond r;
  r.coeffs() = q.coeffs() + h * d.coeffs();
  return r;
}

}  // namespace

GyroMotion::GyroMotion(const GyroMotionParams& params) : params_(params) {
  gridStep_ = 1.0 / (params_.sampleRate * kSubsteps);
  const int steps = static_cast<int>(std::ceil(params_.duration / gridStep_));
  // Full size from the start, since the loop keeps a reference into the vector while it writes the
  // next entry.
  grid_.resize(steps + 1);
  grid_[0].setIdentity();
  for (int i = 0; i < steps; ++i) {
    const double u = i * gridStep_, h = gridStep_;
    const Eigen::Quaterniond& q = grid_[i];
    const Eigen::Quaterniond k1 = Derivative(q, BodyRateAt(params_.startTime + u));
    const Eigen::Quaterniond k2 = Derivative(Add(q, k1, h / 2), BodyRateAt(params_.startTime + u + h / 2));
    const Eigen::Quaterniond k3 = Derivative(Add(q, k2, h / 2), BodyRateAt(params_.startTime + u + h / 2));
    const Eigen::Quaterniond k4 = Derivative(Add(q, k3, h), BodyRateAt(params_.startTime + u + h));
    Eigen::Quaterniond next;
    // Fourth-order Runge-Kutta: the two midpoint slopes count double. Normalizing each step keeps
    // rounding and truncation from changing the quaternion's length.
    next.coeffs() = q.coeffs() + h / 6 * (k1.coeffs() + 2 * k2.coeffs() + 2 * k3.coeffs() + k4.coeffs());
    grid_[i + 1] = next.normalized();
  }

  std::mt19937 rng(params_.seed);
  // normal_distribution requires a positive deviation, so no noise is expressed as one far too
  // small to matter.
  std::normal_distribution<double> accNoise(0.0, params_.accNoise > 0 ? params_.accNoise : 1e-300);
  std::normal_distribution<double> gyroNoise(0.0, params_.gyroNoise > 0 ? params_.gyroNoise : 1e-300);
  const Eigen::Vector3d gravity(0, 0, -1);
  // Counts both ends: 2 s at 100 samples a second give 201. The 1e-9 rescues a product that rounds
  // to just below a whole number.
  const int count = static_cast<int>(std::floor(params_.duration * params_.sampleRate + 1e-9)) + 1;
  samples_.reserve(count);
  for (int k = 0; k < count; ++k) {
    const double u = k / params_.sampleRate;
    bool dropped = false;
    // The end of a gap is exclusive: a gap from 1 to 2 s at 100 samples a second drops samples 100
    // to 199.
    for (const TimeSpan& g : params_.gaps) dropped |= (u >= g.start && u < g.end);
    // A dropped sample draws no noise, so adding a gap also changes the noise of the samples after
    // it.
    if (dropped) continue;
    GyroMotionSample s;
    s.time = params_.startTime + u;
    const Eigen::Quaterniond truth = TruthAt(s.time);
    // Gravity of length 1 turned into body axes; the camera only rotates, so no other acceleration
    // is added. Held level, it reads (0, 0, -1) before noise.
    s.accCommon = truth * gravity + Eigen::Vector3d(accNoise(rng), accNoise(rng), accNoise(rng));
    s.gyroCommon = BodyRateAt(s.time) + Eigen::Vector3d(gyroNoise(rng), gyroNoise(rng), gyroNoise(rng));
    ToRawAxes(params_.mountingCode, s.accCommon, s.gyroCommon, s.acc, s.gyro);
    samples_.push_back(s);
  }
}

double GyroMotion::Moving(double u) const {
  const double r = params_.rampTime;
  double still = 0;
  for (const TimeSpan& p : params_.stillPeriods) {
    if (u >= p.start && u <= p.end)
      still += 1;
    else if (r > 0 && u > p.start - r && u < p.start)
      still += (u - (p.start - r)) / r;
    else if (r > 0 && u > p.end && u < p.end + r)
      still += 1 - (u - p.end) / r;
  }
  return std::max(0.0, 1 - still);
}

// The integral of Moving, which Angles relies on for its rates; change both together. They agree
// only while still periods and their ramps do not overlap, since Moving clamps the sum and this
// does not. For a still period from 2 to 3 with a ramp of 0.5, u = 4 loses 0.25 + 1 + 0.25 and
// gives 2.5.
double GyroMotion::MotionClock(double u) const {
  // u minus the time lost to stillness, in closed form per still period.
  const double r = params_.rampTime;
  double lost = 0;
  for (const TimeSpan& p : params_.stillPeriods) {
    const double a = p.start - r, e = p.end + r;
    if (u <= a) continue;
    if (r > 0) lost += std::pow(std::min(u, p.start) - a, 2) / (2 * r);
    if (u > p.start) lost += std::min(u, p.end) - p.start;
    if (u > p.end && r > 0) {
      const double x = std::min(u, e) - p.end;
      lost += x - x * x / (2 * r);
    }
  }
  return u - lost;
}

Eigen::Vector3d GyroMotion::Angles(double u, Eigen::Vector3d* rates) const {
  const double tau = MotionClock(u);
  const double m = Moving(u);
  const double wp = 2 * kPi * params_.pitchFrequency, wr = 2 * kPi * params_.rollFrequency;
  const double ws = 2 * kPi * params_.shakeFrequency, as = params_.shakeAmplitude;
  const double ws2 = 1.3 * ws;  // roll tremor a little faster than pitch tremor
  const Eigen::Vector3d angles(params_.rollAmplitude * std::sin(wr * tau) + as * std::sin(ws2 * tau),  // roll, x
                               params_.pitchAmplitude * std::sin(wp * tau) + as * std::sin(ws * tau),  // pitch, y
                               params_.yawRate * tau);                                                  // yaw, z
  // Chain rule: the angles depend on tau, and tau advances at m per second, so without the factor
  // the gyro would report motion during still periods.
  if (rates)
    *rates = m * Eigen::Vector3d(params_.rollAmplitude * wr * std::cos(wr * tau) + as * ws2 * std::cos(ws2 * tau),
                                 params_.pitchAmplitude * wp * std::cos(wp * tau) + as * ws * std::cos(ws * tau),
                                 params_.yawRate);
  return angles;
}

// Adds up the three angle rates, each turned from the axis it acts about into body axes. The yaw
// angle drops out because turning about z leaves the z axis alone. At a pitch of 90 degrees a yaw
// rate r shows up as -r about x.
Eigen::Vector3d GyroMotion::BodyRateAt(double t) const {
  Eigen::Vector3d rates;
  const Eigen::Vector3d a = Angles(t - params_.startTime, &rates);
  // Body to world is Rz(yaw) Ry(pitch) Rx(roll).
  const Eigen::Matrix3d rx = Eigen::AngleAxisd(a.x(), Eigen::Vector3d::UnitX()).toRotationMatrix();
  const Eigen::Matrix3d ry = Eigen::AngleAxisd(a.y(), Eigen::Vector3d::UnitY()).toRotationMatrix();
  return (ry * rx).transpose() * Eigen::Vector3d(0, 0, rates.z()) +
         rx.transpose() * Eigen::Vector3d(0, rates.y(), 0) + Eigen::Vector3d(rates.x(), 0, 0);
}

// Computes the orientation straight from the angles without touching grid_, so it can serve as a
// check on the integration. Times outside the recording are clamped to its ends.
Eigen::Quaterniond GyroMotion::AnalyticTruthAt(double t) const {
  const Eigen::Vector3d a = Angles(std::clamp(t - params_.startTime, 0.0, params_.duration), nullptr);
  const Eigen::Quaterniond bodyToWorld = Eigen::AngleAxisd(a.z(), Eigen::Vector3d::UnitZ()) *
                                         Eigen::AngleAxisd(a.y(), Eigen::Vector3d::UnitY()) *
                                         Eigen::AngleAxisd(a.x(), Eigen::Vector3d::UnitX());
  return bodyToWorld.conjugate();
}

Eigen::Quaterniond GyroMotion::TruthAt(double t) const {
  const double u = std::clamp(t - params_.startTime, 0.0, (grid_.size() - 1) * gridStep_);
  const double x = u / gridStep_;
  // The cap keeps grid_[i + 1] inside the grid at the very end. With a step of 1.25 ms, 3 ms after
  // the start gives x = 2.4: entry 2 blended 0.4 of the way to entry 3.
  const int i = std::min(static_cast<int>(x), static_cast<int>(grid_.size()) - 2);
  const double w = x - i;
  return grid_[i].slerp(w, grid_[i + 1]).normalized().conjugate();
}

std::vector<int> GyroMotion::MountingCodes() {
  std::vector<int> codes;
  for (const Mounting& m : Mountings()) codes.insert(codes.end(), m.codes.begin(), m.codes.end());
  std::sort(codes.begin(), codes.end());
  return codes;
}

// The inverse of what a reader of raw camera data applies. An unknown code passes both vectors
// through unchanged instead of failing.
void GyroMotion::ToRawAxes(int code, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyro, Eigen::Vector3d& rawAcc,
                           Eigen::Vector3d& rawGyro) {
  const Mounting* m = FindMounting(code);
  if (!m) {
    rawAcc = acc;
    rawGyro = gyro;
    return;
  }
  rawAcc = Invert(m->acc, acc);
  rawGyro = Invert(m->gyro, gyro);
}

// Angle in radians, 0 to pi, of the rotation between a and b. The absolute value of w makes q and
// -q, which are the same rotation, give the same angle.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // atan2 keeps small angles exact where acos of a dot product near 1 cannot.
  const Eigen::Quaterniond r = a.normalized().conjugate() * b.normalized();
  return 2 * std::atan2(r.vec().norm(), std::abs(r.w()));
}

}  // namespace zelvo::test
