// Calibration through the offset helper with the real circle finder and
// calibration manager, on generator frames of a known offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Stitcher/tests/calib_fixture.h"
#include "testsupport/camera_clip.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/testsupport.h"
#include "utilities/offset_helper.h"

namespace zelvo::test {
namespace {

TEST(OffsetHelperEndToEnd, CalibratesNearTheTruthOrKeepsTheOffset) {
  const DualFisheyeCalibration truth = tav::test::CalibTruth(2880, 13, 3);
  // The file's offset the helper starts from: circles and angles off the truth.
  DualFisheyeCalibration start = truth;
  start.lens[0].cx += 6;
  start.lens[1].cy -= 5;
  start.lens[1].radius += 4;
  start.lens[1].yaw -= 2.5;
  const std::string given = start.ToOffsetString();
  OffsetHelper helper(given);

  std::vector<cv::Mat> frames{tav::test::RenderCalibFrame(truth, 44)};
  std::string out = given;
  ASSERT_TRUE(helper.computeOffset(frames, out, QString(), tav::CIRCLE_INSIDE));
  const tav::test::CalibOutcome found = tav::test::Compare(truth, 0, out);
  RecordProperty("circle_px", std::to_string(found.circlePx));
  RecordProperty("rotation_deg", std::to_string(found.rotationDeg));
  EXPECT_LT(found.circlePx, 1.5) << out;
  EXPECT_LT(found.rotationDeg, 0.2) << out;

  // Nothing to match on a frame without texture: rejected, the offset kept.
  std::vector<cv::Mat> flat{RenderDualFisheye(truth, tav::test::GeneratorLensModel(13),
                                              [](const Eigen::Vector3d&) {
                                                return cv::Vec3f(90, 120, 150);
                                              })};
  out = given;
  EXPECT_FALSE(helper.computeOffset(flat, out, QString(), tav::CIRCLE_INSIDE));
  EXPECT_EQ(out, given);
}

// Stitching Optimization on the sample clip (its first tenth of a second),
// as the calibration dock runs it: the file's offset and the frame at the
// playhead. Adopted, every circle within a pixel of the clip's truth, the
// camera's lens kept, and the same offset on every run.
TEST(OffsetHelperEndToEnd, SampleClipCalibratesNearItsTruthEveryTime) {
  TempDir dir;
  CameraClipSpec spec = SampleClipSpec();
  spec.frames = 3;
  spec.audio = false;
  const CameraClip clip = MakeCameraClip(dir.path(), spec);
  std::string first;
  for (int run = 0; run < 2; ++run) {
    OffsetHelper helper(clip.offset);
    std::string out = clip.offset;
    ASSERT_TRUE(helper.computeOffset(0.0, QString::fromStdString(clip.Path()), out)) << "run " << run;
    if (run == 0) first = out;
    EXPECT_EQ(out, first) << "run " << run;
  }
  DualFisheyeCalibration found;
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(first, &found)) << first;
  EXPECT_EQ(found.lensType, clip.calibration.lensType);
  EXPECT_EQ(found.version, clip.calibration.version);
  const tav::test::CalibOutcome outcome = tav::test::Compare(clip.calibration, 0, first);
  RecordProperty("circle_px", std::to_string(outcome.circlePx));
  RecordProperty("rotation_deg", std::to_string(outcome.rotationDeg));
  std::printf("sample clip calibration: circles within %.3f px, lens 1 turned %.3f degrees off the truth\n",
              outcome.circlePx, outcome.rotationDeg);
  EXPECT_LT(outcome.circlePx, 1.0) << first;
}

// Stitching Optimization on a camera's raw: the calibration measures the
// developed active area, but the file's offset, which the stitched export
// reads, describes the whole raw with its 8-sample margins. Adopted, the
// result lies on the whole raw, every circle within a pixel of the raw's
// truth.
TEST(OffsetHelperEndToEnd, RawCalibratesForItsWholeRaw) {
  TempDir dir;
  const int frameWidth = 1536;
  const std::string path = dir.File("IMG_20260102_030405_00_004.dng");
  const DngFixtureSpec spec = CameraLikeDng(frameWidth, 2, SampleScene(frameWidth), 13);
  WriteDngFixture(path, spec);
  const DualFisheyeCalibration truth = CameraClipCalibration(frameWidth, 13).Stacked();
  OffsetHelper helper(spec.trailer->offset);
  std::string out = spec.trailer->offset;
  ASSERT_TRUE(helper.computeDNGOffset(QString::fromStdString(path), out));
  DualFisheyeCalibration found;
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(out, &found)) << out;
  EXPECT_EQ(found.width, truth.width);
  EXPECT_EQ(found.height, truth.height);
  const tav::test::CalibOutcome outcome = tav::test::Compare(truth, 0, out);
  RecordProperty("circle_px", std::to_string(outcome.circlePx));
  std::printf("raw calibration: circles within %.3f px of the whole raw's truth\n", outcome.circlePx);
  EXPECT_LT(outcome.circlePx, 1.0) << out;
}

}  // namespace
}  // namespace zelvo::test
