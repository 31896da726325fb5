// The dynamic-vertex objects: per-vertex row times, the seam band's
// interpolation and the flat objects' two-pass inverse on the CPU with a
// fake sequence stabiliser; on Mesa's software GL (xvfb-run) their pictures
// under an identity stabiliser against the static objects', the flat
// object's single upload per frame, and switching stabilisation off.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <opencv2/core.hpp>

#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexSingleFisheyeStitchObject.h"
#include "QELRender/RenderObject/SingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeStitchObject.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "render_test_util.h"
#include "stitch_fixture.h"

namespace qelrender {
namespace dynamic_vertex_test {

using test::FakeSequenceStabilizer;
using test::kPi;
using test::kUp;
using test::StitchObjectTest;

// The argument is a packed lens type, version in the upper bits and lens id in the low byte, so (4
// << 8) | 4 is 1028. The callers assert that the result is not null before they use it.
std::shared_ptr<FisheyeModel> TestModel(int lensTypeValue) {
  return FisheyeModel::ModelFromOffset(test::OffsetText(test::TestCalibration(), lensTypeValue));
}

// A camera turning at `rate` rad/ms about a tilted axis: distinct rotations
// at distinct times.
std::function<glm::quat(double)> Turning(double rate) {
  // The angle is formed in double and narrowed last. At 0.004 rad/ms a time of 200.25 ms gives
  // 0.801 rad, and a 30 ms sweep spans 0.12 rad, far above the tolerances, so a wrong row time
  // shows.
  return [rate](double t) {
    return glm::angleAxis(static_cast<float>(rate * t), glm::normalize(glm::vec3(0.3f, 1, 0.5f)));
  };
}

// Largest difference between matching entries. Comparing matrices instead of quaternions makes q
// and -q count as equal, since both give the same rotation matrix.
float MaxDifference(const glm::mat4& a, const glm::mat4& b) {
  float most = 0;
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) most = std::max(most, std::abs(a[c][r] - b[c][r]));
  }
  return most;
}

// Every sphere vertex turns by the correction at its row's time: lens 1's
// row beyond z = 0.05, lens 0's below -0.05, the interpolation between; a
// zero sweep gives every vertex the frame's own rotation.
TEST(DynamicVertexTest, SphereRowTimes) {
  const auto model = TestModel((4 << 8) | 4);
  ASSERT_NE(model, nullptr);
  const auto turning = Turning(0.004);
  // The zero sweep takes the same path with all row times collapsed onto the centre of the frame.
  for (float sweep : {30.0f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "sweep " << sweep);
    FakeSequenceStabilizer stabilizer(turning, sweep);
    DynamicVertexDoubleFisheyeRenderObject sphere(1.0f, 100, 50, model, "sphere");
    sphere.SetupDynamicDoubleFisheyeSphere();
    // A grid of 100 by 50 cells has one more vertex than cells in each direction, hence 101 * 51 =
    // 5151.
    ASSERT_EQ(sphere.Vertices().size(), 101u * 51u);
    // Setup leaves the rotations at zero, so a valid rotation found later can only have been
    // written by the update.
    for (const auto& v : sphere.Vertices()) ASSERT_EQ(v.rotation, glm::mat4(0.0f));
    sphere.UpdateDynamicDoubleFisheyeSphere(&stabilizer, 200.0);
    // The readout is centred on 200.25, a quarter of a millisecond after the time given to the
    // update. With a sweep of 30 the rows run from 185.25 to 215.25, and row 0.5 falls on 200.25.
    const double base = 200.25 - sweep / 2;
    int band = 0;
    for (const auto& v : sphere.Vertices()) {
      // v0 and v1 are the vertex's rows in lens 0 and lens 1 as fractions of the readout. One
      // vertex therefore has two times, and a and b are the corrections at each.
      const glm::quat a = turning(base + double(v.v0 * sweep)), b = turning(base + double(v.v1 * sweep));
      glm::mat4 expected;
      if (v.z > 0.05f) {
        expected = glm::mat4_cast(b);
      } else if (v.z < -0.05f) {
        expected = glm::mat4_cast(a);
      } else {
        // The weight runs from 0 at z = -0.05 through 0.5 at z = 0 to 1 at z = 0.05, so the
        // rotation is continuous where the band meets the two plain regions.
        expected = glm::mat4_cast(glm::slerp(a, b, (v.z + 0.05f) * 10));
        band++;
      }
      ASSERT_LT(MaxDifference(v.rotation, expected), 2e-6f) << v.x << " " << v.y << " " << v.z;
      if (sweep == 0) {
        ASSERT_LT(MaxDifference(v.rotation, glm::mat4_cast(turning(200.25))), 2e-6f);
      }
    }
    // Shows that the interpolating branch was really exercised and that the loop did not pass on
    // the plain regions alone.
    EXPECT_GT(band, 50);
  }

  // A sphere of radius 0.05 puts vertices at z = -0.05 and 0.05 exactly:
  // lens 0's and lens 1's rotation.
  FakeSequenceStabilizer stabilizer(turning, 30);
  DynamicVertexDoubleFisheyeRenderObject small(0.05f, 100, 50, model, "small");
  small.SetupDynamicDoubleFisheyeSphere();
  small.UpdateDynamicDoubleFisheyeSphere(&stabilizer, 200.0);
  int edges = 0;
  for (const auto& v : small.Vertices()) {
    // Exact comparison is intended: only vertices lying on the limit itself are wanted, and the
    // count after the loop makes sure that the filter found the expected two.
    if (std::abs(v.z) != 0.05f) continue;
    edges++;
    // At the limits the interpolation weight is 0 or 1, so one lens's row decides alone. The start
    // time 185.25 is 200.25 less half of the 30 ms sweep.
    const float row = v.z < 0 ? v.v0 : v.v1;
    EXPECT_LT(MaxDifference(v.rotation, glm::mat4_cast(turning(185.25 + double(row * 30.0f)))), 2e-6f);
  }
  EXPECT_EQ(edges, 2);
}

TEST(DynamicVertexTest, SeamSlerp) {
  // The dot product of qa and qb is about 0.84, so they already lie on the shorter arc. With -qb
  // it is about -0.84, and SeamSlerp has to turn one of them round to get the same path.
  const glm::quat qa = glm::angleAxis(0.3f, glm::vec3(0, 1, 0));
  const glm::quat qb = glm::angleAxis(-0.9f, glm::normalize(glm::vec3(1, 1, 0)));
  for (float t : {0.0f, 0.3f, 1.0f}) {
    SCOPED_TRACE(t);
    const glm::quat expected = glm::slerp(qa, qb, t);
    // The negated twin takes the same (shorter) arc.
    for (const glm::quat& b : {qb, -qb}) {
      const glm::quat q = SeamSlerp(qa, b, t);
      // The absolute value accepts either sign, because q and -q are the same rotation.
      EXPECT_NEAR(std::abs(glm::dot(q, expected)), 1.0f, 1e-6f);
      EXPECT_LT(MaxDifference(glm::mat4_cast(q), glm::mat4_cast(expected)), 1e-5f);
    }
  }
  // Nearly parallel: mixed linearly, not renormalised.
  const glm::quat near = glm::angleAxis(2e-4f, glm::vec3(1, 0, 0));
  ASSERT_GT(glm::dot(glm::quat(1, 0, 0, 0), near), 0.9999999f);
  const glm::quat q = SeamSlerp(glm::quat(1, 0, 0, 0), near, 0.5f);
  // Compared exactly, so a slerp or a normalising step in this branch could show up as a
  // difference, as could another order of the arithmetic.
  const glm::quat linear = glm::quat(1, 0, 0, 0) + 0.5f * (near - glm::quat(1, 0, 0, 0));
  EXPECT_EQ(q, linear);
}

// C(M) = H^-1 M H at each vertex's row time.
TEST(DynamicVertexTest, SingleSphereRowTimes) {
  const auto model = TestModel((4 << 8) | 4);
  ASSERT_NE(model, nullptr);
  const auto turning = Turning(0.004);
  FakeSequenceStabilizer stabilizer(turning, 30);
  DynamicVertexSingleFisheyeRenderObject sphere(1.0f, 100, 50, model->Images()[0],
                                                glm::mat4(1.0f), "sphere");
  sphere.SetupDynamicSingleFisheyeSphere();
  sphere.UpdateDynamicSingleFisheyeSphere(&stabilizer, 200.0);
  // H is a half turn about y. Conjugating by it keeps the angle and flips the x and z parts of the
  // axis: a turn about (0.3, 1, 0.5) becomes one about (-0.3, 1, -0.5).
  const glm::mat4 h = glm::rotate(glm::mat4(1.0f), float(kPi), glm::vec3(0, 1, 0));
  for (const auto& v : sphere.Vertices()) {
    // With a single lens there is one row per vertex and no seam band, so the time follows
    // directly from v: 0 gives 185.25 and 1 gives 215.25.
    const glm::mat4 m = glm::mat4_cast(turning(185.25 + double(v.v * 30.0f)));
    ASSERT_LT(MaxDifference(v.rotation, glm::inverse(h) * m * h), 2e-6f);
  }
  EXPECT_LT(MaxDifference(LensCorrection(glm::mat4(1.0f)), glm::mat4(1.0f)), 1e-6f);
}

// The row time the point self-consistently lands on, by a fine scan and
// bisection over the readout: row(L M(t)^-1 p) = (t - base) / sweep.
double SelfConsistentTime(const std::function<float(double)>& rowAt, double base, float sweep) {
  // Zero where the time a row is read equals the time whose rotation puts the point on that row.
  // The row depends on the rotation and the rotation on the row, so there is no direct formula to
  // evaluate.
  auto f = [&](double t) { return rowAt(t) - (t - base) / sweep; };
  // Both ends start at the same time, so if the scan meets no sign change the bisection leaves
  // them there and base - sweep is returned.
  double lo = base - sweep, hi = base - sweep;
  const int steps = 600;
  double prev = f(lo);
  for (int i = 1; i <= steps; i++) {
    // The scan covers one readout before the real one to one after it, so points mapped somewhat
    // outside rows 0 to 1 are still bracketed. For a base of 185.25 and a sweep of 30 it goes from
    // 155.25 to 245.25 in steps of 0.15 ms.
    const double t = base - sweep + 3.0 * sweep * i / steps;
    const double value = f(t);
    // Zero counts as negative here and in the bisection below; the two tests have to agree, or a
    // root lying exactly on a sample could be lost. The first crossing found is the one used.
    if ((prev <= 0) != (value <= 0)) {
      lo = t - 3.0 * sweep / steps;
      hi = t;
      break;
    }
    prev = value;
  }
  // Sixty halvings of a 0.15 ms bracket go below the resolution of a double at these times, so the
  // search adds no error that matters.
  for (int i = 0; i < 60; i++) {
    // The end whose sign matches the middle moves there, which keeps the sign change between lo
    // and hi.
    const double mid = (lo + hi) / 2;
    ((f(lo) <= 0) == (f(mid) <= 0) ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// The flat objects' two passes land within a fraction of a pixel of the
// self-consistent row time, at a fast turn (0.5 rad/s) and a 30 ms readout;
// with no turn they keep the build-time coordinates.
TEST(DynamicVertexTest, FlatTwoPassAgainstBruteForce) {
  const auto model = TestModel((4 << 8) | 4);
  ASSERT_NE(model, nullptr);
  const float sweep = 30;
  // 0.0005 rad/ms is 0.5 rad/s, or 0.015 rad over the whole readout.
  const auto turning = Turning(0.0005);
  const double g = 200.25, base = g - sweep / 2;
  const FisheyeImageModel& lens0 = model->Images()[0];
  const float height = static_cast<float>(lens0.height), width = static_cast<float>(lens0.width);

  FakeSequenceStabilizer stabilizer(turning, sweep);
  DynamicVertexDoubleFisheyeStitchObject flat(100, 50, model, "flat");
  flat.SetupDynamicDoubleFisheyePlane();
  // A copy, not a reference: the update rewrites the directions and coordinates, and the
  // brute-force search needs the original directions.
  const auto built = flat.Vertices();
  flat.UpdateDynamicDoubleFisheyePlane(&stabilizer, 200.0);
  // One call and two more for each of the 5151 vertices make 10303. The exact count catches added
  // passes as well as skipped ones.
  EXPECT_EQ(stabilizer.planeCalls, 1 + 2 * 101 * 51);
  // Takes a direction in the object's space into lens 0's space: the axis matrix is applied first,
  // then the lens's own rotation.
  const glm::mat4 l0 = lens0.RotateMatrix() * LensAxisMatrix();
  double worst = 0;
  // The search evaluates hundreds of rotations per point, so it samples 736 of the 5151 vertices.
  // Seven shares no factor with 101 or 51, which spreads the samples over rows and columns.
  for (size_t k = 0; k < built.size(); k += 7) {
    const auto& v = flat.Vertices()[k];
    if (v.alpha == 0) continue;  // lens 0 unused there
    const glm::vec4 p = built[k].direction;
    // The row at which lens 0 would see the point if the camera stood as it did at time t. The
    // inverse takes the direction from the stabilised picture back to the camera.
    auto rowAt = [&](double t) {
      float u = 0, row = 0;
      lens0.MapUV(l0 * (glm::inverse(glm::mat4_cast(turning(t))) * p), &u, &row);
      return row;
    };
    const double t = SelfConsistentTime(rowAt, base, sweep);
    const glm::vec2 exact = lens0.MapTexCoord(l0 * (glm::inverse(glm::mat4_cast(turning(t))) * p));
    // Texture coordinates are fractions, so the difference is scaled by width and height to give
    // the error in pixels.
    worst = std::max(worst, double(glm::length((glm::vec2(v.u0, v.v0) - exact) * glm::vec2(width, height))));
    // The stored direction follows the rotation at the frame's centre time g, not the vertex's row
    // time; the row times go into the texture coordinates.
    EXPECT_LT(glm::length(glm::vec3(v.direction) -
                          glm::vec3(glm::inverse(glm::mat4_cast(turning(g))) * p)),
              1e-5f);
  }
  std::printf("two passes against the self-consistent row time: %.3f px at most\n", worst);
  EXPECT_LT(worst, 0.25);

  // The single-lens twin: the same two passes with C(M).
  DynamicVertexSingleFisheyeStitchObject single(float(2 * kPi), 100, 50, lens0, glm::mat4(1.0f),
                                                "single");
  single.SetupDynamicSingleFisheyePlane();
  const auto singleBuilt = single.Vertices();
  single.UpdateDynamicSingleFisheyePlane(&stabilizer, 200.0);
  double singleWorst = 0;
  for (size_t k = 0; k < singleBuilt.size(); k += 7) {
    const glm::vec4 p = singleBuilt[k].direction;
    // Measures the angle from the -z axis and skips points within 0.1 rad of the edge of the field
    // or beyond it. fov * pi / 360 is half the field in radians: for 236 degrees it is 2.06, so
    // points past 1.96 are left out.
    if (std::atan2(std::hypot(p.x, p.y), -p.z) > lens0.fov * kPi / 360 - 0.1) continue;
    // The same search as above, but with the rotation conjugated by LensCorrection, as the
    // single-lens objects apply it.
    auto correction = [&](double t) { return LensCorrection(glm::mat4_cast(turning(t))); };
    auto rowAt = [&](double t) {
      float u = 0, row = 0;
      lens0.MapUV(l0 * (glm::inverse(correction(t)) * p), &u, &row);
      return row;
    };
    const double t = SelfConsistentTime(rowAt, base, sweep);
    const glm::vec2 exact = lens0.MapTexCoord(l0 * (glm::inverse(correction(t)) * p));
    const auto& v = single.Vertices()[k];
    singleWorst = std::max(singleWorst,
                           double(glm::length((glm::vec2(v.u, v.v) - exact) * glm::vec2(width, height))));
  }
  std::printf("single lens: %.3f px at most\n", singleWorst);
  EXPECT_LT(singleWorst, 0.25);

  // Standing still: the build-time coordinates.
  FakeSequenceStabilizer still([](double) { return glm::quat(1, 0, 0, 0); }, sweep);
  // The rotation is the same at all times here, so the later frame time must not matter. This also
  // shows that an update starts from the build-time directions and not from those of the previous
  // update.
  flat.UpdateDynamicDoubleFisheyePlane(&still, 300.0);
  for (size_t k = 0; k < built.size(); k++) {
    ASSERT_NEAR(flat.Vertices()[k].u0, built[k].u0, 1e-6f);
    ASSERT_NEAR(flat.Vertices()[k].v1, built[k].v1, 1e-6f);
    ASSERT_EQ(flat.Vertices()[k].alpha, built[k].alpha);
  }
}

// Under an identity stabiliser each dynamic object draws its static twin's
// picture (within one level), here on the Yenda lens whose seam narrows
// below the horizon as the dynamic objects always do.
TEST_F(StitchObjectTest, DynamicTwinsDrawTheStaticPictures) {
  const zelvo::test::DualFisheyeCalibration cal = test::TestCalibration();
  const auto model = TestModel((5 << 8) | 13);
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->narrowBottomBlend);
  const cv::Mat frame = test::GeneratedFrame(cal, *model);
  // The sweep stays at 30, so the vertices still get different row times; the pictures can only
  // match if all of these times lead to the identity.
  auto identity = std::make_shared<FakeSequenceStabilizer>(
      [](double) { return glm::quat(1, 0, 0, 0); }, 30.0f);
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
  Lumen::OrthographicCamera ortho;
  const glm::mat4 view = glm::rotate(glm::mat4(1.0f), 1.4f, glm::normalize(glm::vec3(0.2f, 1, 0)));

  // Draws both objects from the same frames and camera, each in a scene of its own, and compares
  // the pictures. The scene is initialised before the frame is handed over, and the frame before
  // drawing.
  auto compare = [&](std::shared_ptr<TextureRenderObject> stat,
                     std::shared_ptr<TextureRenderObject> dyn, Lumen::Camera* cam,
                     const std::vector<std::shared_ptr<RgbTextureFrame>>& frames, int w, int h) {
    SCOPED_TRACE(dyn->Name());
    // The reference cast throws std::bad_cast if an object lacks the stabiliser feature, so a
    // wrong type cannot pass unnoticed. The static twin is given no stabiliser.
    dynamic_cast<StabilizerObjectFeature&>(*dyn).SetStabilizer(identity);
    dynamic_cast<StabilizerObjectFeature&>(*dyn).EnableStabilizer(true);
    cv::Mat pictures[2];
    int i = 0;
    for (const auto& object : {stat, dyn}) {
      // The flat objects fill the view whatever the camera.
      if (cam == &camera) object->SetTransformMatrix(view);
      Lumen::Scene scene("scene", kUp);
      scene.AddChild(object);
      EXPECT_EQ(scene.Init(ctx), 0);
      EXPECT_TRUE(object->UpdateFrame(frames, 3.0));
      pictures[i++] = Draw(scene, cam, w, h);
    }
    // NORM_INF is the largest difference in a single channel value, so one wrong pixel is enough
    // to fail and cannot be averaged away.
    const double diff = cv::norm(pictures[0], pictures[1], cv::NORM_INF);
    std::printf("%s against its static twin: largest difference %.0f\n", dyn->Name().c_str(), diff);
    EXPECT_LE(diff, 1);
    // Two blank pictures would agree perfectly. Flattened to one channel, a single channel can
    // supply at most w * h non-zero values, so exceeding that (25600 for 160 by 160) needs content
    // in a second channel.
    EXPECT_GT(cv::countNonZero(pictures[1].reshape(1)), w * h) << "drew";
  };
  for (ImageLayout layout : {ImageLayout::HORIZONTAL_MERGED, ImageLayout::RESPECTIVE_2_IMAGES}) {
    SCOPED_TRACE(int(layout.Byte()));
    const auto frames = Frames(frame, layout);
    auto sphere = std::make_shared<DoubleFisheyeRenderObject>(1.0f, 100, 50, model, "sphere");
    auto dynSphere = std::make_shared<DynamicVertexDoubleFisheyeRenderObject>(1.0f, 100, 50, model,
                                                                            "dynamic sphere");
    // Both twins need the layout in which the frames were made, since it decides whether the
    // lenses share one image or come as two.
    sphere->SetImageLayout(layout);
    dynSphere->SetImageLayout(layout);
    compare(sphere, dynSphere, &camera, frames, 160, 160);
    auto stitch = std::make_shared<DoubleFishEyeStitchObject>(100, 50, model, "stitch");
    auto dynStitch =
        std::make_shared<DynamicVertexDoubleFisheyeStitchObject>(100, 50, model, "dynamic stitch");
    stitch->SetImageLayout(layout);
    dynStitch->SetImageLayout(layout);
    compare(stitch, dynStitch, &ortho, frames, 512, 256);
  }
  // The left half of the merged picture. The clone gives it rows packed without gaps, whereas the
  // cut-out keeps the row stride of the full picture.
  const auto half = Frames(frame(cv::Rect(0, 0, cal.width / 2, cal.height)).clone(),
                           ImageLayout::HORIZONTAL_MERGED);
  // A copy, so halving the width to suit the half picture leaves the shared model unchanged.
  FisheyeImageModel lens = model->Images()[0];
  lens.width /= 2;
  compare(std::make_shared<SingleFisheyeRenderObject>(1.0f, 100, 50, lens, glm::mat4(1.0f), "single"),
          std::make_shared<DynamicVertexSingleFisheyeRenderObject>(1.0f, 100, 50, lens,
                                                                  glm::mat4(1.0f), "dynamic single"),
          &camera, half, 160, 160);
  compare(std::make_shared<SingleFisheyeStitchObject>(float(2 * kPi), 100, 50, lens,
                                                      glm::mat4(1.0f), "single stitch"),
          std::make_shared<DynamicVertexSingleFisheyeStitchObject>(
              float(2 * kPi), 100, 50, lens, glm::mat4(1.0f), "dynamic single stitch"),
          &ortho, half, 512, 256);
}

// The flat object computes and uploads once per new frame; switching
// stabilisation off on the single-lens objects after frames with a turning
// stabiliser shows the uncorrected lens, the static objects' picture.
TEST_F(StitchObjectTest, DynamicObjectsUploadOncePerFrameAndSwitchOff) {
  const zelvo::test::DualFisheyeCalibration cal = test::TestCalibration();
  const auto model = TestModel((4 << 8) | 4);
  ASSERT_NE(model, nullptr);
  const cv::Mat frame = test::GeneratedFrame(cal, *model);
  auto turning = std::make_shared<FakeSequenceStabilizer>(Turning(0.002), 30.0f);
  Lumen::OrthographicCamera ortho;
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);

  {
    const auto frames = Frames(frame, ImageLayout::HORIZONTAL_MERGED);
    Lumen::Scene scene("scene", kUp);
    auto flat = std::make_shared<DynamicVertexDoubleFisheyeStitchObject>(100, 50, model, "flat");
    scene.AddChild(flat);
    ASSERT_EQ(scene.Init(ctx), 0);
    flat->SetStabilizer(turning);
    flat->EnableStabilizer(true);
    flat->UpdateFrame(frames, 10.0);
    Draw(scene, &ortho, 64, 32);
    // The stabiliser's counter runs on across updates, so the value after the first draw is kept
    // to show that a redraw computes nothing new.
    const int calls = turning->planeCalls;
    EXPECT_EQ(flat->Uploads(), 1);
    Draw(scene, &ortho, 64, 32);
    EXPECT_EQ(flat->Uploads(), 1) << "no new frame";
    EXPECT_EQ(turning->planeCalls, calls);
    // A second frame has to bring exactly one more upload, which shows that the saving above comes
    // from there being no new frame and not from uploading once for good.
    flat->UpdateFrame(frames, 20.0);
    Draw(scene, &ortho, 64, 32);
    EXPECT_EQ(flat->Uploads(), 2);
  }

  FisheyeImageModel lens = model->Images()[0];
  lens.width /= 2;
  const auto half = Frames(frame(cv::Rect(0, 0, cal.width / 2, cal.height)).clone(),
                           ImageLayout::HORIZONTAL_MERGED);
  const glm::mat4 view = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 1, 0));
  // Groups a static object, its dynamic twin and the camera that suits both, so that sphere and
  // flat pairs run through the same steps.
  struct Pair {
    std::shared_ptr<TextureRenderObject> stat, dyn;
    Lumen::Camera* camera;
  };
  const Pair pairs[] = {
      {std::make_shared<SingleFisheyeRenderObject>(1.0f, 100, 50, lens, glm::mat4(1.0f), "single"),
       std::make_shared<DynamicVertexSingleFisheyeRenderObject>(1.0f, 100, 50, lens,
                                                               glm::mat4(1.0f), "dynamic single"),
       &camera},
      {std::make_shared<SingleFisheyeStitchObject>(float(kPi), 50, 50, lens, glm::mat4(1.0f),
                                                   "single stitch"),
       std::make_shared<DynamicVertexSingleFisheyeStitchObject>(float(kPi), 50, 50, lens,
                                                               glm::mat4(1.0f),
                                                               "dynamic single stitch"),
       &ortho}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.dyn->Name());
    Lumen::Scene still("still", kUp), moving("moving", kUp);
    if (p.camera == &camera) {
      p.stat->SetTransformMatrix(view);
      p.dyn->SetTransformMatrix(view);
    }
    still.AddChild(p.stat);
    moving.AddChild(p.dyn);
    ASSERT_EQ(still.Init(ctx), 0);
    ASSERT_EQ(moving.Init(ctx), 0);
    // The reference picture: the static twin with no stabiliser set, which is what the dynamic
    // object must return to in the end.
    p.stat->UpdateFrame(half, 0.0);
    const cv::Mat expected = Draw(still, p.camera, 128, 128);
    auto& feature = dynamic_cast<StabilizerObjectFeature&>(*p.dyn);
    feature.SetStabilizer(turning);
    feature.EnableStabilizer(true);
    cv::Mat turned;
    // At 0.002 rad/ms these frames turn by about 0.2 and 0.28 rad. Two of them leave the object
    // with rotations from earlier updates before stabilisation is switched off.
    for (double t : {100.0, 140.0}) {
      p.dyn->UpdateFrame(half, t);
      turned = Draw(moving, p.camera, 128, 128);
    }
    // Without this the last check would prove nothing, as an object that ignored its stabiliser
    // would match the reference all along.
    EXPECT_GT(cv::norm(turned, expected, cv::NORM_INF), 40) << "the stabiliser turns the picture";
    feature.EnableStabilizer(false);
    // A new frame follows the switch, so the vertices are updated again before drawing; rotations
    // left from the 140 ms frame would show as a turned picture.
    p.dyn->UpdateFrame(half, 180.0);
    const cv::Mat off = Draw(moving, p.camera, 128, 128);
    EXPECT_LE(cv::norm(off, expected, cv::NORM_INF), 1) << "stabilisation off";
  }
}

}  // namespace dynamic_vertex_test
}  // namespace qelrender
