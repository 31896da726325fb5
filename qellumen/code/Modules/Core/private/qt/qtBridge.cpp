/*
 * Passes frames, size and input between the render thread and the Qt widget. Widget-side calls
 * store the context and size under frameMutex; onFrame checks for the context on the render thread
 * and releases the app's Init once it exists. Update and input listeners are called with their own
 * mutex held, so detaching one from another thread waits for its running handler.
 */
#include "Core/private/qt/qtBridge.h"

#include <algorithm>

#include "Core/App.h"
#include "Core/Log.h"
#include "Gfx/private/qt/qtBridgeGL.h"

namespace Lumen {
namespace _priv {

void qtBridge::setup(App* app) {
  app_ = app;
  if (gl_ == nullptr) {
    gl_ = new qtBridgeGL(this);
  }
  AppContext* ctx = app->GetAppContext();
  // An existing platform record is kept, so a shareContext already set in it survives.
  if (!ctx->PlatformData()) {
    ctx->AssignPlatformData(PlatformData::Create());
  }
  ctx->PlatformData()->bridge = this;
}

void qtBridge::discard() {
  Log::Info("qtBridge discard\n");
  app_ = nullptr;
  delete gl_;
  gl_ = nullptr;
}

void qtBridge::onFrame() {
  bool glInited = false;
  {
    // The lock ends before the app is called, because app code may use the getters below, which
    // take the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(frameMutex);
    glInited = widgetContext != nullptr;
  }
  if (glInited) {
    app_->readyForInit();
  }
  app_->onFrame();
}

bool qtBridge::isGLInited() {
  std::lock_guard<std::mutex> guard(frameMutex);
  return widgetContext != nullptr;
}

void qtBridge::getFrameBufferSize(int* w, int* h, double* ratio) {
  std::lock_guard<std::mutex> guard(frameMutex);
  *w = width;
  *h = height;
  *ratio = devicePixelRatio;
}

void qtBridge::setInputEventListener(InputEventListener* listener) {
  std::lock_guard<std::mutex> guard(inputMutex);
  inputListener = listener;
}

void qtBridge::notifyUpdateListeners() {
  // onUpdate must not add or remove listeners: both lock this mutex, which its thread already
  // holds.
  std::lock_guard<std::mutex> guard(listenerMutex);
  for (UpdateListener* l : listeners) {
    l->onUpdate();
  }
}

void qtBridge::notifyGLInited(QOpenGLContext* ctx, int w, int h, double ratio) {
  std::lock_guard<std::mutex> guard(frameMutex);
  // Later widgets do not replace the first context, yet their size and ratio do replace the stored
  // ones.
  if (widgetContext == nullptr) {
    widgetContext = ctx;
  }
  width = w;
  height = h;
  devicePixelRatio = ratio;
}

QOpenGLContext* qtBridge::widgetGLContext() {
  std::lock_guard<std::mutex> guard(frameMutex);
  return widgetContext;
}

void qtBridge::notifySizeChanged(int w, int h, double ratio) {
  std::lock_guard<std::mutex> guard(frameMutex);
  width = w;
  height = h;
  devicePixelRatio = ratio;
}

void qtBridge::addUpdateListener(UpdateListener* listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  // A repeated add is ignored, so a listener gets one onUpdate per frame.
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
}

void qtBridge::removeUpdateListener(UpdateListener* listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  listeners.remove(listener);
}

void qtBridge::notifyMouseEvent(MouseEventType type, QMouseEvent* event) {
  std::lock_guard<std::mutex> guard(inputMutex);
  if (inputListener != nullptr) {
    inputListener->onMouseEvent(type, event);
  }
}

void qtBridge::notifyKeyEvent(KeyEventType type, QKeyEvent* event) {
  std::lock_guard<std::mutex> guard(inputMutex);
  if (inputListener != nullptr) {
    inputListener->onKeyEvent(type, event);
  }
}

}  // namespace _priv
}  // namespace Lumen
