// Stabiliser front end: known motion through the gyro library, the frame to
// gyro time mapping, footage steps (with damaged timelapse data), and the
// horizon of a still through each camera's sensor mounting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <glm/gtx/quaternion.hpp>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/tests/render_test_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/gyro_motion.h"

namespace qelrender {
namespace {

using STAB = tav::Stabilizer::STABTYPE;
using FILTER = tav::Stabilizer::FILTERTYPE;

std::shared_ptr<GyroRawData> Gyro(const std::vector<RawGyroItem>& items, int gyroType,
                                  int64_t offset = 0) {
  return std::make_shared<FixedGyroRawData>(
      gyroType, offset, std::make_shared<MemoryBuffer<RawGyroItem>>(items));
}

std::vector<RawGyroItem> FromCameraSamples(const std::vector<zelvo::test::CameraMotionSample>& s) {
  std::vector<RawGyroItem> items(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    items[i] = {s[i].time_ms, {s[i].gx, s[i].gy, s[i].gz, s[i].ax, s[i].ay, s[i].az}};
  }
  return items;
}

double AngleBetween(const glm::quat& a, const glm::quat& b) {
  const double d = std::fabs(static_cast<double>(glm::dot(glm::normalize(a), glm::normalize(b))));
  return 2 * std::acos(std::min(1.0, d));
}

TEST(StabilizerTest, ConstantRateTurnsAtThatRate) {
  // 0.5 rad/s about the sensor's z axis for 6 s at 200 Hz; the accelerometer
  // does not matter here.
  const double w = 0.5;
  auto samples = zelvo::test::MakeMotionSamples(1200, 0, 0, 0, w);
  SequenceStabilizer stabilizer(Gyro(FromCameraSamples(samples), 0), nullptr, nullptr,
                                static_cast<STAB>(0), static_cast<FILTER>(8));
  EXPECT_FALSE(stabilizer.HasFootageFilter());
  const glm::quat q0 = stabilizer.GetFrameQuaternion(1000);
  glm::vec3 axis0(0);
  double worst = 0;
  for (double t = 1500; t <= 5000; t += 250) {
    const glm::quat q = stabilizer.GetFrameQuaternion(t);
    const glm::quat rel = glm::inverse(q0) * q;
    const double angle = AngleBetween(q0, q);
    worst = std::max(worst, std::fabs(angle - w * (t - 1000) / 1000));
    const glm::vec3 axis = glm::normalize(glm::axis(rel));
    if (glm::length(axis0) == 0) axis0 = axis;
    EXPECT_GT(std::fabs(glm::dot(axis, axis0)), 0.999f) << t;
    // The sphere form is the same rotation with its axes renamed.
    const glm::quat s = stabilizer.GetSphereFrameQuatinion(t);
    EXPECT_FLOAT_EQ(s.x, q.y);
    EXPECT_FLOAT_EQ(s.y, -q.z);
    EXPECT_FLOAT_EQ(s.z, q.x);
    EXPECT_FLOAT_EQ(s.w, q.w);
    const glm::mat4 m = stabilizer.GetSphereFrameRotateMatrix(t);
    const glm::mat4 expect = glm::mat4_cast(s);
    for (int c = 0; c < 4; c++) {
      for (int r = 0; r < 4; r++) EXPECT_FLOAT_EQ(m[c][r], expect[c][r]);
    }
  }
  RecordProperty("worst_angle_error_rad", std::to_string(worst));
  EXPECT_LT(worst, 0.01);
}

// The preview's render thread and an export's worker query one stabiliser at
// once: each gets a lone caller's answers. Under ThreadSanitizer this also
// shows the gyro library's lookups serialised.
TEST(StabilizerTest, ConcurrentQueriesAnswerAsALoneCaller) {
  auto samples = zelvo::test::MakeMotionSamples(1200, 0, 0, 0.3, 0.5);
  SequenceStabilizer stabilizer(Gyro(FromCameraSamples(samples), 0), nullptr, nullptr,
                                static_cast<STAB>(1), static_cast<FILTER>(8));
  // One steps frame by frame, the other seeks back and forth.
  std::vector<std::vector<double>> times(2);
  for (int f = 1; f < 170; f++) times[0].push_back(f * 1000.0 / 30);
  for (int f = 1; f < 170; f++) times[1].push_back((f % 2 ? 5900.0 : 100.0) + (f % 7) * 10);
  std::vector<std::vector<glm::quat>> alone(2), together(2);
  for (int k = 0; k < 2; k++) {
    for (double t : times[k]) alone[k].push_back(stabilizer.GetFrameQuaternion(t));
  }
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; k++) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; round++) {
        together[k].clear();
        for (double t : times[k]) together[k].push_back(stabilizer.GetFrameQuaternion(t));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < 2; k++) {
    for (size_t i = 0; i < alone[k].size(); i++) {
      EXPECT_EQ(alone[k][i], together[k][i]) << k << " " << times[k][i];
    }
  }
}

// A camera moving with known truth, in the raw axes of each catalogued
// camera's sensor mounting: the rotation between two instants has the truth's
// angle, whatever the axes (a change of frame keeps rotation angles).
TEST(StabilizerTest, FollowsTheTruthForEveryMounting) {
  for (const TavroCamera* camera :
       {TavroCamera::CameraQuadrel, TavroCamera::Pimla, TavroCamera::Ostrel, TavroCamera::Yenda,
        TavroCamera::YendaX, TavroCamera::ORVEX}) {
    SCOPED_TRACE(camera->Name());
    zelvo::test::GyroMotionParams params;
    params.duration = 8;
    params.sampleRate = 400;
    params.mountingCode = camera->GyroType();
    const zelvo::test::GyroMotion motion(params);
    std::vector<RawGyroItem> items;
    for (const auto& s : motion.samples()) {
      items.push_back({static_cast<int64_t>(std::llround(s.time * 1000)),
                       {s.acc.x(), s.acc.y(), s.acc.z(), s.gyro.x(), s.gyro.y(), s.gyro.z()}});
    }
    SequenceStabilizer stabilizer(Gyro(items, camera->GyroType()), nullptr, nullptr,
                                  static_cast<STAB>(0), static_cast<FILTER>(8));
    const double t0 = 1.0;
    const glm::quat g0 = stabilizer.GetFrameQuaternion(t0 * 1000);
    const Eigen::Quaterniond truth0 = motion.TruthAt(t0);
    double sum = 0, worst = 0;
    int n = 0;
    for (double t = 1.5; t < 7.5; t += 0.25, n++) {
      const double got = AngleBetween(g0, stabilizer.GetFrameQuaternion(t * 1000));
      const double truth = zelvo::test::AngleBetween(truth0, motion.TruthAt(t));
      const double error = std::fabs(got - truth);
      sum += error;
      worst = std::max(worst, error);
    }
    std::printf("%s: mean %.4f rad, largest %.4f rad\n", camera->Name().c_str(), sum / n, worst);
    EXPECT_LT(sum / n, 0.03);
    EXPECT_LT(worst, 0.08);
  }
}

TEST(StabilizerTest, FrameToGyroTimeAndFootageSteps) {
  auto gyro = [] { return Gyro(FromCameraSamples(zelvo::test::MakeMotionSamples(400, 0, 0, 0, 0.2)), 0); };
  const std::vector<RawExposureItem> exposures = {{0, 0.01}, {5000, 0.01}};
  auto exposure = std::make_shared<FixedExposureRawData>(
      0, std::make_shared<MemoryBuffer<RawExposureItem>>(exposures));
  SequenceStabilizer withExposure(gyro(), exposure, nullptr, static_cast<STAB>(1),
                                  static_cast<FILTER>(8));
  withExposure.gyroDelayTime = 14;
  EXPECT_DOUBLE_EQ(withExposure.FrameTimeToGyroTime(1000), 1009);

  auto timelapse = [](double interval, double rate) {
    std::vector<RawTimelapseItem> frames = {{100000}, {102000}, {104000}};
    return std::make_shared<FixedTimelapseRawData>(
        interval, rate, std::make_shared<MemoryBuffer<RawTimelapseItem>>(frames));
  };
  const struct {
    int stab;
    double interval, rate;  // timelapse; rate < 0: none
    double step;
    bool warns;
  } steps[] = {
      {5, 0, -1, 0.025, false}, {1, 0, -1, 0.05, false}, {2, 0, -1, 0.05, false},
      {6, 0, -1, 0.05, false},  {1, 2, 30, 3.0, false},
      // Damaged timelapse data: the plain step, with a warning.
      {1, 0, 30, 0.05, true},   {5, 2, 0, 0.025, true}, {1, 2, NAN, 0.05, true},
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(testing::Message() << c.stab << " " << c.interval << " " << c.rate);
    std::unique_ptr<SequenceStabilizer> s;
    const std::string log = test::CapturedLog([&] {
      s = std::make_unique<SequenceStabilizer>(gyro(), nullptr,
                                               c.rate < 0 ? nullptr : timelapse(c.interval, c.rate),
                                               static_cast<STAB>(c.stab), static_cast<FILTER>(8));
    });
    EXPECT_DOUBLE_EQ(s->FootageInterval(), c.step);
    EXPECT_TRUE(s->HasFootageFilter());
    EXPECT_EQ(log.find("gives no usable step") != std::string::npos, c.warns) << log;
    // Loading and re-feeding finish.
    s->LoadData();
    s->SetStabType(static_cast<STAB>(2));
    s->GetSphereFrameQuatinion(500);
  }

  // With timelapse data the frame's system time, less the gyro offset.
  SequenceStabilizer lapse(Gyro(FromCameraSamples(zelvo::test::MakeMotionSamples(10, 0, 0, 0, 0)), 0, 99000),
                           nullptr, timelapse(2, 30), static_cast<STAB>(0), static_cast<FILTER>(8));
  EXPECT_DOUBLE_EQ(lapse.FrameTimeToGyroTime(1000.0 / 30), 102000 - 99000);

  // Stab type 0 has no footage filter; before any load a new type only
  // rebuilds it.
  SequenceStabilizer plain(gyro(), nullptr, nullptr, static_cast<STAB>(0), static_cast<FILTER>(8));
  EXPECT_FALSE(plain.HasFootageFilter());
  plain.SetStabType(static_cast<STAB>(5));
  EXPECT_TRUE(plain.HasFootageFilter());
  EXPECT_DOUBLE_EQ(plain.FootageInterval(), 0.025);
  EXPECT_EQ(static_cast<int>(plain.GetStabType()), 5);
  EXPECT_EQ(plain.ToSequenceStabilizer(), &plain);
  EXPECT_EQ(plain.ToSingleGyroStabilizer(), nullptr);
}

TEST(StabilizerTest, StillHorizonThroughEachMounting) {
  for (const TavroCamera* camera :
       {TavroCamera::CameraQuadrel, TavroCamera::Pimla, TavroCamera::Ostrel, TavroCamera::Yenda,
        TavroCamera::YendaX, TavroCamera::ORVEX}) {
    SCOPED_TRACE(camera->Name());
    // The raw vector whose mounted direction is (0, +-1, 0), scaled.
    const glm::mat3 g = camera->GyroTransform();
    for (float sign : {1.0f, -1.0f}) {
      const glm::vec3 raw = glm::transpose(g) * glm::vec3(0, 3.0f * sign, 0);
      RawGyroItem sample{0, {raw.x, raw.y, raw.z, 0, 0, 0}};
      SingleGyroStabilizer still(sample, camera);
      still.LoadData();
      const glm::quat q = still.GetSphereFrameQuatinion(123);
      if (sign < 0) {
        EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-6f);
      } else {
        // A half turn about the x axis.
        EXPECT_NEAR(q.w, 0.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(q.x), 1.0f, 1e-6f);
      }
      const glm::vec3 turned = still.GetSphereFrameRotateMatrix(0) * glm::vec4(g * raw, 0);
      EXPECT_NEAR(turned.y, -3.0f, 1e-5f);
      EXPECT_EQ(still.GetPlaneFrameQuatinion(5), q);
      EXPECT_EQ(still.FrameTimeToGyroTime(42), 42);
      still.SetStabType(static_cast<STAB>(2));
      EXPECT_EQ(still.GetSphereFrameQuatinion(0), q);
      EXPECT_EQ(still.ToSingleGyroStabilizer(), &still);
    }
  }
}

}  // namespace
}  // namespace qelrender
