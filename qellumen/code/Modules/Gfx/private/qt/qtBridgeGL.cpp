/*
 * Passes finished frames from the render thread to the GUI thread through two framebuffers.
 * notifyGLInited makes the render context, createDisplay then builds both buffers, and each frame
 * is drawn after bindDefaultFrameBuffer and published by commitFrame, which swaps frontIndex. The
 * GUI thread reads the front buffer between lockFrontFrameBuffer and unlockFrontFrameBuffer;
 * frameMutex blocks a swap or resize during that time. The mutex orders the two threads, while a
 * fence stored with the frame orders the GPU work of the two contexts.
 */
#include "Gfx/private/qt/qtBridgeGL.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QSurfaceFormat>
#include <algorithm>
#include <mutex>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/private/qt/qtBridge.h"

namespace Lumen {
namespace _priv {

qtBridgeGL* qtBridgeGL::Of(qtBridge* bridge) {
  LUMEN_ASSERT(bridge != nullptr && bridge->glSide() != nullptr);
  return bridge->glSide();
}

qtBridgeGL::~qtBridgeGL() {
  delete context_;
  context_ = nullptr;
  if (surface_ != nullptr) {
    surface_->destroy();
    delete surface_;
    surface_ = nullptr;
  }
}

void qtBridgeGL::notifyGLInited(QOpenGLContext* ctx, int width, int height, double ratio) {
  LUMEN_ASSERT(bridge_->app() != nullptr);
  QOpenGLContext* first = bridge_->widgetGLContext();
  if (first == nullptr) {
    std::lock_guard<std::mutex> guard(frameMutex);
    surface_ = new QOffscreenSurface(QGuiApplication::primaryScreen());
    surface_->create();
    Log::Info("create shared context...\n");
    context_ = new QOpenGLContext();
    context_->setFormat(QSurfaceFormat::defaultFormat());
    context_->setShareContext(ctx);
    LUMEN_ASSERT(context_->create());
    Log::Info("create shared context OK\n");
  } else {
    // Textures and fences are visible only within a share group, so a widget from outside the
    // first one's group couldn't read the frames.
    const auto shares = ctx->shareGroup()->shares();
    if (std::find(shares.begin(), shares.end(), first) == shares.end()) {
      Log::Error("can't set renderer app to a view which its parent is not the same window!");
      LUMEN_ASSERT(false);
    }
    Log::Info("reuse opengl context as it share in the same context group\n");
  }
  // Last: once the bridge has the widget context the render thread may
  // release Init and create the display, which needs the render context.
  bridge_->notifyGLInited(ctx, width, height, ratio);
}

// Needs the render context current and leaves framebuffer 0 bound. The texture is single-sampled
// in both cases because the GUI thread copies from it. With 4 samples, drawing goes to a
// multisample renderbuffer that commitFrame resolves into the texture; with 0 or 1, framebuffer
// draws straight into the texture and resolveFramebuffer stays 0.
void qtBridgeGL::buildFBO(FBO& f, int w, int h) {
  gl->glGenTextures(1, &f.texture);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, f.texture);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const int samples = displayParam.samples;
  if (samples >= 2) {
    gl->glGenRenderbuffers(1, &f.msaaColorRenderbuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, f.msaaColorRenderbuffer);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    gl->glGenFramebuffers(1, &f.resolveFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, f.resolveFramebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f.texture, 0);
    LUMEN_ASSERT(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
  }
  gl->glGenFramebuffers(1, &f.framebuffer);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, f.framebuffer);
  if (samples >= 2) {
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  f.msaaColorRenderbuffer);
  } else {
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, f.texture, 0);
  }
  LUMEN_ASSERT(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  f.width = w;
  f.height = h;
  f.valid = true;
}

void qtBridgeGL::deleteFBO(FBO& f) {
  gl->glDeleteFramebuffers(1, &f.framebuffer);
  if (f.msaaColorRenderbuffer != 0) {
    gl->glDeleteFramebuffers(1, &f.resolveFramebuffer);
    gl->glDeleteRenderbuffers(1, &f.msaaColorRenderbuffer);
  }
  gl->glDeleteTextures(1, &f.texture);
  if (f.fence != nullptr) {
    gl->glDeleteSync(f.fence);
  }
  // Clears valid and the handles, so destroyDisplay skips a slot that is already deleted.
  f = FBO();
}

void qtBridgeGL::createDisplay(const DisplayParam& param) {
  Log::Info("createDisplay\n");
  int w = 0, h = 0;
  double ratio = 1.0;
  bridge_->getFrameBufferSize(&w, &h, &ratio);
  std::lock_guard<std::mutex> guard(frameMutex);
  LUMEN_ASSERT(context_ != nullptr);
  displayParam = param;
  context_->makeCurrent(surface_);
  gl = context_->versionFunctions<QOpenGLFunctions_3_3_Core>();
  LUMEN_ASSERT(gl != nullptr);
  gl->initializeOpenGLFunctions();
  buildFBO(fbo[0], w, h);
  buildFBO(fbo[1], w, h);
}

void qtBridgeGL::makeCurrent() {
  LUMEN_ASSERT(context_ != nullptr && surface_ != nullptr);
  context_->makeCurrent(surface_);
}

void qtBridgeGL::bindDefaultFrameBuffer() {
  // With frontIndex 0 this binds fbo[1]. commitFrame flips the index, so the binding must be
  // renewed for the next frame.
  gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo[1 - frontIndex].framebuffer);
}

// Resolve, fence, flush and swap must keep this order: the fence has to cover the resolve, and the
// flush has to send the fence to the GPU before another context waits on it.
void qtBridgeGL::commitFrame() {
  FBO& back = fbo[1 - frontIndex];
  if (back.msaaColorRenderbuffer != 0) {
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, back.framebuffer);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, back.resolveFramebuffer);
    gl->glBlitFramebuffer(0, 0, back.width, back.height, 0, 0, back.width, back.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, back.framebuffer);
  }
  back.hasFrame = true;
  // The GUI context waits on this fence before it copies the texture.
  if (back.fence != nullptr) {
    gl->glDeleteSync(back.fence);
  }
  back.fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl->glFlush();
  {
    // Waits while the GUI thread is copying. After the swap the former front becomes the next
    // drawing target.
    std::lock_guard<std::mutex> guard(frameMutex);
    frontIndex = 1 - frontIndex;
  }
  bridge_->notifyUpdateListeners();
}

// Rebuilds both slots at the new size but keeps the last picture. With frontIndex 1, fbo[0] is
// deleted, the old fbo[1] is copied into a new fbo[1] and then deleted, and fbo[0] is built last.
// Framebuffer 0 is bound afterwards, so bindDefaultFrameBuffer must come before drawing.
void qtBridgeGL::recreateFrameBuffer(int width, int height) {
  std::lock_guard<std::mutex> guard(frameMutex);
  FBO front = fbo[frontIndex];
  FBO& backSlot = fbo[1 - frontIndex];
  if (backSlot.valid) {
    deleteFBO(backSlot);
  }
  FBO& newFront = fbo[frontIndex];
  // The local front still holds the old handles, so clearing the slot loses no GL object.
  newFront = FBO();
  buildFBO(newFront, width, height);
  if (front.hasFrame) {
    // A multisample framebuffer can't be blitted with scaling, so the single-sampled side of each
    // buffer is used.
    const GLuint srcFb = front.msaaColorRenderbuffer ? front.resolveFramebuffer : front.framebuffer;
    const GLuint dstFb =
        newFront.msaaColorRenderbuffer ? newFront.resolveFramebuffer : newFront.framebuffer;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, srcFb);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dstFb);
    gl->glBlitFramebuffer(0, 0, front.width, front.height, 0, 0, width, height,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, newFront.framebuffer);
    // The GUI thread may read the stretched picture before the next commit, so it needs a fence of
    // its own.
    newFront.fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->glFlush();
    newFront.hasFrame = true;
  }
  if (front.valid) {
    deleteFBO(front);
  }
  buildFBO(fbo[1 - frontIndex], width, height);
}

void qtBridgeGL::destroyDisplay() {
  for (FBO& f : fbo) {
    if (f.valid) {
      deleteFBO(f);
    }
  }
  gl = nullptr;
  // The render thread ends soon after; released here, the context can be
  // deleted cleanly by the thread that discards the bridge.
  context_->doneCurrent();
}

// On true the caller holds frameMutex and has to call unlockFrontFrameBuffer on the same thread;
// on false, before the first frame, it is already released. The handles in attr are meant for use
// up to that unlock.
bool qtBridgeGL::lockFrontFrameBuffer(FBOAttribute& attr) {
  frameMutex.lock();
  FBO& front = fbo[frontIndex];
  if (!front.hasFrame) {
    frameMutex.unlock();
    return false;
  }
  attr.framebuffer = front.msaaColorRenderbuffer ? front.resolveFramebuffer : front.framebuffer;
  attr.texture = front.texture;
  attr.width = front.width;
  attr.height = front.height;
  attr.fence = front.fence;
  front.locked = true;
  return true;
}

void qtBridgeGL::unlockFrontFrameBuffer() {
  // frontIndex can't have moved since the lock, because commitFrame needs the mutex to change it.
  FBO& front = fbo[frontIndex];
  if (!front.locked) {
    Log::Warn("front framebuffer not locked, no need unlock!\n");
    return;
  }
  front.locked = false;
  frameMutex.unlock();
}

}  // namespace _priv
}  // namespace Lumen
