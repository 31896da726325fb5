// Lens model: the lenient offset parser (with damaged lens counts), the
// offset text, the lens mapping against the lens library's polynomials, the
// lens rotation and the offset converter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "DuzaZiruvizoLib/lens.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/tests/render_test_util.h"

namespace qelrender {
namespace {

const char kQuadrel[] = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";

TEST(FisheyeModelTest, ParseTable) {
  const struct {
    std::string text;
    bool ok;
    size_t lenses;
    int lensType, version;
    const char* logLine;  // must appear in the log when set
    bool noWarnings;
  } cases[] = {
      {kQuadrel, true, 2, 4, 4, "lens count: 2", false},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520", true, 2, 4, 4, nullptr, false},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_0", true, 2, 4, 4, nullptr, false},
      // A foreign separator after the height only drops the lens type value.
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520,2317", true, 2, 4, 4, nullptr, false},
      // Missing values read as 0.
      {"2_760_760", true, 2, 4, 4, nullptr, false},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1293", true, 2, 13, 5, nullptr, false},
      {"2,760,760,760,0,0,0,760,2280,760,0,0,0,3040,1520,1028", false, 0, 0, 0, nullptr, true},
      {"2_760_760,760_0_0_0_760_2280_760_0_0_0_3040_1520_1028", false, 0, 0, 0, nullptr, true},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1293_x", true, 2, 13, 5, nullptr, false},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_2317", false, 0, 0, 0,
       "Unknown lens type 13", false},
      {"2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_" + std::to_string((7 << 8) | 13), false,
       0, 0, 0, "Unknown lens type 13", false},
      {"3_1_1_1_0_0_0_1_1_1_0_0_0_1_1_1_0_0_0_3040_1520_1028", false, 0, 0, 0,
       "Unknown lens type 4", false},
      {"-1_760_760_760_0_0_0_3040_1520_1028", false, 0, 0, 0, "Unknown lens type ", false},
      {"0_3040_1520_1028", true, 0, 4, 4, "lens count: 0", false},
      // A damaged count never sizes memory; it fails where the lens group
      // has fewer lenses.
      {"400000000_760_760_760_0_0_0_3040_1520_1028", false, 0, 0, 0, "Unknown lens type 4",
       false},
      {"2", false, 0, 0, 0, nullptr, true},
      {"abc", false, 0, 0, 0, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FisheyeModel model;
    bool ok = false;
    const std::string log = test::CapturedLog([&] { ok = model.ParseOffset(c.text); });
    EXPECT_EQ(ok, c.ok);
    if (c.logLine) { EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    if (c.noWarnings) {
      EXPECT_EQ(log.find(" W "), std::string::npos) << log;
      EXPECT_EQ(log.find(" E "), std::string::npos) << log;
    }
    if (!ok) {
      EXPECT_EQ(FisheyeModel::ModelFromOffset(c.text), nullptr);
      continue;
    }
    EXPECT_EQ(model.Images().size(), c.lenses);
    EXPECT_EQ(model.LensType(), c.lensType);
    EXPECT_EQ(model.Version(), c.version);
  }

  // The first case in detail: the catalogue's polynomial and flags.
  const auto model = FisheyeModel::ModelFromOffset(kQuadrel);
  ASSERT_NE(model, nullptr);
  const FishEyeLensParam& q = TavroCamera::CameraQuadrel->Lenses().lenses[0];
  for (const FisheyeImageModel& image : model->Images()) {
    EXPECT_EQ(image.id, 4);
    EXPECT_EQ(image.k0, q.k0);
    EXPECT_EQ(image.k4, q.k4);
    EXPECT_EQ(image.fov, 236.0f);
    EXPECT_EQ(image.width, 3040);
    EXPECT_EQ(image.height, 1520);
  }
  EXPECT_EQ(model->Images()[1].centerX, 2280.0f);
  EXPECT_EQ(model->blendAngle, 30u);
  EXPECT_EQ(FisheyeModel::ModelFromOffset(""), nullptr);
  // The Yenda group carries its stitching flags into the model.
  const auto yenda = FisheyeModel::ModelFromOffset("2_1_1_1_0_0_0_1_1_1_0_0_0_10_10_1293");
  ASSERT_NE(yenda, nullptr);
  EXPECT_TRUE(yenda->mirrorFirstLens);
  EXPECT_TRUE(yenda->narrowBottomBlend);
  EXPECT_EQ(yenda->blendAngle, 20u);
}

TEST(FisheyeModelTest, OffsetTextRoundTripsForEveryCataloguedLensType) {
  const std::vector<const LensGroup*> groups = test::AllLensGroups();
  for (const LensGroup* g : groups) {
    const int value = (g->version << 8) | g->lenses[0].id;
    const std::string text = "2_1.23456_760.5_759.25_0.5_-1.75_2.125_761_2281.5_760_-0.25_1_0_"
                             "3040_1520_" +
                             std::to_string(value);
    SCOPED_TRACE(text);
    const auto first = FisheyeModel::ModelFromOffset(text);
    ASSERT_NE(first, nullptr);
    const std::string written = first->GetOffset();
    EXPECT_EQ(written, "2_1.235_760.500_759.250_0.500_-1.750_2.125_761.000_2281.500_760.000_"
                       "-0.250_1.000_0.000_3040_1520_" +
                           std::to_string(value));
    const auto second = FisheyeModel::ModelFromOffset(written);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->Images().size(), 2u);
    // 1.23456 came back as 1.235: equal only because the radius is the
    // one value not kept exactly.
    FisheyeImageModel lens0 = first->Images()[0];
    lens0.radius = 1.235f;
    EXPECT_TRUE(second->Images()[0] == lens0);
    EXPECT_TRUE(second->Images()[1] == first->Images()[1]);
    EXPECT_EQ(second->LensTypeValue(), value);
    EXPECT_EQ(second->GetOffset(), written);
  }
  // No lens to take the frame size from.
  EXPECT_EQ(FisheyeModel().GetOffset(), "0_0_0_0");
  EXPECT_EQ(FisheyeModel::ModelFromOffset("0_3040_1520_1028")->GetOffset(), "0_0_0_1028");
}

TEST(FisheyeModelTest, ImageEqualityWithinToleranceAndNaNUnequal) {
  const auto model = FisheyeModel::ModelFromOffset(kQuadrel);
  const FisheyeImageModel a = model->Images()[0];
  FisheyeImageModel b = a;
  b.k1 = 5;  // polynomial and field of view are not compared
  b.fov = 1;
  EXPECT_TRUE(a == b);
  b.pitch = a.pitch + 1e-5f;
  EXPECT_FALSE(a == b);
  b = a;
  b.roll = std::nanf("");
  EXPECT_FALSE(b == b);
  b = a;
  b.id = 13;
  EXPECT_FALSE(a == b);
  b = a;
  b.height = a.height + 1;
  EXPECT_FALSE(a == b);
}

// Incidence angle t along +x of the lens frame.
glm::vec4 AtAngle(double degrees) {
  const double r = degrees * M_PI / 180;
  return glm::vec4(static_cast<float>(std::sin(r)), 0, static_cast<float>(std::cos(r)), 0);
}

TEST(FisheyeModelTest, MapUVAgainstTheLensLibraryAndAtTheRim) {
  // Kinds on which both polynomial tables agree.
  for (int value : {1028, (5 << 8) | 13, (9 << 8) | 19, (9 << 8) | 24}) {
    const std::string text = "2_700_760_760_0_0_0_700_2280_760_0_0_0_3040_1520_" +
                             std::to_string(value);
    const auto model = FisheyeModel::ModelFromOffset(text);
    ASSERT_NE(model, nullptr) << text;
    const FisheyeImageModel& lens = model->Images()[0];
    const double half = lens.fov / 2;
    for (double t = 5; t < half; t += 10) {
      float u = 0, v = 0;
      lens.MapUV(AtAngle(t), &u, &v);
      const double expect = tav::Lens::fov2Radius(t, value) / tav::Lens::fov2Radius(half, value) *
                            lens.radius;
      EXPECT_NEAR(u * 3040.0 - 760.0, expect, 0.01) << value << " at " << t;
      EXPECT_NEAR(v * 1520.0, 760.0, 1e-3);
    }
    // At and beyond half the field of view: on the rim.
    for (double t : {half, half + 10, 180.0}) {
      float u = 0, v = 0;
      lens.MapUV(AtAngle(t), &u, &v);
      EXPECT_NEAR(u * 3040.0 - 760.0, 700.0, 0.01) << value << " at " << t;
    }
    float u = 0, v = 0;
    lens.MapUV(glm::vec4(0, 0, -1, 0), &u, &v);
    EXPECT_NEAR(std::hypot(u * 3040.0 - 760.0, v * 1520.0 - 760.0), 700.0, 0.01);
  }

  // The optical axis: at the centre for k0 = 0, k0 / P(half) x radius to the
  // right otherwise.
  const auto ostrel = FisheyeModel::ModelFromOffset("2_700_760_760_0_0_0_700_2280_760_0_0_0_3040_1520_1035");
  ASSERT_NE(ostrel, nullptr);
  float u = 0, v = 0;
  ostrel->MapLeftUV(glm::vec4(0, 0, 1, 0), &u, &v);
  EXPECT_FLOAT_EQ(u, 760.0f / 3040);
  EXPECT_FLOAT_EQ(v, 0.5f);
  ostrel->MapRightUV(glm::vec4(0, 0, 1, 0), &u, &v);
  EXPECT_FLOAT_EQ(u, 2280.0f / 3040);
  const auto quadrel = FisheyeModel::ModelFromOffset(kQuadrel);
  const FisheyeImageModel& q = quadrel->Images()[0];
  const double h = q.fov / 2;
  const double pHalf = q.k0 + h * (q.k1 + h * (q.k2 + h * (q.k3 + h * q.k4)));
  quadrel->MapUV(0, glm::vec4(0, 0, 1, 0), &u, &v);
  EXPECT_NEAR(u * 3040.0, 760.0 + q.k0 / pHalf * 760.0, 1e-3);
  EXPECT_GT(u * 3040.0, 760.0 + 0.05);
  // A 210-degree lens: 150 degrees from the axis lands on the rim.
  const auto pimla = FisheyeModel::ModelFromOffset("2_700_760_760_0_0_0_700_2280_760_0_0_0_3040_1520_1026");
  pimla->MapUV(0, AtAngle(150), &u, &v);
  EXPECT_NEAR(u * 3040.0, 760.0 + 700.0, 1e-2);

  // The texture coordinate adds half a texel to the frame position.
  const glm::vec2 tc = q.MapTexCoord(AtAngle(30));
  q.MapUV(AtAngle(30), &u, &v);
  EXPECT_FLOAT_EQ(tc.x, u + 0.5f / 3040);
  EXPECT_FLOAT_EQ(tc.y, v + 0.5f / 1520);

  EXPECT_THROW(quadrel->MapUV(2, glm::vec4(0, 0, 1, 0), &u, &v), std::out_of_range);
}

TEST(FisheyeModelTest, RotateMatrixComposesPitchYawRoll) {
  FisheyeImageModel lens;
  const glm::mat4 zero = lens.RotateMatrix();
  const glm::vec4 expectCols[3] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
  for (int c = 0; c < 3; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(zero[c][r], expectCols[c][r], 1e-7f);
  }
  lens.yaw = 12.5f;
  lens.pitch = -7.25f;
  lens.roll = 3.0f;
  const glm::mat4 m = lens.RotateMatrix();
  const float d = static_cast<float>(M_PI / 180);
  const glm::mat4 expect = glm::rotate(glm::mat4(1), (-7.25f + 90) * d, glm::vec3(0, 1, 0)) *
                           glm::rotate(glm::mat4(1), 12.5f * d, glm::vec3(0, 0, 1)) *
                           glm::rotate(glm::mat4(1), 3.0f * d, glm::vec3(1, 0, 0));
  const glm::mat4 identity = m * glm::transpose(m);
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) {
      EXPECT_NEAR(m[c][r], expect[c][r], 1e-6f);
      EXPECT_NEAR(identity[c][r], c == r ? 1.0f : 0.0f, 1e-6f);
    }
  }
  EXPECT_NEAR(glm::determinant(m), 1.0f, 1e-6f);
}

TEST(FisheyeModelTest, ConverterTable) {
  OffsetConverter* converter = OffsetConverter::DefaultConverter();
  ASSERT_EQ(converter, &BasicOffsetConverter::instance_);
  const char k1520[] = "2_750_760_760_1_2_3_752_2280_760_0_0_0_3040_1520_1028";
  const struct {
    std::string text;
    int type;
    std::string expect;
  } cases[] = {
      {k1520, 8,
       "2_750.000_752.000_752.000_1.000_2.000_3.000_752.000_2256.000_752.000_0.000_0.000_0.000_"
       "3008_1504_1028"},
      // Scaled from a 760-pixel-high frame.
      {"2_375_380_380_0_0_0_376_1140_380_0_0_0_1520_760_1028", 8,
       "2_750.000_752.000_752.000_0.000_0.000_0.000_752.000_2256.000_752.000_0.000_0.000_0.000_"
       "3008_1504_1028"},
      // Half height: centre y + width x 24 / 1152 + 0.5 - h.
      {"2_750_760_1520_0_0_0_750_2280_1520_0_0_0_3040_3040_1028", 0,
       "2_750.000_760.000_63.833_0.000_0.000_0.000_750.000_2280.000_63.833_0.000_0.000_0.000_"
       "3040_1520_1028"},
      {k1520, 5, k1520},
      {"garbage", 5, "garbage"},
      {"garbage", 8, ""},
      {"garbage", 0, ""},
      // A zero height would write inf/nan; one lens has no lens 1.
      {"2_750_760_760_0_0_0_752_2280_760_0_0_0_3040_0_1028", 8, ""},
      {"1_750_760_760_0_0_0_3040_1520_1028", 8, ""},
      {"1_750_760_1520_0_0_0_3040_3040_1028", 0,
       "1_750.000_760.000_63.833_0.000_0.000_0.000_3040_1520_1028"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converter->Convert(c.text, c.type), c.expect) << c.text << " type " << c.type;
  }
}

}  // namespace
}  // namespace qelrender
