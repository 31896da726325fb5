#pragma once
// The devices of an input manager. Each keeps its own state and reports every
// change as an InputEvent through the manager's dispatcher.
#include <bitset>
#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "Input/InputTypes.h"
#include "Input/private/VelocityTracker.h"
#include "Input/private/inputDispatcher.h"

namespace Lumen {
namespace _priv {

class keyboardDevice {
 public:
  void onKeyDown(Key::Code key);
  void onKeyUp(Key::Code key);
  void reset();

  bool attached = false;
  inputDispatcher* dispatcher = nullptr;
  std::bitset<Key::NumKeys> down;
  std::bitset<Key::NumKeys> up;
  std::bitset<Key::NumKeys> pressed;
};

class mouseDevice {
 public:
  enum Flags : uint8_t { btnDown = 1 << 0, btnUp = 1 << 1, btnPressed = 1 << 2 };

  mouseDevice();

  void onButtonDown(MouseButton::Code button, const glm::vec2& pos);
  void onButtonUp(MouseButton::Code button, const glm::vec2& pos);
  void onButtonDown(MouseButton::Code button);
  void onButtonUp(MouseButton::Code button);
  void onDoubleClick(MouseButton::Code button);
  void onPosMov(const glm::vec2& pos);
  void onScroll(const glm::vec2& steps);
  void detectPanning();
  void reset();

  bool attached = false;
  glm::vec2 position{0.0f};
  glm::vec2 movement{0.0f};
  glm::vec2 scroll{0.0f};
  glm::vec2 panStartPosition{0.0f};
  bool panning = false;
  inputDispatcher* dispatcher = nullptr;
  uint8_t buttons[MouseButton::NumMouseButtons] = {0, 0, 0};
  VelocityTracker velocityTracker;

 private:
  void dispatch(InputEvent& event);
};

// No platform feed in this system; only its state and reset exist.
class touchpadDevice {
 public:
  touchpadDevice();
  void reset();

  bool attached = false;
  // Per frame.
  bool tapped = false;
  bool doubleTapped = false;
  bool panningStarted = false;
  bool panningEnded = false;
  bool pinchingStarted = false;
  bool pinchingEnded = false;
  glm::vec2 movement[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  // Held across frames.
  bool panning = false;
  bool pinching = false;
  glm::vec2 position[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 startPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  inputDispatcher* dispatcher = nullptr;
  VelocityTracker velocityTracker;
};

// No platform feed in this system; only its state and reset exist.
class gamepadDevice {
 public:
  static const int MaxNumRawButtons = 32;
  static const int MaxNumRawAxes = 16;
  void reset();

  bool attached = false;
  // Per frame.
  uint32_t down = 0;
  uint32_t up = 0;
  float axisDelta[GamepadMapping::NumAxes] = {};
  // Held.
  uint32_t pressed = 0;
  float axes[GamepadMapping::NumAxes] = {};
  GamepadMapping mapping;
};

class sensorDevice {
 public:
  bool attached = false;
  glm::vec3 acceleration{0.0f, -9.80665f, 0.0f};
  glm::vec3 yawPitchRoll{0.0f};
};

}  // namespace _priv
}  // namespace Lumen
