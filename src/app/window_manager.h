// The hub through which models and widgets ask the main window for a few
// services without knowing its class. GUI thread only.
#pragma once

#include <memory>

namespace zelvo {

struct KeyFrame;
class TavroluxZelvo;

class WindowManager {
 public:
  // Made on first use, deleted at process exit.
  static WindowManager* singleton();

  void setMainWindowRef(TavroluxZelvo* window);
  TavroluxZelvo* mainWindowRef() const;

  // Marking modified first refreshes the title for the active file, so the
  // title carries the "[*]" mark Qt needs. Nothing without a window.
  void setWindowModified(bool modified);
  // False when the user cancelled the unsaved-changes question; true without
  // a window.
  bool remindSaveChanges();
  bool isPlayerPlaying() const;
  // Needs a registered window.
  std::shared_ptr<KeyFrame> getSphereInfoFromModel(long long timeMs) const;

 private:
  TavroluxZelvo* mainWindow_ = nullptr;  // not owned
};

}  // namespace zelvo
