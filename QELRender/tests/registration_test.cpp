// Sub-pixel registration of the double-fisheye objects (xvfb-run): small
// Gaussian spots at known directions in a generated 5760 x 2880 frame, in
// the seam band and away from it, centred on mesh vertices where the
// per-vertex lens mapping is exact, must appear where the texel-centre
// convention puts them: the flat stitch at 5760 x 2880 (drawn in tiles) and
// the sphere through views of about one source pixel per output pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <opencv2/core.hpp>

#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"
#include "stitch_fixture.h"

namespace qelrender {
namespace registration_test {

using test::kPi;
using test::kUp;
using test::StitchObjectTest;

constexpr double kSigmaDeg = 0.25;

struct Spot {
  glm::dvec3 q;     // sphere direction
  double u, v;      // grid position (flat) or unused
  bool vertex;      // on a mesh vertex, else at a cell centre
};

// The flat grid's direction at (u, v): the stitch's output convention.
glm::dvec3 FlatDirection(double u, double v) {
  const double phi = kPi * (1 - v), theta = 1.5 * kPi - 2 * kPi * u;
  return glm::dvec3(std::sin(phi) * std::cos(theta), std::cos(phi),
                    -std::sin(phi) * std::sin(theta));
}

// The fisheye sphere grid's direction at row j, column i (fractional for
// cell centres).
glm::dvec3 SphereDirection(double j, double i) {
  const double theta = j * kPi / 50, phi = i * 2 * kPi / 100;
  return glm::dvec3(std::sin(theta) * std::cos(phi), std::cos(theta),
                    -std::sin(theta) * std::sin(phi));
}

// Intensity-weighted centroid of a BGR image (bottom row first).
glm::dvec2 Centroid(const cv::Mat& img) {
  double sum = 0, sx = 0, sy = 0;
  for (int y = 0; y < img.rows; y++) {
    for (int x = 0; x < img.cols; x++) {
      const cv::Vec3b c = img.at<cv::Vec3b>(y, x);
      const double w = double(c[0]) + c[1] + c[2];
      sum += w;
      sx += w * x;
      sy += w * y;
    }
  }
  return sum > 0 ? glm::dvec2(sx / sum, sy / sum) : glm::dvec2(-1e9);
}

TEST_F(StitchObjectTest, MarkedSpotsLandWhereTheConventionPutsThem) {
  const zelvo::test::DualFisheyeCalibration cal = test::FullSizeCalibration();
  const auto model = FisheyeModel::ModelFromOffset(test::OffsetText(cal, (4 << 8) | 4));
  ASSERT_NE(model, nullptr);
  const glm::mat4 facing = FacingMatrix(model.get());
  auto shown = [&](const glm::dvec3& r) { return glm::dvec3(glm::dmat4(facing) * glm::dvec4(r, 0)); };

  // Flat spots on grid vertices (the seam at u = 0.25 and 0.75) and cell
  // centres; sphere spots on its own vertices (the seam at columns 0 and 50)
  // on other rows, so no two overlap.
  std::vector<Spot> flat, sphere;
  // Each spot keeps 7 degrees from every other, more than a tile or view
  // reaches.
  auto add = [&](std::vector<Spot>& set, const Spot& spot) {
    for (const auto* other : {&flat, &sphere}) {
      for (const Spot& o : *other) {
        if (glm::dot(o.q, spot.q) > std::cos(7 * kPi / 180)) return;
      }
    }
    set.push_back(spot);
  };
  for (int i : {10, 25, 40, 60, 75, 90}) {
    for (int j : {20, 25, 30}) add(flat, {shown(FlatDirection(i / 100.0, j / 50.0)), i / 100.0, j / 50.0, true});
  }
  for (int i : {0, 12, 37, 50, 62, 88}) {
    for (int j : {22, 28}) add(sphere, {SphereDirection(j, i), 0, 0, true});
  }
  for (auto [i, j] : {std::pair{17.5, 22.5}, {32.5, 27.5}, {67.5, 22.5}, {82.5, 27.5}}) {
    add(flat, {shown(FlatDirection(i / 100.0, j / 50.0)), i / 100.0, j / 50.0, false});
  }
  for (auto [i, j] : {std::pair{6.5, 24.5}, {31.5, 25.5}, {56.5, 24.5}, {81.5, 25.5}}) {
    add(sphere, {SphereDirection(j, i), 0, 0, false});
  }
  const auto count = [](const std::vector<Spot>& set, bool vertex) {
    return std::count_if(set.begin(), set.end(), [&](const Spot& s) { return s.vertex == vertex; });
  };
  std::printf("spots: flat %ld on vertices, %ld at cell centres; sphere %ld and %ld\n",
              count(flat, true), count(flat, false), count(sphere, true), count(sphere, false));
  ASSERT_GE(count(flat, true) + count(sphere, true), 20);
  std::vector<Eigen::Vector3d> centres;
  for (const auto* set : {&flat, &sphere}) {
    for (const Spot& s : *set) centres.emplace_back(s.q.z, s.q.x, s.q.y);
  }
  const double cosNear = std::cos(6 * kSigmaDeg * kPi / 180);
  const double k = 1 / (2 * std::pow(kSigmaDeg * kPi / 180, 2));
  const cv::Mat frame = zelvo::test::RenderDualFisheye(
      cal, test::GeneratorLens(model->Images()[0]), [&](const Eigen::Vector3d& d) {
        double value = 0;
        for (const Eigen::Vector3d& c : centres) {
          const double dot = c.dot(d);
          if (dot > cosNear) {
            const double a = std::acos(std::min(1.0, dot));
            value += 250 * std::exp(-k * a * a);
          }
        }
        return cv::Vec3f(float(value), float(value), float(value));
      });
  const auto frames = Frames(frame, ImageLayout::HORIZONTAL_MERGED);

  // The flat stitch: 64 x 64 tiles of the 5760 x 2880 picture around each
  // spot, the object scaled and moved so the tile fills the pass.
  {
    Lumen::Scene scene("scene", kUp);
    auto stitch = std::make_shared<DoubleFishEyeStitchObject>(100, 50, model, "stitch");
    scene.AddChild(stitch);
    ASSERT_EQ(scene.Init(ctx), 0);
    stitch->UpdateFrame(frames, 0.0);
    Lumen::OrthographicCamera ortho;
    const int w = 5760, h = 2880, n = 64;
    double worstVertex = 0, worstCentre = 0;
    for (const Spot& s : flat) {
      const double ex = s.u * w - 0.5, ey = s.v * h - 0.5;  // pixel centres at integers
      const int x0 = static_cast<int>(std::lround(ex)) - n / 2, y0 = static_cast<int>(std::lround(ey)) - n / 2;
      const double cx = (x0 + n / 2.0) / w * 2 - 1, cy = (y0 + n / 2.0) / h * 2 - 1;
      stitch->SetTransformMatrix(
          glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(float(w) / n, float(h) / n, 1)),
                         glm::vec3(float(-cx), float(-cy), 0)));
      const glm::dvec2 c = Centroid(Draw(scene, &ortho, n, n)) + glm::dvec2(x0, y0);
      const double error = glm::length(c - glm::dvec2(ex, ey));
      (s.vertex ? worstVertex : worstCentre) = std::max(s.vertex ? worstVertex : worstCentre, error);
      if (s.vertex) {
        EXPECT_LT(error, 0.25) << "flat spot at u " << s.u << " v " << s.v;
      }
    }
    std::printf("flat stitch spots: vertices within %.3f px, cell centres within %.3f px\n",
                worstVertex, worstCentre);
  }

  // The sphere: each spot turned to the centre of a view of 8 degrees over
  // 96 pixels (12 per degree, about the lens's pixels per degree there).
  {
    Lumen::Scene scene("scene", kUp);
    auto object = std::make_shared<DoubleFisheyeRenderObject>(100, 100, 50, model, "sphere");
    scene.AddChild(object);
    ASSERT_EQ(scene.Init(ctx), 0);
    object->UpdateFrame(frames, 0.0);
    const int n = 96;
    Lumen::PerspectiveCamera camera(static_cast<float>(8 * kPi / 180), 1.0f, "camera", kUp);
    double worstVertex = 0, worstCentre = 0;
    for (const Spot& s : sphere) {
      const glm::vec3 at = glm::normalize(glm::vec3(shown(s.q)));
      object->SetTransformMatrix(glm::toMat4(glm::rotation(at, glm::vec3(0, 0, -1))));
      const glm::dvec2 c = Centroid(Draw(scene, &camera, n, n));
      const double error = glm::length(c - glm::dvec2(n / 2.0 - 0.5, n / 2.0 - 0.5));
      (s.vertex ? worstVertex : worstCentre) = std::max(s.vertex ? worstVertex : worstCentre, error);
      if (s.vertex) {
        EXPECT_LT(error, 0.25) << "sphere spot at " << s.q.x << " " << s.q.y << " " << s.q.z;
      }
    }
    std::printf("sphere spots: vertices within %.3f px, cell centres within %.3f px\n", worstVertex,
                worstCentre);
  }
}

}  // namespace registration_test
}  // namespace qelrender
