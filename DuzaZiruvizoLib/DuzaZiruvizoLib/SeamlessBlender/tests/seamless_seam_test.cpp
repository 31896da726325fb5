// Seam correction on synthetic frames: a lens whose calibration is a few
// tenths of a degree off, and true parallax from a lens baseline and a near
// scene. The measure is the disagreement of the two lenses over the blend
// zone, both sampled through the blender's own (bent) lens blocks.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <iostream>
#include <string>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"

namespace tav {
namespace {

using test::SeamlessProbe;

const cv::Size kPanorama(1920, 960);

struct Disagreement {
  double unbent = 0, bent = 0;
};

Disagreement measure(const std::string& offset, const cv::Mat& frame, OPTFLOWTYPE type) {
  SeamlessProbe b;
  b.setOptflowType(type);
  EXPECT_EQ(b.init(offset), 0);
  Disagreement d;
  d.unbent = test::SeamDisagreement(b, frame);
  EXPECT_EQ(b.setImage(frame), 0);
  d.bent = test::SeamDisagreement(b, frame);
  return d;
}

std::string offsetOff(double yaw, double pitch, double roll) {
  zelvo::test::DualFisheyeCalibration cal = test::SeamRig();
  cal.lens[1].yaw += yaw;
  cal.lens[1].pitch += pitch;
  cal.lens[1].roll += roll;
  return cal.ToOffsetString();
}

TEST(SeamlessSeamTest, FlowCorrectsALensCalibratedAFewTenthsOff) {
  const cv::Mat& frame = test::RigFrame();
  // Yaw and pitch of lens 1 move its picture mostly across the seam; roll
  // turns it about its axis, along the seam. The patch-match flow charges a
  // flow along the band ten times more than one across it, and on this smooth
  // texture that charge outweighs a shift of a few rows: it follows the first
  // two kinds only. DIS follows all three.
  struct Case {
    const char* name;
    double yaw, pitch, roll;
    bool patchMatchFollows;
  };
  const Case cases[] = {{"yaw +0.4, pitch -0.3", 0.4, -0.3, 0.0, true},
                        {"pitch +0.5", 0.0, 0.5, 0.0, true},
                        {"yaw -0.3", -0.3, 0.0, 0.0, true},
                        {"roll +0.5", 0.0, 0.0, 0.5, false}};
  for (const Case& c : cases) {
    const std::string offset = offsetOff(c.yaw, c.pitch, c.roll);
    for (OPTFLOWTYPE type : {OPTFLOW_PATCHMATCH, OPTFLOW_DIS}) {
      const Disagreement d = measure(offset, frame, type);
      std::cout << c.name << ", method " << type << ": seam disagreement " << d.unbent << " grey levels unbent, "
                << d.bent << " bent (" << d.unbent / d.bent << "x lower)\n";
      if (type == OPTFLOW_DIS || c.patchMatchFollows) {
        EXPECT_LT(d.bent * 3, d.unbent) << c.name << " method " << type;
      } else {
        EXPECT_LT(d.bent, d.unbent) << c.name << " method " << type;
      }
    }
  }
  // Outside the zone the panorama is the template blender's, bit for bit.
  const std::string offset = offsetOff(0.4, -0.3, 0.0);
  SeamlessProbe bent, plain;
  ASSERT_EQ(bent.init(offset), 0);
  ASSERT_EQ(plain.init(offset), 0);
  cv::Mat a(kPanorama, CV_8UC1, cv::Scalar(0)), b(kPanorama, CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(bent.blendImage(frame, a), 0);
  ASSERT_EQ(plain.blendImageWithNotSetImage(frame, b), 0);
  const cv::Mat outside = test::OutsideZone(bent.leftAlpha_, kPanorama);
  EXPECT_GT(cv::countNonZero(outside), kPanorama.area() / 2);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF, outside), 0);
  EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST(SeamlessSeamTest, FlowCorrectsTrueParallaxOfANearScene) {
  // Lens centres 3 cm apart, scene 2 m away: about 0.86 degrees between the
  // lenses at the seam.
  const zelvo::test::NearScene scene{0.03, 2.0};
  const cv::Mat frame = test::GreyFrame(test::SeamRig(), scene);
  const std::string offset = test::SeamRig().ToOffsetString();
  for (OPTFLOWTYPE type : {OPTFLOW_PATCHMATCH, OPTFLOW_DIS}) {
    const Disagreement d = measure(offset, frame, type);
    std::cout << "parallax, method " << type << ": seam disagreement " << d.unbent << " grey levels unbent, "
              << d.bent << " bent (" << d.unbent / d.bent << "x lower)\n";
    EXPECT_LT(d.bent * 3, d.unbent) << "method " << type;
  }
}

TEST(SeamlessSeamTest, FlowLeavesASeamThatIsAlreadyRight) {
  const Disagreement d = measure(test::SeamRig().ToOffsetString(), test::RigFrame(), OPTFLOW_PATCHMATCH);
  std::cout << "true offset, no baseline: seam disagreement " << d.unbent << " grey levels unbent, " << d.bent
            << " bent\n";
  EXPECT_LT(std::fabs(d.bent - d.unbent), 0.5);
}

TEST(SeamlessSeamTest, VideoFramesFollowASceneThatMoves) {
  // A still scene, then the same scene turned a little about the pole.
  const std::string offset = offsetOff(0.4, -0.3, 0.0);
  SeamlessProbe b;
  ASSERT_EQ(b.init(offset), 0);
  cv::Mat out(kPanorama, CV_8UC1, cv::Scalar(0));
  const double unbent = test::SeamDisagreement(b, test::RigFrame());
  for (int k = 0; k < 2; ++k) ASSERT_EQ(b.blendFrame(test::RigFrame(), out), 0);
  const double still = test::SeamDisagreement(b, test::RigFrame());
  zelvo::test::DualFisheyeCalibration turned = test::SeamRig();
  turned.lens[0].yaw += 1.0;
  turned.lens[1].yaw += 1.0;
  const cv::Mat moved = test::GreyFrame(turned);
  ASSERT_EQ(b.blendFrame(moved, out), 0);
  SeamlessProbe fresh;
  ASSERT_EQ(fresh.init(offset), 0);
  const double movedUnbent = test::SeamDisagreement(fresh, moved);
  const double movedBent = test::SeamDisagreement(b, moved);
  std::cout << "frames: " << unbent << " unbent, " << still << " after two still frames; moved scene " << movedUnbent
            << " unbent, " << movedBent << " after the frame\n";
  EXPECT_LT(still * 3, unbent);
  EXPECT_LT(movedBent * 2, movedUnbent);
}

TEST(SeamlessSeamTest, GeneratorWithoutBaselineRendersTheSameFrame) {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 480;
  cal.height = 240;
  cal.lensType = 4;
  cal.lens[0] = {118.0, 119.5, 120.5, 0.6, -0.9, 0.4};
  cal.lens[1] = {117.0, 359.5, 119.0, 1.7, 1.2, -2.3};
  const zelvo::test::FisheyeLensModel model = test::GeneratorLensModel(4);
  const auto pattern = zelvo::test::SinePattern(40);
  const cv::Mat plain = zelvo::test::RenderDualFisheye(cal, model, pattern, 2);
  const cv::Mat none = zelvo::test::RenderDualFisheye(cal, model, pattern, zelvo::test::NearScene{0.0, 0.5}, 2);
  EXPECT_EQ(cv::norm(plain, none, cv::NORM_INF), 0);
  // A baseline moves what each lens sees near the seam, and more for a nearer scene.
  const cv::Mat near = zelvo::test::RenderDualFisheye(cal, model, pattern, zelvo::test::NearScene{0.03, 0.5}, 2);
  const cv::Mat far = zelvo::test::RenderDualFisheye(cal, model, pattern, zelvo::test::NearScene{0.03, 50.0}, 2);
  EXPECT_GT(cv::norm(plain, near, cv::NORM_L1), 4 * cv::norm(plain, far, cv::NORM_L1));
}

}  // namespace
}  // namespace tav
