// The preview shows the world the way round the lenses see it: camera photos
// of a sign painted upright in front of one lens, opened in the player, show
// the sign as painted in the stitched panorama, for both lenses of cameras
// that record them as they are and of the one that stores lens 0 mirrored.
// The panorama is read as the renderer gives it, in no convention of the tests.
#include <QImage>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "player_fixture.h"
#include "testsupport/camera_photo.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/lens_sign.h"

namespace zelvo::test {
namespace {

TEST_F(CanvasTest, SignsReadAsTheLensesSawThem) {
  window->resize(1024, 560);
  struct Case {
    std::string name;
    int lensType, lens;
    CameraPhoto photo;
  };
  std::vector<Case> cases;
  for (int lensType : {4, 24, 13}) {
    for (int lens = 0; lens < 2; lens++) {
      CameraPhotoSpec spec;
      spec.exifAndGps = false;
      spec.lensType = lensType;
      const DualFisheyeCalibration cal = CameraClipCalibration(spec.width, lensType);
      spec.frame = SignFrame(cal, lens);
      const std::string name = "sign_v" + std::to_string(cal.version) + "_lens" + std::to_string(lens);
      cases.push_back({name, lensType, lens, MakeCameraPhoto(dir.File(name + ".tavp"), spec)});
    }
  }
  // The previewer is made by the first file; each photo is then shown anew.
  Open({cases.front().photo.path}, false);
  ASSERT_NE(canvas->getPreviewer(), nullptr);

  const int w = 1024, h = 512;
  cv::Point2d at[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const ShownFrames shown(*canvas->getPreviewer(), c.photo.path);
      Open({c.photo.path}, false);
      ASSERT_TRUE(WaitFor([&] { return shown.Count() > 0; }));
    }
    const cv::Mat shot = Snapshot(w, h);
    ASSERT_FALSE(shot.empty());
    cv::imwrite(ScreenshotPath("player_" + c.name), shot);
    SaveScreenshot(GrabWindow(c.name), QString::fromStdString("player_window_" + c.name));
    const SignReading r = ReadSign(shot);
    std::printf("%s: sign at (%.0f, %.0f), straight %.2f, mirrored %.2f\n", c.name.c_str(), r.centre.x, r.centre.y,
                r.straight, r.mirrored);
    ASSERT_TRUE(r.found);
    EXPECT_TRUE(r.Straight());
    at[c.lens] = r.centre;
    if (c.lens == 0) continue;
    // Each sign stands on its lens's axis: the two face opposite ways on the horizon.
    EXPECT_NEAR(std::fabs(at[0].x - at[1].x), w / 2.0, w / 36.0) << c.lensType;
    for (const cv::Point2d& p : at) EXPECT_NEAR(p.y, h / 2.0, h / 18.0) << c.lensType;
  }
}

}  // namespace
}  // namespace zelvo::test
