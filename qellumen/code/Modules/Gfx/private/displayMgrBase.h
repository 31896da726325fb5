/*
 * Declares the state behind size notifications: the current attributes, the size last reported and
 * the handlers by id.
 */
#pragma once
#include <cstdint>
#include <functional>

#include "Core/Containers/Map.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"

namespace Lumen {
class AppContext;
namespace _priv {

// What the window and offscreen displays share: display attributes and the
// subscribers told about size changes.
class displayMgrBase {
 public:
  using eventHandler = std::function<void(const GfxEvent&)>;

  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  void SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  bool IsDisplayValid() const { return displayValid; }
  void ProcessSystemEvents();
  // Does nothing and is not virtual: a derived class hides it, and a call through the base type
  // ends here.
  void Present() {}
  const DisplayAttrs& GetDisplayAttrs() const { return displayAttrs; }
  uint32_t Subscribe(eventHandler handler);

 protected:
  void notifyEventHandlers(const GfxEvent& event);

  GfxSetup gfxSetup;
  DisplayAttrs displayAttrs;
  uint32_t idCounter = 0;
  Map<uint32_t, eventHandler> handlers;
  gfxPointers pointers;
  bool displayValid = false;
  // Size at the last notification; SetupDisplay starts it at the initial size, so setup itself
  // raises no event.
  int32_t lastFramebufferWidth = 0;
  int32_t lastFramebufferHeight = 0;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
