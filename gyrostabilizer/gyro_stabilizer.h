// The gyro stabiliser: runs an orientation filter over a recording's inertial
// samples, keeps its orientation after every sample in a time-indexed cache,
// optionally blends in a backward pass, and answers orientation-at-time queries.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/StdDeque>

#include "gyrostabilizer/gyro_filter_base.h"
#include "gyrostabilizer/gyro_prefilter.h"
#include "gyrostabilizer/gyro_types.h"

namespace tav {
namespace Stabilizer {

class GyroStabilizerImpl {
 public:
  GyroStabilizerImpl(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);
  virtual ~GyroStabilizerImpl();

  void reset();
  int inputGyroData(const GyroData& s, bool alreadyAligned);
  int inputGyroDataBackWard(const GyroData& s, bool alreadyAligned);
  int inputGyroDataBlock(const GyroData& s, bool alreadyAligned);
  int endGyroDataBlock();
  // Orientation at time t interpolated between the cached samples around it.
  int getSmoothedQuantinion(double t, Eigen::Quaterniond& out);
  void pushGLMatrix(const Eigen::Quaterniond& q, double t);
  void preProcessGyrodata(std::vector<GyroData>& samples);
  virtual int inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional, bool alreadyAligned);
  void setCacheSize(int n) { cacheSize = n; }

 protected:
  std::shared_ptr<IGyroFilterBase> filter;
  std::shared_ptr<GyroFilterFIR> firFilter;
  GYROTYPE gyroType;
  VIDEOMODE videoMode;
  FILTERTYPE filterType;
  double nominalRate = 500.0;
  QuaternionDeque orientationCache;
  std::deque<double> timeCache;
  int cursor = 0;
  int cacheSize = 50;
  std::deque<GyroData> blockWindow;
  QuaternionDeque blockRotations;
  int windowLength = 451;

 private:
  void emitWindowCentre();
  int findBracket(double t) const;
};

// Pre-smooths the accelerometer of a batch before running the base batch.
class GyroStabilizerPlusImpl : public GyroStabilizerImpl {
 public:
  using GyroStabilizerImpl::GyroStabilizerImpl;
  int inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional, bool alreadyAligned) override;
};

// Facade; copies share the implementation.
class GyroStabilizer {
 public:
  GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);

  int inputGyroDataBatch(const std::vector<GyroData>& samples, bool bidirectional, bool alreadyAligned);
  int inputGyroData(const GyroData& s);
  int inputGyroDataBackward(const GyroData& s);
  int inputGyroDataBlock(const GyroData& s, bool alreadyAligned);
  int endGyroDataBlock();
  // 0, or -1 with the identity when nothing is cached.
  int getSmoothedQuatinion(Eigen::Quaterniond& out, double t);
  void setCacheSize(int n);

 private:
  std::shared_ptr<GyroStabilizerImpl> impl_;
};

}  // namespace Stabilizer
}  // namespace tav
