// The tables built by init at 800 x 400: layout, sphere directions, feather
// weights, the lens bits, the VR180 fade, the rotation lookup, the setters and
// getters, and the offsets that init refuses.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::ImplProbe;
using test::TwoLensOffset;

// Only the last test calls setMapSize; the others rely on these being the blender's default table
// size.
constexpr int W = 800, H = 400;

// Angle in degrees between a table direction and `axis` (both in double).
double angleTo(const cv::Vec3f& s, const cv::Vec3d& axis) {
  const cv::Vec3d d(s[0], s[1], s[2]);
  return std::acos(std::max(-1.0, std::min(1.0, d.dot(axis) / cv::norm(d)))) * 180.0 / M_PI;
}

// The result is a header on the blender's own cells, not a copy; tests below compare its data
// pointer.
cv::Mat mapOf(TemplateBlenderImpl& b, bool left) {
  cv::Mat m;
  left ? b.getLeftMap(m) : b.getRightMap(m);
  return m;
}

cv::Mat alphaOf(TemplateBlenderImpl& b, bool left) {
  cv::Mat m;
  left ? b.getLeftAlpha(m) : b.getRightAlpha(m);
  return m;
}

TEST(TemplateTablesTest, SizesRectanglesAndSphereDirections) {
  ImplProbe b;
  b.init(TwoLensOffset(4));
  const cv::Mat sphere = b.getSphereMap(), f2s = b.getFisheye2SphereMap();
  EXPECT_EQ(sphere.size(), cv::Size(W, H));
  EXPECT_EQ(sphere.type(), CV_32FC3);
  // Both lenses share one table, lens 0 on rows 0 to 399 and lens 1 on rows 400 to 799, hence
  // twice the height.
  EXPECT_EQ(f2s.size(), cv::Size(W, 2 * H));
  EXPECT_EQ(f2s.type(), CV_32FC2);
  EXPECT_EQ(alphaOf(b, true).size(), cv::Size(W, H));
  EXPECT_EQ(b.alphaIndex_.size(), cv::Size(W, H));
  EXPECT_EQ(b.alphaIndex_.type(), CV_8U);
  EXPECT_TRUE(b.vr180Mask_.empty());
  ASSERT_EQ(b.lensRects_.size(), 2u);
  EXPECT_EQ(b.lensRects_[0], cv::Rect(0, 0, W, H));
  EXPECT_EQ(b.lensRects_[1], cv::Rect(0, H, W, H));
  // The band getters cut the stacked tables.
  EXPECT_EQ(mapOf(b, true).data, f2s.data);
  EXPECT_EQ(mapOf(b, false).data, f2s.ptr(H));
  EXPECT_EQ(alphaOf(b, false).data, alphaOf(b, true).data + alphaOf(b, true).step[0] * H);

  for (int j = 0; j < W; ++j) ASSERT_EQ(sphere.at<cv::Vec3f>(0, j), cv::Vec3f(0, 0, 1)) << j;
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) ASSERT_NEAR(cv::norm(sphere.at<cv::Vec3f>(i, j)), 1.0, 1e-6);
  }
  // Column j lies at -360 * j / 800 degrees from +x about z, so column 200 is at -90 degrees, the
  // -y axis.
  const struct {
    int column;
    cv::Vec3d axis;
  } along[] = {{0, {1, 0, 0}}, {200, {0, -1, 0}}, {400, {-1, 0, 0}}, {600, {0, 1, 0}}};
  // Rows step by 180 / 399 degrees, so none lies on the equator: row 199 is at 89.77 and row 200
  // at 90.23 degrees from the pole. The limit of 0.3 has to admit that 0.23.
  for (int row : {199, 200}) {
    for (const auto& a : along) EXPECT_LT(angleTo(sphere.at<cv::Vec3f>(row, a.column), a.axis), 0.3) << a.column;
  }
  EXPECT_LT(angleTo(sphere.at<cv::Vec3f>(H - 1, 17), {0, 0, -1}), 1e-3);
}

TEST(TemplateTablesTest, FeatherWeightsAroundTheNinetyDegreeRing) {
  ImplProbe b;
  b.init(TwoLensOffset(4));
  const cv::Mat sphere = b.getSphereMap(), left = alphaOf(b, true), right = alphaOf(b, false);
  EXPECT_FLOAT_EQ(left.at<float>(200, 0), 1.0f);
  EXPECT_FLOAT_EQ(left.at<float>(200, 400), 0.0f);
  for (int i = 0; i < H; ++i) {
    // These columns lie in the plane x = 0, at 90 degrees from +x on every row, so the two lenses
    // share equally there.
    for (int j : {200, 600}) {
      EXPECT_NEAR(left.at<float>(i, j), 0.5f, 1e-5) << i << "," << j;
      EXPECT_NEAR(right.at<float>(i, j), 0.5f, 1e-5) << i << "," << j;
    }
    for (int j = 0; j < W; ++j) {
      ASSERT_NEAR(left.at<float>(i, j) + right.at<float>(i, j), 1.0f, 1e-6);
      const double d = angleTo(sphere.at<cv::Vec3f>(i, j), {1, 0, 0});
      if (i == 0 || i == H - 1) continue;  // copied rows
      // The default blend angle of 10 gives a feather from 85 to 95 degrees. Bit 1 marks lens 0
      // and bit 2 lens 1: at 80 degrees 1 is expected, at 90 degrees 3, at 100 degrees 2. Within
      // 0.01 degree of an edge rounding may go either way, so -1 skips the check.
      const int bits = d < 84.99 ? 1 : d > 95.01 ? 2 : d > 85.01 && d < 94.99 ? 3 : -1;
      if (bits >= 0) {
        ASSERT_EQ(b.alphaIndex_.at<uchar>(i, j), bits) << i << "," << j;
      }
    }
  }
  EXPECT_EQ(cv::countNonZero(left.row(0) != left.row(1)), 0);
  EXPECT_EQ(cv::countNonZero(left.row(H - 1) != left.row(H - 2)), 0);
}

// Half width f' of the feather per row, against the angle to +x computed here.
void expectFeather(TemplateBlenderImpl& b, int row, double halfWidth, const char* what) {
  const cv::Mat sphere = b.getSphereMap(), left = alphaOf(b, true);
  int inside = 0;
  for (int j = 0; j < W; ++j) {
    const double d = angleTo(sphere.at<cv::Vec3f>(row, j), {1, 0, 0});
    const float a = left.at<float>(row, j);
    if (d < 90 - halfWidth - 0.01) {
      ASSERT_EQ(a, 1.0f) << what << " column " << j;
    } else if (d > 90 + halfWidth + 0.01) {
      ASSERT_EQ(a, 0.0f) << what << " column " << j;
    } else {
      // Linear ramp, 1 at 90 - halfWidth and 0 at 90 + halfWidth. With halfWidth 5 and d = 87.5 it
      // gives 0.5 + 2.5 / 10 = 0.75.
      ASSERT_NEAR(a, 0.5 - (d - 90) / (2 * halfWidth), 2e-3) << what << " column " << j;
      ++inside;
    }
  }
  // Without a column on the ramp the loop would have checked only the flat ends.
  EXPECT_GT(inside, 0) << what;
}

// The half width expected for type 17 at the bottom is 5 + (5 - limit / 2) * z, with z the row's
// height on the unit sphere and limit the value of minBlendAngle_. At the default limit 2 and z
// close to -1 this is 5 - 4 = 1 degree, while the equator still has 5. Type 4 keeps 5 at the
// bottom as well.
TEST(TemplateTablesTest, FeatherNarrowsTowardsTheBottomPoleForTheCaseLenses) {
  const double zBottom = std::cos(398 * M_PI / 399);  // row 398, the last row before the copy
  {
    ImplProbe b;
    b.init(TwoLensOffset(17));
    expectFeather(b, 199, 5.0, "type 17 equator");
    expectFeather(b, 398, 5 + 4 * zBottom, "type 17 bottom");  // about 1 degree
  }
  {
    ImplProbe b;
    b.init(TwoLensOffset(4));
    expectFeather(b, 398, 5.0, "type 4 bottom");
  }
  {
    // A blend angle of 2 lowers the limit to 1.0, and a rebuild at 10 keeps it.
    ImplProbe b;
    b.setBlendAngle(2.0f);
    b.init(TwoLensOffset(17));
    EXPECT_FLOAT_EQ(b.minBlendAngle_, 1.0f);
    b.setBlendAngle(10.0f);
    b.init(TwoLensOffset(17));
    EXPECT_FLOAT_EQ(b.minBlendAngle_, 1.0f);
    // Column 0 of this row is 0.45 degree inside the ring, so its weight is about 0.5 + 0.45 / 1 =
    // 0.95; a limit put back to 2 would give about 0.73.
    expectFeather(b, 398, 5 + 4.5 * zBottom, "type 17 after blend angle 2");  // about 0.5 degree
  }
}

TEST(TemplateTablesTest, VR180TurnsLensOneAndFadesTheMask) {
  ImplProbe b;
  b.setPanoType(PANO_VR180);
  b.init(TwoLensOffset(4));
  const cv::Mat sphere = b.getSphereMap(), left = alphaOf(b, true), right = alphaOf(b, false);
  // No turn on lens 0: it looks along -x (column 400), at its circle centre.
  const cv::Vec2f centre0 = mapOf(b, true).at<cv::Vec2f>(199, 400);
  // u times (width - 1) is the pixel column, here for width 2880. Row 199 is 0.23 degree off the
  // lens axis, so the circle centre is met only within a few pixels.
  EXPECT_NEAR(centre0[0] * 2879, 720, 3);
  EXPECT_NEAR(centre0[1] * 1439, 720, 3);
  const cv::Vec2f centre1 = mapOf(b, false).at<cv::Vec2f>(199, 0);
  EXPECT_NEAR(centre1[0] * 2879, 2160, 3);
  // Both bands hold 1 - the feather.
  EXPECT_EQ(cv::countNonZero(left != right), 0);
  // The reverse of the ordinary panorama above, where column 0 has weight 1 and column 400 has 0.
  EXPECT_FLOAT_EQ(left.at<float>(200, 400), 1.0f);
  EXPECT_FLOAT_EQ(left.at<float>(200, 0), 0.0f);

  ASSERT_EQ(b.vr180Mask_.size(), cv::Size(W, H));
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const float m = b.vr180Mask_.at<float>(i, j);
      if (j < W / 4 || j >= 3 * W / 4) {
        ASSERT_EQ(m, 0.0f) << i << "," << j;
        continue;
      }
      // Angle from the view axis -x as a share of 90 degrees. The mask stays 1 up to 0.8, that is
      // 72 degrees.
      const double t = angleTo(sphere.at<cv::Vec3f>(i, j), {-1, 0, 0}) / 90;
      if (t < 0.8 - 1e-5) {
        ASSERT_EQ(m, 1.0f) << i << "," << j;
        continue;
      }
      const double u = std::max(0.0, std::min(1.0, (1 - t) / 0.2));  // 1 at 72 degrees, 0 at 90
      // Two mirrored power curves that meet at 0.5 for u = 0.5. At 85.5 degrees t = 0.95 and u =
      // 0.25, so want = 0.5 * 0.5^2.5 = 0.088; at u = 0.75 it is 0.912.
      const double want = u <= 0.5 ? 0.5 * std::pow(2 * u, 2.5) : 1 - 0.5 * std::pow(2 * (1 - u), 2.5);
      ASSERT_NEAR(m, want, 2e-4) << i << "," << j;
    }
  }
  EXPECT_NEAR(b.vr180Mask_.at<float>(0, 400), 0.0f, 1e-4);  // the pole, 90 degrees from -x
}

TEST(TemplateTablesTest, RotationLookupWithTheIdentityStaysOnTheCell) {
  ImplProbe b;
  b.init(TwoLensOffset(4));
  cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
  b.setRotation(eye);
  const float points[][2] = {{0.0f, 200.0f}, {123.25f, 57.5f}, {400.0f, 398.0f}, {799.5f, 10.0f}, {612.0f, 300.75f}};
  for (const auto& p : points) {
    float x = p[0], y = p[1];
    b.rotSphereMap(x, y);
    // Brings the difference into the range around 0, so that 800 returned for column 0 counts as
    // no move: fmod(800 + 1200, 800) - 400 = 0.
    const float dx = std::fmod(x - p[0] + 1.5f * W, static_cast<float>(W)) - 0.5f * W;  // columns wrap
    EXPECT_NEAR(dx, 0.0f, 0.02f) << p[0] << "," << p[1];
    EXPECT_NEAR(y, p[1], 0.02f) << p[0] << "," << p[1];
    EXPECT_GT(x, 0.0f);
    EXPECT_LE(x, static_cast<float>(W));
  }
  // A quarter turn about z moves a cell a quarter of the columns.
  const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  cv::Mat turn(3, 3, CV_32F, const_cast<float*>(quarter));
  b.setRotation(turn);
  float x = 400, y = 150;
  b.rotSphereMap(x, y);
  // The matrix takes -x (column 400) to -y (column 200). Its transpose would give +y, column 600,
  // so this fixes the direction of the turn.
  EXPECT_NEAR(x, 200.0f, 0.02f);
  EXPECT_NEAR(y, 150.0f, 0.02f);
}

TEST(TemplateTablesTest, SettersAndViewsShareCells) {
  ImplProbe b;
  b.init(TwoLensOffset(4));
  // setAlpha: bilinear enlargement straight into the bands; the bits stay.
  const cv::Mat bitsBefore = b.alphaIndex_.clone();
  cv::Mat small0(50, 100, CV_32F), small1(50, 100, CV_32F);
  cv::randu(small0, 0, 1);
  cv::randu(small1, 0, 1);
  cv::Mat leftView = alphaOf(b, true);
  b.setAlpha(std::vector<cv::Mat>{small0, small1});
  cv::Mat want0, want1;
  cv::resize(small0, want0, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
  cv::resize(small1, want1, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(leftView, want0, cv::NORM_INF), 0.0);  // seen through the earlier view
  EXPECT_EQ(cv::norm(alphaOf(b, false), want1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(b.alphaIndex_ != bitsBefore), 0);
  cv::Mat wrongType(50, 100, CV_64F, cv::Scalar(0.5));
  EXPECT_THROW(b.setAlpha(std::vector<cv::Mat>{wrongType, wrongType}), cv::Exception);
  // The refused type must leave the weights of the previous call untouched.
  EXPECT_EQ(cv::norm(alphaOf(b, true), want0, cv::NORM_INF), 0.0);

  // setFisheye2SphereMap and setRotation keep the caller's cells.
  cv::Mat table(2 * H, W, CV_32FC2, cv::Scalar(0.25, 0.5));
  b.setFisheye2SphereMap(table);
  EXPECT_EQ(b.getFisheye2SphereMap().data, table.data);
  EXPECT_EQ(mapOf(b, false).data, table.ptr(H));
  cv::Mat rot = cv::Mat::eye(3, 3, CV_32F);
  b.setRotation(rot);
  rot.at<float>(0, 1) = 0.5f;  // the blender sees the caller's later writes

  // A second init allocates new tables; the earlier views keep the old cells.
  cv::Mat oldMap = mapOf(b, true), oldAlpha = alphaOf(b, true), oldSphere = b.getSphereMap();
  const cv::Mat oldMapCopy = oldMap.clone();
  b.init(TwoLensOffset(4, 3, "0.000_0.000_0.000", "0.000_0.000_20.000"));
  EXPECT_NE(mapOf(b, true).data, oldMap.data);
  EXPECT_NE(alphaOf(b, true).data, oldAlpha.data);
  EXPECT_NE(b.getSphereMap().data, oldSphere.data);
  // oldMap views the caller's table handed to setFisheye2SphereMap, so this also shows that a
  // rebuild does not write into that table.
  EXPECT_EQ(cv::norm(oldMap, oldMapCopy, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(oldAlpha, want0, cv::NORM_INF), 0.0);
  // Still two after a second init: the list is rebuilt, not extended to four.
  EXPECT_EQ(b.lensRects_.size(), 2u);
}

TEST(TemplateTablesTest, OffsetsWithoutTwoUsableLensesOrTinyTablesBuildNothing) {
  struct Case {
    const char* name;
    std::string offset;
    int width, height;
  };
  const Case cases[] = {
      {"one lens", "1_700.000_720.000_720.000_0.000_0.000_0.000_1440_1440_4_3", W, H},
      {"empty string", "", W, H},
      {"1 x 1 table", TwoLensOffset(4), 1, 1},
      {"one row", TwoLensOffset(4), 800, 1},
      {"image width 1", "2_700_720_720_0_0_0_700_2160_720_0_0_0_1_1440_772", W, H},
  };
  for (const Case& c : cases) {
    ImplProbe b;
    b.setMapSize(c.width, c.height);
    zelvo::test::FdCapture capture(2);
    b.init(c.offset);
    const std::string text = capture.Stop();
    // The offset parser may add its own warning; init writes exactly one E line.
    const size_t first = text.find(" E TemplateBlenderImpl:");
    EXPECT_NE(first, std::string::npos) << c.name << ": " << text;
    // The search resumes one past the first hit, so a second line fails. Without a first hit, npos
    // + 1 wraps to 0 and the whole text is searched again, which finds nothing either.
    EXPECT_EQ(text.find(" E TemplateBlenderImpl:", first + 1), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(b.getSphereMap().empty()) << c.name;
    EXPECT_TRUE(b.getFisheye2SphereMap().empty()) << c.name;
    EXPECT_TRUE(mapOf(b, true).empty()) << c.name;
    EXPECT_TRUE(alphaOf(b, true).empty()) << c.name;
    cv::Mat comp;
    b.getLeftColorAdjustAlpha(comp);
    EXPECT_TRUE(comp.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tav
