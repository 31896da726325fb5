/*
 * Holds the plain records and integer codes that describe input, with no behaviour beyond their
 * defaults. An event's Type tells which of its other fields carry data, while KeyCode and Button
 * take their values from the key and button enums. Those enums count up from zero and include a
 * count entry, so a valid code can index an array of that size. The set-up record carries gamepad
 * mappings looked up by name, each starting out with nothing assigned.
 */
#pragma once
// Input event record, key and button codes and the input set-up record.
#include <cstdint>

#include <glm/vec2.hpp>

#include "Core/Clock.h"
#include "Core/Containers/Map.h"
#include "Core/String/StringAtom.h"

namespace Lumen {

class Key {
 public:
  enum Code : int32_t {
    InvalidKey = 0,
    Space,
    Apostrophe,
    Comma,
    Minus,
    Period,
    Slash,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    Semicolon,
    Equal,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    LeftBracket,
    Backslash,
    RightBracket,
    GraveAccent,
    // The two reserved entries hold their numbers so that later keys keep theirs: Escape stays 51.
    Reserved49,
    Reserved50,
    Escape,
    Enter,
    Tab,
    Backspace,
    Insert,
    Delete,
    Right,
    Left,
    Down,
    Up,
    PageUp,
    PageDown,
    Home,
    End,
    CapsLock,
    ScrollLock,
    NumLock,
    PrintScreen,
    Pause,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    F25,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadDecimal,
    KeypadDivide,
    KeypadMultiply,
    KeypadSubtract,
    KeypadAdd,
    KeypadEnter,
    KeypadEqual,
    LeftShift,
    LeftControl,
    LeftAlt,
    LeftSuper,
    RightShift,
    RightControl,
    RightAlt,
    RightSuper,
    Menu,
    NumKeys,  // 121
  };
};

class MouseButton {
 public:
  // Left is 0, so a zeroed field would read as the left button. InvalidMouseButton is 4, past the
  // count of 3, and must be set explicitly.
  enum Code : int32_t { Left = 0, Middle, Right, NumMouseButtons, InvalidMouseButton };
};

// One input change as a device reports it. Fields a kind does not use stay
// zero, except Button, which is InvalidMouseButton outside button events.
class InputEvent {
 public:
  enum EventType : int32_t {
    KeyDown = 0,
    KeyUp,
    KeyboardReserved2,
    KeyboardReserved3,
    MouseMove,
    MouseButtonDown,
    MouseButtonUp,
    MouseScroll,
    MouseDoubleClick,
    TouchReserved9,
    TouchReserved10,
    TouchReserved11,
    PanningStarted,
    Panning,
    PanningEnded,
    PanningCancelled,
    PinchingStarted,
    Pinching,
    PinchingEnded,
    PinchingCancelled,
    Fling,
    NumTypes,  // 21
    // At 22 this lies past the count, so a default event matches no real kind, and an array of
    // NumTypes entries has no place for it.
    InvalidType,
  };

  InputEvent() = default;
  explicit InputEvent(EventType type) : Type(type) {}

  int32_t Type = InvalidType;
  int32_t KeyCode = Key::InvalidKey;
  glm::vec2 Movement{0.0f};
  glm::vec2 Position{0.0f};
  glm::vec2 Scrolling{0.0f};
  int32_t Button = MouseButton::InvalidMouseButton;
  glm::vec2 TouchPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 TouchStartPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 TouchMovement[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 FlingPosition{0.0f};
  glm::vec2 FlingStartPosition{0.0f};
  glm::vec2 Velocity{0.0f};
  // The velocity tracker reads this as microseconds: it multiplies differences by 1000 to get
  // nanoseconds.
  TimePoint Time = 0;
};

class GamepadMapping {
 public:
  static const int NumButtons = 17;
  static const int NumAxes = 6;
  struct AxisMapping {
    int32_t Axis = -1;
    float Scale = 1.0f;
    float Bias = 0.0f;
  };
  // The button array has no initialiser of its own, so it is filled here; 0 would look like a real
  // button index. The axes get their -1 from AxisMapping.
  GamepadMapping() {
    for (int32_t& b : Buttons) b = -1;
  }
  int32_t Buttons[NumButtons];
  AxisMapping Axes[NumAxes];
};

class InputSetup {
 public:
  Map<StringAtom, GamepadMapping> GamepadMappings;
};

}  // namespace Lumen
