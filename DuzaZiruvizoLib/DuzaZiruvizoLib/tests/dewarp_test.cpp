#include "DuzaZiruvizoLib/dewarp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "guarded_buffer.h"

namespace tav {
namespace {

cv::Mat identity3() { return cv::Mat::eye(3, 3, CV_32F); }

// Ray at `deg` degrees from the lens axis (+z), towards +x.
cv::Vec3f offAxis(double deg) {
  const double r = deg * M_PI / 180.0;
  return cv::Vec3f(static_cast<float>(std::sin(r)), 0.0f, static_cast<float>(std::cos(r)));
}

cv::Vec2f mapOne(const cv::Vec3f& ray, int lensType, float cx, float cy, float radius, int w, int h,
                 cv::Mat rotation = identity3()) {
  cv::Mat rays(1, 1, CV_32FC3, cv::Scalar(ray[0], ray[1], ray[2]));
  cv::Mat map(1, 1, CV_32FC2, cv::Scalar(-1, -1));
  Dewarp::getMap(map, rays, cx, cy, radius, lensType, w, h, 1, 1, rotation);
  return map.at<cv::Vec2f>(0, 0);
}

double edgeRho(int type) { return Lens::fov2Radius(Lens::getFov(type) / 2, type); }

TEST(DewarpTest, GetMapProjectsThroughTheLensPolynomial) {
  // Axis ray: the circle centre, shifted by c0 for a kind whose c0 is not zero.
  cv::Vec2f p = mapOne(cv::Vec3f(0, 0, 1), 15, 700, 650, 600, 2800, 1400);
  EXPECT_FLOAT_EQ(p[0], 700.0f / 2800);
  EXPECT_FLOAT_EQ(p[1], 650.0f / 1400);
  p = mapOne(cv::Vec3f(0, 0, 1), 4, 700, 650, 600, 2800, 1400);
  EXPECT_NEAR(p[0] * 2800, 700 + 0.0007 * 600 / edgeRho(4), 1e-3);

  // 91 degrees off the axis: outside a 170 degree lens, inside a 236 degree one.
  p = mapOne(offAxis(91), 3, 700, 650, 600, 2800, 1400);
  EXPECT_EQ(p, cv::Vec2f(0, 0));
  p = mapOne(offAxis(91), 4, 700, 650, 600, 2800, 1400);
  EXPECT_NEAR(p[0] * 2800, 700 + 600 * Lens::fov2Radius(91, 4) / edgeRho(4), 0.01);
  EXPECT_NEAR(p[1] * 1400, 650, 0.01);

  // Image y follows the lens frame's +y; the rotation turns the rays first.
  p = mapOne(cv::Vec3f(0, static_cast<float>(std::sin(0.5)), static_cast<float>(std::cos(0.5))), 15, 700, 650, 600,
             2800, 1400);
  EXPECT_NEAR(p[0] * 2800, 700, 1e-3);
  EXPECT_GT(p[1] * 1400, 650 + 100);
  cv::Mat quarter = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);  // +x ray becomes +y
  p = mapOne(offAxis(30), 15, 700, 650, 600, 2800, 1400, quarter);
  EXPECT_NEAR(p[0] * 2800, 700, 1e-2);
  EXPECT_NEAR(p[1] * 1400, 650 + 600 * Lens::fov2Radius(30, 15) / edgeRho(15), 1e-2);
}

TEST(DewarpTest, GetMapStaysInsideTheImage) {
  // A circle far larger than the image: most rays land beyond its edges.
  const int w = 64, h = 48, rows = 37, cols = 41;
  cv::Mat rays(rows, cols, CV_32FC3);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double theta = M_PI * 0.6 * i / (rows - 1), phi = 2 * M_PI * j / cols;
      rays.at<cv::Vec3f>(i, j) = cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                           static_cast<float>(std::sin(theta) * std::sin(phi)),
                                           static_cast<float>(std::cos(theta)));
    }
  }
  cv::Mat map(rows, cols, CV_32FC2);
  cv::Mat rot = identity3();
  Dewarp::getMap(map, rays, 32, 24, 400, 2, w, h, cols, rows, rot);
  bool hitRight = false;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const cv::Vec2f e = map.at<cv::Vec2f>(i, j);
      EXPECT_GE(e[0], 0.0f);
      EXPECT_GE(e[1], 0.0f);
      EXPECT_LE(e[0], (w - 1.0f) / w);
      EXPECT_LE(e[1], (h - 1.0f) / h);
      hitRight |= e[0] == (w - 1.0f) / w;
    }
  }
  EXPECT_TRUE(hitRight);
}

TEST(DewarpTest, GetImageClampsTheNeighbourAtTheLastColumnAndRow) {
  const int w = 64, h = 32, ch = 3;
  testing::GuardedBuffer src(static_cast<size_t>(w) * h * ch);
  auto px = [&](int x, int y, int c) { return src.data()[(y * w + x) * ch + c]; };
  // getMap's upper limit: exactly the last pixel when scaled by the source size.
  std::vector<float> map = {(w - 1.0f) / w, (h - 1.0f) / h,  // last pixel of the last row
                            (w - 1.0f) / w, 0.5f,            // last column, middle row
                            0.25f, (h - 1.0f) / h};          // last row
  std::vector<unsigned char> dst(3 * ch, 0);
  Dewarp::getImage(src.data(), dst.data(), map.data(), w, h, 3, 1, ch, MAPTYPE_NORM);
  for (int c = 0; c < ch; ++c) {
    EXPECT_EQ(dst[c], px(w - 1, h - 1, c));
    EXPECT_EQ(dst[ch + c], px(w - 1, h / 2, c));
    EXPECT_EQ(dst[2 * ch + c], px(w / 4, h - 1, c));
  }
  // Pixel positions beyond the source read nothing and leave 0.
  std::vector<float> beyond = {static_cast<float>(w) + 3, 1, 1, static_cast<float>(h), 1e9f, 1e9f};
  std::fill(dst.begin(), dst.end(), 9);
  Dewarp::getImage(src.data(), dst.data(), beyond.data(), w, h, 3, 1, ch, MAPTYPE_PIXEL);
  EXPECT_EQ(dst, std::vector<unsigned char>(3 * ch, 0));
}

TEST(DewarpTest, GetImageInterpolatesAndRounds) {
  const int w = 3, h = 2;
  const unsigned char src[w * h] = {10, 21, 30, 40, 50, 60};
  const std::vector<float> map = {1, 0, 0.5f, 0.5f, -0.5f, 0, 0, -1e-6f, 2, 1};
  for (int dstH : {1, 5}) {  // 5 rows: fewer than the 8 bands, all in the last one
    std::vector<float> m;
    for (int i = 0; i < dstH; ++i) m.insert(m.end(), map.begin(), map.end());
    std::vector<unsigned char> dst(5 * dstH, 77);
    Dewarp::getImage(const_cast<unsigned char*>(src), dst.data(), m.data(), w, h, 5, dstH, 1, MAPTYPE_PIXEL);
    for (int i = 0; i < dstH; ++i) {
      EXPECT_EQ(dst[5 * i + 0], 21);
      EXPECT_EQ(dst[5 * i + 1], 30);  // (10 + 21 + 40 + 50) / 4 = 30.25
      EXPECT_EQ(dst[5 * i + 2], 0);   // negative coordinates stay 0
      EXPECT_EQ(dst[5 * i + 3], 0);
      EXPECT_EQ(dst[5 * i + 4], 60);
    }
  }
}

TEST(DewarpTest, DewarpRotationsMatchTransform) {
  for (float deg : {-725.0f, -90.0f, 17.5f, 180.0f, 359.0f}) {
    float a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Dewarp::rotPitch(deg, a);
    Dewarp::rotYaw(deg * 0.5f, a);
    Dewarp::rotRoll(-deg, a);
    Transform::rotPitch(deg, b);
    Transform::rotYaw(deg * 0.5f, b);
    Transform::rotRoll(-deg, b);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], 1e-6f) << deg;
  }
  float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, r[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
  Dewarp::mul(m, r);
  const float expected[9] = {2, 1, 6, 5, 4, 12, 8, 7, 18};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], expected[k]);
}

TEST(DewarpTest, GetMapRectViewCentreAndLayout) {
  _LenParam lens;
  lens.fov = 203;
  lens.cx = 760;
  lens.cy = 752;
  lens.radius = 740;
  lens.width = 3040;
  lens.height = 1520;
  lens.lensType = 15;
  lens.layout = 2;
  _Euler euler;
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int ow = 64, oh = 48;
  std::unique_ptr<float[]> map(
      Dewarp::getMapRect(lens, euler, 3040, 1520, ow, oh, 170, rotation, 0, MAPTYPE_PIXEL));
  const float* centre = map.get() + 2 * ((oh / 2) * ow + ow / 2);
  EXPECT_NEAR(centre[0], 760, 1e-3);
  EXPECT_NEAR(centre[1], 752, 1e-3);
  // A left-half lens never reaches the right half, however wide the view.
  lens.cx = 1300;
  map.reset(Dewarp::getMapRect(lens, euler, 3040, 1520, ow, oh, 170, rotation, 0, MAPTYPE_PIXEL));
  bool rejected = false;
  for (int k = 0; k < ow * oh; ++k) {
    EXPECT_LT(map[2 * k], 1520.0f);
    rejected |= map[2 * k] == 0 && map[2 * k + 1] == 0;
  }
  EXPECT_TRUE(rejected);

  // Normalised output divides by size - 1.
  lens.cx = 760;
  std::unique_ptr<float[]> norm(
      Dewarp::getMapRect(lens, euler, 3040, 1520, ow + 1, oh + 1, 170, rotation, 0, MAPTYPE_NORM));
  const float* nc = norm.get() + 2 * ((oh / 2) * (ow + 1) + ow / 2);
  EXPECT_NEAR(nc[0], 760.0f / 3039, 1e-6);
  EXPECT_NEAR(nc[1], 752.0f / 1519, 1e-6);
}

}  // namespace
}  // namespace tav
