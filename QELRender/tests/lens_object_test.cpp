// The panorama, plane and single-fisheye objects on Mesa's software GL
// (xvfb-run): single-lens pictures of a generated dual-fisheye frame against
// the generator's pattern, the black rim beyond half the field of view, the
// plane's turns, mirror, half-frame layouts and blending, and the panorama
// sphere against its own picture.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "QELRender/RenderObject/PanoramaRenderObject.h"
#include "QELRender/RenderObject/PlaneRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeStitchObject.h"
#include "stitch_fixture.h"

namespace qelrender {
namespace lens_object_test {

using test::kPi;
using test::kUp;
using test::StitchObjectTest;
using zelvo::test::DualFisheyeCalibration;

constexpr double kDeg = kPi / 180;

glm::dvec3 Turn(const glm::mat4& m, const glm::dvec3& v) {
  return glm::dvec3(glm::dmat4(m) * glm::dvec4(v, 0.0));
}

double OffMinusZDeg(const glm::dvec3& p) {
  return std::atan2(std::hypot(p.x, p.y), -p.z) / kDeg;
}

// A direction of the flat stitch's grid at (u, v) for a longitude span.
glm::dvec3 GridDirection(double u, double v, double span) {
  const double phi = kPi * (1 - v);
  const double theta = span / 2 + kPi / 2 - span * u;
  return glm::dvec3(std::sin(phi) * std::cos(theta), std::cos(phi),
                    -std::sin(phi) * std::sin(theta));
}

// One lens of the merged frame as the dewarp view takes it: its own half of
// the frame, turned by `rotation` (the lens mapping takes RotateMatrix *
// lens axis * rotation). The generator's lens 1 carries the half turn about
// lens-frame Z, equal to the half turn H about +Y before the lens axis: so
// the object's direction p shows the sphere direction q = R p of lens 0 and
// q = H R p of lens 1.
struct LensView {
  FisheyeImageModel image;
  glm::mat4 rotation;
  cv::Mat half;
  glm::mat4 toSphere;
};

LensView ViewOfLens(const FisheyeModel& model, const cv::Mat& frame, int i,
                    const glm::mat4& rotation) {
  LensView view{model.Images()[i], rotation, {},
                i == 1 ? HalfTurnAboutY() * rotation : rotation};
  const int w = view.image.width / 2;
  view.image.width = w;
  view.image.centerX -= static_cast<float>(i * w);
  view.half = frame(cv::Rect(i * w, 0, w, frame.rows)).clone();
  return view;
}

// The picture and masks of a single lens at each output pixel: `object(x, y)`
// gives the object-frame direction p the pixel shows, `toSphere` the sphere
// direction q of p; black beyond half the field of view off -Z.
struct SingleTruth {
  cv::Mat image, covered, black;
};

SingleTruth MakeSingleTruth(int w, int h, const test::ViewMap& object, const glm::mat4& toSphere,
                            const DualFisheyeCalibration& cal, const FisheyeImageModel& lens,
                            int lensIndex) {
  SingleTruth t{cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0)), cv::Mat(h, w, CV_8U, cv::Scalar(0)),
                cv::Mat(h, w, CV_8U, cv::Scalar(0))};
  const zelvo::test::FisheyeLensModel generator = test::GeneratorLens(lens);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const glm::dvec3 p = glm::normalize(object(x, y));
      const double off = OffMinusZDeg(p);
      if (off > lens.fov / 2 + 1) t.black.at<uint8_t>(y, x) = 255;
      const glm::dvec3 q = Turn(toSphere, p);
      const Eigen::Vector3d d(q.z, q.x, q.y);
      Eigen::Vector2d px;
      double incidence = 0;
      if (off < lens.fov / 2 - 1 &&
          zelvo::test::ProjectToFisheye(d, cal, generator, lensIndex, &px, &incidence) &&
          incidence <= lens.fov / 2 - 1) {
        const cv::Vec3f c = zelvo::test::SmoothPattern(d);
        t.image.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(c[0]),
                                                cv::saturate_cast<uint8_t>(c[1]),
                                                cv::saturate_cast<uint8_t>(c[2]));
        t.covered.at<uint8_t>(y, x) = 255;
      }
    }
  }
  return t;
}

// The brightest channel of any pixel under the mask.
int Brightest(const cv::Mat& bgr, const cv::Mat& mask) {
  cv::Mat under(bgr.size(), bgr.type(), cv::Scalar::all(0));
  bgr.copyTo(under, mask);
  double most = 0;
  cv::minMaxLoc(under.reshape(1), nullptr, &most);
  return static_cast<int>(most);
}

// Each lens of lens kinds 4, 24 and 13 on the sphere (four 90-degree views
// from the lens axis to beyond its rim) and on the flat stitch (full and half
// span); lens 1 also under a turning stabiliser, which turns the picture by
// H M H^-1 and moves the black rim with the view on the flat stitch.
TEST_F(StitchObjectTest, SingleLensPicturesMatchTheGenerator) {
  const DualFisheyeCalibration cal = test::TestCalibration();
  const glm::mat4 turn =
      glm::rotate(glm::mat4(1.0f), 0.3f, glm::normalize(glm::vec3(0.3f, 1, 0.2f)));
  const glm::mat4 lensTurn = HalfTurnAboutY() * turn * glm::inverse(HalfTurnAboutY());
  auto stabilizer = std::make_shared<test::TurningStabilizer>(turn);
  for (int value : {(4 << 8) | 4, (9 << 8) | 24, (5 << 8) | 13}) {
    const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, value));
    ASSERT_NE(model, nullptr);
    const cv::Mat frame = zelvo::test::RenderDualFisheye(
        cal, test::GeneratorLens(model->Images()[0]), zelvo::test::SmoothPattern, 2);
    // Lens 0 also tilted by a lens rotation.
    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0));
    for (int k = 0; k < 3; k++) {
      if (k == 2 && value != ((4 << 8) | 4)) continue;
      const int i = k == 2 ? 0 : k;
      const LensView lens = ViewOfLens(*model, frame, i, k == 2 ? tilt : glm::mat4(1.0f));
      const auto frames = Frames(lens.half, ImageLayout::HORIZONTAL_MERGED);
      for (bool stabilised : {false, true}) {
        if (stabilised && (k != 1 || value != ((4 << 8) | 4))) continue;
        SCOPED_TRACE(testing::Message() << "lens type " << value << " lens " << i
                                        << (k == 2 ? " tilted" : "")
                                        << (stabilised ? " stabilised" : ""));
        const glm::mat4 undo = stabilised ? glm::inverse(lensTurn) : glm::mat4(1.0f);

        Lumen::Scene scene("scene", kUp);
        auto sphere = std::make_shared<SingleFisheyeRenderObject>(100, 100, 50, lens.image,
                                                                  lens.rotation, "sphere");
        scene.AddChild(sphere);
        ASSERT_EQ(scene.Init(ctx), 0);
        ASSERT_TRUE(sphere->UpdateFrame(frames, 1.0));
        sphere->EnableStabilizer(stabilised);
        sphere->SetStabilizer(stabilizer);
        Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
        const int n = 128;
        cv::Mat got, truth, covered, black;
        for (float yaw : {0.0f, 0.8f, 1.6f, -1.6f}) {
          const glm::mat4 view = glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0, 1, 0));
          sphere->SetTransformMatrix(view);
          const SingleTruth t = MakeSingleTruth(
              n, n,
              [&](int x, int y) {
                const glm::dvec3 r((x + 0.5) / n * 2 - 1, (y + 0.5) / n * 2 - 1, -1);
                return Turn(undo * glm::inverse(view), r);
              },
              lens.toSphere, cal, lens.image, i);
          got.push_back(Draw(scene, &camera, n, n));
          truth.push_back(t.image);
          covered.push_back(t.covered);
          black.push_back(t.black);
        }
        const double spherePsnr = zelvo::test::Psnr(got, truth, covered);
        std::printf("single sphere lens type %d lens %d%s%s: %.2f dB over %.1f %%\n", value, i,
                    k == 2 ? " tilted" : "", stabilised ? " stabilised" : "", spherePsnr,
                    100.0 * cv::countNonZero(covered) / covered.total());
        EXPECT_GE(spherePsnr, 40.0);
        EXPECT_GT(cv::countNonZero(black), 1000);
        EXPECT_LE(Brightest(got, black), 1) << "beyond half the field of view";

        for (const auto& [span, columns] : {std::pair{2 * kPi, 100u}, std::pair{kPi, 50u}}) {
          SCOPED_TRACE(testing::Message() << "span " << span);
          Lumen::Scene flatScene("flat", kUp);
          auto stitch = std::make_shared<SingleFisheyeStitchObject>(
              static_cast<float>(span), columns, 50, lens.image, lens.rotation, "stitch");
          flatScene.AddChild(stitch);
          ASSERT_EQ(flatScene.Init(ctx), 0);
          ASSERT_TRUE(stitch->UpdateFrame(frames, 1.0));
          stitch->EnableStabilizer(stabilised);
          stitch->SetStabilizer(stabilizer);
          Lumen::OrthographicCamera ortho;
          const int w = span > 4 ? 1024 : 512, h = 512;
          const SingleTruth t = MakeSingleTruth(
              w, h,
              [&](int x, int y) {
                return Turn(undo, GridDirection((x + 0.5) / w, (y + 0.5) / h, span));
              },
              lens.toSphere, cal, lens.image, i);
          const cv::Mat flat = Draw(flatScene, &ortho, w, h);
          const double psnr = zelvo::test::Psnr(flat, t.image, t.covered);
          std::printf("single stitch lens type %d lens %d%s span %.2f%s: %.2f dB over %.1f %%\n",
                      value, i, k == 2 ? " tilted" : "", span, stabilised ? " stabilised" : "", psnr,
                      100.0 * cv::countNonZero(t.covered) / t.covered.total());
          EXPECT_GE(psnr, 40.0);
          EXPECT_LE(Brightest(flat, t.black), 1) << "beyond half the field of view";
          if (span < 4 && k != 2) {
            // Half span: the picture runs from -X through -Z to +X.
            EXPECT_NEAR(GridDirection(0, 0.5, span).x, -1, 1e-9);
            EXPECT_NEAR(GridDirection(1, 0.5, span).x, 1, 1e-9);
            EXPECT_GT(cv::countNonZero(t.covered), 0.95 * w * h) << "the half the lens sees";
          }
        }
      }
    }
  }
  EXPECT_FALSE(stabilizer->sphereTimes.empty());
  for (double t : stabilizer->sphereTimes) EXPECT_EQ(t, 1.25);
  for (double t : stabilizer->planeTimes) EXPECT_EQ(t, 1.25);
}

// A picture of four coloured quadrants (BGRA, row 0 first): red bottom
// left, green bottom right, blue top left, white top right in GL's frame.
cv::Mat Quadrants(int n, uint8_t alpha) {
  cv::Mat img(n, n, CV_8UC4);
  const cv::Scalar colours[2][2] = {{{0, 0, 255, 0}, {0, 255, 0, 0}},
                                    {{255, 0, 0, 0}, {255, 255, 255, 0}}};
  for (int r = 0; r < 2; r++) {
    for (int c = 0; c < 2; c++) {
      cv::Scalar colour = colours[r][c];
      colour[3] = alpha;
      img(cv::Rect(c * n / 2, r * n / 2, n / 2, n / 2)).setTo(colour);
    }
  }
  return img;
}

// The picture's texel (column, row) at the plane's texture coordinate.
cv::Vec3b QuadrantAt(const cv::Mat& picture, double u, double v) {
  const cv::Vec4b c = picture.at<cv::Vec4b>(static_cast<int>(v * picture.rows),
                                            static_cast<int>(u * picture.cols));
  return cv::Vec3b(c[0], c[1], c[2]);
}

// The plane turns clockwise by the frame's rotation after mirroring an
// upside-down frame vertically; rotations of any sign count modulo 360, so
// -90 shows what 270 shows. Layouts 3 to 6 show one half of the frame.
TEST_F(StitchObjectTest, PlaneTurnsMirrorsAndShowsHalves) {
  const int n = 64;
  const cv::Mat picture = Quadrants(n, 255);
  const Lumen::Id texture = Upload(picture)->GetLumenTexture();

  struct Case {
    int layout;
    double rotation;
    bool upsideDown;
    double u0, uScale, v0, vScale;  // the layout's half of the frame
  };
  const Case cases[] = {
      {0, 0, false, 0, 1, 0, 1},    {0, 90, false, 0, 1, 0, 1},   {0, -90, false, 0, 1, 0, 1},
      {0, 270, false, 0, 1, 0, 1},  {0, 180, false, 0, 1, 0, 1},  {0, 0, true, 0, 1, 0, 1},
      {0, 90, true, 0, 1, 0, 1},    {0, -450, false, 0, 1, 0, 1}, {3, 0, false, 0, 0.5, 0, 1},
      {4, 0, false, 0.5, 0.5, 0, 1}, {5, 0, false, 0, 1, 0, 0.5}, {6, 0, false, 0, 1, 0.5, 0.5},
  };
  std::map<double, cv::Mat> byRotation;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " rotation " << c.rotation
                                    << (c.upsideDown ? " upside down" : ""));
    auto frame = std::make_shared<LumenRgbTextureFrame>(texture, n, n, true);
    frame->SetRotation(c.rotation);
    frame->SetUpsideDown(c.upsideDown);
    Lumen::Scene scene("scene", kUp);
    auto plane = std::make_shared<PlaneRenderObject>(1.0f, 1.0f,
                                                     ImageLayout::FromByte(c.layout), "plane");
    scene.AddChild(plane);
    ASSERT_EQ(scene.Init(ctx), 0);
    ASSERT_TRUE(plane->UpdateFrame(frame, 0.0));
    Lumen::OrthographicCamera ortho;
    const cv::Mat got = Draw(scene, &ortho, n, n);
    if (!c.upsideDown && c.layout == 0) byRotation[c.rotation] = got;
    // Output point o = R_cw(t) M s for quad point s: s = M R_cw(-t) o.
    const double t = c.rotation * kDeg;
    for (double ox : {-0.5, 0.5}) {
      for (double oy : {-0.5, 0.5}) {
        double sx = std::cos(t) * ox - std::sin(t) * oy;
        double sy = std::sin(t) * ox + std::cos(t) * oy;
        if (c.upsideDown) sy = -sy;
        const double u = c.u0 + c.uScale * (sx + 1) / 2, v = c.v0 + c.vScale * (sy + 1) / 2;
        const int px = static_cast<int>((ox + 1) / 2 * n), py = static_cast<int>((oy + 1) / 2 * n);
        EXPECT_EQ(got.at<cv::Vec3b>(py, px), QuadrantAt(picture, u, v))
            << "output (" << ox << ", " << oy << ")";
      }
    }
  }
  // The same picture for -90, 270 and -450.
  EXPECT_EQ(cv::norm(byRotation[-90], byRotation[270], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(byRotation[-450], byRotation[270], cv::NORM_INF), 0);
  EXPECT_EQ(PlaneRenderObject::PictureTransform(-90, false),
            PlaneRenderObject::PictureTransform(270, false));
}

// A half-transparent plane over an opaque one shows both, half each.
TEST_F(StitchObjectTest, PlaneBlendsByAlpha) {
  const cv::Mat blue(8, 8, CV_8UC3, cv::Scalar(255, 0, 0));
  const std::shared_ptr<RgbTextureFrame> redFrame =
      Upload(cv::Mat(8, 8, CV_8UC4, cv::Scalar(0, 0, 255, 128)));
  Lumen::Scene scene("scene", kUp);
  auto back = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout::HORIZONTAL_MERGED, "back");
  auto front = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout::HORIZONTAL_MERGED, "front");
  scene.AddChild(back);
  scene.AddChild(front);
  ASSERT_EQ(scene.Init(ctx), 0);
  back->UpdateFrame(Upload(blue), 0.0);
  front->UpdateFrame(redFrame, 0.0);
  Lumen::OrthographicCamera ortho;
  const cv::Vec3b c = Draw(scene, &ortho, 16, 16).at<cv::Vec3b>(8, 8);
  EXPECT_NEAR(c[0], 127, 2);
  EXPECT_NEAR(c[2], 128, 2);
  EXPECT_EQ(c[1], 0);
  // Only one-frame sets are taken.
  EXPECT_FALSE(front->UpdateFrame({redFrame, redFrame}, 0.0));
}

// The panorama sphere shows its equirectangular picture from inside: the
// picture's (u, v) lies at direction (sin(phi) cos(theta), cos(phi),
// sin(phi) sin(theta)) with phi = pi v, theta = pi / 2 + 2 pi u.
TEST_F(StitchObjectTest, PanoramaShowsItsPicture) {
  const int w = 1024, h = 512;
  cv::Mat picture(h, w, CV_8UC3);
  auto pattern = [](const glm::dvec3& q) {
    const cv::Vec3f c = zelvo::test::SmoothPattern(Eigen::Vector3d(q.z, q.x, q.y));
    return cv::Vec3b(cv::saturate_cast<uint8_t>(c[0]), cv::saturate_cast<uint8_t>(c[1]),
                     cv::saturate_cast<uint8_t>(c[2]));
  };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const double phi = kPi * (y + 0.5) / h, theta = kPi / 2 + 2 * kPi * (x + 0.5) / w;
      picture.at<cv::Vec3b>(y, x) = pattern(glm::dvec3(
          std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)));
    }
  }
  Lumen::Scene scene("scene", kUp);
  auto panorama = std::make_shared<PanoramaRenderObject>(100, 100, 50, EQUIRECTANGULAR_FULL,
                                                         ImageLayout::HORIZONTAL_MERGED, "pano");
  scene.AddChild(panorama);
  ASSERT_EQ(scene.Init(ctx), 0);
  ASSERT_TRUE(panorama->UpdateFrame(Upload(picture), 0.0));
  Lumen::PerspectiveCamera camera(static_cast<float>(kPi / 2), 1.0f, "camera", kUp);
  const int n = 160;
  cv::Mat got, truth;
  for (float yaw : {0.0f, 1.2f, 2.5f}) {
    const glm::mat4 view = glm::rotate(glm::mat4(1.0f), yaw, glm::vec3(0, 1, 0));
    panorama->SetTransformMatrix(view);
    cv::Mat t(n, n, CV_8UC3);
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        t.at<cv::Vec3b>(y, x) = pattern(glm::normalize(
            Turn(glm::inverse(view), glm::dvec3((x + 0.5) / n * 2 - 1, (y + 0.5) / n * 2 - 1, -1))));
      }
    }
    got.push_back(Draw(scene, &camera, n, n));
    truth.push_back(t);
  }
  const double psnr = zelvo::test::Psnr(got, truth, cv::Mat());
  std::printf("panorama: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 40.0);
}

}  // namespace lens_object_test
}  // namespace qelrender
