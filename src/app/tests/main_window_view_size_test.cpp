// The player's view never larger than the GL's framebuffers may be: a custom
// ratio too wide for the view's height, chosen in the tool bar or reached as
// the window grows, and on a screen of two device pixels a unit, shows the
// picture smaller at its ratio, and the editor plays on. A video wider than
// the GL's textures plays, and is captured, scaled to fit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QFile>
#include <QLineEdit>

#include "Gfx/Platform.h"
#include "editor_process.h"
#include "main_window_fixture.h"
#include "testsupport/coded_streams.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"

namespace zelvo::test {
namespace {

// The widest ratio the custom ratio dialog takes: 8192 x 104 made a view of
// 29144 x 370 pixels, and the editor aborted on the framebuffer the GL could
// not make.
TEST_F(MainWindowTest, ViewsTooWideForTheGLShowSmallerAtTheirRatio) {
  const int limit = Lumen::LargestFramebufferSide();
  ASSERT_GT(limit, 0);
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* bar = window->player()->toolBar();
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  const int panoramaHeight = canvas->height();

  const struct {
    const char* name;
    int ratioWidth, ratioHeight;  // typed into the custom ratio dialog
    int windowHeight;             // the window's height after the choice
  } cases[] = {
      {"too wide once chosen", 8192, 104, 800},
      // Fits the view of the 800 pixels high window, not that of a taller one.
      {"too wide as the window grows", 8192, 208, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxResponder ratioDialog;
    ratioDialog
        .inspect([&](QWidget* box) {
          QTest::keyClicks(box->findChild<QLineEdit*>("widthEdit"), QString::number(c.ratioWidth));
          QTest::keyClicks(box->findChild<QLineEdit*>("heightEdit"), QString::number(c.ratioHeight));
        })
        .then(MessageBoxResponder::ClickText("OK"));
    ClickMenuEntry(bar->aspectRatioButton, bar->aspectRatioMenu()->actions().last());
    ASSERT_TRUE(ratioDialog.allAnswered());
    ASSERT_EQ(ratioDialog.unexpected(), 0);
    if (window->height() != c.windowHeight) {
      ASSERT_LT(canvas->width() * canvas->devicePixelRatioF(), limit);
      window->resize(window->width(), c.windowHeight);
      ASSERT_TRUE(WaitUntil([&] { return window->height() == c.windowHeight; }));
    }

    // Frames drawn at the view's new size.
    PresentedFrames frames(canvas->getPreviewer()->GetDelegate().get());
    if (!canvas->isPlaying()) QTest::mouseClick(bar->playButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !frames.Times().empty(); }));
    const QSize view = canvas->size();
    const double ratio = canvas->devicePixelRatioF();
    printf("%s: view %d x %d at %.1f device pixels a unit\n", c.name, view.width(), view.height(), ratio);
    EXPECT_LE(view.width() * ratio, limit);
    // No smaller than the limit asks, and at the ratio to the pixel that the
    // width's rounding down leaves.
    EXPECT_GT(view.width() * ratio, limit - ratio * c.ratioWidth / c.ratioHeight);
    const int64_t across = int64_t{view.height()} * c.ratioWidth - int64_t{view.width()} * c.ratioHeight;
    EXPECT_GE(across, 0);
    EXPECT_LT(across, c.ratioHeight);
    const QImage picture = canvas->getRenderingWidget()->grabFramebuffer();
    EXPECT_EQ(picture.size(), view * ratio);
    EXPECT_FALSE(LooksBlank(picture));
    SaveScreenshot(picture.copy(picture.width() * 2 / 5, 0, picture.width() / 5, picture.height()),
                   QString("wide_view_%1_middle").arg(c.ratioHeight));
    Grab(QString("wide_view_%1").arg(c.ratioHeight));
  }

  // Back in panorama mode the view is 2:1 again, as high as the panel lets it.
  QTest::mouseClick(window->player()->switcher()->panoModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, PANO_MODE);
  EXPECT_GT(canvas->height(), panoramaHeight);
  EXPECT_EQ(canvas->width(), 2 * canvas->height());
}

// Whether the file holds a whole JPEG: the screenshot is written on the render
// thread after the poll has seen the file appear.
bool WholeJpeg(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  return bytes.size() > 4 && bytes.endsWith(QByteArray("\xff\xd9", 2));
}

// A plain HEVC video 128 pixels wider than the GL's largest texture: the
// editor aborted at its first frame, on the colour conversion's pass. It plays
// scaled to the GL's limit, and a screenshot is the whole picture at that
// size, as the codec library's own decoder scales the frame.
TEST_F(MainWindowTest, VideoWiderThanTheGLPlaysAndIsCapturedScaledToFit) {
  const int limit = Lumen::LargestFramebufferSide();
  ASSERT_GT(limit, 0);
  CodedStreamSpec spec;
  spec.encoder = "libx265";
  spec.params = "log-level=error";
  spec.width = limit + 128;
  spec.height = 128;
  spec.frames = 10;
  // Every frame the first: whichever is shown is the truth's.
  spec.extraArgs = {"-preset", "ultrafast", "-vf", "loop=loop=-1:size=1"};
  TempDir dir;
  const QString video = QPath(MakeCodedStream(dir.path(), "wide", spec));
  const int fittedWidth = limit, fittedHeight = 128;  // 128 x limit / (limit + 128), even

  PlayerCanvas* canvas = window->player()->canvas();
  MessageBoxResponder noMessage;
  ASSERT_TRUE(ImportAndWait(video));
  PresentedFrames frames(canvas->getPreviewer()->GetDelegate().get());
  ASSERT_TRUE(WaitUntil([&] { return frames.Times().size() >= 2; }));
  EXPECT_TRUE(WaitForPicture(window.get(), canvas));
  EXPECT_TRUE(noMessage.seen().isEmpty());
  Grab("wide_video_playing");

  TempDir out;
  const QString path = QPath(out.File("wide.jpg"));
  ScriptedSaveDialog dialog;
  dialog.answers = {path};
  QTest::mouseClick(window->player()->toolBar()->snapshotButton, Qt::LeftButton);
  ASSERT_EQ(dialog.requests.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return WholeJpeg(path); }));
  const QImage shot = QImage(path).convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(shot.size(), QSize(fittedWidth, fittedHeight));
  SaveScreenshot(shot.copy(0, 0, 2048, fittedHeight), "wide_video_screenshot_left");
  SaveScreenshot(shot.copy(fittedWidth - 2048, 0, 2048, fittedHeight), "wide_video_screenshot_right");

  // The truth: the tool's decode, scaled to the same size.
  const std::string truthPath = out.File("truth.rgb");
  std::string log;
  ASSERT_EQ(RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video.toStdString(), "-frames:v", "1",
                        "-vf", "scale=" + std::to_string(fittedWidth) + ":" + std::to_string(fittedHeight),
                        "-pix_fmt", "rgb24", "-f", "rawvideo", truthPath},
                       &log),
            0)
      << log;
  QFile truthFile(QPath(truthPath));
  ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
  const QByteArray truth = truthFile.readAll();
  ASSERT_EQ(truth.size(), fittedWidth * fittedHeight * 3);
  // Mean difference in each eighth across: a part cut off or squeezed shows
  // as the pattern shifted in the eighths to its right.
  for (int part = 0; part < 8; part++) {
    int64_t sum = 0, count = 0;
    for (int y = 0; y < fittedHeight; y++) {
      const uchar* row = shot.constScanLine(y);
      for (int x = part * fittedWidth / 8; x < (part + 1) * fittedWidth / 8; x++) {
        for (int c = 0; c < 3; c++) {
          sum += std::abs(row[x * 3 + c] - static_cast<uchar>(truth[(y * fittedWidth + x) * 3 + c]));
          count++;
        }
      }
    }
    const double mean = static_cast<double>(sum) / count;
    printf("eighth %d: mean difference %.2f\n", part, mean);
    EXPECT_LT(mean, 5.0) << "eighth " << part;
  }
}

// On a screen of two device pixels a unit the view's framebuffers are twice
// its size: the limit counts device pixels. An editor in a process of its
// own, as the scale is the whole program's.
TEST(HighDensityScreenTest, WidestRatioShowsWithinTheGLsLimit) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  Editor editor({"--", Footage::CameraVideo()}, QString(), {"env", "QT_SCALE_FACTOR=2"});
  ASSERT_TRUE(editor.ready());
  ASSERT_TRUE(editor.run("capture").failed.isEmpty());
  const Editor::Reply reply = editor.run("ratio 8192 104");
  EXPECT_TRUE(reply.answered) << "the editor ended";  // it aborted
  EXPECT_TRUE(reply.failed.isEmpty()) << reply.failed.toStdString();
  EXPECT_EQ(reply.boxes.size(), 1) << reply.boxes.join('\n').toStdString();  // the ratio dialog
}

}  // namespace
}  // namespace zelvo::test
