// Starting the preview: the command-line order (a shown window prepares
// its file before the event loop runs) and a renderer that never reports
// its initialisation (no OpenGL 3.3), run in a child process.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player_fixture.h"
#include "project/rendering/project_previewer.h"
#include "rendering_fixtures.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/message_box_responder.h"

namespace zelvo::test {
namespace {

constexpr char kChildVariable[] = "ZELVO_PLAYER_STARTUP_CHILD";

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The program's start: show, then open the command line's file, and only
// then run the event loop.
TEST(PlayerStartupTest, ShownWindowPreparesItsFileBeforeTheEventLoop) {
  if (!RenderingTestApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "parent only";
  TempDir dir;
  CameraClipSpec spec;
  spec.width = 480;
  spec.frames = 30;
  spec.audio = true;
  spec.cameraType = kYenda;
  const CameraClip clip = MakeCameraClip(dir.path(), spec);

  TavroluxZelvo window;
  auto* canvas = new PlayerCanvas(&window);
  window.setCentralWidget(canvas);
  window.setGeometry(100, 80, 480, 260);
  int prepared = 0;
  QObject::connect(canvas, &PlayerCanvas::playerPrepareFinished, [&] { prepared++; });
  window.show();
  canvas->setPreviewPath({QString::fromStdString(clip.Path())}, true);
  ASSERT_NE(canvas->getPreviewer(), nullptr);
  ASSERT_NE(canvas->getPreviewer()->GetEngine(), nullptr);
  EXPECT_EQ(prepared, 0);

  // The loop runs: the file plays and its frames show. The limits only bound
  // a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (prepared == 0 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(prepared, 1);
  // The view shows the stitched frames once the widget has painted one.
  QImage picture;
  const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    QTest::qWait(100);
    picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  } while (!HasSeveralColours(picture) && std::chrono::steady_clock::now() < shown);
  picture.save("player_canvas_command_line.png");
  EXPECT_TRUE(HasSeveralColours(picture));
  EXPECT_TRUE(DiffersInside(picture, canvas->getRenderingWidget()->geometry(), qRgb(0, 0, 0)));
  canvas->destroyPlayer();
}

// In the child: the renderer cannot get its OpenGL 3.3 context. The wait
// ends within its limit, the error comes as a prepare error with the box,
// and the program goes on and ends normally.
TEST(PlayerStartupTest, RendererThatNeverReportsFailsThePrepare) {
  if (!std::getenv(kChildVariable)) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    std::string output;
    setenv(kChildVariable, "1", 1);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.2", 1);
    const int code = RunProcess(
        {"/proc/self/exe", "--gtest_filter=PlayerStartupTest.RendererThatNeverReportsFailsThePrepare"}, &output);
    unsetenv(kChildVariable);
    unsetenv("MESA_GL_VERSION_OVERRIDE");
    std::printf("%s\n", output.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos);
    // One wait, of the limit the child set: the second file did not wait again.
    const std::string waited = "the renderer did not report its initialisation within 3000 ms";
    const size_t first = output.find(waited);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(output.find(waited, first + 1), std::string::npos);
    EXPECT_NE(output.find("player error occurred, code: " + std::to_string(kRendererInitFailedCode)),
              std::string::npos);
    return;
  }
  ASSERT_NE(RenderingTestApp(), nullptr);
  TempDir dir;
  CameraClipSpec spec;
  spec.width = 240;
  spec.frames = 10;
  const CameraClip clip = MakeCameraClip(dir.path(), spec);
  constexpr int kLimitMs = 3000;
  ProjectPreviewer::SetRendererInitTimeoutForTesting(kLimitMs);

  TavroluxZelvo window;
  auto* canvas = new PlayerCanvas(&window);
  window.setCentralWidget(canvas);
  window.resize(480, 260);
  int errors = 0;
  int lastError = 0;
  QObject::connect(canvas, &PlayerCanvas::playerPrepareErrorOccured, [&](int code) {
    errors++;
    lastError = code;
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, zelvo::test::kHangLimitMs));
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  // How long the calls took is reported, not judged: a busy machine is slow.
  // The parent judges the waits by the child's log.
  const auto start = std::chrono::steady_clock::now();
  canvas->setPreviewPath({QString::fromStdString(clip.Path())}, true);
  std::printf("first file: %lld ms (limit %d ms)\n", static_cast<long long>(MsSince(start)), kLimitMs);
  ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(lastError, kRendererInitFailedCode);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "Failed to load the file since it's corrupted.");
  EXPECT_EQ(canvas->getPreviewer()->GetRender(), nullptr);
  EXPECT_EQ(canvas->getPreviewer()->GetEngine(), nullptr);
  // The editor stays usable: another file fails alike, without a new wait.
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  const auto again = std::chrono::steady_clock::now();
  canvas->setPreviewPath({QString::fromStdString(clip.Path())}, true);
  std::printf("second file: %lld ms\n", static_cast<long long>(MsSince(again)));
  ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
  EXPECT_EQ(errors, 2);
  canvas->destroyPlayer();
}

}  // namespace
}  // namespace zelvo::test
