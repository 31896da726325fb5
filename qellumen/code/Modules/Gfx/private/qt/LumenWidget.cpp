/*
 * Shows frames drawn by an app's render thread inside a Qt widget and forwards the widget's size,
 * mouse and key events to that app's bridge. Attaching needs both an app and a known size:
 * setRenderer and the first resizeGL can come in either order, and the later one calls
 * onAttachBridge. From then on a bridge update reaches onUpdate, whose signal schedules a repaint,
 * and paintGL copies the front framebuffer's texture into the widget. GL-related events run under
 * the GLSerial lock, which is also held from composition to buffer swap.
 */
#include "Gfx/LumenWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QOpenGLFunctions_3_3_Core>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "Core/App.h"
#include "Core/Assertion.h"
#include "Core/GLSerial.h"
#include "Core/Log.h"
#include "Core/private/qt/qtBridge.h"
#include "Gfx/private/qt/qtBridgeGL.h"

namespace Lumen {

LumenWidget::LumenWidget(QWidget* parent, Qt::WindowFlags flags) : QOpenGLWidget(parent, flags) {
  setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
  setFocusPolicy(Qt::StrongFocus);
  // The window composes its GL widgets' textures on the GUI thread's own
  // context, outside any event of this widget.
  connect(this, &QOpenGLWidget::aboutToCompose, this, [this] {
    // Lock's result is kept in composeLocked_, so a false result leaves nothing for frameSwapped
    // to release. A second compose without a swap in between doesn't lock again, which keeps one
    // Unlock per Lock.
    if (!composeLocked_) composeLocked_ = GLSerial::Lock();
  });
  connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
    if (!composeLocked_) return;
    composeLocked_ = false;
    GLSerial::Unlock();
  });
}

// Picks the events during which the base class may create, resize, paint or drop its GL resources.
// Input events stay outside, so a mouse move doesn't wait for the lock.
bool LumenWidget::HandlesWithGL(QEvent::Type type) {
  switch (type) {
    case QEvent::Paint:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::UpdateRequest:
    case QEvent::Timer:
    case QEvent::WindowChangeInternal:
    case QEvent::ScreenChangeInternal:
    case QEvent::PlatformSurface:
      return true;
    default:
      return false;
  }
}

bool LumenWidget::event(QEvent* event) {
  if (!HandlesWithGL(event->type())) return QOpenGLWidget::event(event);
  GLSerial::Scope gl;
  return QOpenGLWidget::event(event);
}

LumenWidget::~LumenWidget() {
  Log::Info("destruct lumen widget\n");
  // A compose whose frameSwapped hasn't come yet would leave the lock taken once this object is
  // gone.
  if (composeLocked_) {
    composeLocked_ = false;
    GLSerial::Unlock();
  }
  GLSerial::Scope gl;
  if (renderer_ != nullptr) {
    if (_priv::qtBridge* b = attachedBridge()) {
      b->removeUpdateListener(this);
    }
    renderer_ = nullptr;
  }
  if (gl_ != nullptr && (copyFramebuffers[0] != 0 || copyFramebuffers[1] != 0)) {
    // Framebuffer names belong to the context that made them, so the widget's own context has to
    // be current for the deletion.
    makeCurrent();
    for (auto& fb : copyFramebuffers) {
      if (fb != 0) {
        gl_->glDeleteFramebuffers(1, &fb);
        fb = 0;
      }
    }
    doneCurrent();
  }
}

// Null when no app is set, the app has no platform data, or the data has no bridge; callers treat
// each case as nothing attached.
_priv::qtBridge* LumenWidget::attachedBridge() const {
  if (renderer_ == nullptr) {
    return nullptr;
  }
  const auto& pd = renderer_->GetAppContext()->PlatformData();
  return pd ? pd->bridge : nullptr;
}

// Device-pixel size: logical size times the ratio, halves away from zero.
int LumenWidget::deviceWidth() const {
  // 333 logical pixels at ratio 1.5 give 499.5, which becomes 500.
  return static_cast<int>(std::lround(width_ * devicePixelRatio_));
}
int LumenWidget::deviceHeight() const {
  return static_cast<int>(std::lround(height_ * devicePixelRatio_));
}

void LumenWidget::setRenderer(App* app) {
  LUMEN_ASSERT(app != nullptr);
  Log::Info("set renderer: %p\n", static_cast<void*>(app));
  if (renderer_ != nullptr) {
    // Showing another app here is not supported: detach only.
    removeRenderer();
    return;
  }
  renderer_ = app;
  // Before the first resizeGL there is no size to report, so attaching is left to that call.
  if (glReady) {
    renderer_->GetAppContext()->PlatformData()->shareContext = context()->shareContext();
    onAttachBridge();
  }
}

void LumenWidget::removeRenderer() {
  Log::Info("remove renderer\n");
  if (renderer_ != nullptr) {
    if (_priv::qtBridge* b = attachedBridge()) {
      b->removeUpdateListener(this);
    }
    renderer_ = nullptr;
  }
}

void LumenWidget::onAttachBridge() {
  _priv::qtBridge* b = attachedBridge();
  if (b == nullptr) {
    return;
  }
  _priv::qtBridgeGL::Of(b)->notifyGLInited(context(), deviceWidth(), deviceHeight(),
                                           devicePixelRatio_);
  b->addUpdateListener(this);
}

void LumenWidget::onUpdate() { emit contentUpdate(); }

void LumenWidget::initializeGL() {
  Log::Info("initializeGL\n");
  setAttribute(Qt::WA_MouseTracking, true);
  gl_ = context()->versionFunctions<QOpenGLFunctions_3_3_Core>();
  if (gl_ == nullptr || !gl_->initializeOpenGLFunctions()) {
    // A context below 3.3 core: stay blank and never hand it to a renderer,
    // which then never initialises; its owner gives up waiting and reports.
    Log::Error("LumenWidget: OpenGL 3.3 core is required, the view stays blank\n");
    gl_ = nullptr;
    return;
  }
  GLSerial::NoteRenderer(reinterpret_cast<const char*>(gl_->glGetString(GL_RENDERER)));
  // initializeGL runs again when the widget gets a new context; connect once.
  connect(this, &LumenWidget::contentUpdate, this, QOverload<>::of(&QWidget::update),
          static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection));
  if (QWidget* top = window()) {
    if (QWindow* handle = top->windowHandle()) {
      connect(handle, &QWindow::screenChanged, this, &LumenWidget::onScreenChanged,
              Qt::UniqueConnection);
    }
  }
  if (renderer_ != nullptr) {
    renderer_->GetAppContext()->PlatformData()->shareContext = context()->shareContext();
  }
}

void LumenWidget::resizeGL(int w, int h) {
  const QWidget* top = window();
  devicePixelRatio_ = top ? top->devicePixelRatio() : 1.0;
  width_ = w;
  height_ = h;
  Log::Info("resizeGL: %dx%d, device pixel ratio: %.2f\n", w, h, devicePixelRatio_);
  if (gl_ == nullptr) {
    return;
  }
  // The first call after initializeGL is the earliest point with both a context and a size; later
  // calls pass on just the new size and ratio.
  if (!glReady) {
    glReady = true;
    if (renderer_ != nullptr && attachedBridge() != nullptr) {
      onAttachBridge();
    }
  } else if (_priv::qtBridge* b = attachedBridge()) {
    b->notifySizeChanged(deviceWidth(), deviceHeight(), devicePixelRatio_);
  }
}

void LumenWidget::paintGL() {
  _priv::qtBridge* b = attachedBridge();
  if (b == nullptr || gl_ == nullptr) {
    return;
  }
  _priv::qtBridgeGL* bgl = _priv::qtBridgeGL::Of(b);
  _priv::qtBridgeGL::FBOAttribute attr;
  // False means there is no finished frame and the frame lock is already released. True keeps it
  // held until unlockFrontFrameBuffer, so no path may return in between.
  if (!bgl->lockFrontFrameBuffer(attr)) {
    return;
  }
  if (attr.fence != nullptr) {
    // Makes the GPU, not this thread, wait until the render context's drawing is done.
    gl_->glWaitSync(attr.fence, 0, GL_TIMEOUT_IGNORED);
  }
  GLuint& copyFb = copyFramebuffers[copyIndex];
  // Framebuffer objects aren't shared between contexts, though textures are, so the widget wraps
  // the shared texture in a framebuffer of its own. Two are used in turn, each created on first
  // use.
  if (copyFb == 0) {
    gl_->glGenFramebuffers(1, &copyFb);
  }
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFb);
  gl_->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              attr.texture, 0);
  // QOpenGLWidget draws into a framebuffer object of its own, not framebuffer 0.
  gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
  gl_->glBlitFramebuffer(0, 0, attr.width, attr.height, 0, 0, deviceWidth(), deviceHeight(),
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Submits the copy before the lock goes, as commitFrame may then swap and make this texture the
  // next drawing target.
  gl_->glFlush();
  bgl->unlockFrontFrameBuffer();
  copyIndex = 1 - copyIndex;
}

// Moving to another screen can change the ratio without changing the logical size. 800x600 going
// from ratio 1 to 2 is reported as 1600x1200 through resizeGL.
void LumenWidget::onScreenChanged() {
  const QWidget* top = window();
  const double ratio = top ? top->devicePixelRatio() : 1.0;
  if (ratio != devicePixelRatio_) {
    resizeGL(width_, height_);
  }
}

void LumenWidget::mousePressEvent(QMouseEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyMouseEvent(_priv::qtBridge::MousePress, event);
  }
  QWidget::mousePressEvent(event);
}

void LumenWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyMouseEvent(_priv::qtBridge::MouseRelease, event);
  }
  QWidget::mouseReleaseEvent(event);
}

// Unlike press and release, this isn't passed to QWidget, whose default handler calls
// mousePressEvent and would send the bridge an extra press.
void LumenWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyMouseEvent(_priv::qtBridge::MouseDoubleClick, event);
  }
}

void LumenWidget::mouseMoveEvent(QMouseEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyMouseEvent(_priv::qtBridge::MouseMove, event);
  }
}

void LumenWidget::wheelEvent(QWheelEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    // The bridge's mouse entry carries the wheel event for type 4.
    b->notifyMouseEvent(_priv::qtBridge::MouseWheel, reinterpret_cast<QMouseEvent*>(event));
  }
}

void LumenWidget::keyPressEvent(QKeyEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyKeyEvent(_priv::qtBridge::KeyPress, event);
  }
  QWidget::keyPressEvent(event);
}

void LumenWidget::keyReleaseEvent(QKeyEvent* event) {
  if (_priv::qtBridge* b = attachedBridge()) {
    b->notifyKeyEvent(_priv::qtBridge::KeyRelease, event);
  }
  QWidget::keyReleaseEvent(event);
}

}  // namespace Lumen
