// The preview screenshot: the size table, the flat panorama's XMP tags
// (read by exiftool), the sizes by file and document, and the two mends: a
// quick second request keeps the first picture's name, and a 2:1 document
// gives 2160 x 1080.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include "QELRender/Media/ImageAsset.h"
#include "delegate_fixture.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {
namespace {

TEST(ScreenshotSizeTest, PresetsCustomPairsAndSmallPairs) {
  struct Case {
    int ratioWidth, ratioHeight, width, height;
  } const cases[] = {
      {1, 1, 1440, 1440},      {4, 3, 1440, 1080},     {9, 16, 1008, 1792},
      {16, 9, 1920, 1080},     {235, 100, 2544, 1080}, {1280, 720, 1280, 720},
      {100, 8192, 100, 8192},  {8192, 4096, 8192, 4096},
      // Below 100 a side: a ratio, scaled to a height of 1080 and an even width.
      {2, 1, 2160, 1080},      {3, 1, 3240, 1080},     {5, 99, 56, 1080},
      {99, 2000, 54, 1080},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ScreenshotSizeForRatio(c.ratioWidth, c.ratioHeight, &w, &h);
    EXPECT_EQ(w, c.width) << c.ratioWidth << ":" << c.ratioHeight;
    EXPECT_EQ(h, c.height) << c.ratioWidth << ":" << c.ratioHeight;
  }
}

std::string ProjectionTypeOf(const std::string& path) {
  std::string output;
  RunProcess({"exiftool", "-s3", "-XMP-GPano:ProjectionType", path}, &output);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

QSize ImageSizeOf(const std::string& path) { return QImageReader(QString::fromStdString(path)).size(); }

// Runs `act` with standard error going to `file` and waits until `text`
// shows there; everything written meanwhile.
std::string ErrorsUntil(const std::string& file, const std::function<void()>& act, const std::string& text) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 2);
  close(out);
  act();
  PumpUntil([&] { return ReadFileText(file).find(text) != std::string::npos; });
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ReadFileText(file);
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(kHangLimitMs / 1000)) {
  return PumpUntil([&] { return QFile::exists(QString::fromStdString(path)) && !ImageSizeOf(path).isEmpty(); },
                   limit);
}

class ScreenshotTest : public DelegateTest {
 protected:
  // Presents the asset with a small frame of any picture.
  void Show(const std::shared_ptr<qelrender::Asset>& asset, int64_t time = 0) {
    ASSERT_TRUE(Present(RgbFrameOf(cv::Mat(64, 128, CV_8UC3, cv::Scalar(40, 80, 120))), asset, time));
  }
  std::string Take(const std::string& name) {
    const std::string path = dir.File(name);
    delegate->TakeScreenshot(QString::fromStdString(path));
    return path;
  }
};

TEST_F(ScreenshotTest, FlatPanoramaCarriesPanoramaTagsAndQuickRequestsKeepTheirNames) {
  if (!ToolAvailable("exiftool")) GTEST_SKIP() << "needs exiftool";
  SmallClip spec;
  spec.width = 256;
  const auto asset = ParsedVideo(MakeSmallClip(dir.path(), spec).Path());
  Show(asset);

  const std::string flat = Take("flat.jpg");
  ASSERT_TRUE(WaitForFile(flat));
  EXPECT_EQ(ImageSizeOf(flat), QSize(256, 128));
  EXPECT_EQ(ProjectionTypeOf(flat), "equirectangular");

  // Two requests before the first snapshot: the renderer refuses the second,
  // and the first picture keeps the first name. The render thread waits while
  // both are made, or it may take the first before the second comes.
  {
    FdCapture err(2);
    std::string first, second;
    ASSERT_TRUE(WhileRenderThreadWaits([&] {
      first = Take("first.jpg");
      second = Take("second.jpg");
    }));
    ASSERT_TRUE(WaitForFile(first));
    // One more frame for a second snapshot, had there been one.
    ASSERT_TRUE(Present(RgbFrameOf(cv::Mat(64, 128, CV_8UC3)), asset, 40));
    ASSERT_TRUE(OnRenderThread([] {}));
    const std::string log = err.Stop();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));
    EXPECT_NE(log.find("There is still a running capturer!"), std::string::npos) << log;
  }

  // A picture that cannot be written is logged.
  {
    const std::string failed = "Failed to save screenshot: " + dir.File("missing/folder.jpg");
    const std::string log = ErrorsUntil(dir.File("errors.txt"), [&] { Take("missing/folder.jpg"); }, failed);
    EXPECT_NE(log.find(failed), std::string::npos) << log;
  }

  // The same 2:1 picture in perspective view: no panorama tags.
  delegate->viewMode = 3;
  delegate->viewModeDirty = true;
  delegate->InvalidateRenderModel();
  ASSERT_TRUE(WaitOnRenderThread([&] { return Sphere() != nullptr; }));
  const std::string perspective = Take("perspective.jpg");
  ASSERT_TRUE(WaitForFile(perspective));
  EXPECT_EQ(ImageSizeOf(perspective), QSize(256, 128));
  EXPECT_EQ(ProjectionTypeOf(perspective), "");
}

TEST_F(ScreenshotTest, SizeByFileAndDocument) {
  // Two 2880 x 2880 streams of one recording: side by side.
  MediaFixtureSpec streams;
  streams.width = 2880;
  streams.height = 2880;
  streams.seconds = 0.08;
  streams.audio = false;
  const auto pair = ParsedVideo(MakeMediaFixture(dir.path(), "pair", streams));
  Show(pair);
  // Before it draws, a 5760 x 2880 snapshot sets up its multisampled colour
  // and depth buffers, over half a gigabyte that a software renderer
  // allocates and clears: 5 to 11 s on an idle machine, several times that on
  // a loaded one or under the sanitizers. Then the render thread reads the
  // picture back and writes 66 MB of PNG, and its panorama tags, after the
  // header the wait sees: the next steps wait for that thread to be free.
  const std::chrono::seconds bigPicture(150);
  const std::string wide = Take("pair.png");
  ASSERT_TRUE(WaitForFile(wide, bigPicture));
  ASSERT_TRUE(OnRenderThread([] {}, bigPicture));
  EXPECT_EQ(ImageSizeOf(wide), QSize(5760, 2880));

  // A raw DNG photo with a lens offset: its lenses lie one above the other.
  const std::string dngPath = dir.File("IMG_20260101_120000_00_001.dng");
  WriteDngFixture(dngPath, CameraLikeDng(192));
  auto dng = std::make_shared<qelrender::ImageAsset>(dngPath);
  ASSERT_TRUE(dng->Parse(0x11d));
  ASSERT_GT(dng->ImageWidth(), 0);
  Show(dng, 1);
  const std::string raw = Take("raw.png");
  ASSERT_TRUE(WaitForFile(raw));
  EXPECT_EQ(ImageSizeOf(raw), QSize(dng->ImageHeight(), dng->ImageWidth()));

  // Capture mode: by the document's aspect ratio; 2:1 no longer gives 2 x 1.
  SmallClip spec;
  spec.width = 128;
  const std::string clipPath = MakeSmallClip(dir.path(), spec).Path();
  const auto clip = ParsedVideo(clipPath);
  Show(clip, 2);
  auto document = std::make_shared<ProjectSettings>();
  app->projectManager->updateProject(QString::fromStdString(clipPath), document);
  app->setCurrentSource(QString::fromStdString(clipPath));
  app->previewerMode = CAPTURE_MODE;
  struct Case {
    PanoAspectRatio ratio;
    QSize size;
  } const cases[] = {{{2, 1}, QSize(2160, 1080)}, {{9, 16}, QSize(1008, 1792)},
                     {{1280, 720}, QSize(1280, 720)}};
  int n = 0;
  for (const Case& c : cases) {
    document->timeline.aspectRatio = c.ratio;
    const std::string shot = Take("capture" + std::to_string(n++) + ".png");
    ASSERT_TRUE(WaitForFile(shot));
    EXPECT_EQ(ImageSizeOf(shot), c.size) << c.ratio.width << ":" << c.ratio.height;
  }
}

}  // namespace
}  // namespace zelvo::test
