/*
 * Turns key, button, move and wheel calls into state flags and events for the dispatcher, and
 * builds pan and fling gestures from left-button drags. A left press fixes the start point, the
 * first move after it starts the pan, later moves continue it, and the release ends it and may add
 * a fling. Gesture events also go to the velocity tracker, whose estimate decides whether a fling
 * follows. The per-frame resets clear transitions and deltas but keep what is still held. The
 * dispatcher pointer must be set before a handler runs.
 */
#include "Input/private/inputDevices.h"

#include "Core/Log.h"

namespace Lumen {
namespace _priv {

namespace {

// The time stamp is taken when the handler runs, not when the input happened.
InputEvent makeEvent(InputEvent::EventType type) {
  InputEvent event(type);
  event.Time = Clock::Now();
  return event;
}

}  // namespace

// ---- keyboard --------------------------------------------------------------

void keyboardDevice::onKeyDown(Key::Code key) {
  // down lasts until the next reset and pressed until the release, so a key tapped within one
  // frame still shows in both down and up.
  down.set(key);
  pressed.set(key);
  InputEvent event = makeEvent(InputEvent::KeyDown);
  event.KeyCode = key;
  dispatcher->notifyEvent(event);
}

void keyboardDevice::onKeyUp(Key::Code key) {
  up.set(key);
  pressed.reset(key);
  InputEvent event = makeEvent(InputEvent::KeyUp);
  event.KeyCode = key;
  dispatcher->notifyEvent(event);
}

void keyboardDevice::reset() {
  down.reset();
  up.reset();
}

// ---- mouse -----------------------------------------------------------------

mouseDevice::mouseDevice() : velocityTracker(VelocityTracker::DEFAULT_STRATEGY) {}

void mouseDevice::dispatch(InputEvent& event) { dispatcher->notifyEvent(event); }

void mouseDevice::onButtonDown(MouseButton::Code button, const glm::vec2& pos) {
  position = pos;
  onButtonDown(button);
}

void mouseDevice::onButtonUp(MouseButton::Code button, const glm::vec2& pos) {
  position = pos;
  onButtonUp(button);
}

void mouseDevice::onButtonDown(MouseButton::Code button) {
  // Only the left button pans. The overload with a position has already stored the press point,
  // which becomes the start of the pan.
  if (button == MouseButton::Left) {
    if (panning) {
      // The release of the running gesture never arrived.
      InputEvent cancelled = makeEvent(InputEvent::PanningCancelled);
      dispatch(cancelled);
      velocityTracker.addMovement(cancelled);
    }
    panning = false;
    panStartPosition = position;
  }
  buttons[button] |= btnDown | btnPressed;
  InputEvent event = makeEvent(InputEvent::MouseButtonDown);
  event.Button = button;
  dispatch(event);
  dispatcher->notifyPointerLock(event);
}

void mouseDevice::onButtonUp(MouseButton::Code button) {
  // With press and release in one frame the flags go from 5 (down, pressed) to 3 (down, up), and
  // reset then leaves 0.
  buttons[button] |= btnUp;
  buttons[button] &= static_cast<uint8_t>(~btnPressed);
  InputEvent event = makeEvent(InputEvent::MouseButtonUp);
  event.Button = button;
  dispatch(event);
  dispatcher->notifyPointerLock(event);

  // A press with no move after it never set panning, so it ends here without a pan or fling event.
  if (button != MouseButton::Left || !panning) {
    return;
  }
  panning = false;
  InputEvent ended = makeEvent(InputEvent::PanningEnded);
  ended.TouchPosition[0] = position;
  ended.TouchStartPosition[0] = panStartPosition;
  dispatch(ended);
  // The release sample has to reach the tracker before the velocity is queried.
  velocityTracker.addMovement(ended);

  float vx = 0.0f;
  float vy = 0.0f;
  if (!velocityTracker.getVelocity(0, &vx, &vy)) {
    return;
  }
  // The same event object is reused, so the fling keeps the time and touch positions of the ended
  // pan.
  InputEvent& fling = ended;
  fling.Type = InputEvent::Fling;
  fling.FlingPosition = position;
  fling.FlingStartPosition = panStartPosition;
  fling.Velocity = glm::vec2(vx, vy);
  Log::Info("fling event, down position: %.2f,%.2f, up position: %.2f,%.2f, vx: %.2f, vy: %.2f\n",
            panStartPosition.x, panStartPosition.y, position.x, position.y, vx, vy);
  dispatch(fling);
}

void mouseDevice::onDoubleClick(MouseButton::Code button) {
  InputEvent event = makeEvent(InputEvent::MouseDoubleClick);
  event.Button = button;
  dispatch(event);
  dispatcher->notifyPointerLock(event);
}

void mouseDevice::onPosMov(const glm::vec2& pos) {
  // The delta needs the old position, so it is taken before the update.
  movement = pos - position;
  position = pos;
  InputEvent event = makeEvent(InputEvent::MouseMove);
  event.Movement = movement;
  event.Position = position;
  dispatch(event);
  detectPanning();
}

// Press at (10,10), move to (13,10): PanningStarted with start (10,10). Move on to (15,10):
// Panning with movement (2,0).
void mouseDevice::detectPanning() {
  if (panning) {
    InputEvent event = makeEvent(InputEvent::Panning);
    event.TouchPosition[0] = position;
    event.TouchMovement[0] = movement;
    event.TouchStartPosition[0] = panStartPosition;
    dispatch(event);
    velocityTracker.addMovement(event);
  } else if (buttons[MouseButton::Left] & btnPressed) {
    panning = true;
    InputEvent event = makeEvent(InputEvent::PanningStarted);
    event.TouchPosition[0] = position;
    event.TouchStartPosition[0] = panStartPosition;
    dispatch(event);
    velocityTracker.addMovement(event);
  }
}

void mouseDevice::onScroll(const glm::vec2& steps) {
  scroll = steps;
  InputEvent event = makeEvent(InputEvent::MouseScroll);
  event.Scrolling = steps;
  dispatch(event);
}

void mouseDevice::reset() {
  // btnPressed survives, so a drag can go on over many frames.
  for (uint8_t& flags : buttons) {
    flags &= static_cast<uint8_t>(~(btnDown | btnUp));
  }
  scroll = glm::vec2(0.0f);
  movement = glm::vec2(0.0f);
}

// ---- touchpad, gamepad -----------------------------------------------------

touchpadDevice::touchpadDevice() : velocityTracker(VelocityTracker::DEFAULT_STRATEGY) {}

// panning, pinching and the positions span frames and are left alone.
void touchpadDevice::reset() {
  tapped = false;
  doubleTapped = false;
  panningStarted = false;
  panningEnded = false;
  pinchingStarted = false;
  pinchingEnded = false;
  movement[0] = glm::vec2(0.0f);
  movement[1] = glm::vec2(0.0f);
}

// pressed and axes describe the current state and stay as they are.
void gamepadDevice::reset() {
  down = 0;
  up = 0;
  for (float& d : axisDelta) d = 0.0f;
}

}  // namespace _priv
}  // namespace Lumen
