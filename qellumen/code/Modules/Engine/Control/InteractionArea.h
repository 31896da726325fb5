#pragma once
#include "Input/InputTypes.h"

namespace Lumen {

// Something on screen that reacts to input and wants a call every frame.
class InteractionArea {
 public:
  virtual void OnInputEvent(const InputEvent& event) = 0;
  virtual void Activate() = 0;
  virtual void DeActivate() = 0;
  virtual bool IsActivated() = 0;
  virtual void OnFrame() = 0;
  virtual ~InteractionArea() = default;
};

}  // namespace Lumen
