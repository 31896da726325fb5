#pragma once
// Pointer velocity from timed position samples, with interchangeable
// estimation strategies chosen by name.
#include <cstdint>
#include <map>
#include <set>

#include "Core/Clock.h"
#include "Input/InputTypes.h"

namespace Lumen {
namespace _priv {

// At most 32 pointer ids, each in a slot with an insertion stamp.
class IdSet32 {
 public:
  static const int Capacity = 32;
  IdSet32() { clear(); }

  void clear();
  // No effect when the id is already present. Returns the id's slot, or -1
  // when the set is full.
  int insert(int64_t id);
  void remove(int64_t id);
  bool contains(int64_t id) const { return slotOf(id) >= 0; }
  // Slot of the id, -1 when absent.
  int slotOf(int64_t id) const;
  int count() const;
  bool empty() const { return count() == 0; }
  // Ids with the smallest and largest stamp; -1 for an empty set.
  int64_t firstId() const;
  int64_t lastId() const;
  // Occupied slots ordered by stamp, oldest first; returns how many.
  int slotsByAge(int* out) const;

  int64_t ids[Capacity];
  bool used[Capacity];
  int64_t ages[Capacity];
  int64_t nextAge = 0;
};

class VelocityTrackerStrategy;

class VelocityTracker {
 public:
  static const char* const DEFAULT_STRATEGY;

  struct Position {
    float x = 0.0f;
    float y = 0.0f;
  };

  // Position along an axis t seconds after `time`: sum of coeff[k] * t^k.
  struct Estimator {
    static const int MaxDegree = 4;
    TimePoint time = 0;
    float xCoeff[MaxDegree + 1] = {};
    float yCoeff[MaxDegree + 1] = {};
    uint32_t degree = 0;
    float confidence = 0.0f;
    void clear() { *this = Estimator(); }
  };

  // An unknown strategy name is fatal.
  explicit VelocityTracker(const char* strategyName);
  ~VelocityTracker();
  VelocityTracker(const VelocityTracker&) = delete;
  VelocityTracker& operator=(const VelocityTracker&) = delete;

  static VelocityTrackerStrategy* createStrategy(const char* name);

  // One sample of every pointer in ids; positions[k] belongs to slot k.
  void addMovement(TimePoint eventTime, const IdSet32& ids, const Position* positions);
  // Feeds the panning kinds as pointer 0 and ignores every other kind.
  void addMovement(const InputEvent& event);
  // Writes (0, 0) and returns false when there is no velocity for the id.
  bool getVelocity(int64_t id, float* vx, float* vy) const;

  TimePoint lastEventTime = 0;
  IdSet32 currentPointerIds;
  int64_t activePointerId = -1;
  VelocityTrackerStrategy* strategy = nullptr;
};

class VelocityTrackerStrategy {
 public:
  using Position = VelocityTracker::Position;
  using Estimator = VelocityTracker::Estimator;

  virtual ~VelocityTrackerStrategy() = default;
  virtual void clear() = 0;
  virtual void clearPointers(const std::set<int64_t>& ids) = 0;
  virtual void addMovement(TimePoint eventTime, const IdSet32& ids, const Position* positions) = 0;
  virtual bool getEstimator(int64_t id, Estimator* out) const = 0;
};

// One sample of the ring kept by the least-squares and legacy strategies.
struct TrackerMovement {
  TimePoint eventTime = 0;
  IdSet32 idBits;
  VelocityTracker::Position positions[IdSet32::Capacity];
  const VelocityTracker::Position& getPosition(int64_t id) const;
};

// The ring of the last 20 samples and its bookkeeping, shared by the
// strategies that estimate from history rather than integrating.
class HistoryVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  static const int HistorySize = 20;

  HistoryVelocityTrackerStrategy() { clear(); }
  void clear() override;
  void clearPointers(const std::set<int64_t>& ids) override;
  void addMovement(TimePoint eventTime, const IdSet32& ids, const Position* positions) override;

  uint32_t index = 0;
  TrackerMovement movements[HistorySize];
};

class LeastSquaresVelocityTrackerStrategy : public HistoryVelocityTrackerStrategy {
 public:
  enum Weighting { WeightingNone = 0, WeightingDelta = 1, WeightingCentral = 2, WeightingRecent = 3 };

  LeastSquaresVelocityTrackerStrategy(uint32_t degree, Weighting weighting = WeightingNone);
  bool getEstimator(int64_t id, Estimator* out) const override;

  float chooseWeight(uint32_t i) const;

  uint32_t degree;
  Weighting weighting;
};

// Weighted polynomial fit by Gram-Schmidt orthogonalisation; false when the
// sample vectors are linearly dependent. outB receives n coefficients.
bool solveWeightedLeastSquares(const float* t, const float* v, const float* w, uint32_t m,
                               uint32_t n, float* outB, float* outDet);

class IntegratingVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  struct State {
    TimePoint updateTime = 0;
    uint32_t degree = 0;
    float xpos[3] = {};
    float ypos[3] = {};
  };

  explicit IntegratingVelocityTrackerStrategy(uint32_t degree);
  void clear() override;
  void clearPointers(const std::set<int64_t>& ids) override;
  void addMovement(TimePoint eventTime, const IdSet32& ids, const Position* positions) override;
  bool getEstimator(int64_t id, Estimator* out) const override;

  uint32_t degree;
  IdSet32 pointerIds;
  std::map<int64_t, State> pointerState;

 private:
  void updateState(State& state, TimePoint eventTime, float x, float y) const;
};

class LegacyVelocityTrackerStrategy : public HistoryVelocityTrackerStrategy {
 public:
  bool getEstimator(int64_t id, Estimator* out) const override;
};

}  // namespace _priv
}  // namespace Lumen
