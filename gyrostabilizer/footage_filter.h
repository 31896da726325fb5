// Footage path filters: smooth the stabilised orientation sampled over a clip
// so the view follows the camera's overall motion (heading, or heading and
// elevation) instead of staying fixed in the world.
#pragma once

#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include "gyrostabilizer/gyro_types.h"

namespace tav {

using DirectionVector = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using QuaternionVector = std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>;

// Iterative neighbour averaging of unit directions under an angular leash.
void dynamicFilterViewPort(DirectionVector& dirs, double angleDeg, int passes);
// The same for unit quaternions, clamped to a cone of angleDeg around the recording.
void dynamicFilterOrient(QuaternionVector& qs, double angleDeg, int passes);

class FootageFilterBase_FIR {
 public:
  virtual ~FootageFilterBase_FIR();
  virtual void prepare() {}
  virtual void setFootageType(Stabilizer::STABTYPE type) = 0;
  virtual void setSampleInterval(double interval) = 0;
  // Identity until something was fed.
  virtual void getSmoothedFootageOrient(Eigen::Quaterniond& out, double t) = 0;
  virtual void getSmoothedFootageOrient(Eigen::Matrix3d& out, double t) = 0;
  virtual void setCenterViewPort(const Eigen::Vector3d& centre) = 0;
  virtual void feed(const Eigen::Quaterniond& q, double t) = 0;
  virtual void commit() = 0;

  // 0: motion filter, 1: orientation filter, anything else: empty.
  static std::shared_ptr<FootageFilterBase_FIR> create(Stabilizer::FootageFilterType type);
};

// Smooths the direction in which the centre is seen from each fed orientation.
class FootageMotionFilter_FIR : public FootageFilterBase_FIR {
 public:
  void setFootageType(Stabilizer::STABTYPE type) override;
  void setSampleInterval(double interval) override;
  void getSmoothedFootageOrient(Eigen::Quaterniond& out, double t) override;
  void getSmoothedFootageOrient(Eigen::Matrix3d& out, double t) override;
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  void feed(const Eigen::Quaterniond& q, double t) override;
  void commit() override;
  void getViewPort(Eigen::Vector3d& out, double t) const;

  const DirectionVector& smoothedDirections() const { return directions_; }
  const Eigen::Vector3d& centre() const { return centre_; }
  double rate() const { return rate_; }

 private:
  Eigen::Vector3d centre_{1, 0, 0};
  double interval_ = 0.033;
  Stabilizer::STABTYPE footageType_ = Stabilizer::STABTYPE(2);
  double rate_ = 30.3030303030303;
  DirectionVector directions_;
  std::vector<double> times_;
};

// Smooths the whole (inverse) orientation.
class FootageMotionOrientFilter_FIR : public FootageFilterBase_FIR {
 public:
  void setFootageType(Stabilizer::STABTYPE type) override;
  void setSampleInterval(double interval) override;
  void getSmoothedFootageOrient(Eigen::Quaterniond& out, double t) override;
  void getSmoothedFootageOrient(Eigen::Matrix3d& out, double t) override;
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  void feed(const Eigen::Quaterniond& q, double t) override;
  void commit() override;
  Eigen::Quaterniond lookupRotation(double t) const;

  const QuaternionVector& smoothedOrientations() const { return orientations_; }
  double rate() const { return rate_; }

 private:
  Eigen::Vector3d centre_{1, 0, 0};
  double interval_ = 0.033;
  double rate_ = 30.3030303030303;
  QuaternionVector orientations_;
  std::vector<double> times_;
  Stabilizer::STABTYPE footageType_ = Stabilizer::STABTYPE(4);
};

}  // namespace tav
