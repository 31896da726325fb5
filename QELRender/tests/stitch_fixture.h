// The GL fixture of the stitching objects' tests (xvfb-run): an offscreen
// context with pooled passes, textures from CPU pixels, a generated
// dual-fisheye frame of a known calibration, and a stabiliser answering one
// rotation.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Core/AppContext.h"
#include "Engine/Base/Camera.h"
#include "Engine/Render/RenderObject.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "fisheye_fixture.h"
#include "gpu_test_support.h"
#include "testsupport/dual_fisheye.h"

namespace qelrender::test {

using zelvo::test::DualFisheyeCalibration;
constexpr double kPi = 3.14159265358979323846;
const glm::vec3 kUp(0, 1, 0);

inline DualFisheyeCalibration TestCalibration() {
  DualFisheyeCalibration cal;
  cal.width = 1536;
  cal.height = 768;
  cal.lens[0] = {373.25, 385.5, 381.75, 1.5, -2.0, 0.75};
  cal.lens[1] = {374.5, 1150.25, 386.0, -0.8, 1.3, -1.1};
  return cal;
}

using ViewMap = std::function<glm::dvec3(int x, int y)>;

struct Truth {
  cv::Mat image;  // BGR, bottom row first
  cv::Mat mask;   // covered pixels
};

class StitchObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid()) << "no offscreen surface (all pooled surfaces taken?)";
    ctx = env->appContext;
    passes = std::make_unique<Lumen::RenderPassPool>(ctx, 2);
  }
  void TearDown() override {
    passes.reset();
    env.reset();
  }
  Lumen::Gfx& gfx() { return env->gfx(); }

  // BGR or BGRA pixels, row 0 at v = 0.
  std::shared_ptr<LumenRgbTextureFrame> Upload(const cv::Mat& bgr) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, bgr.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGBA);
    Lumen::TextureSetup setup =
        Lumen::TextureSetup::FromPixelData2D(rgba.cols, rgba.rows, 1, Lumen::PixelFormat::RGBA8);
    setup.MinFilter = Lumen::TextureFilterMode::Linear;
    setup.MagFilter = Lumen::TextureFilterMode::Linear;
    setup.WrapU = Lumen::TextureWrapMode::ClampToEdge;
    setup.WrapV = Lumen::TextureWrapMode::ClampToEdge;
    const int size = static_cast<int>(rgba.total() * 4);
    setup.ImageData.Sizes[0][0] = size;
    const Lumen::Id id = gfx().CreateResource(setup, rgba.data, size);
    return std::make_shared<LumenRgbTextureFrame>(id, rgba.cols, rgba.rows, true);
  }

  // The frames an object of `layout` takes for a merged frame.
  std::vector<std::shared_ptr<RgbTextureFrame>> Frames(const cv::Mat& merged, ImageLayout layout) {
    if (layout != ImageLayout::RESPECTIVE_2_IMAGES) return {Upload(merged)};
    const int half = merged.cols / 2;
    return {Upload(merged(cv::Rect(0, 0, half, merged.rows)).clone()),
            Upload(merged(cv::Rect(half, 0, half, merged.rows)).clone())};
  }

  // Draws the scene into a pooled pass with depth and 4x multisampling, as
  // the models do; BGR, bottom row first.
  cv::Mat Draw(Lumen::Scene& scene, Lumen::Camera* camera, int w, int h) {
    return DrawWith(w, h, [&] {
      scene.OnBeforeRender(camera);
      scene.OnRender(camera);
      scene.OnAfterRender(camera);
    });
  }

  // `draw` inside a begun w x h pass with the whole pass as the viewport.
  cv::Mat DrawWith(int w, int h, const std::function<void()>& draw) {
    Lumen::RenderPassItem item = passes->FetchRenderPass(w, h, true, true);
    gfx().BeginPass(item.pass, Lumen::PassAction::Clear(Lumen::ColorF{0, 0, 0, 1}));
    gfx().ApplyViewPort(0, 0, w, h);
    draw();
    gfx().EndPass();
    cv::Mat rgba(h, w, CV_8UC4);
    gfx().ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, rgba.data, item.pass, 0);
    passes->ReturnRenderPass(item);
    gfx().CommitFrame();
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  }

  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  std::unique_ptr<Lumen::RenderPassPool> passes;
};

// The generated frame of a lens model; lens 0's half mirrored when the
// model's first lens is recorded mirrored.
inline cv::Mat GeneratedFrame(const DualFisheyeCalibration& cal, const FisheyeModel& model) {
  cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLens(model.Images()[0]),
                                                 zelvo::test::SmoothPattern, 2);
  if (model.mirrorFirstLens) {
    cv::Mat left = frame(cv::Rect(0, 0, cal.width / 2, cal.height));
    cv::flip(left.clone(), left, 1);
  }
  return frame;
}

inline glm::dvec3 Apply(const glm::mat4& m, const glm::dvec3& v) {
  return glm::dvec3(glm::dmat4(m) * glm::dvec4(v, 0.0));
}

// The picture and covered pixels a view shows of the generator's pattern
// (bottom row first).
inline double Degrees(double radians) { return radians * 180 / kPi; }

// Angle off -Z in degrees of a lens-frame direction.
inline double PolarDeg(const glm::dvec3& p) { return Degrees(std::atan2(std::hypot(p.x, p.y), -p.z)); }

// Which lenses the blend reads at p: the band's widest extent plus a degree.
inline void LensesRead(const glm::dvec3& p, double band, bool horizontalBelow, bool read[2]) {
  const double a = (horizontalBelow && p.y <= 0) ? std::abs(Degrees(std::atan2(p.x, -p.z)))
                                                 : PolarDeg(p);
  read[0] = a < 90 + band / 2 + 1;
  read[1] = a > 90 - band / 2 - 1;
}

inline Truth MakeTruth(int w, int h, const ViewMap& view, const DualFisheyeCalibration& cal,
                const FisheyeModel& model, bool horizontalBelow) {
  Truth t{cv::Mat(h, w, CV_8UC3), cv::Mat(h, w, CV_8U)};
  const zelvo::test::FisheyeLensModel lens = test::GeneratorLens(model.Images()[0]);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const glm::dvec3 q = glm::normalize(view(x, y));
      const Eigen::Vector3d d(q.z, q.x, q.y);
      const cv::Vec3f c = zelvo::test::SmoothPattern(d);
      t.image.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(c[0]),
                                              cv::saturate_cast<uint8_t>(c[1]),
                                              cv::saturate_cast<uint8_t>(c[2]));
      bool read[2];
      LensesRead(q, model.blendAngle, horizontalBelow, read);
      bool covered = true;
      for (int k = 0; k < 2; k++) {
        if (!read[k]) continue;
        Eigen::Vector2d px;
        double incidence = 0;
        covered = covered && zelvo::test::ProjectToFisheye(d, cal, lens, k, &px, &incidence) &&
                  incidence <= lens.fovDeg / 2 - 1;
      }
      t.mask.at<uint8_t>(y, x) = covered ? 255 : 0;
    }
  }
  return t;
}


// The sphere direction shown at each pixel of a w x h equirectangular
// picture (bottom row first), turned by the lens model's facing.
inline ViewMap FlatView(int w, int h, const glm::mat4& facing) {
  return [w, h, facing](int x, int y) {
    const double phi = kPi * (1 - (y + 0.5) / h);
    const double theta = 1.5 * kPi - 2 * kPi * (x + 0.5) / w;
    const glm::dvec3 r(std::sin(phi) * std::cos(theta), std::cos(phi),
                       -std::sin(phi) * std::sin(theta));
    return Apply(facing, r);
  };
}

// Answers one rotation at every time and records the gyro times asked for.
class TurningStabilizer final : public Stabilizer {
 public:
  explicit TurningStabilizer(const glm::mat4& turn) : turn_(turn) {}
  void LoadData() override {}
  glm::mat4 GetSphereFrameRotateMatrix(double t) override {
    sphereTimes.push_back(t);
    return turn_;
  }
  glm::quat GetSphereFrameQuatinion(double) override { return glm::quat_cast(turn_); }
  glm::mat4 GetPlaneFrameRotateMatrix(double t) override {
    planeTimes.push_back(t);
    return turn_;
  }
  glm::quat GetPlaneFrameQuatinion(double) override { return glm::quat_cast(turn_); }
  double FrameTimeToGyroTime(double frameTime) const override { return frameTime + 0.25; }
  void SetStabType(tav::Stabilizer::STABTYPE) override {}
  tav::Stabilizer::STABTYPE GetStabType() const override { return {}; }

  std::vector<double> sphereTimes, planeTimes;

 private:
  glm::mat4 turn_;
};

// A sequence stabiliser answering a chosen rotation per gyro time (sphere
// and plane alike), with the gyro time of a frame 0.25 ms after it; counts
// the plane-matrix calls.
class FakeSequenceStabilizer final : public SequenceStabilizer {
 public:
  explicit FakeSequenceStabilizer(std::function<glm::quat(double)> rotation, float sweep = 0)
      : SequenceStabilizer(std::make_shared<FixedGyroRawData>(
                               0, 0, std::make_shared<MemoryBuffer<RawGyroItem>>(
                                         std::vector<RawGyroItem>{})),
                           nullptr, nullptr, static_cast<tav::Stabilizer::STABTYPE>(0),
                           static_cast<tav::Stabilizer::FILTERTYPE>(8)),
        rotation_(std::move(rotation)) {
    sweepTime = sweep;
  }
  glm::quat GetSphereFrameQuatinion(double t) override { return rotation_(t); }
  glm::mat4 GetSphereFrameRotateMatrix(double t) override { return glm::mat4_cast(rotation_(t)); }
  glm::quat GetPlaneFrameQuatinion(double t) override { return rotation_(t); }
  glm::mat4 GetPlaneFrameRotateMatrix(double t) override {
    planeCalls++;
    return glm::mat4_cast(rotation_(t));
  }
  double FrameTimeToGyroTime(double frameTime) const override { return frameTime + 0.25; }

  int planeCalls = 0;

 private:
  std::function<glm::quat(double)> rotation_;
};

}  // namespace qelrender::test
