// Graph-cut seam: normalised setup alphas, the mask threshold, the distance
// weights written into the blender's own alpha cells, the closing, and whole
// frames: an object only one lens sees stays on one side of the cut, and the
// cut is the same with OpenCL on or off. Built twice: the second program runs
// with no OpenCL device at all.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <cmath>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SeamFinder.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"

#ifndef SEAM_SUITE
#define SEAM_SUITE SeamFinderTest
#endif

namespace tav {
namespace {

class SeamProbe : public SeamFinder {
 public:
  using SeamFinder::backRotMap_;
  using SeamFinder::baseAlphas_;
  using SeamFinder::eyeAlphas_;
  using SeamFinder::forwardRotMap_;
  using SeamFinder::getRotMap;
  using SeamFinder::lensMasks_;
  using SeamFinder::rotatedEyeMaps_;
  using SeamFinder::sphereMap_;
};

TEST(SEAM_SUITE, NormalisationAndMaskThreshold) {
  cv::Mat a0 = (cv::Mat_<float>(1, 3) << 0.6f, 0.25f, 0.0f), a1 = (cv::Mat_<float>(1, 3) << 0.6f, 0.75f, 0.0f);
  std::vector<cv::Mat> alphas{a0, a1};
  SeamFinder::normalizeAlpha(alphas, 8);
  EXPECT_FLOAT_EQ(a0.at<float>(0), 0.5f);
  EXPECT_FLOAT_EQ(a1.at<float>(0), 0.5f);
  EXPECT_EQ(a0.at<float>(1), 0.25f);
  EXPECT_EQ(a1.at<float>(1), 0.75f);
  EXPECT_EQ(a0.at<float>(2), 0.0f);

  const cv::Mat at = (cv::Mat_<float>(1, 3) << 0.2f, std::nextafter(0.2f, 0.0f), 1.0f);
  cv::Mat mask;
  SeamFinder::getMaskFromAlpha(at, mask, 8);
  EXPECT_EQ(mask.at<uchar>(0), 255);  // 0.200000003 > 0.2 in double
  EXPECT_EQ(mask.at<uchar>(1), 0);    // 0.199999988
  EXPECT_EQ(mask.at<uchar>(2), 255);
}

TEST(SEAM_SUITE, CutMasks) {
  // Masks that do not overlap stay as they are.
  cv::Mat image(40, 60, CV_8UC3, cv::Scalar(20, 40, 60));
  cv::Mat m0(40, 60, CV_8U, cv::Scalar(0)), m1 = m0.clone();
  m0.rowRange(0, 20).setTo(255);
  m1.rowRange(20, 40).setTo(255);
  const cv::Mat k0 = m0.clone(), k1 = m1.clone();
  SeamFinder::seamCut(image, image, m0, m1);
  EXPECT_EQ(cv::countNonZero(m0 != k0), 0);
  EXPECT_EQ(cv::countNonZero(m1 != k1), 0);

  // Overlapping masks: every shared cell goes to exactly one of them.
  m0.rowRange(0, 28).setTo(255);
  m1.rowRange(12, 40).setTo(255);
  SeamFinder::seamCut(image, image, m0, m1);
  EXPECT_EQ(cv::countNonZero(m0 & m1), 0);
  EXPECT_EQ(cv::countNonZero(m0 | m1), 40 * 60);
}

TEST(SEAM_SUITE, DistanceWeightsInTheSharedCells) {
  // Identity rotations and masks that never overlap: lens 0 holds the rows
  // above 200, lens 1 the rest, with a one-cell hole in lens 0's side.
  const int W = 800, H = 400;
  SeamProbe s;
  s.sphereMap_ = cv::Mat(H, W, CV_32FC3, cv::Scalar::all(0));
  cv::Mat identity(H, W, CV_32FC2);
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) identity.at<cv::Vec2f>(i, j) = cv::Vec2f(float(j), float(i));
  }
  s.forwardRotMap_ = s.backRotMap_ = identity;
  cv::Mat table(2 * H, W, CV_32F, cv::Scalar(0.8f));
  table.at<float>(199, 5) = 0.005f;
  const uchar* cells = table.data;
  s.eyeAlphas_ = {table.rowRange(0, H), table.rowRange(H, 2 * H)};
  s.baseAlphas_ = {s.eyeAlphas_[0].clone(), s.eyeAlphas_[1].clone()};
  cv::Mat m0(H, W, CV_8U, cv::Scalar(0)), m1(H, W, CV_8U, cv::Scalar(255));
  m0.rowRange(0, 200).setTo(255);
  m1.rowRange(0, 200).setTo(0);
  m0.at<uchar>(100, 400) = 0;
  s.lensMasks_ = {m0, m1};
  s.rotatedEyeMaps_ = {cv::Mat::zeros(H, W, CV_32FC2), cv::Mat::zeros(H, W, CV_32FC2)};
  const cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(128));

  s.setImage({frame, frame});
  ASSERT_EQ(table.data, cells);
  const cv::Mat a0 = table.rowRange(0, H), a1 = table.rowRange(H, 2 * H);
  const struct {
    int row, col;
    float alpha0;
  } cases[] = {{199, 300, 0.01f}, {199, 5, 0.005f}, {163, 300, 0.37f}, {101, 300, 0.8f}, {100, 300, 0.8f},
               {0, 300, 0.8f},    {100, 400, 0.8f}, {200, 300, 0.0f},  {399, 300, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(a0.at<float>(c.row, c.col), c.alpha0, 1e-6) << c.row << "," << c.col;
  EXPECT_NEAR(a1.at<float>(200, 300), 0.01f, 1e-6);
  EXPECT_EQ(a1.at<float>(199, 300), 0.0f);
  EXPECT_NEAR(a1.at<float>(236, 300), 0.37f, 1e-6);

  // Nothing of the first call enters the second.
  const cv::Mat first = table.clone();
  s.setImage({frame, frame});
  EXPECT_EQ(cv::countNonZero(first != table), 0);

  // Planes other than 8-bit colour are not cut.
  table.setTo(0.3f);
  cv::Mat grey(100, 200, CV_8UC1, cv::Scalar(128));
  s.setImage({grey, grey});
  EXPECT_LT(test::MaxDiff(table, cv::Scalar(0.3)), 1e-9);
}

// A rig frame and its seam finder blender with a 20-degree feather.
struct SeamRig {
  zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  test::ImplProbe blender;
  explicit SeamRig(bool seam = true) {
    blender.setBlenderType(BLENDER_CPU_BGR);
    blender.setBlendAngle(20.0f);
    blender.setSeamCut(seam);
    blender.init(cal.ToOffsetString());
  }
};

TEST(SEAM_SUITE, SetupGeometry) {
  SeamRig rig;
  ASSERT_TRUE(rig.blender.seamFinder_);
  const cv::Mat sphere = rig.blender.getSphereMap();
  const int W = sphere.cols, H = sphere.rows;
  SeamProbe s;
  s.setSphereMap(sphere);
  cv::Mat identity(H, W, CV_32FC2);
  s.getRotMap(identity, cv::Mat::eye(3, 3, CV_32F), 8);
  for (int i = 1; i < H - 1; i += 9) {
    for (int j = 0; j < W; j += 11) {
      EXPECT_NEAR(identity.at<cv::Vec2f>(i, j)[0], j == 0 ? W : j, 2e-3) << i << "," << j;
      EXPECT_NEAR(identity.at<cv::Vec2f>(i, j)[1], i, 2e-3) << i << "," << j;
    }
  }
  // The blender's alphas were normalised in place (pano 0: they already sum to 1).
  cv::Mat left, right;
  rig.blender.getLeftAlpha(left);
  rig.blender.getRightAlpha(right);
  EXPECT_LT(test::MaxDiff(left + right, cv::Scalar(1)), 1e-6);
}

TEST(SEAM_SUITE, ObjectSeenByOneLensStaysOnOneSideAndOpenClChangesNothing) {
  SeamRig rig;
  // A red disc of 3 degrees around the seam point on the equator at +y, drawn
  // into lens 0's half only.
  const Eigen::Vector3d centre(0, -1, 0);  // +y in the blender's world
  const zelvo::test::SpherePattern sine = zelvo::test::SinePattern(40);
  const zelvo::test::SpherePattern withObject = [&](const Eigen::Vector3d& d) {
    return d.normalized().dot(centre) > std::cos(3 * M_PI / 180) ? cv::Vec3f(30, 30, 230) : sine(d);
  };
  const auto model = test::GeneratorLensModel(4);
  cv::Mat frame = zelvo::test::RenderDualFisheye(rig.cal, model, sine);
  const cv::Mat object = zelvo::test::RenderDualFisheye(rig.cal, model, withObject);
  object.colRange(0, rig.cal.width / 2).copyTo(frame.colRange(0, rig.cal.width / 2));

  const cv::Size size(1920, 960);
  cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
  const bool hadOpenCl = cv::ocl::useOpenCL();
  cv::ocl::setUseOpenCL(true);
  ASSERT_EQ(rig.blender.blendImage(frame, out), 0);
  cv::Mat left, right;
  rig.blender.getLeftAlpha(left);
  rig.blender.getRightAlpha(right);
  const cv::Mat leftOn = left.clone(), rightOn = right.clone();

  // The blender's own views show the cut: lens 0 weighs nothing on part of its
  // feather band now.
  const cv::Mat sphere = rig.blender.getSphereMap();
  int lens0Only = 0, lens1Only = 0, both = 0, objectCells = 0;
  for (int i = 0; i < sphere.rows; ++i) {
    for (int j = 0; j < sphere.cols; ++j) {
      const cv::Vec3f d = sphere.at<cv::Vec3f>(i, j);
      // Object cells, in the blender's world.
      if (Eigen::Vector3d(d[0], d[1], d[2]).dot(Eigen::Vector3d(0, 1, 0)) < std::cos(2.5 * M_PI / 180)) continue;
      ++objectCells;
      const float a0 = left.at<float>(i, j), a1 = right.at<float>(i, j);
      if (a0 > 0 && a1 > 0) ++both;
      else if (a0 > 0) ++lens0Only;
      else if (a1 > 0) ++lens1Only;
    }
  }
  std::cout << objectCells << " object cells: " << lens0Only << " lens 0 only, " << lens1Only << " lens 1 only, "
            << both << " both\n";
  EXPECT_GT(objectCells, 20);
  EXPECT_EQ(both, 0);
  EXPECT_TRUE(lens0Only == objectCells || lens1Only == objectCells);

  cv::ocl::setUseOpenCL(false);
  SeamRig again;
  ASSERT_EQ(again.blender.blendImage(frame, out), 0);
  again.blender.getLeftAlpha(left);
  again.blender.getRightAlpha(right);
  EXPECT_EQ(cv::norm(left, leftOn, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(right, rightOn, cv::NORM_INF), 0.0);
  cv::ocl::setUseOpenCL(hadOpenCl);
}

}  // namespace
}  // namespace tav
