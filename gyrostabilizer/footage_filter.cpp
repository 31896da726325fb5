/*
 * Smooths the orientations fed for a clip and answers with the smoothed view rotation at a
 * requested time. Samples go in through feed, commit smooths the whole list in place, and the
 * getSmoothedFootageOrient overloads then find the bracketing pair through FindInterval and
 * interpolate. The motion filter reduces each orientation to a direction of its centre before
 * smoothing, so footage type and centre must be set before feeding. The orientation filter keeps
 * whole quaternions and applies the centre at lookup. Times must be fed in ascending order, since
 * the interval search relies on it.
 */
#include "gyrostabilizer/footage_filter.h"

#include <algorithm>
#include <cmath>

#include "gyrostabilizer/rotation_utils.h"

namespace tav {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kDblMin = 2.2250738585072014e-308;

enum class Where { First, Last, Inside };

// Interval [idx, idx + 1] holding t and the weight within it. The rate gives
// the bracket directly for evenly fed samples; should the fed spacing differ
// from the configured interval, a full bisection takes over rather than
// extrapolating from a wrong interval.
Where FindInterval(const std::vector<double>& times, double rate, double t, int& idx, double& w) {
  // Callers rule out an empty list, since times[0] is read straight away. NaN would fail both
  // comparisons, so it is tested explicitly and answered with the first sample. Past these two
  // returns there are at least two samples and t lies strictly between the ends.
  const int last = static_cast<int>(times.size()) - 1;
  if (std::isnan(t) || t <= times[0]) return Where::First;
  if (t >= times[last]) return Where::Last;
  // Counts intervals from both ends. With times 0, 0.1, 0.2, 0.3, rate 10 and t = 0.15, hi is
  // ceil(1.5) = 2 and lo is 3 - 2 = 1, so idx becomes 1 and w 0.5. Taking the minimum before the
  // cast keeps a large product within int range.
  int hi = std::min(static_cast<int>(std::ceil(std::min((t - times[0]) * rate, double(last)))), last);
  int lo = std::max(0, static_cast<int>(last - std::ceil(std::min((times[last] - t) * rate, double(last)))));
  if (lo >= hi) {
    idx = lo;
  } else {
    int hi2 = hi - 1;
    if (lo + 1 >= hi2) {
      idx = lo;
    } else {
      while (lo + 1 < hi2) {
        const int mid = static_cast<int>((lo + hi2) * 0.5);
        if (times[mid] <= t)
          lo = mid;
        else
          hi2 = mid;
      }
      idx = lo;
    }
  }
  if (idx < 0 || idx >= last || times[idx] > t || times[idx + 1] <= t) {
    idx = static_cast<int>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    idx = std::min(std::max(idx, 0), last - 1);
  }
  double delta = times[idx + 1] - times[idx];
  if (delta <= 0) delta += kDblMin;
  w = (t - times[idx]) / delta;
  return Where::Inside;
}

Eigen::Vector3d CentreForType(Stabilizer::STABTYPE type, const Eigen::Vector3d& centre) {
  switch (static_cast<int>(type)) {
    case 1: case 2: return {1, 0, 0};
    case 5: case 6: return {0, 0, 1};
    default: return centre;
  }
}

}  // namespace

void dynamicFilterViewPort(DirectionVector& dirs, double angleDeg, int passes) {
  const double cosT = std::cos(angleDeg * kDegToRad);
  const DirectionVector orig = dirs;
  const int n = static_cast<int>(dirs.size());
  DirectionVector prev;
  for (int p = 0; p < std::max(passes, 1); ++p) {
    // Each pass reads only the previous pass's copy, so the result does not depend on the order of
    // j. The first and last entries are never written, and lists shorter than three stay
    // unchanged.
    prev = dirs;
    for (int j = 1; j < n - 1; ++j) {
      const Eigen::Vector3d& a = prev[j - 1];
      const Eigen::Vector3d& b = prev[j + 1];
      const float ab = static_cast<float>(a.dot(b));
      const float sum = ab + 1.0f;
      const float root = static_cast<float>(std::sqrt(static_cast<double>(sum * 0.5f)));
      // For unit vectors |a + b| is 2 * root, so k scales the sum back to unit length.
      // Perpendicular neighbours give root 0.7071 and k 0.7071, against a sum of length 1.4142.
      const float k = 0.5f / root;
      const Eigen::Vector3d mid = (a + b) * static_cast<double>(k);
      const double g = cosT - mid.dot(orig[j]);
      // The leash is soft: w is half the cosine shortfall, not a hard clamp. At 20 degrees, a mid
      // 60 degrees off the recording gives g = 0.9397 - 0.5 and w of about 0.22.
      const double w = g < 0 ? 0.0 : g * 0.5;
      slerp(mid, orig[j], dirs[j], w);
    }
  }
}

void dynamicFilterOrient(QuaternionVector& qs, double angleDeg, int passes) {
  const double h = angleDeg * kDegToRad * 0.5;
  const double sh = std::abs(std::sin(h));
  const double ch = std::cos(h);
  const QuaternionVector orig = qs;
  const int n = static_cast<int>(qs.size());
  QuaternionVector prev;
  for (int p = 0; p < std::max(passes, 1); ++p) {
    prev = qs;
    for (int j = 1; j < n - 1; ++j) {
      const Eigen::Quaterniond& a = prev[j - 1];
      const Eigen::Quaterniond& b = prev[j + 1];
      const double d = a.dot(b);
      const double k = static_cast<float>(0.5 / std::sqrt((std::abs(d) + 1) * 0.5));
      Eigen::Quaterniond mid;
      // q and -q are the same rotation, so a negative dot product flips b; a plain sum would
      // partly cancel.
      if (d > 0)
        mid.coeffs() = (a.coeffs() + b.coeffs()) * k;
      else
        mid.coeffs() = (a.coeffs() - b.coeffs()) * k;
      qs[j] = mid;
      const Eigen::Quaterniond r = mid.conjugate() * orig[j];
      // |r.w()| is the cosine of half the angle between mid and the recording, hence the half
      // angle in ch: 10 degrees gives cos 5 = 0.9962. Up to overall sign, c turns by angleDeg from
      // the recording towards mid, so the result lands on the edge of the cone.
      if (std::abs(r.w()) < ch || r.w() == 0) {
        const Eigen::Vector3d u = r.vec().normalized();
        const double sigma = r.w() < 0 ? -1.0 : 1.0;
        Eigen::Quaterniond c;
        c.vec() = sh * u;
        c.w() = -sigma * ch;
        qs[j] = orig[j] * c;
      }
    }
  }
}

FootageFilterBase_FIR::~FootageFilterBase_FIR() = default;

std::shared_ptr<FootageFilterBase_FIR> FootageFilterBase_FIR::create(Stabilizer::FootageFilterType type) {
  if (type == 0) return std::make_shared<FootageMotionFilter_FIR>();
  if (type == 1) return std::make_shared<FootageMotionOrientFilter_FIR>();
  return nullptr;
}

// ---- motion filter ----

void FootageMotionFilter_FIR::setFootageType(Stabilizer::STABTYPE type) {
  footageType_ = type;
  // Types 1, 2, 5 and 6 overwrite a centre set earlier; other types keep it.
  if (type == 5 || type == 6) centre_ = {0, 0, 1};
  if (type == 1 || type == 2) centre_ = {1, 0, 0};
  // Fed directions have the centre baked in.
  directions_.clear();
  times_.clear();
}

void FootageMotionFilter_FIR::setSampleInterval(double interval) {
  if (interval > 0) {
    interval_ = interval;
    rate_ = 1 / interval;
  }
}

void FootageMotionFilter_FIR::setCenterViewPort(const Eigen::Vector3d& centre) {
  centre_ = centre;
  directions_.clear();
  times_.clear();
}

void FootageMotionFilter_FIR::feed(const Eigen::Quaterniond& q, double t) {
  directions_.push_back(q.conjugate() * centre_);
  times_.push_back(t);
}

void FootageMotionFilter_FIR::commit() {
  // Smoothing replaces the stored directions, so a second commit would leash to the smoothed path
  // instead of the recording.
  if (footageType_ == 5 || footageType_ == 6)
    dynamicFilterViewPort(directions_, 5, 30);
  else
    dynamicFilterViewPort(directions_, 20, 300);
}

void FootageMotionFilter_FIR::getViewPort(Eigen::Vector3d& out, double t) const {
  if (directions_.empty()) {
    out = centre_;
    return;
  }
  int idx = 0;
  double w = 0;
  switch (FindInterval(times_, rate_, t, idx, w)) {
    case Where::First: out = directions_.front(); break;
    case Where::Last: out = directions_.back(); break;
    case Where::Inside: slerp(directions_[idx], directions_[idx + 1], out, w); break;
  }
}

void FootageMotionFilter_FIR::getSmoothedFootageOrient(Eigen::Matrix3d& out, double t) {
  // Nothing fed (a file with too few gyro samples): no view change.
  if (directions_.empty()) {
    out.setIdentity();
    return;
  }
  Eigen::Vector3d v;
  getViewPort(v, t);
  if (footageType_ == 4)
    out.transposeInPlace();
  else
    out = lookAtCentrVec(v, footageType_ != 1);
}

void FootageMotionFilter_FIR::getSmoothedFootageOrient(Eigen::Quaterniond& out, double t) {
  // For type 4 the matrix overload transposes what it is given, so m needs a defined value;
  // identity makes that result identity.
  Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
  getSmoothedFootageOrient(m, t);
  out = Eigen::Quaterniond(m).normalized();
}

// ---- orientation filter ----

void FootageMotionOrientFilter_FIR::setFootageType(Stabilizer::STABTYPE type) { footageType_ = type; }

void FootageMotionOrientFilter_FIR::setSampleInterval(double interval) {
  if (interval > 0) {
    interval_ = interval;
    rate_ = 1 / interval;
  }
}

// Nothing fed depends on the centre here, so the stored orientations stay valid.
void FootageMotionOrientFilter_FIR::setCenterViewPort(const Eigen::Vector3d& centre) { centre_ = centre; }

void FootageMotionOrientFilter_FIR::feed(const Eigen::Quaterniond& q, double t) {
  orientations_.push_back(q.conjugate());
  times_.push_back(t);
}

void FootageMotionOrientFilter_FIR::commit() { dynamicFilterOrient(orientations_, 10, 400); }

Eigen::Quaterniond FootageMotionOrientFilter_FIR::lookupRotation(double t) const {
  if (orientations_.empty()) return Eigen::Quaterniond::Identity();
  int idx = 0;
  double w = 0;
  switch (FindInterval(times_, rate_, t, idx, w)) {
    case Where::First: return orientations_.front();
    case Where::Last: return orientations_.back();
    case Where::Inside: break;
  }
  return orientations_[idx].slerp(w, orientations_[idx + 1]);
}

void FootageMotionOrientFilter_FIR::getSmoothedFootageOrient(Eigen::Quaterniond& out, double t) {
  if (orientations_.empty()) {
    out = Eigen::Quaterniond::Identity();
    return;
  }
  const Eigen::Quaterniond r = lookupRotation(t);
  // Type 4 returns the full smoothed rotation; the others keep only where it sends the centre and
  // rebuild a view from that direction.
  if (footageType_ == 4) {
    out = r;
    return;
  }
  const Eigen::Vector3d v = r * CentreForType(footageType_, centre_);
  out = Eigen::Quaterniond(lookAtCentrVec(v, footageType_ != 1));
}

void FootageMotionOrientFilter_FIR::getSmoothedFootageOrient(Eigen::Matrix3d& out, double t) {
  Eigen::Quaterniond q;
  getSmoothedFootageOrient(q, t);
  out = q.toRotationMatrix();
}

}  // namespace tav
