/*
 * Sets the process-wide OpenGL defaults and keeps a fixed set of offscreen surfaces that are
 * borrowed and given back. Stage 0 sets the default surface format, stage 1 fills the pool and
 * measures the largest framebuffer side; each runs once per process. Acquire and release work on
 * the pool under its mutex and require stage 1 first.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "Core/Assertion.h"
#include "Core/GLSerial.h"
#include "Core/Log.h"
#include "Gfx/Platform.h"

namespace Lumen {

namespace {

struct surfacePool {
  std::mutex lock;
  std::deque<QOffscreenSurface*> surfaces;
  bool initialized = false;
};

surfacePool& pool() {
  // Surfaces are never destroyed; only the list goes at exit.
  static surfacePool p;
  return p;
}

std::once_flag stage0Once;
std::once_flag stage1Once;
// Stays 0 until stage 1 has measured it, and also when no 3.3 context could be made current.
std::atomic<int> largestSide{0};

// A context of the surface's own pixel format (under GLX another cannot be
// made current on it), current only for the queries.
int queryLargestFramebufferSide(QOffscreenSurface* surface) {
  // Declared before the context, so the lock outlasts the context's destruction.
  GLSerial::Scope serial;
  QSurfaceFormat format = surface->format();
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(surface)) {
    return 0;
  }
  int side = 0;
  if (context.format().version() >= qMakePair(3, 3)) {
    QOpenGLFunctions* gl = context.functions();
    GLint texture = 0, renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    gl->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    // A framebuffer has to fit every limit: with 16384 for textures and renderbuffers and a
    // 32768x32768 viewport, the result is 16384.
    side = std::max(0, std::min({texture, renderbuffer, viewport[0], viewport[1]}));
  }
  context.doneCurrent();
  return side;
}

// The caller must hold p.lock, since initialized is read here.
void requireInitialized(const surfacePool& p) {
  if (!p.initialized) {
    Log::Error("Platform resource not initialized, need call PlatformSetup in main\n");
    LUMEN_ASSERT(p.initialized);
  }
}

}  // namespace

void PlatformSetupStage0() {
  std::call_once(stage0Once, [] {
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
  });
}

void PlatformSetupStage1(QCoreApplication*) {
  std::call_once(stage1Once, [] {
    // Lets a context be made current on a thread other than the one it lives on, as happens with
    // the render context that qtBridgeGL makes on the GUI thread.
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity, true);
    surfacePool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (int i = 0; i < _priv::OffscreenSurfacePoolSize; i++) {
      auto* surface = new QOffscreenSurface(QGuiApplication::primaryScreen());
      surface->create();
      p.surfaces.push_back(surface);
    }
    p.initialized = true;
    // Borrows the front surface without removing it; the guard keeps others from acquiring it
    // meanwhile.
    largestSide = queryLargestFramebufferSide(p.surfaces.front());
    Log::Info("largest framebuffer side: %d\n", largestSide.load());
  });
}

int LargestFramebufferSide() { return largestSide; }

namespace _priv {

QOffscreenSurface* OffscreenSurfacePoolAcquire() {
  surfacePool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  requireInitialized(p);
  if (p.surfaces.empty()) {
    return nullptr;
  }
  QOffscreenSurface* s = p.surfaces.front();
  p.surfaces.pop_front();
  return s;
}

void OffscreenSurfacePoolRelease(QOffscreenSurface* surface) {
  surfacePool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  requireInitialized(p);
  if (surface != nullptr) {
    // Goes to the back while acquire takes the front, so the surface idle longest is handed out
    // next.
    p.surfaces.push_back(surface);
  }
}

// Gives 0 before stage 1 instead of failing.
int OffscreenSurfacePoolAvailable() {
  surfacePool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  return static_cast<int>(p.surfaces.size());
}

}  // namespace _priv
}  // namespace Lumen
