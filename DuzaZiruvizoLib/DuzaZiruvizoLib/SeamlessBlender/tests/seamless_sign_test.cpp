// The CPU panorama (the stitched raw export's blender, here on BGR frames)
// shows the world the way round the lenses see it: a sign painted upright in
// front of a lens reads as painted, not mirrored, for both lenses of a
// camera that records them as they are and of one that stores lens 0
// mirrored.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "testsupport/camera_clip.h"
#include "testsupport/lens_sign.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

TEST(SeamlessSignTest, SignsReadAsTheLensesSawThem) {
  const cv::Size size(1024, 512);
  for (int lensType : {4, 24, 13}) {
    const zelvo::test::DualFisheyeCalibration cal = zelvo::test::CameraClipCalibration(1536, lensType);
    cv::Point2d at[2];
    for (int lens = 0; lens < 2; ++lens) {
      const std::string name = "version " + std::to_string(cal.version) + " lens " + std::to_string(lens);
      SCOPED_TRACE(name);
      SeamlessBlender blender(BLENDER_CPU_BGR);
      ASSERT_EQ(blender.init(cal.ToOffsetString()), 0);
      cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
      ASSERT_EQ(blender.blendImage(zelvo::test::SignFrame(cal, lens), out), 0);
      cv::imwrite(zelvo::test::ScreenshotPath("cpu_sign_v" + std::to_string(cal.version) + "_lens" +
                                              std::to_string(lens)),
                  out);
      const zelvo::test::SignReading r = zelvo::test::ReadSign(out);
      std::printf("%s: sign at (%.0f, %.0f), straight %.2f, mirrored %.2f, %d quarter turns\n",
                  name.c_str(), r.centre.x, r.centre.y, r.straight, r.mirrored, r.turns);
      ASSERT_TRUE(r.found);
      EXPECT_TRUE(r.Straight());
      at[lens] = r.centre;
      // The reading tells a mirrored world apart.
      cv::Mat flipped;
      cv::flip(out, flipped, 1);
      EXPECT_TRUE(zelvo::test::ReadSign(flipped).Mirrored());
    }
    // Each sign stands on its lens's axis: the two face opposite ways on the horizon.
    const double apart = std::fabs(at[0].x - at[1].x);
    EXPECT_NEAR(apart, size.width / 2.0, size.width / 36.0) << "version " << cal.version;
    for (const cv::Point2d& p : at) EXPECT_NEAR(p.y, size.height / 2.0, size.height / 18.0) << "version " << cal.version;
  }
}

}  // namespace
}  // namespace tav
