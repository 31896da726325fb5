// An app renders through Gfx on its render thread into a LumenWidget under
// Xvfb; the GUI side grabs the widget and compares with an offscreen render of
// the same scene on a worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "Core/App.h"
#include "Core/PlatformData.h"
#include "Core/private/qt/qtBridge.h"
#include "Gfx/Gfx.h"
#include "Gfx/LumenWidget.h"
#include "Gfx/OffscreenEnv.h"
#include "Gfx/private/qt/qtBridgeGL.h"
#include "gfx_test_support.h"

using namespace Lumen;
using lumentest::GradientScene;

namespace {

constexpr float kBlue = 0.5f;
const ColorF kClear{0.2f, 0.4f, 0.6f, 1.0f};

class SceneApp : public App {
 public:
  SceneApp() : App(PlatformData::Create()) {}

  AppState::Code OnInit() override {
    const bool ok = gfx().Setup(GfxSetup::WindowMSAA4(800, 600, "test"));
    if (ok) {
      scene.Create(gfx());
      gfx().Subscribe([this](const GfxEvent& e) {
        lastEventWidth.store(e.DisplayAttrs.FramebufferWidth);
      });
    }
    initResult.set_value(ok);
    return ok ? AppState::Running : AppState::Destroy;
  }
  AppState::Code OnRunning() override {
    gfx().BeginPass(PassAction::Clear(kClear));
    if (drawGradient.load()) {
      scene.Draw(gfx(), kBlue);
    }
    gfx().EndPass();
    gfx().CommitFrame();
    frames++;
    return AppState::Running;
  }
  AppState::Code OnCleanup() override {
    gfx().Discard();
    return AppState::Destroy;
  }

  GradientScene scene;
  std::promise<bool> initResult;
  std::atomic<bool> drawGradient{false};
  std::atomic<int> frames{0};
  std::atomic<int> lastEventWidth{0};
};

// Processes GUI events until `n` more frames were committed.
bool WaitFrames(SceneApp& app, int n) {
  const int target = app.frames.load() + n;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.frames.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QApplication::processEvents();
  return true;
}

int MaxErrorAgainstGradient(const QImage& img) {
  const int w = img.width(), h = img.height();
  int worst = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const QColor c = img.pixelColor(x, y);
      // The image is top row first; the gradient counts rows from the bottom.
      const lumentest::Rgba e = lumentest::GradientPixel(x, h - 1 - y, w, h, kBlue);
      worst = std::max({worst, std::abs(c.red() - e.r), std::abs(c.green() - e.g),
                        std::abs(c.blue() - e.b)});
    }
  }
  return worst;
}

// The same scene rendered offscreen on a worker thread, as a top-down image.
QImage RenderOffscreen(int w, int h) {
  QImage out(w, h, QImage::Format_RGBA8888);
  std::thread worker([&] {
    OffscreenEnv env(nullptr);
    ASSERT_TRUE(env.IsValid());
    Gfx& gfx = env.gfx();
    GradientScene scene;
    scene.Create(gfx);
    const Id tex = gfx.CreateResource(TextureSetup::RenderTarget2D(w, h));
    const Id pass = gfx.CreateResource(PassSetup::From(tex));
    const Id flipped = gfx.CreateResource(
        PassSetup::From(gfx.CreateResource(TextureSetup::RenderTarget2D(w, h))));
    gfx.BeginPass(pass, PassAction::Clear(kClear));
    scene.Draw(gfx, kBlue);
    gfx.EndPass();
    // How the frame readers turn GL's bottom-up rows top-down.
    gfx.Blit(0, 0, w, h, 0, h, w, 0, pass, flipped);
    gfx.ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.bits(), flipped, 0);
    gfx.CommitFrame();
  });
  worker.join();
  return out;
}

TEST(LumenWidgetTest, RenderThreadFramesReachTheWidget) {
  lumentest::EnsureQtApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new LumenWidget(&window);
  layout->addWidget(view);
  window.resize(64, 48);

  auto app = std::make_unique<SceneApp>();
  std::future<bool> init = app->initResult.get_future();
  app->StartMainLoop();
  view->setRenderer(app.get());  // before the widget has initialised
  window.show();

  // The application waits for the renderer's Init right after showing the
  // window, without running the event loop: that must not deadlock.
  ASSERT_EQ(init.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(init.get());

  ASSERT_TRUE(WaitFrames(*app, 3));
  QImage grabbed = view->grabFramebuffer();
  ASSERT_EQ(grabbed.width(), 64);
  ASSERT_EQ(grabbed.height(), 48);
  const QColor c = grabbed.pixelColor(10, 10);
  EXPECT_NEAR(c.red(), 51, 1);
  EXPECT_NEAR(c.green(), 102, 1);
  EXPECT_NEAR(c.blue(), 153, 1);
  // The first frame announced the widget's size instead of the set-up's 800.
  EXPECT_EQ(app->lastEventWidth.load(), 64);

  app->drawGradient = true;
  ASSERT_TRUE(WaitFrames(*app, 3));
  grabbed = view->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
  EXPECT_LE(MaxErrorAgainstGradient(grabbed), 1);
  const QImage offscreen = RenderOffscreen(64, 48);
  int worst = 0;
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64; x++) {
      const QColor a = grabbed.pixelColor(x, y), b = offscreen.pixelColor(x, y);
      worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                        std::abs(a.blue() - b.blue())});
    }
  }
  EXPECT_LE(worst, 1);

  // A resize rebuilds the hand-over buffers at the new size.
  window.resize(80, 40);
  QApplication::processEvents();
  ASSERT_TRUE(WaitFrames(*app, 4));
  grabbed = view->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(grabbed.width(), 80);
  EXPECT_LE(MaxErrorAgainstGradient(grabbed), 1);
  EXPECT_EQ(app->lastEventWidth.load(), 80);

  view->removeRenderer();
  app->Quit();
  app.reset();
}

// The widget may hand over its context before the render thread runs: the
// bridge keeps it, and the first frame job releases Init. Environments that
// share with the app see its graphics module; the app takes its render
// context with it.
TEST(LumenWidgetTest, WidgetReadyBeforeTheRenderThreadAndTeardown) {
  lumentest::EnsureQtApp();
  LumenWidget view;
  view.resize(32, 32);
  auto app = std::make_unique<SceneApp>();
  std::future<bool> init = app->initResult.get_future();
  _priv::qtBridge* bridge = app->GetAppContext()->PlatformData()->bridge;
  view.setRenderer(app.get());
  view.show();
  ASSERT_TRUE(bridge->isGLInited());
  QOpenGLContext* renderContext = _priv::qtBridgeGL::Of(bridge)->renderContext();
  ASSERT_NE(renderContext, nullptr);
  bool renderContextGone = false;
  QObject::connect(renderContext, &QObject::destroyed, [&] { renderContextGone = true; });

  app->StartMainLoop();
  ASSERT_EQ(init.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(init.get());
  ASSERT_TRUE(WaitFrames(*app, 1));

  int envSamples = 0;
  bool envValid = false;
  std::thread worker([&] {
    OffscreenEnv env(app->GetAppContext());
    envValid = env.IsValid();
    envSamples = env.gfxSetup.SampleCount;
  });
  worker.join();
  EXPECT_TRUE(envValid);
  EXPECT_EQ(envSamples, 4);

  view.removeRenderer();
  app->Quit();
  EXPECT_FALSE(renderContextGone);
  app.reset();
  EXPECT_TRUE(renderContextGone);
}

TEST(LumenWidgetTest, NothingDrawnWithoutRendererOrFrame) {
  lumentest::EnsureQtApp();
  LumenWidget view;
  view.resize(16, 16);
  view.show();
  const QImage img = view.grabFramebuffer();  // no renderer: paint draws nothing
  EXPECT_EQ(img.width(), 16);
  // A bridge without a committed frame leaves the frame lock free.
  _priv::qtBridgeGL::FBOAttribute attr;
  auto app = std::make_unique<SceneApp>();
  _priv::qtBridge* bridge = app->GetAppContext()->PlatformData()->bridge;
  EXPECT_FALSE(_priv::qtBridgeGL::Of(bridge)->lockFrontFrameBuffer(attr));
  EXPECT_FALSE(_priv::qtBridgeGL::Of(bridge)->lockFrontFrameBuffer(attr));
}

class RecordingParent : public QWidget {
 public:
  std::vector<QEvent::Type> seen;

 protected:
  void mousePressEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
  void mouseReleaseEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
  void mouseMoveEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
  void wheelEvent(QWheelEvent* e) override { seen.push_back(e->type()); }
  void keyPressEvent(QKeyEvent* e) override { seen.push_back(e->type()); }
  void keyReleaseEvent(QKeyEvent* e) override { seen.push_back(e->type()); }
};

class RecordingListener : public _priv::qtBridge::InputEventListener {
 public:
  std::vector<int> mouse, keys;
  void onMouseEvent(_priv::qtBridge::MouseEventType t, QMouseEvent*) override {
    mouse.push_back(t);
  }
  void onKeyEvent(_priv::qtBridge::KeyEventType t, QKeyEvent*) override { keys.push_back(t); }
};

TEST(LumenWidgetTest, InputGoesToTheBridgeAndOnlySomeEventsPropagate) {
  lumentest::EnsureQtApp();
  RecordingParent parent;
  auto* view = new LumenWidget(&parent);
  auto app = std::make_unique<SceneApp>();
  _priv::qtBridge* bridge = app->GetAppContext()->PlatformData()->bridge;
  RecordingListener listener;
  bridge->setInputEventListener(&listener);

  const QPointF p(3, 4);
  auto sendAll = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // A drag: without mouse tracking (set in initializeGL) Qt drops button-less moves.
    QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QWheelEvent wheel(p, p, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QKeyEvent keyDown(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QKeyEvent keyUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    for (QEvent* e : std::initializer_list<QEvent*>{&press, &release, &dbl, &move, &wheel,
                                                    &keyDown, &keyUp}) {
      QApplication::sendEvent(view, e);
    }
  };

  sendAll();  // no renderer: nothing reaches the bridge
  EXPECT_TRUE(listener.mouse.empty());
  view->setRenderer(app.get());
  sendAll();
  EXPECT_EQ(listener.mouse, std::vector<int>({0, 1, 2, 3, 4}));
  EXPECT_EQ(listener.keys, std::vector<int>({0, 1}));
  // Double-click, move and wheel stay with the widget in both rounds.
  const std::vector<QEvent::Type> once = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                          QEvent::KeyPress, QEvent::KeyRelease};
  std::vector<QEvent::Type> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(parent.seen, twice);

  bridge->setInputEventListener(nullptr);
  view->removeRenderer();
}

}  // namespace
