/*
 * Passes requests on to the registered main window and gives a fixed answer when there is none;
 * the pointer is not owned, so it must be set to null before anyone calls in after the window is
 * gone.
 */
#include "app/window_manager.h"

#include "app/tavrolux_zelvo.h"
#include "app/zelvo_application.h"
#include "project/keyframe.h"

namespace zelvo {

WindowManager* WindowManager::singleton() {
  static const std::unique_ptr<WindowManager> instance(new WindowManager());
  return instance.get();
}

void WindowManager::setMainWindowRef(TavroluxZelvo* window) { mainWindow_ = window; }

TavroluxZelvo* WindowManager::mainWindowRef() const { return mainWindow_; }

void WindowManager::setWindowModified(bool modified) {
  if (!mainWindow_) return;
  if (modified) {
    const ZelvoApplication* app = ZelvoApplication::instance();
    // Without an application object the title is refreshed with an empty path.
    mainWindow_->updateWindowTitle(app ? app->currentSource : QString());
  }
  mainWindow_->setWindowModified(modified);
}

bool WindowManager::remindSaveChanges() { return mainWindow_ ? mainWindow_->continueModified() : true; }

bool WindowManager::isPlayerPlaying() const { return mainWindow_ && mainWindow_->isPlayerPlaying(); }

std::shared_ptr<KeyFrame> WindowManager::getSphereInfoFromModel(long long timeMs) const {
  return mainWindow_ ? mainWindow_->getSphereInfoFromRenderModel(timeMs) : nullptr;
}

}  // namespace zelvo
