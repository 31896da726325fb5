#pragma once
// Input manager on Qt: takes the render widget's mouse, wheel and key events
// on the GUI thread and applies them to the devices on the render thread.
#include <cstdint>
#include <map>
#include <memory>

#include "Core/private/qt/qtBridge.h"
#include "Input/private/inputMgrBase.h"

namespace Lumen {
namespace _priv {

class qtInputMgr : public inputMgrBase, public qtBridge::InputEventListener {
 public:
  qtInputMgr();
  ~qtInputMgr();

  // Render thread.
  void setup(const InputSetup& setup);
  void discard();
  void setupKeyTable();
  Key::Code mapKey(int32_t qtKey) const;

  // GUI thread, from the bridge.
  void onMouseEvent(qtBridge::MouseEventType type, QMouseEvent* event) override;
  void onKeyEvent(qtBridge::KeyEventType type, QKeyEvent* event) override;

  // The process-wide Qt key to framework key table.
  static const std::map<int32_t, Key::Code>& keyTable();

  int32_t resetLoopId = 0;

 private:
  // Posts fn to the render thread; it runs only while this manager is set up.
  template <class FN>
  void post(FN fn);
  // Widget position to framebuffer pixels, on the render thread.
  glm::vec2 toFramebuffer(int x, int y);

  // Render thread only: cleared by discard so that closures still queued
  // never touch a manager that is gone.
  std::shared_ptr<bool> alive;
};

}  // namespace _priv
}  // namespace Lumen
