/*
 * Wires the devices to one shared dispatcher, stores the set-up with its gamepad mappings, and
 * clears the per-frame state of attached devices.
 */
#include "Input/private/inputMgrBase.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"

namespace Lumen {
namespace _priv {

inputMgrBase::inputMgrBase() {
  keyboard.dispatcher = &dispatcher;
  mouse.dispatcher = &dispatcher;
  touchpad.dispatcher = &dispatcher;
}

void inputMgrBase::setup(const InputSetup& setup) {
  valid = true;
  // The stored record itself may be passed in to set up again; it then needs no copy, but its
  // mappings are still registered.
  if (&setup != &inputSetup) {
    inputSetup = setup;
  }
  for (const auto& entry : inputSetup.GamepadMappings) {
    addGamepadMapping(entry.key, entry.value);
  }
}

void inputMgrBase::addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping) {
  // This reserved id sets the default mapping; any other id replaces its earlier entry or adds a
  // new one.
  if (id == "__default") {
    defaultGamepadMapping = mapping;
  } else if (gamepadMappings.Contains(id)) {
    gamepadMappings[id] = mapping;
  } else {
    gamepadMappings.Add(id, mapping);
  }
}

void inputMgrBase::discard() { valid = false; }

void inputMgrBase::reset() {
  if (keyboard.attached) keyboard.reset();
  if (mouse.attached) mouse.reset();
  if (touchpad.attached) touchpad.reset();
  for (gamepadDevice& gamepad : gamepads) {
    if (gamepad.attached) gamepad.reset();
  }
}

Gfx& inputMgrBase::gfx() {
  // setAppContext must have been called first.
  LUMEN_ASSERT(this->appContext);
  return *appContext->gfx();
}

Core& inputMgrBase::core() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->core();
}

}  // namespace _priv
}  // namespace Lumen
