/*
 * Stores the display attributes between SetupDisplay and DiscardDisplay and reports framebuffer
 * size changes to subscribers when ProcessSystemEvents polls for them.
 */
#include "Gfx/private/displayMgrBase.h"

#include "Core/Assertion.h"

namespace Lumen {
namespace _priv {

void displayMgrBase::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  LUMEN_ASSERT(!this->displayValid);
  displayValid = true;
  gfxSetup = setup;
  pointers = ptrs;
  displayAttrs = setup.GetDisplayAttrs();
  lastFramebufferWidth = displayAttrs.FramebufferWidth;
  lastFramebufferHeight = displayAttrs.FramebufferHeight;
}

void displayMgrBase::DiscardDisplay() {
  LUMEN_ASSERT(this->displayValid);
  pointers = gfxPointers();
  displayValid = false;
}

void displayMgrBase::ProcessSystemEvents() {
  // The new size is remembered before the handlers run, so one change is reported once: going from
  // 800x600 to 800x601 sends a single event, and the next call with that size sends none.
  if (displayAttrs.FramebufferWidth != lastFramebufferWidth ||
      displayAttrs.FramebufferHeight != lastFramebufferHeight) {
    lastFramebufferWidth = displayAttrs.FramebufferWidth;
    lastFramebufferHeight = displayAttrs.FramebufferHeight;
    notifyEventHandlers(GfxEvent(GfxEvent::DisplayModified, displayAttrs));
  }
}

uint32_t displayMgrBase::Subscribe(eventHandler handler) {
  const uint32_t id = idCounter++;
  handlers.Add(id, std::move(handler));
  return id;
}

void displayMgrBase::notifyEventHandlers(const GfxEvent& event) {
  for (auto& kvp : handlers) {
    kvp.value(event);
  }
}

}  // namespace _priv
}  // namespace Lumen
