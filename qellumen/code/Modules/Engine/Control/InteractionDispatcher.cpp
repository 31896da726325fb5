/*
 * Routes each input event to the placed area under it, or to the default areas when no rectangle
 * contains it. Placed areas are kept in one list into which new entries go by z, and hit tests
 * read it from the end so that higher ones win. A window dispatcher feeds itself: activation
 * subscribes OnInputEvent to the input module and OnFrame to the run loop, and deactivation undoes
 * both. Both callbacks capture the dispatcher's address, so moving one means subscribing again.
 * Areas are held as raw pointers and are not deleted here, so they must be removed before they
 * die.
 */
#include "Engine/Control/InteractionDispatcher.h"

#include <cstdio>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Core.h"
#include "Core/Log.h"
#include "Input/Input.h"

namespace Lumen {

InteractionDispatcher::InteractionDispatcher(bool windowInput, AppContext* ctx)
    : valid_(true), windowInput_(windowInput), appContext(ctx) {
  LUMEN_ASSERT(this->appContext);
  // Without a valid input there is nothing to subscribe to. The dispatcher then stays valid but
  // inactive, and OnInputEvent drops everything until Activate is called.
  if (ctx->input() != nullptr && ctx->input()->IsValid()) {
    Activate();
  } else {
    Log::Info("InteractionDispatcher: input not setup yet, needs activate it after input setup\n");
  }
}

InteractionDispatcher::InteractionDispatcher() = default;

// DeActivate asserts valid_, so placeholders and moved-from dispatchers must skip it here.
InteractionDispatcher::~InteractionDispatcher() {
  if (valid_ && activated_) {
    DeActivate();
  }
}

// The returned temporary initialises the caller's object directly, so the address captured during
// activation stays right. Assigning the result to an existing dispatcher goes through the move
// assignment, which subscribes again.
InteractionDispatcher InteractionDispatcher::WindowInputDispatcher(AppContext* ctx) {
  return InteractionDispatcher(true, ctx);
}

InteractionDispatcher& InteractionDispatcher::operator=(InteractionDispatcher&& other) {
  valid_ = other.valid_;
  activated_ = other.activated_;
  windowInput_ = other.windowInput_;
  if (this != &other) {
    defaultAreas_ = std::move(other.defaultAreas_);
    areas_ = std::move(other.areas_);
    other.defaultAreas_.Clear();
    other.areas_.Clear();
    // Has to be set before input() and core() are used below, because both go through the context.
    appContext = other.appContext;
    // The id cannot simply be copied: the registered callback holds other's address and would call
    // into the moved-from object. -1 means no input subscription, and 0 below means no frame
    // callback.
    if (other.inputSubscription_ != -1) {
      other.input().UnsubscribeEvents(other.inputSubscription_);
      other.inputSubscription_ = -1;
      inputSubscription_ = input().SubscribeEvents(
          [this](const InputEvent& event) { this->OnInputEvent(event); });
    }
    if (other.frameCallbackId_ != 0) {
      other.core().PreRunLoop()->Remove(other.frameCallbackId_);
      other.frameCallbackId_ = 0;
      frameCallbackId_ = core().PreRunLoop()->Add([this] { this->OnFrame(); });
    }
    // Marks the source as a placeholder again, so its destructor leaves the subscriptions alone.
    other.valid_ = false;
    other.activated_ = false;
    other.windowInput_ = false;
  }
  return *this;
}

Input& InteractionDispatcher::input() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->input();
}

Core& InteractionDispatcher::core() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->core();
}

int InteractionDispatcher::findPlaced(InteractionArea* area) const {
  for (int i = 0; i < areas_.Size(); i++) {
    if (areas_[i].area == area) return i;
  }
  return -1;
}

// An area may stand in one list only and only once. Removal and adjustment rely on this, as they
// stop at the first match.
bool InteractionDispatcher::IsRepeatedArea(InteractionArea* area) {
  return defaultAreas_.FindIndexLinear(area) != -1 || findPlaced(area) != -1;
}

void InteractionDispatcher::AddDefaultInteractionArea(InteractionArea* area) {
  LUMEN_ASSERT(valid_);
  LUMEN_ASSERT(!IsRepeatedArea(area));
  defaultAreas_.Add(area);
}

void InteractionDispatcher::AddInteractionArea(InteractionArea* area, const glm::vec4& rect, int z) {
  LUMEN_ASSERT(valid_);
  LUMEN_ASSERT(!IsRepeatedArea(area));
  AreaInfo info;
  info.area = area;
  info.rect = rect;
  info.z = z;
  int index = 0;
  // Equal z values are stepped over, so of two overlapping areas with the same z the later one
  // gets the event. With z values 0, 5, 5, a new 5 goes to index 3 and a new 3 to index 1.
  while (index < areas_.Size() && areas_[index].z <= z) {
    index++;
  }
  areas_.Insert(index, info);
}

void InteractionDispatcher::RemoveInteractionArea(InteractionArea* area) {
  LUMEN_ASSERT(valid_);
  const int defaultIndex = defaultAreas_.FindIndexLinear(area);
  if (defaultIndex != -1) {
    defaultAreas_.Erase(defaultIndex);
    return;
  }
  const int placedIndex = findPlaced(area);
  if (placedIndex != -1) {
    areas_.Erase(placedIndex);
  }
}

void InteractionDispatcher::AdjustInteractionArea(InteractionArea* area, const glm::vec4& rect,
                                                  int z) {
  LUMEN_ASSERT(valid_);
  const int defaultIndex = defaultAreas_.FindIndexLinear(area);
  // Giving a default area a rectangle turns it into a placed one. It must leave the default list
  // first, since AddInteractionArea asserts that the area is not registered yet.
  if (defaultIndex != -1) {
    defaultAreas_.Erase(defaultIndex);
    AddInteractionArea(area, rect, z);
    return;
  }
  const int placedIndex = findPlaced(area);
  if (placedIndex != -1) {
    areas_[placedIndex].rect = rect;
    areas_[placedIndex].z = z;
    return;
  }
  char rectText[160];
  std::snprintf(rectText, sizeof(rectText), "vec4(%f, %f, %f, %f)", static_cast<double>(rect.x),
                static_cast<double>(rect.y), static_cast<double>(rect.z),
                static_cast<double>(rect.w));
  Log::Warn("InteractionDispatcher no area: %p in dispatcher, adjust does nothing(%s, %d)\n",
            static_cast<void*>(area), rectText, z);
}

void InteractionDispatcher::Activate() {
  LUMEN_ASSERT(valid_);
  // A second subscription would overwrite the stored ids, and the first could then no longer be
  // removed.
  if (activated_) return;
  activated_ = true;
  // Other dispatchers only flip the flag; their owner has to pass events and frames on to them.
  if (!windowInput_) return;
  inputSubscription_ =
      input().SubscribeEvents([this](const InputEvent& event) { this->OnInputEvent(event); });
  frameCallbackId_ = core().PreRunLoop()->Add([this] { this->OnFrame(); });
}

void InteractionDispatcher::DeActivate() {
  LUMEN_ASSERT(valid_);
  if (!activated_) return;
  activated_ = false;
  if (!windowInput_) return;
  // Input and core may be shut down before the dispatcher, so each is checked by itself. The ids
  // are reset in either case.
  if (input().IsValid()) {
    input().UnsubscribeEvents(inputSubscription_);
  } else {
    Log::Warn("InteractionDispatcher: DeActivate after input discarded\n");
  }
  if (core().IsValid()) {
    core().PreRunLoop()->Remove(frameCallbackId_);
  } else {
    Log::Warn("InteractionDispatcher: DeActivate after core discarded\n");
  }
  inputSubscription_ = -1;
  frameCallbackId_ = 0;
}

void InteractionDispatcher::OnInputEvent(const InputEvent& event) {
  if (!activated_) return;
  if (event.Type == InputEvent::InvalidType) return;
  if (event.Type < 0 || event.Type >= InputEvent::NumTypes) {
    Log::Info("InteractionDispatcher: unknown event type: %d\n", event.Type);
    return;
  }

  glm::vec2 p(0.0f);
  switch (event.Type) {
    case InputEvent::KeyDown:
    case InputEvent::KeyUp:
    case InputEvent::KeyboardReserved2:
    case InputEvent::KeyboardReserved3:
    case InputEvent::PanningCancelled:
    case InputEvent::PinchingCancelled:
      // These events are not matched against rectangles: every placed area gets them, then every
      // default area, each list from its end.
      for (int i = areas_.Size() - 1; i >= 0; i--) areas_[i].area->OnInputEvent(event);
      for (int i = defaultAreas_.Size() - 1; i >= 0; i--) defaultAreas_[i]->OnInputEvent(event);
      return;
    case InputEvent::MouseMove:
      // Uses the point before the move, so the area being left still hears of it. Position (105,
      // 50) with movement (10, 0) is tested at (95, 50), inside an area spanning x 0 to 100.
      p = event.Position - event.Movement;
      break;
    case InputEvent::MouseButtonDown:
    case InputEvent::MouseButtonUp:
    case InputEvent::MouseScroll:
    case InputEvent::MouseDoubleClick:
      p = input().MousePosition();
      break;
    case InputEvent::TouchReserved11:
      p = event.TouchPosition[0];
      break;
    case InputEvent::Fling:
      p = event.FlingStartPosition;
      break;
    default:
      // Gestures are placed where their first pointer went down.
      p = event.TouchStartPosition[0];
      break;
  }

  for (int i = areas_.Size() - 1; i >= 0; i--) {
    const glm::vec4& r = areas_[i].rect;
    // The right and bottom edges are exclusive, so adjoining rectangles never both match. A rect
    // of (0, 0, 100, 50) takes x = 0 but not x = 100. The first hit ends the search and keeps the
    // event from the default areas.
    if (r.x <= p.x && p.x < r.x + r.z && r.y <= p.y && p.y < r.y + r.w) {
      areas_[i].area->OnInputEvent(event);
      return;
    }
  }
  for (int i = defaultAreas_.Size() - 1; i >= 0; i--) defaultAreas_[i]->OnInputEvent(event);
}

// Unlike positioned input, the frame call reaches every area, whatever its rectangle.
void InteractionDispatcher::OnFrame() {
  for (int i = areas_.Size() - 1; i >= 0; i--) areas_[i].area->OnFrame();
  for (int i = defaultAreas_.Size() - 1; i >= 0; i--) defaultAreas_[i]->OnFrame();
}

}  // namespace Lumen
