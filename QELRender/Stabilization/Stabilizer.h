#pragma once
// The renderer's shake correction: a rotation for a time, from the
// recording's gyro table (videos) or one gravity sample (stills). Times are
// milliseconds; the gyro library behind it takes seconds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "QELRender/Media/RawData.h"

namespace tav {
namespace Stabilizer {
enum GYROTYPE : int32_t;
enum FILTERTYPE : int32_t;
enum STABTYPE : int32_t;
class GyroStabilizer;
}  // namespace Stabilizer
}  // namespace tav

namespace qelrender {

class SequenceStabilizer;
class SingleGyroStabilizer;
class TavroCamera;
class MotionFilter;

// Owned by shared pointers made for the concrete type.
class Stabilizer {
 public:
  virtual void LoadData() = 0;
  virtual glm::mat4 GetSphereFrameRotateMatrix(double t) = 0;
  virtual glm::quat GetSphereFrameQuatinion(double t) = 0;
  virtual glm::mat4 GetPlaneFrameRotateMatrix(double t) = 0;
  virtual glm::quat GetPlaneFrameQuatinion(double t) = 0;
  virtual double FrameTimeToGyroTime(double frameTime) const = 0;
  virtual void SetStabType(tav::Stabilizer::STABTYPE type) = 0;
  virtual tav::Stabilizer::STABTYPE GetStabType() const = 0;
  virtual SequenceStabilizer* ToSequenceStabilizer() { return nullptr; }
  virtual SingleGyroStabilizer* ToSingleGyroStabilizer() { return nullptr; }

 protected:
  ~Stabilizer() = default;
};

// Not final: tests answer chosen rotations per time through a subclass.
class SequenceStabilizer : public Stabilizer {
 public:
  SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, std::shared_ptr<ExposureRawData> exposure,
                     std::shared_ptr<TimelapseRawData> timelapse,
                     tav::Stabilizer::STABTYPE stabType, tav::Stabilizer::FILTERTYPE filterType);
  virtual ~SequenceStabilizer();

  void SetBidirectionOptimize(bool bidirectional) { bidirectional_ = bidirectional; }
  void SetBatchConsumeCount(size_t count) { batchCount_ = count; }

  // Feeds the whole gyro table once; later calls do nothing.
  void LoadData() override;
  // Gyro time in ms; the stabiliser's own axes.
  glm::quat GetFrameQuaternion(double t);
  glm::mat4 GetSphereFrameRotateMatrix(double t) override;
  // Axes remapped for the sphere: (x, y, z, w) -> (y, -z, x, w).
  glm::quat GetSphereFrameQuatinion(double t) override;
  glm::mat4 GetPlaneFrameRotateMatrix(double t) override { return GetSphereFrameRotateMatrix(t); }
  glm::quat GetPlaneFrameQuatinion(double t) override { return GetSphereFrameQuatinion(t); }
  double FrameTimeToGyroTime(double frameTime) const override;
  void SetStabType(tav::Stabilizer::STABTYPE type) override;
  tav::Stabilizer::STABTYPE GetStabType() const override { return stabType_; }
  SequenceStabilizer* ToSequenceStabilizer() override { return this; }

  tav::Stabilizer::FILTERTYPE GetFilterType() const { return filterType_; }
  // Seconds between the orientations fed to the footage filter.
  double FootageInterval() const;
  bool HasFootageFilter() const;

  // Milliseconds: the read-out time of a frame's rows, and the delay added
  // to every frame time before the gyro lookup.
  float sweepTime = 0;
  float gyroDelayTime = 0;

 private:
  void LoadGyros(RawGyroItem* items, size_t count);
  // Samples the smoothed orientation into the footage filter over [start, end).
  void FeedFootage(double start, double end);

  std::shared_ptr<GyroRawData> gyro_;
  std::shared_ptr<ExposureRawData> exposure_;
  std::shared_ptr<TimelapseRawData> timelapse_;
  tav::Stabilizer::STABTYPE stabType_;
  tav::Stabilizer::FILTERTYPE filterType_;
  std::unique_ptr<tav::Stabilizer::GyroStabilizer> gyroStabilizer_;
  std::unique_ptr<MotionFilter> motionFilter_;
  std::mutex mutex_;
  // Held through a whole load: a second caller waits and then finds the
  // table consumed.
  std::mutex loadMutex_;
  double loadedEnd_;
  // The last gyro time fed to the library, in seconds.
  double lastFed_ = 0;
  bool fedAny_ = false;
  size_t fedSamples_ = 0;
  bool bidirectional_ = true;
  size_t batchCount_ = 0;
};

class SingleGyroStabilizer final : public Stabilizer {
 public:
  SingleGyroStabilizer(const RawGyroItem& sample, const TavroCamera* camera);
  ~SingleGyroStabilizer();

  // Levels the horizon: the camera's gravity direction turned to (0, -1, 0).
  void LoadData() override;
  glm::mat4 GetSphereFrameRotateMatrix(double) override { return matrix_; }
  glm::quat GetSphereFrameQuatinion(double) override { return quat_; }
  glm::mat4 GetPlaneFrameRotateMatrix(double) override { return matrix_; }
  glm::quat GetPlaneFrameQuatinion(double) override { return quat_; }
  double FrameTimeToGyroTime(double t) const override { return t; }
  void SetStabType(tav::Stabilizer::STABTYPE type) override;
  tav::Stabilizer::STABTYPE GetStabType() const override { return stabType_; }
  SingleGyroStabilizer* ToSingleGyroStabilizer() override { return this; }

 private:
  RawGyroItem sample_;
  const TavroCamera* camera_;
  std::mutex mutex_;
  tav::Stabilizer::STABTYPE stabType_;
  std::unique_ptr<MotionFilter> motionFilter_;
  glm::quat quat_{1, 0, 0, 0};
  glm::mat4 matrix_{1.0f};
};

}  // namespace qelrender
