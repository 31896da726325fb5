#pragma once
// Input facade of one app context: sets up the platform input manager and
// gives access to input events and the pointer position. Render thread only.
#include <cstdint>
#include <functional>

#include <glm/vec2.hpp>

#include "Input/InputTypes.h"

namespace Lumen {

class AppContext;
namespace _priv {
class inputMgr;
}

class Input {
 public:
  // Construction and destruction stay inline: the app context creates and
  // frees the facade without linking the input module.
  Input() = default;
  ~Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void Setup(AppContext* context, const InputSetup& setup);
  void Discard();
  bool IsValid() const { return mgr != nullptr; }

  // The three below need a set-up facade.
  int32_t SubscribeEvents(std::function<void(const InputEvent&)> callback);
  void UnsubscribeEvents(int32_t id);
  const glm::vec2& MousePosition() const;

  // The manager, for the framework's own tests and tools.
  _priv::inputMgr* manager() const { return mgr; }

 private:
  _priv::inputMgr* mgr = nullptr;
  AppContext* appContext = nullptr;
};

}  // namespace Lumen
