/*
 * Runs inertial samples through an orientation filter and keeps each resulting rotation beside its
 * sample time in two parallel deques, which time queries interpolate. Samples arrive singly, as a
 * batch with an optional backward pass, or through a sliding window that averages the
 * accelerometer and feeds its centre sample to the filter. The backward pass needs a filled cache
 * and samples in descending time, since it blends its estimates into the stored rotations. It
 * shares one cursor with the queries, so interleaving the two moves each other's position.
 */
#include "gyrostabilizer/gyro_stabilizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gyrostabilizer/rotation_utils.h"

namespace tav {
namespace Stabilizer {
namespace {

constexpr double kDblMin = 2.2250738585072014e-308;

Eigen::Quaterniond ToQuaternion(const Eigen::Matrix3d& r) { return Eigen::Quaterniond(r); }

}  // namespace

GyroStabilizerImpl::GyroStabilizerImpl(GYROTYPE gyroType_, FILTERTYPE filterType_, VIDEOMODE videoMode_)
    : filter(IGyroFilterBase::create(filterType_, videoMode_)),
      firFilter(std::make_shared<GyroFilterFIR>()),
      gyroType(gyroType_),
      videoMode(videoMode_),
      filterType(filterType_) {
  reset();
}

GyroStabilizerImpl::~GyroStabilizerImpl() = default;

// cacheSize is left alone, so a limit set by an earlier batch survives a reset.
void GyroStabilizerImpl::reset() {
  if (filter) filter->reset();
  orientationCache.clear();
  timeCache.clear();
  blockWindow.clear();
  blockRotations.clear();
  cursor = 0;
}

void GyroStabilizerImpl::pushGLMatrix(const Eigen::Quaterniond& q, double t) {
  orientationCache.push_back(q);
  timeCache.push_back(t);
  // Compared unsigned: a negative size means no limit.
  if (orientationCache.size() > static_cast<size_t>(static_cast<unsigned>(cacheSize))) {
    // At most one entry leaves per push, so lowering cacheSize stops the growth but does not
    // shrink the cache. Both deques must drop together to keep index i meaning the same sample.
    orientationCache.pop_front();
    timeCache.pop_front();
  }
}

void GyroStabilizerImpl::preProcessGyrodata(std::vector<GyroData>& samples) {
  for (GyroData& s : samples) AlignAxes(s, gyroType);
  // A windowLength of 451 gives 225 neighbours on each side, fewer near the ends.
  filterGyroData(samples, (windowLength - 1) / 2);
}

int GyroStabilizerImpl::inputGyroData(const GyroData& s, bool alreadyAligned) {
  if (!filter) return -1;
  GyroData copy = s;
  if (!alreadyAligned) AlignAxes(copy, gyroType);
  const int r = filter->processMain(copy);
  pushGLMatrix(ToQuaternion(filter->rotation), s.time);
  return r;
}

int GyroStabilizerImpl::inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional,
                                           bool alreadyAligned) {
  const int n = static_cast<int>(samples.size());
  // Room for the whole batch, otherwise the forward pass would evict entries that the backward
  // pass has to blend into.
  cacheSize = n;
  for (int i = 0; i < n; ++i) inputGyroData(samples[i], alreadyAligned);
  if (bidirectional && n >= 1) {
    for (int i = n - 1; i >= 0; --i) inputGyroDataBackWard(samples[i], alreadyAligned);
  }
  return 0;
}

int GyroStabilizerImpl::inputGyroDataBackWard(const GyroData& s, bool alreadyAligned) {
  if (!filter || timeCache.empty()) return -1;
  const int count = static_cast<int>(timeCache.size());
  const double tEnd = timeCache.back();
  const double tStart = timeCache.front();
  // A sample at or after the newest cached time only anchors the cursor and is not filtered. With
  // five entries the cursor becomes 4, and the next older sample then blends into entry 3.
  if (tEnd <= s.time) {
    cursor = count - 1;
    return 0;
  }
  GyroData copy = s;
  if (!alreadyAligned) AlignAxes(copy, gyroType);
  filter->processMain(copy);
  const Eigen::Quaterniond qB = ToQuaternion(filter->rotation);

  const int l = cursor;
  cursor = l - 1;
  // Without an anchoring call first, the cursor is still 0 after a reset and an older sample ends
  // here.
  if (l <= 0 || l >= count) {
    char msg[256];
    std::snprintf(msg, sizeof(msg),
                  "access to timestamp queue is invalid, queue size if %d, visit index is %d, please check",
                  static_cast<int>(orientationCache.size()), cursor);
    throw std::runtime_error(msg);
  }
  // Backward estimate counts fully at the start, where the backward filter
  // has settled, and not at all at the end, where the forward one has.
  const double w = (tEnd - s.time) / (tEnd - tStart);
  // With cached times 0 to 4, a sample at 3 weighs 0.25 and one at 0 weighs 1; above 1 it predates
  // the cache and has no entry to blend into.
  if (w > 1) return 0;
  // In a matching descending pass the entry below the old cursor has this very time; otherwise
  // bisection finds the newest entry not after it.
  if (std::abs(timeCache[l - 1] - s.time) > 1e-16) {
    int lo = 0, hi = count - 1;
    while (lo + 1 < hi) {
      const int mid = static_cast<int>((lo + hi) * 0.5);
      if (timeCache[mid] <= s.time)
        lo = mid;
      else
        hi = mid;
    }
    cursor = lo;
  }
  orientationCache[cursor] = orientationCache[cursor].slerp(w, qB);
  return 0;
}

int GyroStabilizerImpl::inputGyroDataBlock(const GyroData& s, bool alreadyAligned) {
  GyroData copy = s;
  if (!alreadyAligned) AlignAxes(copy, gyroType);
  if (!blockWindow.empty()) {
    const GyroData& p = blockWindow.back();
    const double dt = copy.time - p.time;
    const Eigen::Vector3d meanRate = (copy.gyro() + p.gyro()) / 2;
    const Eigen::Vector3d v = -meanRate * dt;
    // One rotation per gap, so blockRotations stays one shorter than blockWindow. It uses the mean
    // of both rates, unlike the batch pre-filter, which turns with the earlier one.
    blockRotations.push_back(v.norm() > 1e-10 ? quatFromRotationVector(v) : Eigen::Quaterniond::Identity());
  }
  blockWindow.push_back(copy);
  if (static_cast<int>(blockWindow.size()) > windowLength) {
    blockWindow.pop_front();
    blockRotations.pop_front();
  }
  // Only an odd window has a middle sample. Sizes 1, 3 and 5 emit samples 0, 1 and 2; once full,
  // each push slides the centre on by one.
  if (blockWindow.size() % 2 == 1) emitWindowCentre();
  return 0;
}

int GyroStabilizerImpl::endGyroDataBlock() {
  // Dropping two from the front moves the centre on by one: with a to e held and c already
  // emitted, this emits d, then e.
  while (blockRotations.size() >= 2) {
    blockWindow.pop_front();
    blockWindow.pop_front();
    blockRotations.pop_front();
    blockRotations.pop_front();
    emitWindowCentre();
  }
  return 0;
}

void GyroStabilizerImpl::emitWindowCentre() {
  GyroData centre = blockWindow[(blockWindow.size() - 1) / 2];
  Eigen::Vector3d acc;
  filterAccelerate(blockWindow, blockRotations, acc);
  centre.setAcc(acc);
  // Only the acceleration was replaced; the window's samples are already aligned, so aligning
  // again would turn them twice.
  inputGyroData(centre, true);
}

// Index of the newest cached time not after t, or -1 when t lies before the
// cache. The rate estimate from the cursor is only the first guess: when t
// lies outside the guessed bracket the search gallops outward until it is
// bracketed, so recordings sampled faster (or slower) than nominalRate, and
// far-off times, never fall back to an extrapolation inside the cache.
int GyroStabilizerImpl::findBracket(double t) const {
  // The caller must ensure a non-empty cache and a cursor inside it.
  const int n = static_cast<int>(timeCache.size());
  if (std::isnan(t) || timeCache[0] > t) return -1;
  const int h = cursor;
  const double th = timeCache[h];
  // With the cursor at 125 on 0.25 s, a query for 0.5 s at rate 500 guesses index 250.
  double e = h - (th - t) * nominalRate;
  // Clamped before any cast: far-apart time bases would overflow the int.
  if (!(e >= 0)) e = 0;
  if (e > n - 1) e = n - 1;

  int lo, up;  // t[lo] <= t, and t[up] > t unless up == n
  if (th > t) {
    // Here h is above 0, because a first time later than t has already returned, so up - 1 is a
    // valid index.
    up = h;
    lo = std::min(up - 1, std::max(0, static_cast<int>(std::floor(e)) - 1));
  } else {
    lo = h;
    up = std::max(lo + 1, std::min(n, static_cast<int>(std::ceil(e)) + 1) - 1);
  }
  int step = 1;
  // Doubling steps end at index 0 at the latest, whose time is known not to exceed t.
  while (lo > 0 && timeCache[lo] > t) {
    up = lo;
    lo = std::max(0, lo - step);
    step *= 2;
  }
  step = 1;
  while (up < n && timeCache[up] <= t) {
    lo = up;
    up = std::min(n, up + step);
    step *= 2;
  }
  while (up - lo > 1) {
    const int mid = lo + (up - lo) / 2;
    if (timeCache[mid] <= t)
      lo = mid;
    else
      up = mid;
  }
  return lo;
}

int GyroStabilizerImpl::getSmoothedQuantinion(double t, Eigen::Quaterniond& out) {
  if (timeCache.empty()) {
    out = Eigen::Quaterniond::Identity();
    return -1;
  }
  const int n = static_cast<int>(timeCache.size());
  // Evictions, a reset or the backward pass may have left the cursor outside the cache.
  cursor = std::min(std::max(0, cursor), n - 1);
  const int idx = findBracket(t);
  const int m = static_cast<int>(orientationCache.size());
  // Times beyond either end get the nearest stored rotation, with no extrapolation; NaN gets the
  // oldest.
  if (idx >= m - 1) {
    out = orientationCache.back();
    cursor = 0;
  } else if (idx < 0) {
    out = orientationCache.front();
    cursor = 0;
  } else {
    double delta = timeCache[idx + 1] - timeCache[idx];
    // Equal neighbouring times would otherwise divide by zero.
    if (delta <= 0) delta += kDblMin;
    const double w = std::max(0.0, (t - timeCache[idx]) / delta);
    out = orientationCache[idx].slerp(w, orientationCache[idx + 1]);
    if (out.squaredNorm() > 0) out.normalize();
    cursor = idx;
  }
  return 0;
}

int GyroStabilizerPlusImpl::inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional,
                                               bool alreadyAligned) {
  std::vector<GyroData> copy = samples;
  if (alreadyAligned)
    filterGyroData(copy, (windowLength - 1) / 2);
  else
    preProcessGyrodata(copy);
  cacheSize = static_cast<int>(copy.size());
  // Passing true stops the base batch from aligning a second time.
  GyroStabilizerImpl::inputGyroDataBatch(copy, bidirectional, true);
  return 0;
}

GyroStabilizer::GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode) {
  // Code 8 selects the pre-smoothing batch and hands filter code 6 to the base; other codes pass
  // through unchanged.
  if (filterType == 8)
    impl_ = std::make_shared<GyroStabilizerPlusImpl>(gyroType, FILTERTYPE(6), videoMode);
  else
    impl_ = std::make_shared<GyroStabilizerImpl>(gyroType, filterType, videoMode);
}

// The only input call that is virtual, so pre-smoothing affects batches and not single or block
// input.
int GyroStabilizer::inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional,
                                       bool alreadyAligned) {
  return impl_->inputGyroDataBatch(samples, bidirectional, alreadyAligned);
}
int GyroStabilizer::inputGyroData(const GyroData& s) { return impl_->inputGyroData(s, false); }
int GyroStabilizer::inputGyroDataBackward(const GyroData& s) { return impl_->inputGyroDataBackWard(s, false); }
int GyroStabilizer::inputGyroDataBlock(const GyroData& s, bool alreadyAligned) {
  return impl_->inputGyroDataBlock(s, alreadyAligned);
}
int GyroStabilizer::endGyroDataBlock() { return impl_->endGyroDataBlock(); }
int GyroStabilizer::getSmoothedQuatinion(Eigen::Quaterniond& out, double t) {
  return impl_->getSmoothedQuantinion(t, out);
}
// A later batch replaces this limit with its own sample count.
void GyroStabilizer::setCacheSize(int n) { impl_->setCacheSize(n); }

}  // namespace Stabilizer
}  // namespace tav
