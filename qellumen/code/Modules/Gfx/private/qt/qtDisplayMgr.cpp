#include "Gfx/private/qt/qtDisplayMgr.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QSurfaceFormat>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/GLSerial.h"
#include "Core/Log.h"
#include "Core/private/qt/qtBridge.h"
#include "Gfx/Platform.h"
#include "Gfx/private/gl/glLoader.h"
#include "Gfx/private/gl/glRenderer.h"
#include "Gfx/private/gl/glTypes.h"
#include "Gfx/private/qt/qtBridgeGL.h"

namespace Lumen {
namespace _priv {

qtDisplayMgr::~qtDisplayMgr() {
  if (displayValid) {
    DiscardDisplay();
  }
  LUMEN_ASSERT(!this->displayValid);
}

bool qtDisplayMgr::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  LUMEN_ASSERT(!this->IsDisplayValid());
  LUMEN_ASSERT(this->bridge_ == nullptr);
  displayMgrBase::SetupDisplay(setup, ptrs);
  const bool ok = setup.IsOffscreen ? setupOffscreen(setup) : setupWindow(setup);
  if (!ok) {
    displayMgrBase::DiscardDisplay();
  }
  return ok;
}

bool qtDisplayMgr::setupOffscreen(const GfxSetup& setup) {
  QOffscreenSurface* surface = OffscreenSurfacePoolAcquire();
  if (surface == nullptr) {
    // How many environments run at once depends on user settings elsewhere:
    // the caller fails its task instead of the process stopping.
    Log::Error("Offscreen surface resource insufficient!\n");
    return false;
  }

  // The context must take the pixel format of the pooled surface: under GLX a
  // context of another framebuffer configuration cannot be made current on it,
  // and Qt reports that as success. The surface's own framebuffer is never
  // drawn into (offscreen work renders into passes, which carry their own
  // depth, stencil and sample counts), so only the version is set here.
  QSurfaceFormat format = surface->format();
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);

  auto* shareContext = static_cast<QOpenGLContext*>(setup.SharedGLContext);
  auto* context = new QOpenGLContext();
  context->setFormat(format);
  if (shareContext != nullptr) {
    context->setShareContext(shareContext);
  }
  bool success = context->create();
  if (shareContext != nullptr) {
    // Objects of the share group would silently be missing in an unshared
    // context, so a context that cannot share is a failure.
    if (!success || context->shareContext() != shareContext) {
      Log::Error("qtDisplayMgr: cannot create an offscreen context sharing with %p\n",
                 static_cast<void*>(shareContext));
      delete context;
      OffscreenSurfacePoolRelease(surface);
      return false;
    }
  } else if (!success) {
    delete context;
    context = new QOpenGLContext();
    success = context->create();
  }
  if (!success) {
    Log::Error("qtDisplayMgr: cannot create an offscreen context\n");
    delete context;
    OffscreenSurfacePoolRelease(surface);
    return false;
  }
  if (!context->makeCurrent(surface)) {
    Log::Error("qtDisplayMgr: cannot make the offscreen context current\n");
    delete context;
    OffscreenSurfacePoolRelease(surface);
    return false;
  }
  // No GL call may run through the entry-point table before the version is
  // known to be at least 3.3: below that the pointers may be null. A context
  // that did not really become current reads as version 0.0 here as well.
  if (!glLoaderInit()) {
    Log::Error("qtDisplayMgr: OpenGL 3.3 is required, offscreen display not created\n");
    context->doneCurrent();
    delete context;
    OffscreenSurfacePoolRelease(surface);
    return false;
  }
  offscreenContext = context;
  offscreenSurface = surface;
  offscreenGl = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
  LUMEN_ASSERT(offscreenGl != nullptr);
  offscreenGl->initializeOpenGLFunctions();
  GLSerial::NoteRenderer(reinterpret_cast<const char*>(offscreenGl->glGetString(GL_RENDERER)));
  glCaps::Setup(glCaps::GL_3_3_CORE);
  offscreen = true;
  return true;
}

bool qtDisplayMgr::setupWindow(const GfxSetup& setup) {
  LUMEN_ASSERT(appContext != nullptr);
  const Ptr<PlatformData>& platformData = appContext->PlatformData();
  LUMEN_ASSERT(platformData != nullptr);
  bridge_ = platformData->bridge;
  LUMEN_ASSERT(bridge_ != nullptr);
  qtBridgeGL* bridgeGL = qtBridgeGL::Of(bridge_);
  LUMEN_ASSERT(bridge_->isGLInited());

  // The version is checked before the display makes any GL call of its own.
  bridgeGL->makeCurrent();
  if (!glLoaderInit()) {
    Log::Error("qtDisplayMgr: OpenGL 3.3 is required, window display not created\n");
    bridge_ = nullptr;
    return false;
  }
  GLSerial::NoteRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  qtBridgeGL::DisplayParam param;
  param.depthBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Depth);
  param.stencilBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Stencil);
  param.samples = setup.SampleCount > 1 ? setup.SampleCount : 0;
  bridgeGL->createDisplay(param);

  sizeSyncId = appContext->core()->PreRunLoop()->Add([this] { syncFramebufferSize(); });

  bridgeGL->makeCurrent();
  bridgeGL->bindDefaultFrameBuffer();

  int w = 0, h = 0;
  double ratio = 1.0;
  bridge_->getFrameBufferSize(&w, &h, &ratio);
  Log::Info("framebuffer size: %dx%d, devicePixelRatio: %.2f\n", w, h, ratio);
  displayAttrs.FramebufferWidth = w;
  displayAttrs.FramebufferHeight = h;
  displayAttrs.WindowWidth = w;
  displayAttrs.WindowHeight = h;
  displayAttrs.WindowPosX = 0;
  displayAttrs.WindowPosY = 0;
  displayAttrs.DevicePixelRatio = ratio;
  glCaps::Setup(glCaps::GL_3_3_CORE);
  offscreen = false;
  return true;
}

void qtDisplayMgr::syncFramebufferSize() {
  int w = 0, h = 0;
  double ratio = 1.0;
  bridge_->getFrameBufferSize(&w, &h, &ratio);
  displayAttrs.FramebufferWidth = w;
  displayAttrs.FramebufferHeight = h;
  displayAttrs.WindowWidth = w;
  displayAttrs.WindowHeight = h;
  displayAttrs.WindowPosX = 0;
  displayAttrs.WindowPosY = 0;
  displayAttrs.DevicePixelRatio = ratio;
}

void qtDisplayMgr::ProcessSystemEvents() {
  if (!offscreen && (displayAttrs.FramebufferWidth != lastFramebufferWidth ||
                     displayAttrs.FramebufferHeight != lastFramebufferHeight)) {
    Log::Info("size changed, %dx%d => %dx%d\n", lastFramebufferWidth, lastFramebufferHeight,
              displayAttrs.FramebufferWidth, displayAttrs.FramebufferHeight);
    qtBridgeGL::Of(bridge_)->recreateFrameBuffer(displayAttrs.FramebufferWidth,
                                                 displayAttrs.FramebufferHeight);
    pointers.renderer->resetStateCache();
  }
  displayMgrBase::ProcessSystemEvents();
}

void qtDisplayMgr::Present() {
  if (offscreen) {
    offscreenGl->glFlush();
    return;
  }
  LUMEN_ASSERT(this->IsDisplayValid());
  qtBridgeGL::Of(bridge_)->commitFrame();
  displayMgrBase::Present();
}

void qtDisplayMgr::glBindDefaultFramebuffer() {
  if (offscreen) {
    offscreenGl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return;
  }
  LUMEN_ASSERT(this->IsDisplayValid());
  qtBridgeGL::Of(bridge_)->bindDefaultFrameBuffer();
}

void qtDisplayMgr::DiscardDisplay() {
  if (offscreen) {
    if (offscreenContext != nullptr) {
      offscreenContext->doneCurrent();
    }
    delete offscreenContext;
    offscreenContext = nullptr;
    offscreenGl = nullptr;
    OffscreenSurfacePoolRelease(offscreenSurface);
    offscreenSurface = nullptr;
    offscreen = false;
  } else {
    LUMEN_ASSERT(this->IsDisplayValid());
    LUMEN_ASSERT(nullptr != this->bridge_);
    appContext->core()->PreRunLoop()->Remove(sizeSyncId);
    sizeSyncId = -1;
    qtBridgeGL::Of(bridge_)->destroyDisplay();
    bridge_ = nullptr;
  }
  glCaps::Discard();
  displayMgrBase::DiscardDisplay();
}

}  // namespace _priv
}  // namespace Lumen
