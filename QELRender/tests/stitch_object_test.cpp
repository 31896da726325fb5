// The double-fisheye sphere and flat stitch objects on Mesa's software GL
// (xvfb-run): pictures of generated dual-fisheye frames against the
// generator's own pattern, the seam band's weights, the facing matrix and
// lens models the objects cannot draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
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
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DynamicVertexDoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "fisheye_fixture.h"
#include "gpu_test_support.h"
#include "render_test_util.h"
#include "stitch_fixture.h"

namespace qelrender {
namespace {

using zelvo::test::DualFisheyeCalibration;
using test::kPi;
using test::kUp;
using test::Apply;
using test::GeneratedFrame;
using test::StitchObjectTest;
using test::TestCalibration;
using test::Truth;
using test::Degrees;
using test::PolarDeg;
using test::MakeTruth;
using test::TurningStabilizer;
using test::ViewMap;


// The blend profile that the weight tests compare drawn pixels with: 0 at x = 0, 0.5 at 0.5 and 1
// at 1, flat at both ends. It is point-symmetric, so SeamCurve(x) + SeamCurve(1 - x) = 1;
// SeamCurve(0.3) is about 0.035 and SeamCurve(0.7) about 0.965. The clamp has to come first,
// because std::pow of a negative base with exponent 5.2 is NaN.
double SeamCurve(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x <= 0.5 ? 0.5 * std::pow(2 * x, 5.2) : 1 - 0.5 * std::pow(2 * (1 - x), 5.2);
}

// Every object shows sphere direction q = S^-1 F r at output direction r.
// Sphere: six 90-degree views (the object turned); flat: the whole
// equirectangular picture. PSNR over the covered pixels.
TEST_F(StitchObjectTest, PicturesMatchTheGeneratorsPattern) {
  const DualFisheyeCalibration cal = TestCalibration();
  const ImageLayout layouts[] = {ImageLayout::HORIZONTAL_MERGED, ImageLayout::RESPECTIVE_2_IMAGES};
  // The values are 1028, 2328 and 1293. Just the last is expected to set mirrorFirstLens, so
  // mirrored and unmirrored models both go through both layouts, six combinations in all.
  for (int value : {(4 << 8) | 4, (9 << 8) | 24, (5 << 8) | 13}) {
    const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, value));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->mirrorFirstLens, value == ((5 << 8) | 13));
    const cv::Mat frame = GeneratedFrame(cal, *model);
    // This is F in q = S^-1 F r. No stabiliser is set in this test, so S is the identity and the
    // truth needs only F and, for the sphere, the object's own turn.
    const glm::mat4 facing = FacingMatrix(model.get());
    for (ImageLayout layout : layouts) {
      SCOPED_TRACE(testing::Message() << "lens type " << value << " layout " << int(layout.Byte()));
      const auto frames = Frames(frame, layout);

      // The sphere through a 90-degree camera at its centre.
      {
        Lumen::Scene scene("scene", kUp);
        auto sphere = std::make_shared<DoubleFisheyeRenderObject>(100, 100, 50, model, "sphere");
        sphere->SetImageLayout(layout);
        scene.AddChild(sphere);
        ASSERT_EQ(scene.Init(ctx), 0);
        ASSERT_TRUE(sphere->UpdateFrame(frames, 0.0));
        // A 90-degree square view covers exactly one face of a cube around the centre, so the four
        // turns about Y and the two about X below see the whole sphere without gaps.
        Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
        const int n = 160;
        const glm::mat4 turns[] = {
            glm::mat4(1.0f),
            glm::rotate(glm::mat4(1.0f), float(kPi / 2), glm::vec3(0, 1, 0)),
            glm::rotate(glm::mat4(1.0f), float(kPi), glm::vec3(0, 1, 0)),
            glm::rotate(glm::mat4(1.0f), float(-kPi / 2), glm::vec3(0, 1, 0)),
            glm::rotate(glm::mat4(1.0f), float(kPi / 2), glm::vec3(1, 0, 0)),
            glm::rotate(glm::mat4(1.0f), float(-kPi / 2), glm::vec3(1, 0, 0))};
        cv::Mat got, truth, mask;
        for (const glm::mat4& turn : turns) {
          // The object turns while the camera keeps looking along -Z. A view ray therefore has to
          // be taken back through the inverse turn before it names a direction on the sphere.
          sphere->SetTransformMatrix(turn);
          const glm::mat4 inverse = glm::inverse(turn);
          const Truth t = MakeTruth(
              n, n,
              [&](int x, int y) {
                // The ray through the pixel's centre on the plane z = -1. With n = 160, x = 0
                // gives (0.5 / 160) * 2 - 1 = -0.99375. Row 0 gets the lowest y, so truth and
                // drawing are both held bottom row first.
                const glm::dvec3 r((x + 0.5) / n * 2 - 1, (y + 0.5) / n * 2 - 1, -1);
                // The order matters: undo the object's turn first, then apply F to reach the lens
                // frame the generator's pattern is defined in.
                return Apply(facing, Apply(inverse, r));
              },
              cal, *model, true);
          const cv::Mat view = Draw(scene, &camera, n, n);
          // push_back on a cv::Mat appends rows, so the six 160 x 160 views stack into one 960 x
          // 160 picture. Picture, truth and mask must be appended in step, or the single PSNR
          // would compare different views.
          got.push_back(view);
          truth.push_back(t.image);
          mask.push_back(t.mask);
        }
        const double covered = cv::countNonZero(mask) / double(mask.total());
        const double psnr = zelvo::test::Psnr(got, truth, mask);
        std::printf("sphere  lens type %d layout %d: %.2f dB over %.1f %% of the views\n", value,
                    layout.Byte(), psnr, 100 * covered);
        // Guards the PSNR below: it counts masked pixels alone, so a mask that left out much of
        // the sphere could give a high figure that says little.
        EXPECT_GT(covered, 0.99);
        // Two limits tell two kinds of failure apart. Below 40 dB the picture itself is wrong;
        // between 40 and 55 dB it looks right but is slightly shifted, and only the check labelled
        // "registration" fails.
        EXPECT_GE(psnr, 40.0);
        EXPECT_GE(psnr, 55.0) << "registration";
      }

      // The flat stitch filling an orthographic view.
      {
        Lumen::Scene scene("scene", kUp);
        auto stitch = std::make_shared<DoubleFishEyeStitchObject>(100, 50, model, "stitch");
        stitch->SetImageLayout(layout);
        scene.AddChild(stitch);
        ASSERT_EQ(scene.Init(ctx), 0);
        ASSERT_TRUE(stitch->UpdateFrame(frames, 0.0));
        Lumen::OrthographicCamera camera;
        // An equirectangular picture spans 360 by 180 degrees, hence the 2:1 size, which also
        // matches the 100 x 50 stitch object.
        const int w = 1024, h = 512;
        const Truth t = MakeTruth(w, h, test::FlatView(w, h, facing), cal, *model, false);
        const cv::Mat got = Draw(scene, &camera, w, h);
        const double covered = cv::countNonZero(t.mask) / double(t.mask.total());
        const double psnr = zelvo::test::Psnr(got, t.image, t.mask);
        std::printf("stitch  lens type %d layout %d: %.2f dB over %.1f %% of the output\n", value,
                    layout.Byte(), psnr, 100 * covered);
        EXPECT_GT(covered, 0.99);
        EXPECT_GE(psnr, 40.0);
        // Lens coordinates half a texel off (x / W instead of (x + 0.5) / W)
        // cost about 3.5 dB here: 52.9 to 53.5 dB.
        EXPECT_GE(psnr, 55.0) << "registration";
      }
    }
  }
}

// A lens-frame direction at `offAxisDeg` off -Z, raised `azimuthDeg` from +X
// towards +Y (upper half for azimuths in (0, 180)).
glm::dvec3 OffAxis(double offAxisDeg, double azimuthDeg) {
  // Angle 0 gives (0, 0, -1) whatever the azimuth. OffAxis(90, 60) is about (0.5, 0.866, 0), above
  // the horizon, and OffAxis(90, -60) is its mirror image below. The result has unit length.
  const double a = offAxisDeg * kPi / 180, b = azimuthDeg * kPi / 180;
  return glm::dvec3(std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), -std::cos(a));
}

// Bilinear sample of channel c of a BGR image at pixel coordinates.
double Sample(const cv::Mat& img, double x, double y, int c) {
  // Whole coordinates are pixel centres here, so x = 2.25 takes 0.75 of column 2 and 0.25 of
  // column 3. The pixel to the right and the row after are read as well, so the point must lie at
  // least one pixel short of the last column and row.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) { return double(img.at<cv::Vec3b>(yy, xx)[c]); };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The sphere's weight of the first lens at lens-frame direction p.
double SphereWeight(const glm::dvec3& p, double band, bool narrow) {
  // Above the horizon the weight depends on the angle off -Z alone. The two branches below apply
  // only for p.y <= 0: one changes the width of the band, the other the angle that is measured.
  double a = PolarDeg(p);
  if (p.y <= 0 && narrow) {
    // The band shrinks with the fourth power of the downward component, but not under 5 degrees.
    // At y = -0.5 a band of 10 becomes 9.375; at y = -0.866 it would be about 4.4 and is held at
    // 5. The incoming band must be at least 5, since std::clamp needs its lower bound not to
    // exceed the upper.
    band = std::clamp((1 - std::pow(-glm::normalize(p).y, 4)) * band, 5.0, band);
  } else if (p.y <= 0) {
    // The angle is measured in the horizontal plane, with p.y ignored, so the seam runs straight
    // down to the nadir. The absolute value treats left and right alike.
    a = std::abs(Degrees(std::atan2(p.x, -p.z)));
  }
  // t is the distance in degrees from the band's far edge, where lens 0 has faded out. With a band
  // of 10, 88 degrees gives t = 5 + 90 - 88 = 7 and so SeamCurve(0.7); 96 degrees gives -1, which
  // SeamCurve clamps to 0; 84 degrees gives 11, past the band, so the weight is 1.
  const double t = band / 2 + 90 - a;
  return t < band ? SeamCurve(t / band) : 1;
}

// Red lens 0 and blue lens 1 in the two-image layout: the first lens's
// weight is the red level. With B = 10 the band runs from 85 to 95 degrees
// off -Z; narrowed below the horizon it is 5 degrees wide near the nadir;
// without narrowing the sphere takes the horizontal angle below the horizon.
TEST_F(StitchObjectTest, SeamWeightsAcrossTheBand) {
  const DualFisheyeCalibration cal = TestCalibration();
  auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  model->blendAngle = 10;
  // OpenCV stores BGR, so channel 2 is lens 0 and channel 0 is lens 1. Each image is a single
  // colour, so the place a lens coordinate hits does not matter and the pixel level shows the
  // blend weight alone.
  const cv::Mat red(64, 64, CV_8UC3, cv::Scalar(0, 0, 255)), blue(64, 64, CV_8UC3, cv::Scalar(255, 0, 0));
  const std::vector<std::shared_ptr<RgbTextureFrame>> frames = {Upload(red), Upload(blue)};
  const glm::mat4 facing = FacingMatrix(model.get());

  // A direction in the lens frame, the narrowing setting for the sphere, and the weight of the
  // first lens expected from each object.
  struct Probe {
    glm::dvec3 q;
    bool narrow;
    double sphere;  // expected weights; the two-image stitch always narrows below the horizon
    double stitch;
  };
  // A direction just before the seam and far below the horizon, where the two angle rules part:
  // about 89.0 degrees off -Z but 88.1 degrees in the horizontal plane. The assertion below makes
  // sure they stay more than half a degree apart if the vector is changed.
  const glm::dvec3 below = glm::normalize(glm::dvec3(0.6, -1, -0.02));
  const double belowPolar = PolarDeg(below);
  const double belowHorizontal = Degrees(std::atan2(below.x, -below.z));
  ASSERT_GT(std::abs(belowPolar - belowHorizontal), 0.5);
  // The 91-degree probe traced: y is about -0.87, so the band is held at 5 degrees, t = 2.5 + 90 -
  // 91 = 1.5 and the weight is SeamCurve(1.5 / 5). With the same band 87 degrees gives t = 5.5,
  // which is full weight, and 93 degrees gives t = -0.5, which is none.
  const Probe probes[] = {
      {OffAxis(84, 60), false, 1.0, 1.0},
      {OffAxis(90, 60), false, 0.5, 0.5},
      {OffAxis(96, 60), false, 0.0, 0.0},
      {OffAxis(88, 60), false, SeamCurve(0.7), SeamCurve(0.7)},
      {OffAxis(87, -60), true, 1.0, 1.0},
      {OffAxis(90, -60), true, 0.5, 0.5},
      {OffAxis(91, -60), true, SeamCurve(1.5 / 5), SeamCurve(1.5 / 5)},
      {OffAxis(93, -60), true, 0.0, 0.0},
      {below, false, SeamCurve((95 - belowHorizontal) / 10), SphereWeight(below, 10, true)},
  };
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << "direction " << p.q.x << " " << p.q.y << " " << p.q.z
                                    << (p.narrow ? " narrowed" : ""));
    // Checks the table's sphere column against SphereWeight before anything is drawn, so a slip in
    // the expected numbers shows up apart from a rendering error.
    EXPECT_NEAR(SphereWeight(p.q, 10, p.narrow), p.sphere, 1e-9) << "the probe's own rule";
    // The model is shared with both objects, so the setting is changed before they are built and
    // initialised for this probe.
    model->narrowBottomBlend = p.narrow;
    // The sphere: the object turned so that q sits at the centre of an odd-sized view.
    {
      Lumen::Scene scene("scene", kUp);
      auto sphere = std::make_shared<DoubleFisheyeRenderObject>(100, 100, 50, model, "sphere");
      sphere->SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
      scene.AddChild(sphere);
      ASSERT_EQ(scene.Init(ctx), 0);
      sphere->UpdateFrame(frames, 0.0);
      // q = F r and F is its own inverse, so the output direction that shows q is F q. It is
      // normalised because glm::rotation expects unit vectors.
      const glm::vec3 shown = glm::normalize(glm::vec3(Apply(facing, p.q)));
      // The shortest rotation that carries the wanted direction onto -Z, the camera's line of
      // sight.
      sphere->SetTransformMatrix(glm::toMat4(glm::rotation(shown, glm::vec3(0, 0, -1))));
      // With an odd size the middle pixel's centre lies exactly on the axis: (32 + 0.5) / 65 * 2 -
      // 1 = 0. An even size would put the axis on a corner between four pixels.
      const cv::Mat view = Draw(scene, &camera, 65, 65);
      EXPECT_NEAR(view.at<cv::Vec3b>(32, 32)[2] / 255.0, p.sphere, 0.03) << "sphere";
      // The blue level must be the rest of the weight, so the two lenses add up to 1 and the seam
      // neither darkens nor brightens.
      EXPECT_NEAR(view.at<cv::Vec3b>(32, 32)[0] / 255.0, 1 - p.sphere, 0.03) << "sphere";
    }
    // The flat stitch: q's place in the picture.
    {
      Lumen::Scene scene("scene", kUp);
      auto stitch = std::make_shared<DoubleFishEyeStitchObject>(100, 50, model, "stitch");
      stitch->SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
      scene.AddChild(stitch);
      ASSERT_EQ(scene.Init(ctx), 0);
      stitch->UpdateFrame(frames, 0.0);
      Lumen::OrthographicCamera ortho;
      const int w = 2048, h = 1024;
      const cv::Mat flat = Draw(scene, &ortho, w, h);
      const glm::dvec3 r = Apply(facing, p.q);  // F is its own inverse
      // phi is the angle from +Y. The clamp keeps std::acos from returning NaN when rounding
      // pushes r.y slightly past 1 in size.
      const double phi = std::acos(std::clamp(r.y, -1.0, 1.0));
      // The inverse of theta = 1.5 pi - 2 pi u. Straight ahead, r = (0, 0, -1), gives (1.5 pi -
      // 0.5 pi) / 2 pi = 0.5, the middle of the picture. The raw value lies between 0.25 and 1.25,
      // so subtracting the floor wraps it into [0, 1).
      double u = (1.5 * kPi - std::atan2(-r.z, r.x)) / (2 * kPi);
      u -= std::floor(u);
      const double v = 1 - phi / kPi;
      // The half pixel is taken off because u * w measures from the picture's edge, while Sample
      // counts from the centre of the first pixel.
      EXPECT_NEAR(Sample(flat, u * w - 0.5, v * h - 0.5, 2) / 255.0, p.stitch, 0.03) << "stitch";
    }
  }
}

// FacingMatrix must be a half turn for a known lens type and exactly the identity when there is no
// model or no entry. The texture counts follow the layout alone and can be asked before Init: one
// for the default layout, two once the lenses come as separate images.
TEST_F(StitchObjectTest, FacingAndTextureCounts) {
  const DualFisheyeCalibration cal = TestCalibration();
  const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  const glm::mat4 f = FacingMatrix(model.get());
  // With w = 0 the vector is a pure direction. Ahead has to become behind while +Y stays put;
  // together the two checks rule out a half turn about X, which would flip Y as well.
  const glm::vec4 ahead = f * glm::vec4(0, 0, -1, 0);
  EXPECT_NEAR(ahead.z, 1, 1e-6) << "the half turn about +Y";
  EXPECT_NEAR((f * glm::vec4(0, 1, 0, 0)).y, 1, 1e-6);
  EXPECT_EQ(FacingMatrix(nullptr), glm::mat4(1.0f));
  // A lens type without a catalogue entry keeps the identity.
  const FisheyeModel unknown(model->Images(), 10, 77);
  EXPECT_EQ(FacingMatrix(&unknown), glm::mat4(1.0f));

  DoubleFisheyeRenderObject sphere(1, 10, 10, model, "sphere");
  DoubleFishEyeStitchObject stitch(10, 10, model, "stitch");
  EXPECT_EQ(sphere.ReqiuredTextureCount(), 1);
  EXPECT_EQ(stitch.ReqiuredTextureCount(), 1);
  sphere.SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
  stitch.SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
  EXPECT_EQ(sphere.ReqiuredTextureCount(), 2);
  EXPECT_EQ(stitch.ReqiuredTextureCount(), 2);
}


// Stabilised, both objects show q = S^-1 F r with S asked for at the gyro
// time of the frame; enabled without a stabiliser they draw unturned.
TEST_F(StitchObjectTest, StabiliserTurnsThePicture) {
  const DualFisheyeCalibration cal = TestCalibration();
  const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  const cv::Mat frame = GeneratedFrame(cal, *model);
  const auto frames = Frames(frame, ImageLayout::HORIZONTAL_MERGED);
  const glm::mat4 facing = FacingMatrix(model.get());
  // About 28.6 degrees around an axis that is none of the coordinate axes, so a transposed matrix
  // or a swapped order of S and F would give a visibly different picture.
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f, glm::normalize(glm::vec3(0.3f, 1, 0.2f)));
  auto stabilizer = std::make_shared<TurningStabilizer>(turn);

  Lumen::Scene scene("scene", kUp);
  auto sphere = std::make_shared<DoubleFisheyeRenderObject>(100, 100, 50, model, "sphere");
  auto stitch = std::make_shared<DoubleFishEyeStitchObject>(100, 50, model, "stitch");
  scene.AddChild(sphere);
  Lumen::Scene flatScene("flat", kUp);
  flatScene.AddChild(stitch);
  ASSERT_EQ(scene.Init(ctx), 0);
  ASSERT_EQ(flatScene.Init(ctx), 0);
  // The frame time is handed over before any stabiliser is attached. Each object has to keep it
  // until the stabiliser is asked, which the recorded times at the end confirm.
  sphere->UpdateFrame(frames, 2.0);
  stitch->UpdateFrame(frames, 2.0);
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
  Lumen::OrthographicCamera ortho;
  const int n = 160, w = 512, h = 256;

  // The pass without a stabiliser runs second on the same objects, so a turn left over from the
  // first pass would spoil its picture.
  for (bool withStabilizer : {true, false}) {
    SCOPED_TRACE(withStabilizer ? "turning stabiliser" : "enabled without a stabiliser");
    sphere->EnableStabilizer(true);
    stitch->EnableStabilizer(true);
    sphere->SetStabilizer(withStabilizer ? stabilizer : nullptr);
    stitch->SetStabilizer(withStabilizer ? stabilizer : nullptr);
    const glm::mat4 undo = withStabilizer ? glm::inverse(turn) : glm::mat4(1.0f);
    const Truth sphereTruth = MakeTruth(
        n, n,
        [&](int x, int y) {
          // Read from right to left: F takes the view ray to the lens frame, then S^-1 undoes the
          // stabiliser's turn. In the second pass undo is the identity and F alone remains.
          return Apply(undo * facing, glm::dvec3((x + 0.5) / n * 2 - 1, (y + 0.5) / n * 2 - 1, -1));
        },
        cal, *model, true);
    const double spherePsnr =
        zelvo::test::Psnr(Draw(scene, &camera, n, n), sphereTruth.image, sphereTruth.mask);
    const Truth flatTruth = MakeTruth(
        w, h,
        [&](int x, int y) {
          // The equirectangular mapping from pixel to direction. At the centre phi = pi / 2 and
          // theta = pi / 2, which gives (0, 0, -1). The first row has phi near pi, so it looks
          // straight down and the rows run from bottom to top.
          const double phi = kPi * (1 - (y + 0.5) / h);
          const double theta = 1.5 * kPi - 2 * kPi * (x + 0.5) / w;
          return Apply(undo * facing, glm::dvec3(std::sin(phi) * std::cos(theta), std::cos(phi),
                                                 -std::sin(phi) * std::sin(theta)));
        },
        cal, *model, false);
    const double flatPsnr =
        zelvo::test::Psnr(Draw(flatScene, &ortho, w, h), flatTruth.image, flatTruth.mask);
    std::printf("stabiliser %d: sphere %.2f dB, stitch %.2f dB\n", withStabilizer, spherePsnr,
                flatPsnr);
    EXPECT_GE(spherePsnr, 40.0);
    EXPECT_GE(flatPsnr, 40.0);
  }
  // The frame came in at 2.0 and the request has to arrive as 2.25, the gyro time. A single entry
  // in each list also shows that each object asked once, in the one pass that had a stabiliser.
  EXPECT_EQ(stabilizer->sphereTimes, std::vector<double>{2.25});
  EXPECT_EQ(stabilizer->planeTimes, std::vector<double>{2.25});
}

// A program the driver refuses keeps a valid id in the failed state: it
// counts as no program, while every program of the objects compiles.
TEST_F(StitchObjectTest, RefusedProgramCountsAsInvalid) {
  for (Lumen::ShaderSetup setup :
       {DoubleFisheyeRenderProgram::Setup(), DoubleFisheye2TexturesRenderProgram::Setup(),
        DoubleFisheyeStitchProgram::Setup(), DoubleFisheye2TexturesStitchProgram::Setup(),
        NormalProgram::Setup(), SingleFisheyeRenderProgram::Setup(),
        SingleFisheyeStitchProgram::Setup(), DynamicVertexDoubleFisheyeRenderProgram::Setup(),
        DynamicVertexDoubleFisheye2TexturesRenderProgram::Setup(),
        DynamicVertexDoubleFisheyeStitchProgram::Setup(),
        DynamicVertexDoubleFisheye2TexturesStitchProgram::Setup(),
        DynamicVertexSingleFisheyeRenderProgram::Setup(),
        DynamicVertexSingleFisheyeStitchProgram::Setup()}) {
    // The name has to be read here, before the next line replaces the locator that carries it.
    SCOPED_TRACE(setup.Locator.Name());
    setup.Locator = Lumen::Locator::NonShared();
    EXPECT_TRUE(ProgramUsable(gfx(), gfx().CreateResource(setup)));
  }
  // A copy of a working setup with only its GLSL 3.30 sources and locator replaced, so the faulty
  // source is what makes it fail. The first source names an undeclared variable and lacks a
  // semicolon; the second is valid.
  Lumen::ShaderSetup broken = DoubleFisheyeRenderProgram::Setup();
  broken.Locator = Lumen::Locator::NonShared();
  broken.SetProgramFromSources(Lumen::ShaderLang::GLSL330, "#version 330\nvoid main() { oops }\n",
                               "#version 330\nvoid main() {}\n");
  Lumen::Id id;
  // The capture keeps the expected compile error out of the test's output.
  test::CapturedLog([&] { id = gfx().CreateResource(broken); });
  // A valid id alone says nothing about the program, so callers need ProgramUsable; it must also
  // refuse an id that was never created.
  EXPECT_TRUE(id.IsValid());
  EXPECT_FALSE(ProgramUsable(gfx(), id));
  EXPECT_FALSE(ProgramUsable(gfx(), Lumen::Id::InvalidId()));
}

// Callers pass exactly ReqiuredTextureCount() frames; anything else is fatal.
TEST(StitchObjectDeathTest, WrongFrameCountIsFatal) {
  const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(TestCalibration(), (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  // A placeholder frame is enough, as the count check needs no texture. That lets this test run
  // without a GL context or the fixture.
  const auto frame = RgbTextureFrame::InvalidRgbFrame();
  using Frames = std::vector<std::shared_ptr<RgbTextureFrame>>;
  const Frames one = {frame}, two = {frame, frame};
  DoubleFisheyeRenderObject sphere(1, 10, 10, model, "sphere");
  DoubleFishEyeStitchObject stitch(10, 10, model, "stitch");
  EXPECT_TRUE(sphere.UpdateFrame(one, 0.0));
  // EXPECT_DEATH runs the block in a child process and matches the pattern against stderr only.
  // dup2 points the child's stdout at stderr, so the message is found whichever stream the log
  // uses; the parent's stdout is untouched.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        sphere.UpdateFrame(two, 0.0);
      },
      "frame.size\\(\\) == 1");
  stitch.SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
  EXPECT_TRUE(stitch.UpdateFrame(two, 0.0));
  EXPECT_DEATH(
      {
        dup2(2, 1);
        stitch.UpdateFrame(one, 0.0);
      },
      "frame.size\\(\\) == 2");
}

// Offsets parse leniently with one lens or none: the objects log and refuse
// to initialise instead of throwing on the render thread, and draw nothing.
TEST_F(StitchObjectTest, TooFewLensesFailInitialisation) {
  for (const char* offset : {"1_760_760_760_0_0_0_3040_1520_1028", "0_3040_1520_1028"}) {
    SCOPED_TRACE(offset);
    const auto model = FisheyeModel::ModelFromOffset(offset);
    ASSERT_NE(model, nullptr);
    ASSERT_LT(model->Images().size(), 2u);
    // Any grey that reached the screen would be non-zero, so an all-black view proves that nothing
    // was drawn.
    const cv::Mat grey(16, 16, CV_8UC3, cv::Scalar(200, 200, 200));
    for (ImageLayout layout : {ImageLayout::HORIZONTAL_MERGED, ImageLayout::RESPECTIVE_2_IMAGES}) {
      auto sphere = std::make_shared<DoubleFisheyeRenderObject>(100, 20, 10, model, "sphere");
      auto stitch = std::make_shared<DoubleFishEyeStitchObject>(20, 10, model, "stitch");
      auto dynSphere =
          std::make_shared<DynamicVertexDoubleFisheyeRenderObject>(1, 20, 10, model, "dynamic sphere");
      auto dynStitch =
          std::make_shared<DynamicVertexDoubleFisheyeStitchObject>(20, 10, model, "dynamic stitch");
      sphere->SetImageLayout(layout);
      stitch->SetImageLayout(layout);
      dynSphere->SetImageLayout(layout);
      dynStitch->SetImageLayout(layout);
      // The layouts are set above through the concrete types; from here on the four objects share
      // the same steps through their base class.
      const std::vector<std::shared_ptr<TextureRenderObject>> objects = {sphere, stitch, dynSphere,
                                                                         dynStitch};
      for (auto& object : objects) {
        Lumen::Scene scene("scene", kUp);
        scene.AddChild(object);
        int result = 0;
        const std::string log = test::CapturedLog([&] { result = scene.Init(ctx); });
        EXPECT_EQ(result, -1) << object->Name();
        EXPECT_NE(log.find("two are needed"), std::string::npos) << log;
        // Updating and drawing after a failed Init must do no harm, because a render loop may go
        // on feeding frames to an object that never became ready.
        object->UpdateFrame(Frames(grey, layout), 0.0);
        Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
        const cv::Mat view = Draw(scene, &camera, 16, 16);
        // cv::countNonZero takes a single channel, so reshape(1) lays the three colour channels
        // out side by side without copying.
        EXPECT_EQ(cv::countNonZero(view.reshape(1)), 0) << object->Name() << " drew";
      }
    }
  }
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

// Layout 1 (bullet-time frames, whose circles run past the frame's top and
// bottom) blacks out lens coordinates with v outside [0, 1]; other layouts
// sample the clamped edge. Lens 0's circle here is cut by the top edge.
TEST_F(StitchObjectTest, LayoutOneBlacksOutBeyondTheFrameEdge) {
  DualFisheyeCalibration cal = TestCalibration();
  // Moving both circle centres up to row 120 pushes part of each circle past the frame's top edge,
  // so some directions map to a negative v.
  cal.lens[0].cy = 120;
  cal.lens[1].cy = 120;
  const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  const FisheyeImageModel& lens0 = model->Images()[0];
  // Applied from right to left: the lens axis matrix first, then this lens's own rotation. The
  // result is the direction MapTexCoord takes.
  const glm::mat4 l0 = lens0.RotateMatrix() * LensAxisMatrix();
  // Directions well inside lens 0's part: one mapping above the frame, one inside.
  glm::dvec3 outside(0), inside(0);
  // Scans up to 79 degrees off -Z, short of the seam, so lens 0 alone decides the pixel. The last
  // match wins. The zero vector stands for "not found", which no scanned direction can equal
  // because they all have unit length.
  for (double a = 5; a < 80; a += 1) {
    for (double b = 0; b < 360; b += 5) {
      const glm::dvec3 q(std::sin(a * kPi / 180) * std::cos(b * kPi / 180),
                         std::sin(a * kPi / 180) * std::sin(b * kPi / 180), -std::cos(a * kPi / 180));
      const float v = lens0.MapTexCoord(l0 * glm::vec4(glm::vec3(q), 0)).y;
      // The margin of 0.05 keeps the probe clear of the edge itself, where rounding or filtering
      // could tip the result either way.
      if (v < -0.05f) outside = q;
      if (v > 0.3f && v < 0.7f) inside = q;
    }
  }
  ASSERT_NE(outside, glm::dvec3(0)) << "no direction maps above the frame";
  ASSERT_NE(inside, glm::dvec3(0));
  // With the whole frame white, a clamped edge sample still reads 255, so black at the probe can
  // only come from the blackout.
  const cv::Mat white(cal.height, cal.width, CV_8UC3, cv::Scalar::all(255));
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
  const glm::mat4 facing = FacingMatrix(model.get());
  for (int layout : {0, 1}) {
    for (bool dynamic : {false, true}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << (dynamic ? " dynamic" : ""));
      std::shared_ptr<TextureRenderObject> object;
      if (dynamic) {
        auto o = std::make_shared<DynamicVertexDoubleFisheyeRenderObject>(1, 100, 50, model, "d");
        o->SetImageLayout(ImageLayout::FromByte(layout));
        // The quaternion is given w first, so (1, 0, 0, 0) is no rotation. The dynamic object runs
        // with its stabiliser enabled but must show the same picture as the plain one.
        o->SetStabilizer(std::make_shared<test::FakeSequenceStabilizer>(
            [](double) { return glm::quat(1, 0, 0, 0); }));
        o->EnableStabilizer(true);
        object = o;
      } else {
        auto o = std::make_shared<DoubleFisheyeRenderObject>(1, 100, 50, model, "s");
        o->SetImageLayout(ImageLayout::FromByte(layout));
        object = o;
      }
      Lumen::Scene scene("scene", kUp);
      scene.AddChild(object);
      ASSERT_EQ(scene.Init(ctx), 0);
      object->UpdateFrame(Frames(white, ImageLayout::HORIZONTAL_MERGED), 0.0);
      for (const glm::dvec3& q : {outside, inside}) {
        const glm::vec3 shown = glm::normalize(glm::vec3(Apply(facing, q)));
        object->SetTransformMatrix(glm::toMat4(glm::rotation(shown, glm::vec3(0, 0, -1))));
        // In a 33 x 33 view pixel (16, 16) sits exactly on the axis. One channel is enough, as the
        // frame is white and the blackout is black.
        const int level = Draw(scene, &camera, 33, 33).at<cv::Vec3b>(16, 16)[1];
        EXPECT_EQ(level, (layout == 1 && q == outside) ? 0 : 255) << (q == outside ? "above" : "inside");
      }
    }
  }
}

}  // namespace
}  // namespace qelrender
