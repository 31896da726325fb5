/*
 * Creates the input manager for one app context and forwards calls to it. Setup must come first,
 * as the other calls go straight through the manager. Discard resets the pointer, so IsValid then
 * returns false.
 */
#include "Input/Input.h"

#include "Core/Memory.h"
#include "Input/private/inputMgr.h"

namespace Lumen {

void Input::Setup(AppContext* context, const InputSetup& setup) {
  appContext = context;
  mgr = Memory::New<_priv::inputMgr>();
  mgr->setAppContext(context);
  mgr->setup(setup);
}

void Input::Discard() {
  mgr->dispatcher.pointerLockHandler = nullptr;
  mgr->discard();
  Memory::Delete(mgr);
  mgr = nullptr;
}

int32_t Input::SubscribeEvents(std::function<void(const InputEvent&)> callback) {
  return mgr->dispatcher.subscribeEvents(std::move(callback));
}

void Input::UnsubscribeEvents(int32_t id) { mgr->dispatcher.unsubscribeEvents(id); }

const glm::vec2& Input::MousePosition() const { return mgr->mouse.position; }

}  // namespace Lumen
