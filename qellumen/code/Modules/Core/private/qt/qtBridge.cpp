#include "Core/private/qt/qtBridge.h"

#include <algorithm>

#include "Core/App.h"
#include "Core/Log.h"

namespace Lumen {
namespace _priv {

void qtBridge::setup(App* app) {
  app_ = app;
  AppContext* ctx = app->GetAppContext();
  if (!ctx->PlatformData()) {
    ctx->AssignPlatformData(PlatformData::Create());
  }
  ctx->PlatformData()->bridge = this;
}

void qtBridge::discard() {
  Log::Info("qtBridge discard\n");
  app_ = nullptr;
}

void qtBridge::onFrame() {
  bool glInited = false;
  {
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
  inputListener.store(listener);
}

void qtBridge::notifySizeChanged(int w, int h, double ratio) {
  std::lock_guard<std::mutex> guard(frameMutex);
  width = w;
  height = h;
  devicePixelRatio = ratio;
}

void qtBridge::addUpdateListener(UpdateListener* listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
}

void qtBridge::removeUpdateListener(UpdateListener* listener) {
  std::lock_guard<std::mutex> guard(listenerMutex);
  listeners.remove(listener);
}

void qtBridge::notifyMouseEvent(MouseEventType type, QMouseEvent* event) {
  if (InputEventListener* listener = inputListener.load()) {
    listener->onMouseEvent(type, event);
  }
}

void qtBridge::notifyKeyEvent(KeyEventType type, QKeyEvent* event) {
  if (InputEventListener* listener = inputListener.load()) {
    listener->onKeyEvent(type, event);
  }
}

}  // namespace _priv
}  // namespace Lumen
