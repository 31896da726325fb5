/*
 * Receives Qt mouse and key events from the platform bridge and replays them on the mouse and
 * keyboard devices as tasks posted to the core. The handlers run on the GUI thread and only copy
 * plain values out of the Qt event; key mapping, pixel scaling and device changes happen inside
 * the posted task. A shared alive flag lets tasks still queued after discard do nothing.
 * setAppContext has to come before setup, and discard before the manager is destroyed, because
 * only discard clears that flag.
 */
#include "Input/private/qt/qtInputMgr.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <mutex>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Core.h"
#include "Core/PlatformData.h"
#include "Gfx/Gfx.h"

namespace Lumen {
namespace _priv {

namespace {

// One table for the whole process, shared by all managers and created on first use.
std::map<int32_t, Key::Code>& table() {
  static std::map<int32_t, Key::Code> keys;
  return keys;
}
// Not tied to a manager, so setting up again after a discard does not refill the table.
std::once_flag tableOnce;

void fillKeyTable() {
  auto& t = table();
  t[Qt::Key_Space] = Key::Space;
  t[Qt::Key_Apostrophe] = Key::Apostrophe;
  t[Qt::Key_Comma] = Key::Comma;
  t[Qt::Key_Minus] = Key::Minus;
  t[Qt::Key_Period] = Key::Period;
  t[Qt::Key_Slash] = Key::Slash;
  // Relies on consecutive codes in both enums: i = 3 maps Key_3 to Digit3, until the keypad loop
  // below replaces it with Keypad3.
  for (int i = 0; i < 10; i++) {
    t[Qt::Key_0 + i] = static_cast<Key::Code>(Key::Digit0 + i);
  }
  t[Qt::Key_Semicolon] = Key::Semicolon;
  t[Qt::Key_Equal] = Key::Equal;
  for (int i = 0; i < 26; i++) {
    t[Qt::Key_A + i] = static_cast<Key::Code>(Key::A + i);
  }
  t[Qt::Key_BracketLeft] = Key::LeftBracket;
  t[Qt::Key_Backslash] = Key::Backslash;
  t[Qt::Key_BracketRight] = Key::RightBracket;
  t[Qt::Key_QuoteLeft] = Key::GraveAccent;
  t[Qt::Key_Escape] = Key::Escape;
  t[Qt::Key_Return] = Key::Enter;
  t[Qt::Key_Tab] = Key::Tab;
  t[Qt::Key_Backspace] = Key::Backspace;
  t[Qt::Key_Insert] = Key::Insert;
  t[Qt::Key_Delete] = Key::Delete;
  t[Qt::Key_Right] = Key::Right;
  t[Qt::Key_Left] = Key::Left;
  t[Qt::Key_Down] = Key::Down;
  t[Qt::Key_Up] = Key::Up;
  t[Qt::Key_PageUp] = Key::PageUp;
  t[Qt::Key_PageDown] = Key::PageDown;
  t[Qt::Key_Home] = Key::Home;
  t[Qt::Key_End] = Key::End;
  t[Qt::Key_CapsLock] = Key::CapsLock;
  t[Qt::Key_ScrollLock] = Key::ScrollLock;
  t[Qt::Key_NumLock] = Key::NumLock;
  t[Qt::Key_Print] = Key::PrintScreen;
  t[Qt::Key_Pause] = Key::Pause;
  for (int i = 0; i < 25; i++) {
    t[Qt::Key_F1 + i] = static_cast<Key::Code>(Key::F1 + i);
  }
  // Qt gives keypad keys the codes of the main block; these come later and win.
  for (int i = 0; i < 10; i++) {
    t[Qt::Key_0 + i] = static_cast<Key::Code>(Key::Keypad0 + i);
  }
  t[Qt::Key_Period] = Key::KeypadDecimal;
  t[Qt::Key_division] = Key::KeypadDivide;
  t[Qt::Key_Asterisk] = Key::KeypadMultiply;
  t[Qt::Key_Multi_key] = Key::KeypadMultiply;
  t[Qt::Key_Minus] = Key::KeypadSubtract;
  t[Qt::Key_Plus] = Key::KeypadAdd;
  t[Qt::Key_Enter] = Key::KeypadEnter;
  t[Qt::Key_Equal] = Key::KeypadEqual;
  // One Qt code for both modifier keys of a kind; the right-hand ones win.
  t[Qt::Key_Shift] = Key::LeftShift;
  t[Qt::Key_Control] = Key::LeftControl;
  t[Qt::Key_Alt] = Key::LeftAlt;
  // Qt has a separate code for each Super key, so left and right stay distinct here.
  t[Qt::Key_Super_L] = Key::LeftSuper;
  t[Qt::Key_Shift] = Key::RightShift;
  t[Qt::Key_Control] = Key::RightControl;
  t[Qt::Key_Alt] = Key::RightAlt;
  t[Qt::Key_Super_R] = Key::RightSuper;
  t[Qt::Key_Menu] = Key::Menu;
}

}  // namespace

// The flag starts false, so tasks posted before setup would be skipped.
qtInputMgr::qtInputMgr() : alive(std::make_shared<bool>(false)) {}

qtInputMgr::~qtInputMgr() = default;

const std::map<int32_t, Key::Code>& qtInputMgr::keyTable() { return table(); }

void qtInputMgr::setupKeyTable() {
  // Several render threads may set up managers at once; the table is filled once.
  std::call_once(tableOnce, fillKeyTable);
}

// Uses find because operator[] would insert an entry for each unknown key into the shared table.
Key::Code qtInputMgr::mapKey(int32_t qtKey) const {
  const auto& t = table();
  auto it = t.find(qtKey);
  return it == t.end() ? Key::InvalidKey : it->second;
}

void qtInputMgr::setup(const InputSetup& setup) {
  inputMgrBase::setup(setup);
  // The key table, the attached flags and the alive flag must be ready before the listener is
  // registered, since events may arrive from the GUI thread from then on.
  setupKeyTable();
  keyboard.attached = true;
  mouse.attached = true;
  *alive = true;
  const Ptr<PlatformData>& platform = appContext->PlatformData();
  LUMEN_ASSERT(platform.isValid() && platform->bridge);
  platform->bridge->setInputEventListener(this);
  // Runs the base reset after each frame, so down, up, scroll and movement last until the frame
  // has read them.
  resetLoopId = core().PostRunLoop()->Add([this] { inputMgrBase::reset(); });
}

void qtInputMgr::discard() {
  // An id of 0 means that no reset callback is registered, so a repeated discard does not remove
  // it twice.
  if (resetLoopId != 0) {
    core().PostRunLoop()->Remove(resetLoopId);
    resetLoopId = 0;
  }
  const Ptr<PlatformData>& platform = appContext->PlatformData();
  // setup insists on a bridge, but here it may already be gone, and then there is no listener to
  // detach.
  if (platform.isValid() && platform->bridge) {
    // Returns only once no handler of this manager runs on the GUI thread.
    platform->bridge->setInputEventListener(nullptr);
  }
  *alive = false;
  inputMgrBase::discard();
}

template <class FN>
void qtInputMgr::post(FN fn) {
  // The task owns a copy of the token, so the flag can be read even when the manager no longer
  // exists. It is tested before fn, which uses the manager.
  std::shared_ptr<bool> token = alive;
  core().Post([token, fn] {
    if (*token) fn();
  });
}

// Scales window coordinates to device pixels, with ratio 1 while there is no valid Gfx. At ratio
// 1.5, x = 101 gives 151.5 and rounds to 152.
glm::vec2 qtInputMgr::toFramebuffer(int x, int y) {
  double ratio = 1.0;
  Gfx* g = appContext->gfx();
  if (g != nullptr && g->IsValid()) {
    ratio = g->DisplayAttrs().DevicePixelRatio;
  }
  return glm::vec2(static_cast<float>(std::round(x * ratio)),
                   static_cast<float>(std::round(y * ratio)));
}

void qtInputMgr::onMouseEvent(qtBridge::MouseEventType type, QMouseEvent* event) {
  // For this type the pointer really refers to a wheel event, so it has to be handled before
  // anything below reads it as a mouse event.
  if (type == qtBridge::MouseWheel) {
    const QPoint delta = reinterpret_cast<QWheelEvent*>(event)->angleDelta();
    if (delta.x() == 0 && delta.y() == 0) return;
    // A delta of 120 is one step and 60 half a step, so fine-grained wheels give fractions.
    const glm::vec2 steps(static_cast<float>(delta.x() / 120.0),
                          static_cast<float>(delta.y() / 120.0));
    post([this, steps] { mouse.onScroll(steps); });
    return;
  }

  MouseButton::Code button = MouseButton::InvalidMouseButton;
  switch (event->button()) {
    case Qt::LeftButton:
      button = MouseButton::Left;
      break;
    case Qt::MiddleButton:
      button = MouseButton::Middle;
      break;
    case Qt::RightButton:
      button = MouseButton::Right;
      break;
    default:
      break;
  }
  // Move events carry no button of their own and must pass; other events from unmapped buttons are
  // dropped.
  if (button == MouseButton::InvalidMouseButton && type != qtBridge::MouseMove) return;

  const QPointF local = event->localPos();
  const int x = qRound(local.x());
  const int y = qRound(local.y());
  switch (type) {
    case qtBridge::MousePress:
      post([this, button, x, y] { mouse.onButtonDown(button, toFramebuffer(x, y)); });
      break;
    case qtBridge::MouseRelease:
      post([this, button, x, y] { mouse.onButtonUp(button, toFramebuffer(x, y)); });
      break;
    case qtBridge::MouseDoubleClick:
      // No position is sent, so the device keeps the last one it knew.
      post([this, button] { mouse.onDoubleClick(button); });
      break;
    case qtBridge::MouseMove:
      post([this, x, y] { mouse.onPosMov(toFramebuffer(x, y)); });
      break;
    default:
      break;
  }
}

void qtInputMgr::onKeyEvent(qtBridge::KeyEventType type, QKeyEvent* event) {
  // The key code is copied now because the Qt event may not outlive this handler.
  const int32_t key = event->key();
  const int kind = static_cast<int>(type);
  post([this, kind, key] {
    const Key::Code code = mapKey(key);
    if (kind == qtBridge::KeyRelease) {
      keyboard.onKeyUp(code);
    } else if (kind == qtBridge::KeyPress) {
      keyboard.onKeyDown(code);
    }
  });
}

}  // namespace _priv
}  // namespace Lumen
