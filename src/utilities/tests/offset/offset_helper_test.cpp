// Offset helper rules: the shell and raw-layout corrections, and calibration
// driven through the scripted circle finder and calibration manager.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/ImageAsset.h"
#include "calibration_double.h"
#include "offset_fixtures.h"
#include "testsupport/camera_clip.h"
#include "testsupport/camera_file.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/offset_helper.h"

namespace zelvo::test {
namespace {

using qelrender::TavroCamera;

// Expected offsets come from the conversion library itself, so the tables check which conversion
// the helper picks and not the arithmetic inside it. Callers that expect a conversion first assert
// that the result differs from the input, since a kind that changed nothing would make the
// comparison prove little.
std::string Converted(const std::string& in, int kind) {
  std::string out;
  tav::OffsetConvert::convertOffset(in, out, kind);
  return out;
}

// Runs each shell against a Yenda, a YendaX and an unrelated camera, and checks the returned
// offset, the log line and the warning together. An offset already of the accessory's lens type
// stays as it is: with shell 1, a YendaX of type 19 is converted by kind 5, while type 27 is left
// alone.
TEST(OffsetHelperCorrections, ShellTableOverCamerasAndLensTypes) {
  TempDir dir;
  const auto yenda = CameraAsset(dir.path(), "yenda.tavp", TavroCamera::Yenda);
  const auto yendaX = CameraAsset(dir.path(), "yendax.tavp", TavroCamera::YendaX);
  const auto other = CameraAsset(dir.path(), "pimlas.tavp", TavroCamera::PimlaS);
  // The tables below depend on the camera being read back from the trailer, so a broken fixture
  // has to stop the test here instead of failing each row.
  ASSERT_EQ(yenda->CaptureCamera(), TavroCamera::Yenda);
  ASSERT_EQ(yendaX->CaptureCamera(), TavroCamera::YendaX);
  ASSERT_EQ(other->CaptureCamera(), TavroCamera::PimlaS);

  struct Case {
    int shell;
    std::shared_ptr<qelrender::Asset> asset;
    int lensType;
    // Otherwise the conversion kind passed to the library to build the expected string.
    int kind;  // -1: unchanged
    const char* log;  // nullptr: no line
    int version = 3;
    // False: the conversion gives a lens the renderer has no lens model for.
    bool supported = true;
  };
  // Converted offsets carry the version of the lens they came from: the
  // accessories' lens groups are version 5 (lens 17) and 9 (lenses 24, 27, 29).
  const Case cases[] = {
      {0, yenda, 19, -1, nullptr},
      {0, yendaX, 19, -1, nullptr},
      {0, other, 19, -1, nullptr},
      {1, yenda, 13, 4, "use waterproof offset: ", 5},
      {1, yenda, 17, -1, "use waterproof offset: "},
      {1, yendaX, 19, 5, "use waterproof offset: ", 9},
      {1, yendaX, 27, -1, "use waterproof offset: "},
      {1, other, 19, -1, "use waterproof offset: "},
      {2, yenda, 19, -1, "use diving air offset: "},
      {2, yendaX, 19, 7, "use diving air offset: ", 9},
      {2, yendaX, 29, -1, "use diving air offset: "},
      {2, other, 19, -1, "use diving air offset: "},
      {3, yenda, 19, -1, "use diving water offset: "},
      {3, yendaX, 19, 6, "use diving water offset: ", 9},
      {3, yendaX, 24, -1, "use diving water offset: "},
      {3, other, 19, -1, "use diving water offset: "},
      // Conversions into a lens type and version no camera or accessory
      // records (lens 17 of version 4, lens 27 of version 3): the offset stays.
      {1, yenda, 4, -1, "use waterproof offset: ", 4, false},
      {1, yendaX, 19, -1, "use waterproof offset: ", 3, false},
  };
  for (const Case& c : cases) {
    // The trace names the shell, camera and lens type of the row, because the checks themselves
    // only show long offset strings.
    SCOPED_TRACE("shell " + std::to_string(c.shell) + ", " + c.asset->CaptureCamera()->Name() +
                 ", lens type " + std::to_string(c.lensType));
    const std::string offset = OffsetOf(c.lensType, c.version);
    const std::string expected = c.kind < 0 ? offset : Converted(offset, c.kind);
    if (c.kind >= 0) {
      // Without this, a kind that left the offset unchanged could not be told from the helper
      // doing nothing.
      ASSERT_NE(expected, offset);
    }
    // Both descriptors are captured around this one call: log lines are looked for on standard
    // output, warnings on standard error. The captures are stopped in reverse order, and before
    // the checks, so that test failures print normally.
    FdCapture out(1);
    FdCapture err(2);
    const std::string result = OffsetHelper::protectionCaseOffset(
        offset, static_cast<CameraShellType>(c.shell), c.asset);
    const std::string warned = err.Stop();
    const std::string logged = out.Stop();
    EXPECT_EQ(result, expected);
    // The warning must appear exactly when the row is unsupported: a missing warning fails, and so
    // does one on a supported row.
    EXPECT_EQ(warned.find(" W ") != std::string::npos && warned.find("no lens model") != std::string::npos,
              !c.supported)
        << warned;
    // The query must agree with the conversion, so a caller can ask beforehand whether the shell's
    // offset can be rendered.
    EXPECT_EQ(OffsetHelper::protectionCaseSupported(offset, static_cast<CameraShellType>(c.shell), c.asset),
              c.supported);
    if (c.log) {
      // The line carries the offset finally used, so it is expected even when nothing was
      // converted: the unrelated camera under shell 1 still logs its own unchanged offset.
      EXPECT_NE(logged.find(c.log + expected), std::string::npos) << logged;
    } else {
      // Without a shell there is no correction, and so no line of any of the three wordings.
      EXPECT_EQ(logged.find("offset: "), std::string::npos) << logged;
    }
  }
  // An offset that describes no lens is no crash; no conversion gives it
  // one the renderer can build, so it stays as it is.
  for (int shell = 0; shell <= 3; ++shell) {
    const std::string bad = "garbage";
    EXPECT_EQ(OffsetHelper::protectionCaseOffset(bad, static_cast<CameraShellType>(shell), yendaX), bad);
  }
  // A null asset gives an empty string, not the offset passed in. The support query below treats a
  // missing offset or asset as supported, since there is no conversion to reject.
  EXPECT_EQ(OffsetHelper::protectionCaseOffset(OffsetOf(19), kShellDivingAir, nullptr), "");
  EXPECT_EQ(OffsetHelper::protectionCaseOffset("", kShellDivingAir, yendaX), "");
  EXPECT_TRUE(OffsetHelper::protectionCaseSupported("", kShellWaterproofCase, yendaX));
  EXPECT_TRUE(OffsetHelper::protectionCaseSupported(OffsetOf(19), kShellWaterproofCase, nullptr));
}

// The raw conversion depends on both extension and camera. Only ".dng" and ".DNG" count as raw, so
// "e.Dng" stays unchanged although its camera is the one that gets kind 3 for "a.dng". Pimla has
// no raw conversion, so even its DNG keeps the offset.
TEST(OffsetHelperCorrections, RawLayoutTableByExtensionAndCamera) {
  TempDir dir;
  const std::string offset = OffsetOf(19);
  struct Case {
    const char* name;
    const TavroCamera* camera;
    int kind;
  };
  const Case cases[] = {
      {"a.jpg", TavroCamera::Yenda, -1},     {"a.tavp", TavroCamera::YendaX, -1},
      {"a.dng", TavroCamera::Yenda, 3},      {"b.DNG", TavroCamera::YendaX, 13},
      {"c.dng", TavroCamera::PimlaS, 15},    {"d.dng", TavroCamera::Pimla, -1},
      {"e.Dng", TavroCamera::Yenda, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asset = CameraAsset(dir.path(), c.name, c.camera);
    // A wrongly read camera could still pass the rows that expect no change, so it is checked
    // first.
    ASSERT_EQ(asset->CaptureCamera(), c.camera);
    const std::string expected = c.kind < 0 ? offset : Converted(offset, c.kind);
    if (c.kind >= 0) {
      ASSERT_NE(expected, offset);
    }
    EXPECT_EQ(OffsetHelper::raw2Bgr(offset, asset), expected);
  }
  const auto dng = CameraAsset(dir.path(), "f.dng", TavroCamera::Yenda);
  // As with the shell correction, a null asset or an empty offset gives an empty string.
  EXPECT_EQ(OffsetHelper::raw2Bgr(offset, nullptr), "");
  EXPECT_EQ(OffsetHelper::raw2Bgr("", dng), "");
}

// A camera's offset describes its whole raw, 8-sample margins included
// here; the preview develops the active area inside them. Lens 0 then starts
// at the raw's (8, 8), and lens 1, the developed picture's lower half, at
// (8, 96), which side by side sits at column 80 of the 160 x 88 picture.
TEST(OffsetHelperCorrections, RawOffsetMovedOntoTheDevelopedArea) {
  TempDir dir;
  const std::string path = dir.File("IMG_20260102_030405_00_003.dng");
  // The same size, 192, is used for the expected calibration below, so the file and the
  // expectation describe one picture.
  const DngFixtureSpec spec = CameraLikeDng(192);
  WriteDngFixture(path, spec);
  auto asset = std::make_shared<qelrender::ImageAsset>(path);
  ASSERT_TRUE(asset->Parse(qelrender::EXTRA_METADATA));
  ASSERT_EQ(asset->CaptureCamera(), TavroCamera::Yenda);

  // The offset is taken from the trailer that was written, which describes the raw with its
  // margins.
  const std::string whole = spec.trailer->offset;
  DualFisheyeCalibration expected = CameraClipCalibration(192, 4);
  // The active area is 80 x 176; its two halves of 80 x 88 laid side by side give 160 x 88.
  expected.width = 160;
  expected.height = 88;
  expected.lens[0].cx -= 8;
  expected.lens[0].cy -= 8;
  // Lens 1's half starts at column 96 of the whole side-by-side picture and at column 80 of the
  // developed one. With the 8-sample margin also gone, its centre moves by 96 + 8 - 80 = 24. Its
  // cy stays, because row 96 of the raw begins the lower half in both layouts.
  expected.lens[1].cx -= 24;
  DualFisheyeCalibration got;
  // The result is parsed back and compared field by field with a tolerance, as numbers that went
  // through text need not match exactly.
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(OffsetHelper::raw2Bgr(whole, asset), &got));
  EXPECT_EQ(got.width, expected.width);
  EXPECT_EQ(got.height, expected.height);
  EXPECT_EQ(got.lensType, expected.lensType);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("lens " + std::to_string(i));
    EXPECT_NEAR(got.lens[i].cx, expected.lens[i].cx, 1e-3);
    EXPECT_NEAR(got.lens[i].cy, expected.lens[i].cy, 1e-3);
    EXPECT_NEAR(got.lens[i].radius, expected.lens[i].radius, 1e-3);
    EXPECT_NEAR(got.lens[i].yaw, expected.lens[i].yaw, 1e-3);
  }

  // An offset of the developed area already, or of another picture, is
  // only laid out side by side.
  DualFisheyeCalibration developed;
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(whole, &developed));
  // Only the recorded size changes, to that of the active area, which marks the offset as needing
  // no margin shift. The lens values stay those of the whole raw, so an unwanted shift would show
  // up.
  developed.width = 80;
  developed.height = 176;
  for (const std::string& given : {developed.ToOffsetString(), OffsetOf(19)}) {
    // Kind 3 is the plain raw conversion of this camera, the same one the extension table expects
    // for a Yenda DNG.
    EXPECT_EQ(OffsetHelper::raw2Bgr(given, asset), Converted(given, 3));
  }
}

// Base for tests that replace the real circle finder and calibration manager by scripted doubles.
// The script is global: a test sets the results the doubles return, runs the helper and then reads
// the recorded calls. By default the manager hands back a valid two-lens offset.
class OffsetHelperCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears calls and results left by an earlier test. Tests that loop over cases repeat this
    // step, or the calls of one case would be counted in the next.
    ResetScript();
    Script().offsetText = calibrated;
  }
  // One frame is enough. cv::Mat takes rows first, so this is 2880 wide and 1440 high; CV_8UC3 has
  // the value 16, the last number in the recorded addImage calls.
  std::vector<cv::Mat> Frames() const { return {cv::Mat(1440, 2880, CV_8UC3, cv::Scalar(40))}; }

  const std::string calibrated = OffsetOf(19, 3) + "";  // what the manager "found"
  // Deliberately not an offset, so that any write to the output shows.
  const std::string given = "the caller's offset";
};

// Fixes the full conversation with both doubles for one side-by-side frame. The finder is created,
// configured, run and destroyed before the manager exists, and the regions must be added in lens
// order, left half then right half.
TEST_F(OffsetHelperCalibration, CallOrderRegionsAndManagerInputs) {
  OffsetHelper helper(OffsetOf(19, 3));
  std::vector<cv::Mat> frames = Frames();
  std::vector<tav::Lens::LENSTYPE> types{19, 19};
  std::string out = given;
  ASSERT_TRUE(helper.computeOffset(frames, types, 3, out, tav::CIRCLE_CUT));
  EXPECT_EQ(out, calibrated);
  // Each entry is compared as exact text, including the spelling the double uses for
  // setCirlceMode. Size, lens type and version must reach the finder and the manager alike: 2880
  // 1440 19 3.
  const std::vector<std::string> expected = {
      "finder.new",
      "finder.setCirlceMode 1",
      "finder.setRadius 2880 1440 19 3",
      "finder.addROI 0 0 0.5 1",
      "finder.addROI 0.5 0 0.5 1",
      "finder.addImage 2880 1440 16",
      "finder.getResult",
      "finder.delete",
      "manager.new",
      "manager.initParams 2 2 2 2880 1440 19 3 kind 0",
      "manager.setImage 1 2880 1440",
      "manager.getOffset",
      "manager.delete",
  };
  EXPECT_EQ(Script().calls, expected);
  // The counters catch an object that was created and not released.
  EXPECT_EQ(Script().finderAlive, 0);
  EXPECT_EQ(Script().managerAlive, 0);
}

// The lens type handed to calibration follows the shell set in the project. For type 19, shells 1,
// 2 and 3 give 27, 29 and 24; type 13 changes only under shell 1, to 17. Shell 0 and type 16 under
// shell 3 leave the type as read.
TEST_F(OffsetHelperCalibration, ShellReplacesLensTypes) {
  struct Case {
    int shell;
    int firstType;
    int seen;
  };
  const Case cases[] = {{3, 19, 24}, {2, 19, 29}, {1, 19, 27}, {1, 13, 17},
                        {2, 13, 13}, {0, 19, 19}, {3, 16, 16}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("shell " + std::to_string(c.shell) + ", type " + std::to_string(c.firstType));
    ResetScript();
    Script().offsetText = calibrated;
    // A path of its own gives each case its own project, so no shell is inherited from the row
    // before.
    const QString path = QString("/media/clip%1.tavv").arg(n++);
    // Must come before the call, which finds the shell through this path.
    SetProjectShell(path, c.shell);
    OffsetHelper helper(OffsetOf(c.firstType, 3));
    std::vector<cv::Mat> frames = Frames();
    std::string out = given;
    EXPECT_TRUE(helper.computeOffset(frames, out, path, tav::CIRCLE_INSIDE));
    // The replaced type must reach both doubles; a finder and a manager working with different
    // lens types would fail one of the two checks.
    const std::string seen = std::to_string(c.seen);
    EXPECT_EQ(CallsStartingWith("finder.setRadius"),
              std::vector<std::string>{"finder.setRadius 2880 1440 " + seen + " 3"});
    EXPECT_EQ(CallsStartingWith("manager.initParams"),
              std::vector<std::string>{"manager.initParams 2 2 2 2880 1440 " + seen + " 3 kind 0"});
  }
  // No project (an empty path has none): the types stay as read.
  ResetScript();
  Script().offsetText = calibrated;
  // This project has shell 1, which would turn type 19 into 27. Seeing 19 below shows that another
  // path's project is not picked up for an empty path.
  SetProjectShell("/media/other.tavv", 1);
  OffsetHelper helper(OffsetOf(19, 3));
  std::vector<cv::Mat> frames = Frames();
  std::string out = given;
  EXPECT_TRUE(helper.computeOffset(frames, out, QString(), tav::CIRCLE_INSIDE));
  EXPECT_EQ(CallsStartingWith("finder.setRadius"),
            std::vector<std::string>{"finder.setRadius 2880 1440 19 3"});
}

// Only finder 0 with two circles, getOffset 0 and a two-lens string replace
// `out`; every other outcome keeps it and says so at level E.
TEST_F(OffsetHelperCalibration, FailedCalibrationKeepsTheOffset) {
  struct Case {
    const char* name;
    int finderStatus;
    // One radius per region. A zero radius stands for a circle that was not found, a shorter list
    // for a region without a result.
    std::vector<float> radii;
    int offsetResult;
    std::string text;
    bool replaced;
  };
  const Case cases[] = {
      {"finder error", -1, {700.f, 700.f}, 0, calibrated, false},
      {"one circle", 0, {700.f, 0.f}, 0, calibrated, false},
      {"one region", 0, {700.f}, 0, calibrated, false},
      {"not adopted", 0, {700.f, 700.f}, -1, calibrated, false},
      {"empty string", 0, {700.f, 700.f}, 0, "", false},
      {"unparsable", 0, {700.f, 700.f}, 0, "not_an_offset", false},
      {"adopted", 0, {700.f, 700.f}, 0, calibrated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScript();
    Script().finderStatus = c.finderStatus;
    Script().radii = c.radii;
    // The centre lists must be as long as the radii, or the scripted result would be inconsistent
    // in a way the case does not intend.
    Script().xs.resize(c.radii.size());
    Script().ys.resize(c.radii.size());
    Script().offsetResult = c.offsetResult;
    Script().offsetText = c.text;
    OffsetHelper helper(OffsetOf(19, 3));
    std::vector<cv::Mat> frames = Frames();
    std::vector<tav::Lens::LENSTYPE> types{19, 19};
    std::string out = given;
    FdCapture err(2);
    const bool ok = helper.computeOffset(frames, types, 3, out, tav::CIRCLE_INSIDE);
    const std::string logged = err.Stop();
    EXPECT_EQ(ok, c.replaced);
    // On failure the caller's text must survive unchanged, even where the manager did produce a
    // valid offset, as in "not adopted".
    EXPECT_EQ(out, c.replaced ? c.text : given);
    // The error line and success exclude each other: each failing case logs it and the adopted one
    // does not.
    EXPECT_EQ(logged.find("calibration failed") != std::string::npos, !c.replaced) << logged;
    // Checked for failures too, so an early return has to release what it created.
    EXPECT_EQ(Script().finderAlive, 0);
    EXPECT_EQ(Script().managerAlive, 0);
  }
}

// Covers input that stops the helper before any calibration object is made: no frames, an
// undecodable video, a missing file, and an offset without a lens. In each case the call returns
// false and the output is left alone.
TEST_F(OffsetHelperCalibration, NothingToCalibrateKeepsTheOffset) {
  TempDir dir;
  const std::string garbage = dir.File("broken.tavv");
  WriteFileText(garbage, "no video here");
  OffsetHelper helper(OffsetOf(19, 3));
  std::vector<cv::Mat> none;
  std::string out = given;
  EXPECT_FALSE(helper.computeOffset(none, out, "/media/a.tavv", tav::CIRCLE_INSIDE));
  EXPECT_FALSE(helper.computeOffset(1000.0, QString::fromStdString(garbage), out));
  EXPECT_FALSE(helper.computeOffset(1000.0, QString::fromStdString(dir.File("missing.tavv")), out));
  EXPECT_EQ(out, given);
  // The list starts empty from the fixture's setup, so a single recorded call means the finder was
  // started without a picture.
  EXPECT_TRUE(Script().calls.empty());

  // An offset with no lens: every form refuses with an E line.
  for (const std::string& text : {std::string(), std::string("garbage")}) {
    OffsetHelper lensless(text);
    std::vector<cv::Mat> frames = Frames();
    FdCapture err(2);
    EXPECT_FALSE(lensless.computeOffset(frames, out, "/media/a.tavv", tav::CIRCLE_INSIDE));
    EXPECT_FALSE(lensless.computeOffset(1000.0, QString::fromStdString(garbage), out));
    EXPECT_FALSE(lensless.computeDNGOffset(QString::fromStdString(garbage), out));
    const std::string logged = err.Stop();
    EXPECT_EQ(out, given);
    size_t lines = 0;
    // Counts the occurrences by resuming one character past the last match. Three calls must give
    // exactly three lines, one for each way of starting a calibration.
    for (size_t at = logged.find("needs an offset with a lens"); at != std::string::npos;
         at = logged.find("needs an offset with a lens", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 3u) << logged;
  }
  EXPECT_TRUE(Script().calls.empty());
}

// A silent all-intra clip of ten frames at 25 fps, so the frame taken is the
// one at the truncated time.
MediaFixtureSpec IntraClip(int width, int height) {
  MediaFixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.fps = 25;
  spec.seconds = 0.4;
  // With each frame a key frame, any of them can be decoded without its neighbours.
  spec.gop = 1;
  spec.audio = false;
  return spec;
}

// A camera video with its trailer.
std::string CameraVideo(const TempDir& dir, const std::string& name, const TavroCamera* camera,
                        bool bulletTime) {
  // The clip is encoded first under a separate name; its bytes then become the media part of the
  // camera file, which adds the trailer.
  const std::string clip = MakeMediaFixture(dir.path(), name + "-plain", IntraClip(640, 320));
  CameraFileSpec file;
  file.media = ReadFileText(clip);
  file.metadata.file_type = "video";
  file.metadata.camera_type = camera->Name();
  file.metadata.offset = OffsetOf(19);
  // Left unset for ordinary videos, so the field alone separates the two Yenda cases of the
  // circle-mode test.
  if (bulletTime) file.metadata.sub_media_type = 1;
  const std::string path = dir.File(name + ".tavv");
  WriteCameraFile(path, file);
  return path;
}

// Circle mode 1 needs both conditions, a Yenda and a bullet-time recording; either one alone gives
// mode 0. The same run checks which frame reached the finder.
TEST_F(OffsetHelperCalibration, VideoFrameAtTruncatedTimeAndCircleMode) {
  TempDir dir;
  struct Case {
    const TavroCamera* camera;
    bool bulletTime;
    int mode;
  };
  const Case cases[] = {{TavroCamera::Yenda, true, 1},
                        {TavroCamera::YendaX, true, 0},
                        {TavroCamera::Yenda, false, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera->Name() + (c.bulletTime ? " bullet time" : ""));
    const std::string path = CameraVideo(dir, "clip" + std::to_string(n++), c.camera, c.bulletTime);
    ResetScript();
    Script().offsetText = calibrated;
    OffsetHelper helper(OffsetOf(19, 3));
    std::string out = given;
    // 79.9 ms truncates to 79: the frame at 40 ms (number 1), not the one at 80.
    ASSERT_TRUE(helper.computeOffset(79.9, QString::fromStdString(path), out));
    EXPECT_EQ(out, calibrated);
    EXPECT_EQ(CallsStartingWith("finder.setCirlceMode"),
              std::vector<std::string>{"finder.setCirlceMode " + std::to_string(c.mode)});
    EXPECT_EQ(CallsStartingWith("finder.addImage"),
              std::vector<std::string>{"finder.addImage 640 320 16"});
    // cvtColor throws on an empty picture, so a missing image has to end the test first.
    ASSERT_FALSE(Script().lastImage.empty());
    cv::Mat grey;
    cv::cvtColor(Script().lastImage, grey, cv::COLOR_BGR2GRAY);
    // The number is drawn into the picture by the clip fixture, which identifies the decoded frame
    // independently of any timestamp.
    EXPECT_EQ(ReadBurntInFrameNumber(grey.data, static_cast<int>(grey.step), grey.cols), 1);
  }
}

// A dual-stream recording is calibrated from its two streams side by side,
// not from the one file named.
TEST_F(OffsetHelperCalibration, DualStreamRecordingGivesBothLenses) {
  TempDir dir;
  const MediaFixtureSpec spec = IntraClip(320, 320);
  for (const std::string stream : {"00", "10"}) {
    const std::string made = MakeMediaFixture(dir.path(), "plain" + stream, spec);
    // The two clips get names that differ only in the stream field, 00 and 10, which is how the
    // pair is recognised when just the first name is passed in.
    ASSERT_EQ(std::rename(made.c_str(), dir.File("VID_1_2_" + stream + "_3.tavv").c_str()), 0);
  }
  ResetScript();
  Script().offsetText = calibrated;
  OffsetHelper helper(OffsetOf(19, 3));
  std::string out = given;
  ASSERT_TRUE(helper.computeOffset(40.0, QString::fromStdString(dir.File("VID_1_2_00_3.tavv")), out));
  EXPECT_EQ(out, calibrated);
  // Two 320 x 320 streams side by side make 640 x 320; the named file alone would give 320 x 320.
  EXPECT_EQ(CallsStartingWith("finder.addImage"),
            std::vector<std::string>{"finder.addImage 640 320 16"});
}

TEST_F(OffsetHelperCalibration, DngResultTakenBackToTheRawLayout) {
  TempDir dir;
  // 128 rows by 96 columns hold one lens picture above the other, each 96 x 64. Side by side they
  // become the 192 x 64 image expected below.
  const BlockDng dng = WriteBlockDng(dir.path(), "photo.dng", 128, 96, DngLayout::kCfa);
  const QString path = QString::fromStdString(dng.path);
  struct Case {
    int firstType;
    int kind;  // -1: no conversion, `out` kept
  };
  // The first lens type selects the conversion back to the raw layout. Type 4 has none, so its
  // calibration result cannot be expressed for the raw.
  const Case cases[] = {{13, 2}, {16, 14}, {19, 12}, {4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.firstType));
    ResetScript();
    Script().offsetText = calibrated;
    OffsetHelper helper(OffsetOf(c.firstType, 3));
    std::string out = given;
    FdCapture err(2);
    const bool ok = helper.computeDNGOffset(path, out);
    const std::string logged = err.Stop();
    EXPECT_EQ(ok, c.kind >= 0);
    // The result is the calibrated offset converted once more, not the manager's text itself.
    EXPECT_EQ(out, c.kind >= 0 ? Converted(calibrated, c.kind) : given);
    if (c.kind < 0) {
      // The finder's calls are expected for this case as well, so the failure comes from the
      // layout step and not from a calibration that never ran.
      EXPECT_NE(logged.find("raw layout"), std::string::npos) << logged;
    }
    // The side-by-side photo, circle mode 0.
    EXPECT_EQ(CallsStartingWith("finder.addImage"),
              std::vector<std::string>{"finder.addImage 192 64 16"});
    EXPECT_EQ(CallsStartingWith("finder.setCirlceMode"),
              std::vector<std::string>{"finder.setCirlceMode 0"});
  }
  // A file that does not decode: nothing runs, `out` is kept.
  ResetScript();
  OffsetHelper helper(OffsetOf(19, 3));
  std::string out = given;
  EXPECT_FALSE(helper.computeDNGOffset(QString::fromStdString(dir.File("missing.dng")), out));
  EXPECT_EQ(out, given);
  // Decoding comes first, so a missing file must not leave any trace in the script.
  EXPECT_TRUE(Script().calls.empty());
}

}  // namespace
}  // namespace zelvo::test
