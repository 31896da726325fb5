/*
 * Turns sensor readings into common axes through a table of signed axis swaps, and supplies the
 * rotation arithmetic used around them. AlignAxes looks a mounting code up once and applies one
 * mapping to the accelerometer and a separate one to the gyroscope. lookAtCentrVec composes its
 * result from so3FromMu, whose by-value form wraps the one with an output argument. The functions
 * keep no state between calls.
 */
#include "gyrostabilizer/rotation_utils.h"

#include <cmath>

namespace tav {
namespace Stabilizer {
namespace {

// These decimal literals are what the tables were defined with.
constexpr double kR = 0.707106781186548;
constexpr double kS = 0.866025403784438;

// Takes x, y, z, w, while Eigen's constructor wants w first; mixing the two orders would silently
// give another rotation.
Eigen::Quaterniond Q(double x, double y, double z, double w) { return Eigen::Quaterniond(w, x, y, z); }

}  // namespace

const std::map<GYROTYPE, Eigen::Quaterniond> g_defaultOrientImuFromCamera = {
    {GYROTYPE(-1), Q(0, -kR, 0, kR)},     {GYROTYPE(0), Q(0.5, -0.5, 0.5, -0.5)},
    {GYROTYPE(2), Q(0, -kR, 0, kR)},      {GYROTYPE(3), Q(0, -kR, 0, kR)},
    {GYROTYPE(6), Q(0, -kR, 0, kR)},      {GYROTYPE(7), Q(-0.5, -0.5, 0.5, 0.5)},
    {GYROTYPE(8), Q(-0.5, -0.5, 0.5, 0.5)}, {GYROTYPE(9), Q(0.5, 0.5, 0.5, 0.5)},
    {GYROTYPE(10), Q(-0.5, 0.5, -0.5, 0.5)}, {GYROTYPE(16), Q(kR, 0, kR, 0)},
    {GYROTYPE(130), Q(0, -kR, 0, kR)},    {GYROTYPE(24), Q(1, -0.0, 0, 0)},
};

// Holds the same codes as the table above. An entry (kS, 0, 0, 0.5) is a 120 degree turn about x,
// since the cosine of 60 degrees is 0.5.
const std::map<GYROTYPE, Eigen::Quaterniond> g_defaultOrientOfCamera = {
    {GYROTYPE(-1), Q(0, 0, 0, 1)}, {GYROTYPE(0), Q(1, 0, 0, 0)},  {GYROTYPE(2), Q(1, 0, 0, 0)},
    {GYROTYPE(3), Q(kS, 0, 0, 0.5)}, {GYROTYPE(6), Q(0, 0, 0, 1)},  {GYROTYPE(7), Q(0, 0, 0, 1)},
    {GYROTYPE(8), Q(1, 0, 0, 0)},  {GYROTYPE(9), Q(1, 0, 0, 0)},  {GYROTYPE(10), Q(1, 0, 0, 0)},
    {GYROTYPE(16), Q(1, 0, 0, 0)}, {GYROTYPE(130), Q(1, 0, 0, 0)}, {GYROTYPE(24), Q(kS, 0, 0, 0.5)},
};

}  // namespace Stabilizer

namespace {

// One output axis: which input component (0..2) and its sign.
struct Axis {
  int src;
  int sign;
};
struct Mapping {
  Axis acc[3];
  Axis gyro[3];
};

// Letters for readability of the table below.
constexpr Axis X{0, 1}, Y{1, 1}, Z{2, 1}, mX{0, -1}, mY{1, -1}, mZ{2, -1};

// Returns false for a code without a row and leaves m unwritten, so the caller must not read it
// then.
bool LookupMapping(int code, Mapping& m) {
  switch (code) {
    // Accelerometer (1, 2, 3) becomes (-2, -3, -1) here, and gyroscope (1, 2, 3) becomes (2, 3,
    // 1).
    case 0: case 14: m = {{mY, mZ, mX}, {Y, Z, X}}; return true;
    case 1: m = {{mZ, X, mY}, {mZ, X, mY}}; return true;
    case 2: case 127: m = {{mZ, X, Y}, {Z, mX, mY}}; return true;
    case 3: m = {{X, Y, mZ}, {mX, mY, Z}}; return true;
    case 4: case 119: m = {{Z, mX, Y}, {mZ, X, mY}}; return true;
    case 6: case 10: case 126: m = {{mZ, mX, mY}, {Z, X, Y}}; return true;
    case 7: m = {{mZ, mY, X}, {Z, Y, mX}}; return true;
    case 8: m = {{Z, mY, mX}, {mZ, Y, X}}; return true;
    case 9: m = {{Z, X, mY}, {mZ, mX, Y}}; return true;
    case 16: case 120: m = {{mY, Z, X}, {Y, mZ, mX}}; return true;
    case 21: case 24: m = {{Y, mX, mZ}, {mY, X, Z}}; return true;
    case 23: case 25: m = {{mY, X, mZ}, {Y, mX, Z}}; return true;
    case 117: m = {{Z, X, Y}, {Z, Y, X}}; return true;
    case 125: case 130: m = {{mZ, Y, X}, {mZ, Y, X}}; return true;
    case 128: m = {{mZ, X, mY}, {mZ, Y, mX}}; return true;
    case 129: m = {{Z, mX, mY}, {Z, mX, mY}}; return true;
    case 131: m = {{mZ, Y, mX}, {Z, mY, X}}; return true;
    default: return false;
  }
}

Eigen::Vector3d Apply(const Axis (&map)[3], const Eigen::Vector3d& in) {
  return {map[0].sign * in[map[0].src], map[1].sign * in[map[1].src], map[2].sign * in[map[2].src]};
}

}  // namespace

// Must run once per sample: with code 0 a second call would turn (-2, -3, -1) into (3, 1, 2). An
// unlisted code leaves the sample as it was.
void AlignAxes(Stabilizer::GyroData& s, Stabilizer::GYROTYPE type) {
  Mapping m;
  if (!LookupMapping(static_cast<int>(type), m)) return;
  const Eigen::Vector3d acc = s.acc();
  const Eigen::Vector3d gyro = s.gyro();
  s.setAcc(Apply(m.acc, acc));
  s.setGyro(Apply(m.gyro, gyro));
}

void so3FromTwoVecN(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& out) {
  out = Eigen::Quaterniond::FromTwoVectors(a.normalized(), b.normalized()).toRotationMatrix();
}

void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& out) {
  const double theta = mu.norm();
  // Written as a negation so that a NaN angle also ends in the identity, and the division below
  // never sees zero.
  if (!(theta > 0)) {
    out.setIdentity();
    return;
  }
  const Eigen::Vector3d k = mu / theta;
  const double c = std::cos(theta), s = std::sin(theta);
  Eigen::Matrix3d kx;
  kx << 0, -k.z(), k.y(),
        k.z(), 0, -k.x(),
        -k.y(), k.x(), 0;
  // For mu = (0, 0, pi/2), c is 0 and s is 1, so x turns onto y: positive angles run
  // counterclockwise.
  out = c * Eigen::Matrix3d::Identity() + (1 - c) * (k * k.transpose()) + s * kx;
}

Eigen::Matrix3d so3FromMu(const Eigen::Vector3d& mu) {
  Eigen::Matrix3d out;
  so3FromMu(mu, out);
  return out;
}

void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t) {
  const float d = static_cast<float>(a.dot(b));
  double wa, wb;
  // Below about 1.8 degrees the sine in the divisor gets too small for float, so plain linear
  // weights take over.
  if (d > 0.9995f) {
    wa = 1 - t;
    wb = t;
  } else {
    const float st = std::sqrt(1.0f - d * d);
    const float theta = static_cast<float>(std::atan2(static_cast<double>(st), static_cast<double>(d)));
    // At 90 degrees and t = 0.5 both weights are 0.7071, which keeps the result at unit length.
    wa = std::sin((1 - t) * theta) / st;
    wb = std::sin(t * theta) / st;
  }
  wa = static_cast<float>(wa);
  wb = static_cast<float>(wb);
  out = wa * a + wb * b;
}

Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& v, int withPitch) {
  constexpr double kPi = 3.141592653589793;
  const double n = v.norm();
  // A zero (or broken) vector has no direction to look at.
  if (!(n > 0) || !std::isfinite(n)) return Eigen::Matrix3d::Identity();
  const float fy = static_cast<float>(v.y() / n);
  const float fx = static_cast<float>(v.x() / n);
  // The axis being aimed is -x, hence the half turn: v = (0, 1, 0) gives -pi/2, which carries -x
  // onto +y.
  const double yaw = static_cast<double>(std::atan2(fy, fx)) - kPi;
  Eigen::Matrix3d r = so3FromMu(Eigen::Vector3d(0, 0, yaw));
  if (withPitch != 0) {
    const double pitch = 1.5707963267948966 - std::acos(v.z() / n);
    // Multiplied on the right, so pitch acts first, about y while the aimed axis still lies along
    // -x, and yaw then swings it round. For v = (0, 0, 1) the pitch is pi/2.
    r = r * so3FromMu(Eigen::Vector3d(0, pitch, 0));
  }
  return r;
}

}  // namespace tav
