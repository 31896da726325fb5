/*
 * Turns timed pointer positions into a velocity estimate. The tracker picks one strategy by name
 * at construction, feeds it each movement and reads the velocity from the estimator's first-degree
 * coefficients. The least-squares and legacy strategies look back through a ring of recent
 * movements when asked, while the integrating one updates a small filtered state per pointer as
 * samples arrive. Sets of pointer ids decide which stored data still counts. Event times are in
 * microseconds, and velocities come out in position units per second.
 */
#include "Input/private/VelocityTracker.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/Log.h"

namespace Lumen {
namespace _priv {

namespace {

// A sample this long after the previous one means the pointer had stopped.
const TimePoint kAssumePointerStoppedTime = 40000;
// Samples older than this do not take part in a least-squares fit.
const int64_t kHorizonNs = 300000000;
// Units differ between these constants: this one is 200 ms in microseconds, the minimum duration
// is 10 ms in nanoseconds, the integrating delta is 2 ms in microseconds and the filter constant
// is 10 ms in seconds.
const TimePoint kLegacyHorizon = 200000;
const int64_t kLegacyMinDurationNs = 10000000;
const TimePoint kIntegratingMinDelta = 2000;
const float kFilterTimeConstant = 0.01f;

// Ends the process, and noreturn lets callers go on to use the slot or iterator without another
// branch.
[[noreturn]] void idMissing(int64_t id) {
  Log::Error("id: %lld not found in set\n", static_cast<long long>(id));
  std::abort();
}

float vectorDot(const float* a, const float* b, uint32_t m) {
  float r = 0.0f;
  for (uint32_t i = 0; i < m; i++) r += a[i] * b[i];
  return r;
}

float vectorNorm(const float* a, uint32_t m) {
  float r = 0.0f;
  for (uint32_t i = 0; i < m; i++) r += a[i] * a[i];
  return std::sqrt(r);
}

}  // namespace

// ---- IdSet32 ---------------------------------------------------------------

void IdSet32::clear() {
  for (int i = 0; i < Capacity; i++) {
    ids[i] = -1;
    used[i] = false;
    ages[i] = 0;
  }
  nextAge = 0;
}

// Inserting an id twice returns its existing slot and leaves its age alone. A new id takes the
// lowest free slot; a full set gives -1 and stays unchanged.
int IdSet32::insert(int64_t id) {
  const int existing = slotOf(id);
  if (existing >= 0) return existing;
  for (int i = 0; i < Capacity; i++) {
    if (!used[i]) {
      used[i] = true;
      ids[i] = id;
      ages[i] = nextAge++;
      return i;
    }
  }
  return -1;
}

// The other entries keep their slots and ages. An id that is removed and inserted again gets a new
// stamp, so it counts as the youngest even if it lands in slot 0.
void IdSet32::remove(int64_t id) {
  const int slot = slotOf(id);
  if (slot >= 0) {
    used[slot] = false;
    ids[slot] = -1;
  }
}

int IdSet32::slotOf(int64_t id) const {
  for (int i = 0; i < Capacity; i++) {
    // The used flag has to be tested too: free slots hold -1, so looking up -1 would otherwise
    // match one.
    if (used[i] && ids[i] == id) return i;
  }
  return -1;
}

int IdSet32::count() const {
  int n = 0;
  for (int i = 0; i < Capacity; i++) n += used[i] ? 1 : 0;
  return n;
}

// Oldest means the smallest insertion stamp, not the lowest slot. An empty set gives -1.
int64_t IdSet32::firstId() const {
  int best = -1;
  for (int i = 0; i < Capacity; i++) {
    if (used[i] && (best < 0 || ages[i] < ages[best])) best = i;
  }
  return best < 0 ? -1 : ids[best];
}

int64_t IdSet32::lastId() const {
  int best = -1;
  for (int i = 0; i < Capacity; i++) {
    if (used[i] && (best < 0 || ages[i] > ages[best])) best = i;
  }
  return best < 0 ? -1 : ids[best];
}

// Writes the used slots to out, oldest first, and returns how many. The caller's array needs room
// for Capacity entries.
int IdSet32::slotsByAge(int* out) const {
  int n = 0;
  for (int i = 0; i < Capacity; i++) {
    if (!used[i]) continue;
    // Insertion sort by stamp; equal stamps keep the lower slot first.
    int j = n++;
    while (j > 0 && ages[out[j - 1]] > ages[i]) {
      out[j] = out[j - 1];
      j--;
    }
    out[j] = i;
  }
  return n;
}

// Callers check that the movement contains the id first; a missing id aborts, as there is no
// position to refer to.
const VelocityTracker::Position& TrackerMovement::getPosition(int64_t id) const {
  const int slot = idBits.slotOf(id);
  if (slot < 0) idMissing(id);
  return positions[slot];
}

// ---- VelocityTracker -------------------------------------------------------

const char* const VelocityTracker::DEFAULT_STRATEGY = "int2";

// The tracker owns the strategy made here and deletes it in its destructor. An unknown or null
// name aborts, so the other methods can use the pointer without a check.
VelocityTracker::VelocityTracker(const char* strategyName) {
  strategy = createStrategy(strategyName);
  if (strategy == nullptr) {
    Log::Error("configure stragegy failed: %s\n", strategyName ? strategyName : "(null)");
    std::abort();
  }
}

VelocityTracker::~VelocityTracker() { delete strategy; }

// Names must match exactly. The digit is the degree of the fitted or integrated motion, 1 for
// velocity and 2 for acceleration as well; the wlsq2 names add a weighting to the quadratic fit.
VelocityTrackerStrategy* VelocityTracker::createStrategy(const char* name) {
  if (name == nullptr) return nullptr;
  using LSQ = LeastSquaresVelocityTrackerStrategy;
  if (!std::strcmp(name, "lsq1")) return new LSQ(1);
  if (!std::strcmp(name, "lsq2")) return new LSQ(2);
  if (!std::strcmp(name, "lsq3")) return new LSQ(3);
  if (!std::strcmp(name, "wlsq2-delta")) return new LSQ(2, LSQ::WeightingDelta);
  if (!std::strcmp(name, "wlsq2-central")) return new LSQ(2, LSQ::WeightingCentral);
  if (!std::strcmp(name, "wlsq2-recent")) return new LSQ(2, LSQ::WeightingRecent);
  if (!std::strcmp(name, "int1")) return new IntegratingVelocityTrackerStrategy(1);
  if (!std::strcmp(name, "int2")) return new IntegratingVelocityTrackerStrategy(2);
  if (!std::strcmp(name, "legacy")) return new LegacyVelocityTrackerStrategy();
  return nullptr;
}

void VelocityTracker::addMovement(TimePoint eventTime, const IdSet32& ids,
                                  const Position* positions) {
  IdSet32 idBits = ids;
  bool shared = false;
  for (int i = 0; i < IdSet32::Capacity && !shared; i++) {
    shared = idBits.used[i] && currentPointerIds.contains(idBits.ids[i]);
  }
  // A gap counts as a stop just when a pointer from the previous movement is still present. With
  // the last event at 100000, one at 140000 clears the history and one at 139999 does not.
  if (shared && eventTime >= lastEventTime + kAssumePointerStoppedTime) {
    // The pointers stopped for a while; older samples no longer describe the motion.
    strategy->clear();
  }
  lastEventTime = eventTime;
  currentPointerIds = idBits;
  // The active pointer stays the same while it is down; once it is gone, the oldest remaining one
  // takes over.
  if (activePointerId < 0 || !idBits.contains(activePointerId)) {
    activePointerId = idBits.empty() ? -1 : idBits.firstId();
  }
  strategy->addMovement(eventTime, idBits, positions);
}

// Feeds pan gestures in as a single pointer with id 0. A start drops the previous gesture and
// then, like the other two accepted kinds, adds its own position as a sample. Other event types
// leave the tracker untouched.
void VelocityTracker::addMovement(const InputEvent& event) {
  switch (event.Type) {
    case InputEvent::PanningStarted:
      currentPointerIds.clear();
      activePointerId = -1;
      strategy->clear();
      break;
    case InputEvent::Panning:
    case InputEvent::PanningEnded:
      break;
    default:
      return;
  }
  IdSet32 idBits;
  idBits.insert(0);
  Position pos;
  pos.x = event.TouchPosition[0].x;
  pos.y = event.TouchPosition[0].y;
  addMovement(event.Time, idBits, &pos);
}

// Time zero of the estimate is the newest sample, so the first-degree coefficient is the velocity
// at that moment. With only a position known, both outputs are set to zero and the result is
// false.
bool VelocityTracker::getVelocity(int64_t id, float* vx, float* vy) const {
  Estimator estimator;
  if (strategy->getEstimator(id, &estimator) && estimator.degree >= 1) {
    *vx = estimator.xCoeff[1];
    *vy = estimator.yCoeff[1];
    return true;
  }
  *vx = 0.0f;
  *vy = 0.0f;
  return false;
}

// ---- Least squares ---------------------------------------------------------

void HistoryVelocityTrackerStrategy::clear() {
  // Emptying slot 0 is enough: the next sample goes to slot 1, and a walk back from there stops at
  // slot 0 because it holds no ids. Older slots keep stale data that is overwritten before it can
  // be reached.
  index = 0;
  movements[0].idBits.clear();
}

void HistoryVelocityTrackerStrategy::clearPointers(const std::set<int64_t>& ids) {
  // Removing the ids from the newest movement hides everything older, since the backward walk ends
  // at the first movement that lacks the id.
  for (int64_t id : ids) movements[index].idBits.remove(id);
}

void HistoryVelocityTrackerStrategy::addMovement(TimePoint eventTime, const IdSet32& ids,
                                                 const Position* positions) {
  // Advances before writing, so index always names the newest movement and the oldest one is
  // overwritten once the ring is full.
  index = (index + 1) % HistorySize;
  TrackerMovement& movement = movements[index];
  movement.eventTime = eventTime;
  movement.idBits = ids;
  const int n = ids.count();
  for (int i = 0; i < n; i++) movement.positions[i] = positions[i];
}

LeastSquaresVelocityTrackerStrategy::LeastSquaresVelocityTrackerStrategy(uint32_t degree,
                                                                         Weighting weighting)
    : degree(degree), weighting(weighting) {}

// Fits v as a polynomial in t with n coefficients by QR decomposition, minimising the sum of
// squared w * error. Coefficients go to outB from the constant term up, and outDet receives the
// goodness of fit. For t = {0, -0.01}, v = {10, 8}, unit weights and n = 2, outB is {10, 200}.
bool solveWeightedLeastSquares(const float* t, const float* v, const float* w, uint32_t m,
                               uint32_t n, float* outB, float* outDet) {
  std::vector<float> a(static_cast<size_t>(n) * m);
  std::vector<float> q(static_cast<size_t>(n) * m);
  std::vector<float> r(static_cast<size_t>(n) * n);
  auto A = [&](uint32_t i) { return &a[static_cast<size_t>(i) * m]; };
  auto Q = [&](uint32_t i) { return &q[static_cast<size_t>(i) * m]; };
  auto R = [&](uint32_t j, uint32_t i) -> float& { return r[static_cast<size_t>(j) * n + i]; };

  // Column i of A holds w * t^i, each built from the column before it.
  for (uint32_t h = 0; h < m; h++) {
    A(0)[h] = w[h];
    for (uint32_t i = 1; i < n; i++) A(i)[h] = A(i - 1)[h] * t[h];
  }
  // Gram-Schmidt: each column loses its parts along the earlier ones and is scaled to length 1.
  // What remains in R is upper triangular.
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t h = 0; h < m; h++) Q(j)[h] = A(j)[h];
    for (uint32_t i = 0; i < j; i++) {
      const float dot = vectorDot(Q(j), Q(i), m);
      for (uint32_t h = 0; h < m; h++) Q(j)[h] -= dot * Q(i)[h];
    }
    const float norm = vectorNorm(Q(j), m);
    // Nearly nothing left means the column depends on the earlier ones, for example when all times
    // are equal. Dividing by this norm would blow up, so the fit is refused.
    if (norm < 0.000001f) return false;
    const float invNorm = 1.0f / norm;
    for (uint32_t h = 0; h < m; h++) Q(j)[h] *= invNorm;
    for (uint32_t i = 0; i < n; i++) R(j, i) = i < j ? 0.0f : vectorDot(Q(j), A(i), m);
  }

  std::vector<float> wv(m);
  for (uint32_t h = 0; h < m; h++) wv[h] = v[h] * w[h];
  // Back substitution starts at the highest coefficient, because row i of R needs the coefficients
  // above i. The unsigned counter is tested before it is decremented, so the loop still reaches 0.
  for (uint32_t i = n; i-- != 0;) {
    outB[i] = vectorDot(Q(i), wv.data(), m);
    for (uint32_t k = n - 1; k > i; k--) outB[i] -= R(i, k) * outB[k];
    outB[i] /= R(i, i);
  }

  // The fit quality is 1 - residual / total variation, so 1 is a perfect fit. Values that barely
  // vary would divide by almost zero and are reported as 1.
  float ymean = 0.0f;
  for (uint32_t h = 0; h < m; h++) ymean += v[h];
  ymean /= static_cast<float>(m);
  float sserr = 0.0f;
  float sstot = 0.0f;
  for (uint32_t h = 0; h < m; h++) {
    float err = v[h] - outB[0];
    float term = 1.0f;
    for (uint32_t i = 1; i < n; i++) {
      term *= t[h];
      err -= term * outB[i];
    }
    sserr += w[h] * w[h] * err * err;
    const float var = v[h] - ymean;
    sstot += w[h] * w[h] * var * var;
  }
  *outDet = sstot > 0.000001f ? 1.0f - (sserr / sstot) : 1.0f;
  return true;
}

bool LeastSquaresVelocityTrackerStrategy::getEstimator(int64_t id, Estimator* out) const {
  out->clear();
  float x[HistorySize];
  float y[HistorySize];
  float w[HistorySize];
  float time[HistorySize];
  uint32_t m = 0;
  uint32_t i = index;
  const TrackerMovement& newest = movements[index];
  // Walks from the newest sample back, ending at the first one that lacks the id, at one older
  // than the horizon, or after a full turn of the ring. m counts just the samples that passed both
  // tests.
  do {
    const TrackerMovement& movement = movements[i];
    if (!movement.idBits.contains(id)) break;
    const int64_t age =
        static_cast<int64_t>(static_cast<double>(newest.eventTime - movement.eventTime) * 1000.0);
    if (age > kHorizonNs) break;
    const Position& position = movement.getPosition(id);
    x[m] = position.x;
    y[m] = position.y;
    w[m] = chooseWeight(i);
    // Ages become negative seconds with the newest sample at 0, so the constant term is the
    // current position and the next one the velocity per second.
    time[m] = -static_cast<float>(age) * 0.000000001f;
    i = (i == 0 ? HistorySize : i) - 1;
  } while (++m < HistorySize);

  if (m == 0) return false;

  // m samples determine a polynomial of degree m - 1 at most: two samples bring a quadratic fit
  // down to a line, and one leaves only the position.
  uint32_t d = degree;
  if (d > m - 1) d = m - 1;
  if (d >= 1) {
    const uint32_t n = d + 1;
    float xdet = 0.0f;
    float ydet = 0.0f;
    if (solveWeightedLeastSquares(time, x, w, m, n, out->xCoeff, &xdet) &&
        solveWeightedLeastSquares(time, y, w, m, n, out->yCoeff, &ydet)) {
      out->time = newest.eventTime;
      out->degree = d;
      out->confidence = xdet * ydet;
      return true;
    }
  }
  // Too few distinct samples for a slope: report the position only.
  out->xCoeff[0] = x[0];
  out->yCoeff[0] = y[0];
  out->time = newest.eventTime;
  out->degree = 0;
  out->confidence = 1.0f;
  return true;
}

// Weights range from 0.5 to 1. Time differences go from microseconds to nanoseconds and then to
// milliseconds.
float LeastSquaresVelocityTrackerStrategy::chooseWeight(uint32_t i) const {
  const TimePoint newestTime = movements[index].eventTime;
  switch (weighting) {
    case WeightingDelta: {
      // The newest sample has no successor to measure against; for the others, index i + 1 is the
      // next newer one. Samples bunched together count less: a gap of 4 ms gives 0.5 + 4 * 0.05 =
      // 0.7.
      if (i == index) return 1.0f;
      const uint32_t nextIndex = (i + 1) % HistorySize;
      const float deltaMillis =
          static_cast<float>((movements[nextIndex].eventTime - movements[i].eventTime) * 1000) *
          0.000001f;
      if (deltaMillis < 0.0f) return 0.5f;
      if (deltaMillis < 10.0f) return 0.5f + deltaMillis * 0.05f;
      return 1.0f;
    }
    // Favours ages from 10 to 50 ms, with a ramp on both sides: 4 ms and 56 ms both give 0.7.
    case WeightingCentral: {
      const float ageMillis =
          static_cast<float>((newestTime - movements[i].eventTime) * 1000) * 0.000001f;
      if (ageMillis < 0.0f) return 0.5f;
      if (ageMillis < 10.0f) return 0.5f + ageMillis * 0.05f;
      if (ageMillis < 50.0f) return 1.0f;
      if (ageMillis < 60.0f) return 0.5f + (60.0f - ageMillis) * 0.05f;
      return 0.5f;
    }
    case WeightingRecent: {
      const float ageMillis =
          static_cast<float>((newestTime - movements[i].eventTime) * 1000) * 0.000001f;
      // Full weight up to 50 ms, then a slow fall: 75 ms gives 0.5 + 25 * 0.01 = 0.75.
      if (ageMillis < 50.0f) return 1.0f;
      if (ageMillis < 100.0f) return 0.5f + (100.0f - ageMillis) * 0.01f;
      return 0.5f;
    }
    case WeightingNone:
    default:
      return 1.0f;
  }
}

// ---- Integrating -----------------------------------------------------------

IntegratingVelocityTrackerStrategy::IntegratingVelocityTrackerStrategy(uint32_t degree)
    : degree(degree) {}

// The per-pointer states stay in the map, but without their id in this set they are not read and
// get reset when the pointer returns.
void IntegratingVelocityTrackerStrategy::clear() { pointerIds.clear(); }

void IntegratingVelocityTrackerStrategy::clearPointers(const std::set<int64_t>& ids) {
  for (int64_t id : ids) pointerIds.remove(id);
}

void IntegratingVelocityTrackerStrategy::addMovement(TimePoint eventTime, const IdSet32& ids,
                                                     const Position* positions) {
  int slots[IdSet32::Capacity];
  // The k-th position belongs to the k-th oldest id, so slots are visited in age order.
  const int n = ids.slotsByAge(slots);
  for (int k = 0; k < n; k++) {
    const int64_t id = ids.ids[slots[k]];
    State& state = pointerState[id];
    const Position& position = positions[k];
    // Tests the set of the previous movement, which is why pointerIds is replaced only after the
    // loop.
    if (pointerIds.contains(id)) {
      updateState(state, eventTime, position.x, position.y);
    } else {
      state.updateTime = eventTime;
      state.degree = 0;
      state.xpos[0] = position.x;
      state.xpos[1] = 0.0f;
      state.xpos[2] = 0.0f;
      state.ypos[0] = position.y;
      state.ypos[1] = 0.0f;
      state.ypos[2] = 0.0f;
    }
  }
  pointerIds = ids;
}

void IntegratingVelocityTrackerStrategy::updateState(State& state, TimePoint eventTime, float x,
                                                     float y) const {
  // Samples within 2 ms are dropped whole, as dividing by a tiny dt would magnify jitter. Time and
  // position both stay as they were, so the next sample is measured over the full interval.
  if (eventTime <= state.updateTime + kIntegratingMinDelta) return;
  const float dt = static_cast<float>(static_cast<double>(eventTime - state.updateTime) * 1000.0 *
                                      0.000000001);
  state.updateTime = eventTime;

  const float vx = (x - state.xpos[0]) / dt;
  const float vy = (y - state.ypos[0]) / dt;
  // The first step has no earlier velocity to blend with, so it takes the measured one as it is.
  if (state.degree == 0) {
    state.xpos[1] = vx;
    state.ypos[1] = vy;
    state.degree = 1;
  } else {
    // The share given to the new measurement grows with the interval: 10 ms gives 0.01 / (0.01 +
    // 0.01) = 0.5.
    const float alpha = dt / (kFilterTimeConstant + dt);
    if (degree == 1) {
      state.xpos[1] += (vx - state.xpos[1]) * alpha;
      state.ypos[1] += (vy - state.ypos[1]) * alpha;
    } else {
      // Second degree reaches the velocity through the acceleration. With velocity 100, a measured
      // 200 and dt 0.01, the first acceleration is 10000 and the velocity gains 10000 * 0.01 *
      // 0.5, ending at 150.
      const float ax = (vx - state.xpos[1]) / dt;
      const float ay = (vy - state.ypos[1]) / dt;
      if (state.degree == 1) {
        state.xpos[2] = ax;
        state.ypos[2] = ay;
        state.degree = 2;
      } else {
        state.xpos[2] += (ax - state.xpos[2]) * alpha;
        state.ypos[2] += (ay - state.ypos[2]) * alpha;
      }
      state.xpos[1] += state.xpos[2] * dt * alpha;
      state.ypos[1] += state.ypos[2] * dt * alpha;
    }
  }
  state.xpos[0] = x;
  state.ypos[0] = y;
}

bool IntegratingVelocityTrackerStrategy::getEstimator(int64_t id, Estimator* out) const {
  out->clear();
  if (!pointerIds.contains(id)) return false;
  auto it = pointerState.find(id);
  if (it == pointerState.end()) idMissing(id);
  const State& state = it->second;
  out->time = state.updateTime;
  out->confidence = 1.0f;
  out->degree = state.degree;
  out->xCoeff[0] = state.xpos[0];
  out->xCoeff[1] = state.xpos[1];
  // Position over time is x + v * t + a * t * t / 2, so the quadratic coefficient is half the
  // acceleration.
  out->xCoeff[2] = state.xpos[2] * 0.5f;
  out->yCoeff[0] = state.ypos[0];
  out->yCoeff[1] = state.ypos[1];
  out->yCoeff[2] = state.ypos[2] * 0.5f;
  return true;
}

// ---- Legacy ----------------------------------------------------------------


bool LegacyVelocityTrackerStrategy::getEstimator(int64_t id, Estimator* out) const {
  out->clear();
  const TrackerMovement& newest = movements[index];
  if (!newest.idBits.contains(id)) return false;

  // Looks for the oldest sample at most 200 ms before the newest, in an unbroken run of movements
  // that contain the id.
  const TimePoint minTime = newest.eventTime - kLegacyHorizon;
  uint32_t oldestIndex = index;
  uint32_t numTouches = 1;
  do {
    const uint32_t nextOldestIndex = (oldestIndex == 0 ? HistorySize : oldestIndex) - 1;
    const TrackerMovement& nextOldest = movements[nextOldestIndex];
    if (!nextOldest.idBits.contains(id) || nextOldest.eventTime < minTime) break;
    oldestIndex = nextOldestIndex;
  } while (++numTouches < HistorySize);

  float accumVx = 0.0f;
  float accumVy = 0.0f;
  int64_t lastDuration = 0;
  uint32_t samplesUsed = 0;
  uint32_t i = oldestIndex;
  const TrackerMovement& oldest = movements[oldestIndex];
  const Position& oldestPosition = oldest.getPosition(id);
  // Measures each newer sample against the oldest one, so one pass handles numTouches - 1 samples.
  while (numTouches-- > 1) {
    i = (i + 1) % HistorySize;
    const TrackerMovement& movement = movements[i];
    const int64_t duration =
        static_cast<int64_t>(static_cast<double>(movement.eventTime - oldest.eventTime) * 1000.0);
    // Intervals under 10 ms are skipped, which also keeps the duration below from being zero.
    if (duration < kLegacyMinDurationNs) continue;
    const Position& position = movement.getPosition(id);
    const float scale = 1000000000.0f / static_cast<float>(duration);
    const float vx = (position.x - oldestPosition.x) * scale;
    const float vy = (position.y - oldestPosition.y) * scale;
    const float d = static_cast<float>(duration);
    const float last = static_cast<float>(lastDuration);
    // Averages the velocities weighted by this duration and the last one used. With 100 over 10 ms
    // and then 160 over 20 ms, the result is (100 * 10 + 160 * 20) / 30 = 140. The first sample
    // meets a last duration of 0 and is taken unchanged.
    accumVx = (accumVx * last + vx * d) / (d + last);
    accumVy = (accumVy * last + vy * d) / (d + last);
    lastDuration = duration;
    samplesUsed++;
  }

  const Position& newestPosition = newest.getPosition(id);
  out->time = newest.eventTime;
  out->confidence = 1.0f;
  out->xCoeff[0] = newestPosition.x;
  out->yCoeff[0] = newestPosition.y;
  // If no interval was long enough, only the position is reported, and getVelocity then returns
  // false.
  if (samplesUsed > 0) {
    out->xCoeff[1] = accumVx;
    out->yCoeff[1] = accumVy;
    out->degree = 1;
  } else {
    out->degree = 0;
  }
  return true;
}

}  // namespace _priv
}  // namespace Lumen
