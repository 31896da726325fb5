// How init builds the colour matcher and the seam finder, and how the pass
// calls them and chooses the colour kernels.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SeamFinder.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

// A frame whose two halves differ, so that matching has something to do.
cv::Mat twoToneFrame() {
  cv::Mat frame(1440, 2880, CV_8UC3);
  // Values from 60 to 199 stay clear of black and white, so the scaling below clips nothing.
  cv::randu(frame, cv::Scalar::all(60), cv::Scalar::all(200));
  // half is a view into frame. Converting it onto itself with the same size and type keeps the
  // buffer, so the right lens's pixels in frame become darker: 100 turns into 80.
  cv::Mat half = frame.colRange(1440, 2880);
  half.convertTo(half, -1, 0.8);
  return frame;
}

// Goes through several lens types for the compensation flag, then uses type 4 alone to compare
// weights and overlap with blenders and a matcher set up by hand.
TEST(StageWiringTest, MatcherKeepsTenDegreeWeightsAndCompensatesByLensType) {
  for (int type : {4, 15, 23, 28, 24}) {
    test::ImplProbe b;
    b.setBlenderType(BLENDER_CPU_BGR);
    b.setColorAdjustment(true);
    b.setBlendAngle(4.0f);
    b.init(test::TwoLensOffset(type));
    ASSERT_TRUE(b.colorMatcher_) << type;
    EXPECT_FALSE(b.seamFinder_);
    EXPECT_EQ(b.colorMatchMethod_, 1);
    // True for 15, 23 and 28, false for 4 and 24.
    EXPECT_EQ(b.colorMatcher_->bgrAlphaCompensate(), type == 15 || type == 23 || type == 28) << type;
    if (type != 4) continue;

    // The blender's own weights are those of its 4-degree angle.
    test::ImplProbe plain;
    plain.setBlendAngle(4.0f);
    plain.init(test::TwoLensOffset(type));
    // plain has no matcher, so equal weights show that building one leaves the blender's own
    // alphas alone.
    EXPECT_EQ(cv::norm(b.alpha_, plain.alpha_, cv::NORM_INF), 0.0);
    // The matcher measures in the overlap of 10-degree weights.
    test::ImplProbe ten;
    // No angle is set here, so the blender's default applies.
    ten.init(test::TwoLensOffset(type));
    cv::Mat left, l0, l1;
    ten.getLeftAlpha(left);
    ten.getLeftMap(l0);
    ten.getRightMap(l1);
    // The right weights are one minus the left; the cv::Mat constructor evaluates the expression
    // into a real matrix.
    std::vector<cv::Mat> alphas{left, cv::Mat(1.0 - left)}, maps{l0, l1};
    Offset o;
    o.setOffset(test::TwoLensOffset(type));
    // A matcher fed by hand with the wide weights must find the same overlap as the one init
    // built.
    ColorAdjustment m;
    m.setOffset(o);
    m.setSphereMap(ten.getSphereMap());
    m.setEye2SphereAlpha(alphas);
    m.setEye2SphereMap(maps);
    EXPECT_EQ(cv::countNonZero(m.overlapMask() != b.colorMatcher_->overlapMask()), 0);
    // Guards the comparison above, which two empty masks would also pass.
    EXPECT_GT(cv::countNonZero(m.overlapMask()), 0);
  }
}

TEST(StageWiringTest, KernelChoiceWithColourMatching) {
  const cv::Mat frame = twoToneFrame();
  const cv::Size size(800, 400);

  // Method 1 takes the gain kernel with the matcher's gain map, whatever the
  // pano type.
  for (PANOTYPE pano : {PANO_EQUIRECT, PANO_VR180}) {
    test::ImplProbe b;
    b.setBlenderType(BLENDER_CPU_BGR);
    b.setPanoType(pano);
    b.setColorAdjustment(true);
    b.init(test::TwoLensOffset(4));
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(b.blendImage(frame, out), 0);
    cv::Mat gain;
    // Read after blendImage, because the gain map depends on the frame just matched.
    b.colorMatcher_->getBGRAlpha(gain);
    // With gains of 1 everywhere, this kernel could not be told from one without matching.
    EXPECT_GT(test::MaxDiff(gain, cv::Scalar::all(1)), 0.05) << "the halves differ";
    cv::Mat expected(size, CV_8UC3, cv::Scalar::all(0));
    // The expected image comes from calling the kernel directly with the blender's own map,
    // weights and gain; both lenses read the same full frame.
    ASSERT_EQ(b.alphaBlendLogo({frame, frame}, expected, b.getFisheye2SphereMap(), b.alpha_, gain, cv::Mat(),
                               cv::Mat(), cv::Mat(), 800, 400, 2, 8),
              0);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0) << pano;
  }

  // Method 2 takes the tone-curve kernel; any other method refuses.
  test::ImplProbe b;
  b.setBlenderType(BLENDER_CPU_BGR);
  b.setColorAdjustment(true);
  b.init(test::TwoLensOffset(4));
  // The blender and the matcher each hold a method number: one picks the kernel, the other what
  // the matcher computes. Both are changed after init, which left the blender at method 1.
  b.colorMatchMethod_ = 2;
  b.colorMatcher_->setMethodType(2);
  cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
  {
    zelvo::test::FdCapture quiet(1);
    ASSERT_EQ(b.blendImage(frame, out), 0);
  }
  const auto curve0 = b.colorMatcher_->getLeftMapping(), curve1 = b.colorMatcher_->getRightMapping();
  // One entry per 8-bit level; the curves are handed to the kernel below, so a wrong size stops
  // the test first.
  ASSERT_EQ(curve0.size(), 256u);
  cv::Mat expected(size, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(b.alphaBlend({frame, frame}, expected, b.getFisheye2SphereMap(), b.alpha_, curve0, curve1, cv::Mat(),
                         800, 400, 2, 8),
            0);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

  // The refusal must return -2, name the method on standard error and leave the previous output as
  // it was.
  b.colorMatchMethod_ = 5;
  b.colorMatcher_->setMethodType(5);
  const cv::Mat before = out.clone();
  zelvo::test::FdCapture err(2);
  EXPECT_EQ(b.blendImage(frame, out), -2);
  const std::string log = err.Stop();
  EXPECT_NE(log.find("colour method 5"), std::string::npos) << log;
  EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0);
}

TEST(StageWiringTest, StagesSwitchedOnAfterInitAreNotCalled) {
  const cv::Mat frame = twoToneFrame();
  test::ImplProbe plain;
  plain.setBlenderType(BLENDER_CPU_BGR);
  plain.init(test::TwoLensOffset(4));
  cv::Mat expected(400, 800, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(plain.blendImage(frame, expected), 0);

  test::ImplProbe late;
  late.setBlenderType(BLENDER_CPU_BGR);
  late.init(test::TwoLensOffset(4));
  // The stages are built inside init, so these settings come too late: both pointers stay null,
  // and the blend must equal the plain one although the switches are on.
  late.setColorAdjustment(true);
  late.setSeamCut(true);
  EXPECT_FALSE(late.colorMatcher_);
  EXPECT_FALSE(late.seamFinder_);
  cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(late.blendImage(frame, out), 0);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

  // A second init without the settings releases the stages.
  test::ImplProbe again;
  again.setBlenderType(BLENDER_CPU_BGR);
  again.setColorAdjustment(true);
  again.setSeamCut(true);
  again.init(test::TwoLensOffset(4));
  // Confirms that both stages existed, otherwise the release checked at the end would prove
  // nothing.
  EXPECT_TRUE(again.colorMatcher_ && again.seamFinder_);
  again.setColorAdjustment(false);
  again.setSeamCut(false);
  again.init(test::TwoLensOffset(4));
  EXPECT_FALSE(again.colorMatcher_ || again.seamFinder_);
}

}  // namespace
}  // namespace tav
