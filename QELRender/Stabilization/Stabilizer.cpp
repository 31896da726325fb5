/*
 * Works out the rotation that steadies a frame from recorded gyro samples. For a sequence,
 * LoadData passes batches to LoadGyros, which feeds the gyro library and then, through
 * FeedFootage, samples the smoothed path at a fixed step for the motion filter; GetFrameQuaternion
 * combines both results for a given time. One mutex covers a whole load, while the other is taken
 * per batch and per lookup, so lookups can run between batches. The single-sample variant derives
 * one fixed rotation instead.
 */
#include "QELRender/Stabilization/Stabilizer.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/gtx/quaternion.hpp>

#include "QELRender/CameraModel/TavroCamera.h"
#include "gyrostabilizer/footage_filter.h"
#include "gyrostabilizer/gyro_stabilizer.h"
#include "llog/llog.h"

namespace qelrender {

// Smooths the camera path over the footage; stab type 0 smooths nothing.
class MotionFilter {
 public:
  MotionFilter(tav::Stabilizer::GYROTYPE gyroType, tav::Stabilizer::STABTYPE stabType,
               double interval)
      : stabType(stabType), interval(interval) {
    // With type 0 footage stays null, so code using this class tests stabType before touching it.
    if (stabType != 0) {
      footage = tav::FootageFilterBase_FIR::create(
          static_cast<tav::Stabilizer::FootageFilterType>(gyroType == 9 ? 1 : 0));
      footage->setSampleInterval(interval);
      footage->setFootageType(stabType);
    }
  }

  int stabType;
  double interval;  // seconds
  std::shared_ptr<tav::FootageFilterBase_FIR> footage;
  const Eigen::Quaterniond mount{0, 0, 0, 1};  // w, x, y, z: a half turn about z
};

namespace {

// Seconds between footage samples; timelapse data stretches it by its
// interval and frame rate. A damaged interval or rate would make the step 0
// or NaN and the feeding loops endless: those keep the plain step.
double FootageStep(tav::Stabilizer::STABTYPE stabType, const TimelapseRawData* timelapse) {
  const double base = stabType == 5 ? 0.025 : 0.05;
  if (!timelapse) return base;
  // With a base of 0.05, an interval of 0.5 and a rate of 30 the step becomes 0.75 s.
  const double scaled = base * timelapse->Interval() * timelapse->FrameRate();
  if (!(std::isfinite(scaled) && scaled > 0)) {
    LLOGW << "Stabilizer: timelapse interval " << timelapse->Interval() << " at frame rate "
          << timelapse->FrameRate() << " gives no usable step, using " << base << " s";
    return base;
  }
  return scaled;
}

glm::quat ToGlm(const Eigen::Quaterniond& q) {
  return glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()),
                   static_cast<float>(q.y()), static_cast<float>(q.z()));
}

}  // namespace

// The gyro table must not be null: its type is read during construction, through the member
// because the parameter has been moved from. The other two tables may be null. The largest double
// in loadedEnd_ marks that nothing has been loaded.
SequenceStabilizer::SequenceStabilizer(std::shared_ptr<GyroRawData> gyro,
                                       std::shared_ptr<ExposureRawData> exposure,
                                       std::shared_ptr<TimelapseRawData> timelapse,
                                       tav::Stabilizer::STABTYPE stabType,
                                       tav::Stabilizer::FILTERTYPE filterType)
    : gyro_(std::move(gyro)),
      exposure_(std::move(exposure)),
      timelapse_(std::move(timelapse)),
      stabType_(stabType),
      filterType_(filterType),
      gyroStabilizer_(std::make_unique<tav::Stabilizer::GyroStabilizer>(
          gyro_->GyroType(), filterType, static_cast<tav::Stabilizer::VIDEOMODE>(1))),
      motionFilter_(std::make_unique<MotionFilter>(gyro_->GyroType(), stabType,
                                                   FootageStep(stabType, timelapse_.get()))),
      loadedEnd_(std::numeric_limits<double>::max()) {}

SequenceStabilizer::~SequenceStabilizer() = default;

double SequenceStabilizer::FootageInterval() const { return motionFilter_->interval; }
bool SequenceStabilizer::HasFootageFilter() const { return motionFilter_->footage != nullptr; }

void SequenceStabilizer::LoadData() {
  // Keeps two callers from consuming the table at once. The callback below locks mutex_ for each
  // batch, so a caller must not hold it already; that is why GetFrameQuaternion loads before it
  // locks.
  std::lock_guard<std::mutex> load(loadMutex_);
  const size_t n = gyro_->Size();
  if (n == 0) return;
  // The cache size is an int, so a larger count is capped rather than wrapped.
  gyroStabilizer_->setCacheSize(static_cast<int>(std::min<size_t>(n, INT_MAX)));
  LLOGI << "gyro data count:" << n;
  tav::PerformanceTrackingObj timer("Load Gyro Data Time");
  gyro_->Consume(batchCount_, [this](RawGyroItem* items, size_t count, size_t, bool&) {
    std::lock_guard<std::mutex> guard(mutex_);
    LoadGyros(items, count);
  });
}

void SequenceStabilizer::LoadGyros(RawGyroItem* items, size_t count) {
  // The gyro library needs strictly increasing times (its backward pass walks
  // the forward one's cache): a damaged table's samples that do not move
  // forward, in seconds as fed, are dropped.
  std::vector<tav::Stabilizer::GyroData> samples;
  samples.reserve(count);
  size_t dropped = 0;
  for (size_t i = 0; i < count; i++) {
    const double time = items[i].time / 1000.0;
    // Times of 1000, 1005, 1005 and 1010 ms feed three samples. The negated test also drops NaN
    // once a sample has been fed, and samples delivered a second time are dropped here as well, so
    // a repeated load feeds nothing twice.
    if (fedAny_ && !(time > lastFed_)) {
      dropped++;
      continue;
    }
    fedAny_ = true;
    lastFed_ = time;
    tav::Stabilizer::GyroData s{};
    const double* v = items[i].values;
    s.ax = v[0];
    s.ay = v[1];
    s.az = v[2];
    s.gx = v[3];
    s.gy = v[4];
    s.gz = v[5];
    s.time = time;
    samples.push_back(s);
  }
  if (dropped > 0) {
    LLOGW << "Stabilizer: dropped " << dropped << " gyro samples whose time does not increase";
  }
  if (samples.empty()) return;
  fedSamples_ += samples.size();
  const bool loaded = loadedEnd_ != std::numeric_limits<double>::max();
  // A later batch's footage starts where the last one ended, which leaves no gap between them. The
  // previous end has to be read before it is overwritten below.
  const double start = loaded ? loadedEnd_ : samples.front().time;
  const double end = samples.back().time;
  loadedEnd_ = end;
  // Filter type 8 takes samples as a group, either as a closed block or in one batch call. Other
  // types take them singly, forwards and then, if bidirectional, backwards over the same batch.
  if (filterType_ == 8) {
    if (batchCount_ > 0) {
      for (const auto& s : samples) gyroStabilizer_->inputGyroDataBlock(s, false);
      gyroStabilizer_->endGyroDataBlock();
    } else {
      gyroStabilizer_->inputGyroDataBatch(samples, bidirectional_, false);
    }
  } else {
    for (const auto& s : samples) gyroStabilizer_->inputGyroData(s);
    if (bidirectional_) {
      for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        gyroStabilizer_->inputGyroDataBackward(*it);
      }
    }
  }
  // Comes last, because the footage is sampled from the path smoothed by the calls above.
  if (motionFilter_->stabType != 0) FeedFootage(start, end);
}

// Needs mutex_ held and a motion filter with footage; both callers see to that.
void SequenceStabilizer::FeedFootage(double start, double end) {
  const double step = motionFilter_->interval;
  // Real footage has fewer steps than gyro samples; a damaged table whose
  // times span years would feed the filter without end (t + step can even
  // equal t) and fill the memory.
  const double steps = std::ceil((end - start) / step);
  // At least 1,048,576 steps are allowed, or eight per gyro sample if that is more; a minute at
  // 0.05 s needs 1200. The negated comparison below also refuses NaN.
  const double limit = std::max(double{1 << 20}, 8.0 * static_cast<double>(fedSamples_));
  if (!(steps <= limit)) {
    LLOGE << "Stabilizer: gyro times span " << (end - start) << " s over " << fedSamples_
          << " samples; footage smoothing skipped";
    return;
  }
  const size_t stepCount = static_cast<size_t>(std::max(steps, 0.0));
  Eigen::Quaterniond q;
  size_t fed = 0;
  // The end itself is not fed, as the next batch starts there. From 0 to 0.12 at a step of 0.05
  // the count is 3, feeding 0, 0.05 and 0.1.
  for (double t = start; t < end && fed < stepCount; t += step, fed++) {
    gyroStabilizer_->getSmoothedQuatinion(q, t);
    motionFilter_->footage->feed(q, t);
  }
  motionFilter_->footage->commit();
}

glm::quat SequenceStabilizer::GetFrameQuaternion(double t) {
  LoadData();
  Eigen::Quaterniond g = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond c = Eigen::Quaterniond::Identity();
  {
    // The gyro library takes no lock and each lookup moves its search hint:
    // the preview's render thread and an export's worker query this one
    // stabiliser, so the lookups are serialised here with the rest.
    std::lock_guard<std::mutex> guard(mutex_);
    gyroStabilizer_->getSmoothedQuatinion(g, t / 1000.0);
    if (motionFilter_->stabType != 0) {
      Eigen::Quaterniond f;
      motionFilter_->footage->getSmoothedFootageOrient(f, t / 1000.0);
      // The half turn is applied only together with smoothed footage; with type 0, c stays the
      // identity and the gyro rotation is returned alone.
      c = f * motionFilter_->mount;
    }
  }
  return ToGlm(g * c);
}

glm::quat SequenceStabilizer::GetSphereFrameQuatinion(double t) {
  const glm::quat r = GetFrameQuaternion(t);
  // Rearranges the axes and keeps w: old y becomes x, negated old z becomes y, and old x becomes
  // z. An axis of (1, 0, 0) turns into (0, 0, 1).
  return glm::quat(r.w, r.y, -r.z, r.x);
}

glm::mat4 SequenceStabilizer::GetSphereFrameRotateMatrix(double t) {
  return glm::mat4_cast(GetSphereFrameQuatinion(t));
}

double SequenceStabilizer::FrameTimeToGyroTime(double frameTime) const {
  double base = frameTime;
  if (timelapse_) {
    base = timelapse_->SystemTimestampFromVideoPts(frameTime) -
           static_cast<double>(gyro_->GyroTimeOffsetMs());
  }
  double correction = gyroDelayTime;
  if (exposure_) {
    const double shutter =
        exposure_->GetShutterSpeed(static_cast<int64_t>(frameTime + gyroDelayTime));
    // Moves the time back by half the exposure, from seconds to milliseconds: a shutter of 0.02
    // gives -10. Without timelapse data, a frame time of 1000 and a delay of 2 then yield 992.
    correction += shutter * -0.5 * 1000;
  }
  return base + correction;
}

void SequenceStabilizer::SetStabType(tav::Stabilizer::STABTYPE type) {
  std::lock_guard<std::mutex> guard(mutex_);
  stabType_ = type;
  motionFilter_ = std::make_unique<MotionFilter>(gyro_->GyroType(), type,
                                                 FootageStep(type, timelapse_.get()));
  const bool loaded = loadedEnd_ != std::numeric_limits<double>::max();
  // The new filter starts empty, so the stretch already loaded is fed again from the smoothed gyro
  // path, without reading the table. For double, min() is the smallest positive number, so the
  // start is practically 0 s.
  if (type != 0 && loaded) FeedFootage(std::numeric_limits<double>::min(), loadedEnd_);
}

// The camera must not be null, since its gyro type is read at once.
SingleGyroStabilizer::SingleGyroStabilizer(const RawGyroItem& sample, const TavroCamera* camera)
    : sample_(sample),
      camera_(camera),
      stabType_(static_cast<tav::Stabilizer::STABTYPE>(0)),
      motionFilter_(std::make_unique<MotionFilter>(
          static_cast<tav::Stabilizer::GYROTYPE>(camera->GyroType()), stabType_, 1.0)) {}

SingleGyroStabilizer::~SingleGyroStabilizer() = default;

void SingleGyroStabilizer::LoadData() {
  const glm::vec3 v(static_cast<float>(sample_.values[0]), static_cast<float>(sample_.values[1]),
                    static_cast<float>(sample_.values[2]));
  // A zero vector has no direction and would normalise to NaN; ResolveSingleGyroStabilizer turns
  // such samples away.
  const glm::vec3 n = glm::normalize(camera_->GyroTransform() * v);
  // The turn that carries the measured direction onto (0, -1, 0); a sample already pointing there
  // gives the identity. The stab type plays no part in it.
  quat_ = glm::rotation(n, glm::vec3(0, -1, 0));
  matrix_ = glm::mat4_cast(quat_);
}

void SingleGyroStabilizer::SetStabType(tav::Stabilizer::STABTYPE type) {
  std::lock_guard<std::mutex> guard(mutex_);
  stabType_ = type;
  motionFilter_ = std::make_unique<MotionFilter>(
      static_cast<tav::Stabilizer::GYROTYPE>(camera_->GyroType()), type, 1.0);
  // LoadData takes no lock itself, so it can run with mutex_ held.
  LoadData();
}

}  // namespace qelrender
