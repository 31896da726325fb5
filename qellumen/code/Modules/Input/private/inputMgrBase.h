#pragma once
// Platform-independent part of every input manager: the devices, the set-up
// record, gamepad mappings and the dispatcher.
#include "Core/Containers/Map.h"
#include "Core/String/StringAtom.h"
#include "Input/InputTypes.h"
#include "Input/private/inputDevices.h"
#include "Input/private/inputDispatcher.h"

namespace Lumen {

class AppContext;
class Core;
class Gfx;

namespace _priv {

class inputMgrBase {
 public:
  static const int MaxNumGamepads = 4;

  inputMgrBase();

  void setAppContext(AppContext* ctx) { appContext = ctx; }
  void setup(const InputSetup& setup);
  void addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping);
  void discard();
  // Per frame, after the frame: clears what only lasts one frame.
  void reset();

  Lumen::Gfx& gfx();
  Lumen::Core& core();

  keyboardDevice keyboard;
  mouseDevice mouse;
  touchpadDevice touchpad;
  sensorDevice sensors;
  gamepadDevice gamepads[MaxNumGamepads];
  bool valid = false;
  InputSetup inputSetup;
  inputDispatcher dispatcher;
  GamepadMapping defaultGamepadMapping;
  Map<StringAtom, GamepadMapping> gamepadMappings;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
