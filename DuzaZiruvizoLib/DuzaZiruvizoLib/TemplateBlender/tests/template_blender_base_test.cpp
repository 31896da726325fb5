// The template blender root: defaults, the colour-adjustment gates, cancel,
// offset parsing and the information lines of the default operations.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/operation_log_check.h"
#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::BaseProbe;
using test::ImplProbe;

// Fixes the state that the other tests start from: they never set a blender type or table size
// unless the case is about it.
TEST(TemplateBlenderBaseTest, DefaultsAfterConstruction) {
  BaseProbe b;
  EXPECT_FALSE(b.seamCut_);
  EXPECT_FALSE(b.colorAdjustment_);
  EXPECT_EQ(b.transformType_, 0);
  EXPECT_EQ(b.panoType_, 0);
  EXPECT_EQ(b.blenderType_, 4);
  EXPECT_EQ(b.rawType_, 1);
  EXPECT_EQ(b.mapWidth_, 800);
  EXPECT_EQ(b.mapHeight_, 400);
  EXPECT_EQ(b.cubeMapSize_, 256);
  EXPECT_FLOAT_EQ(b.blendAngle_, 10.0f);
  EXPECT_FLOAT_EQ(b.minBlendAngle_, 2.0f);
  EXPECT_FLOAT_EQ(b.extraFloat_, 5.0f);
  EXPECT_EQ(b.cancel_.load(), 0);
  EXPECT_EQ(b.lensNum_, 0);
  float f = 7.5f;
  b.setExtraFloat(f);
  b.setCubeMapSize(512);
  EXPECT_FLOAT_EQ(b.extraFloat_, 7.5f);
  EXPECT_EQ(b.cubeMapSize_, 512);
}

// Shows that the gate is decided once, inside setColorAdjustment, from the blender type held at
// that moment. A later change of type neither grants a refused request nor withdraws a granted
// one.
TEST(TemplateBlenderBaseTest, ColourAdjustmentGatesReadTheBlenderTypeAtTheCall) {
  struct Step {
    int blenderType;  // set before the call; -1 leaves it
    bool request;     // setColorAdjustment argument; blenderType only when false
    bool callSet;
    bool want;
  };
  struct Case {
    const char* name;
    bool core;
    std::vector<Step> steps;
  };
  // A case begins at the default type 4, so a leading -1 means a request at type 4. In "on, then
  // type 0 set later" that request is refused; the second step sets type 0 without asking again,
  // and the flag must still read false.
  const Case cases[] = {
      {"core: type 4 stays off", true, {{-1, true, true, false}}},
      {"core: type 0 turns on", true, {{0, true, true, true}}},
      {"core: type 13 turns on", true, {{13, true, true, true}}},
      {"core: type 2 is for the GPU core", true, {{2, true, true, false}}},
      {"core: on, then type 0 set later stays off", true, {{-1, true, true, false}, {0, false, false, false}}},
      {"core: 13 on, then type 4 stays on", true, {{13, true, true, true}, {4, false, false, true}}},
      {"core: false turns it off", true, {{0, true, true, true}, {-1, false, true, false}}},
      {"base: 0 to 3 pass", false, {{1, true, true, true}, {3, true, true, true}}},
      {"base: 13 to 16 pass", false, {{14, true, true, true}, {16, true, true, true}}},
      {"base: 4, 9, 12 and 17 refused", false,
       {{4, true, true, false}, {9, true, true, false}, {12, true, true, false}, {17, true, true, false}}},
  };
  for (const Case& c : cases) {
    // Fresh probes for each case, because the type and the flag carry over from step to step.
    BaseProbe base;
    ImplProbe core;
    for (const Step& s : c.steps) {
      // The probes are sibling classes, so one arm is cast to their root; without the cast the
      // conditional has no common type.
      TemplateBlenderBase& b = c.core ? static_cast<TemplateBlenderBase&>(core) : base;
      if (s.blenderType >= 0) b.setBlenderType(static_cast<BLENDERTYPE>(s.blenderType));
      if (s.callSet) b.setColorAdjustment(s.request);
      EXPECT_EQ(c.core ? core.colorAdjustment_ : base.colorAdjustment_, s.want) << c.name;
    }
  }
}

TEST(TemplateBlenderBaseTest, CancelIsOneWayAndSetOffsetReplacesEveryList) {
  BaseProbe b;
  b.cancelBlend();
  // A second cancel must leave -1, so the call stores a value and does not count down to -2.
  b.cancelBlend();
  EXPECT_EQ(b.cancel_.load(), -1);

  // Six distinct angles, so that a swapped order shows up in the lists.
  b.setOffset(test::TwoLensOffset(4, 3, "1.000_2.000_3.000", "4.000_5.000_6.000"));
  EXPECT_EQ(b.lensNum_, 2);
  EXPECT_EQ(b.version_, 3);
  ASSERT_EQ(b.euler1_.size(), 2u);
  EXPECT_FLOAT_EQ(b.euler1_[1], 6.0f);  // the sixth value of a lens group
  EXPECT_FLOAT_EQ(b.euler3_[1], 4.0f);  // the fourth
  // The last number packs version and lens type as (version << 8) | type: 1303 = 5 * 256 + 23,
  // hence version 5 and type 23 below. The second lens group starts with the radius 660 and ends
  // with the 9 expected in euler1_.
  b.setOffset("2_650.000_700.000_710.000_0.000_0.000_0.000_660.000_2100.000_700.000_0.000_0.000_9.000_2800_1400_1303");
  EXPECT_EQ(b.lensNum_, 2);
  EXPECT_EQ(b.version_, 5);
  // Parsing again must replace the lists; appending would leave four entries for two lenses.
  for (size_t size : {b.lensTypes_.size(), b.euler1_.size(), b.circleX_.size(), b.circleR_.size(),
                      b.imageWidths_.size(), b.lensFovs_.size()}) {
    EXPECT_EQ(size, 2u);
  }
  EXPECT_EQ(b.lensTypes_[1], 23);
  EXPECT_FLOAT_EQ(b.circleR_[1], 660.0f);
  EXPECT_FLOAT_EQ(b.euler1_[1], 9.0f);
  EXPECT_EQ(b.imageWidths_[0], 2800);
}

// The offset string carries a lens type but no field of view, so the degrees have to be looked up
// from the type, once for each lens.
TEST(TemplateBlenderBaseTest, FieldOfViewListFollowsTheLensTable) {
  struct Case {
    int type;
    float fov;
  };
  for (const Case& c : {Case{23, 205.0f}, Case{40, 236.0f}, Case{4, 236.0f}, Case{3, 170.0f}}) {
    BaseProbe b;
    b.setOffset(test::TwoLensOffset(c.type));
    ASSERT_EQ(b.lensFovs_.size(), 2u) << c.type;
    EXPECT_FLOAT_EQ(b.lensFovs_[0], c.fov) << c.type;
    EXPECT_FLOAT_EQ(b.lensFovs_[1], c.fov) << c.type;
  }
}

TEST(TemplateBlenderBaseTest, DefaultOperationsWriteInformationLinesOnlyAtLevelOne) {
  BaseProbe b;
  cv::Mat out(2, 2, CV_8U, cv::Scalar(7));
  // Kept to notice a reallocation, which would move the data pointer even if the new cells held
  // the same values.
  const uchar* data = out.data;
  struct Call {
    const char* text;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"not supported function:getLeftMap", [&] { b.getLeftMap(out); }},
      {"not supported function:getRightMap", [&] { b.getRightMap(out); }},
      {"not supported function:getLeftAlpha", [&] { b.getLeftAlpha(out); }},
      {"not supported function:getRightAlpha", [&] { b.getRightAlpha(out); }},
      {"not supported blend type", [&] { EXPECT_EQ(b.blendImage(out, out), 0); }},
      {"not supported blend type", [&] { b.setAlpha(out); }},
      {"not supported function", [&] { b.setFisheye2SphereMap(out); }},
  };
  tav::test::ExpectOneInfoLineEach(calls, "TemplateBlenderBase");
  // The out arguments were left as they were.
  EXPECT_EQ(out.data, data);
  // The pointer alone would not reveal a write in place, so the cells are compared with the fill
  // value too.
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
  // The silent defaults.
  b.getColorAdjustAlpha(out);
  b.getLeftColorAdjustAlpha(out);
  b.getRightColorAdjustAlpha(out);
  b.setLogoImage(out);
  b.emptyOperation();
  EXPECT_EQ(out.data, data);
}

}  // namespace
}  // namespace tav
