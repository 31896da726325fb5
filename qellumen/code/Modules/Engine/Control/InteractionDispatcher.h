#pragma once
// Routes input events to interaction areas: placed areas by rectangle and z,
// default areas for what no placed area takes, positionless events to all.
#include <glm/vec4.hpp>

#include "Core/Containers/Array.h"
#include "Engine/Control/InteractionArea.h"

namespace Lumen {

class AppContext;
class Core;
class Input;

class InteractionDispatcher : public InteractionArea {
 public:
  struct AreaInfo {
    InteractionArea* area = nullptr;
    glm::vec4 rect{0.0f};  // x, y, width, height
    int z = 0;
  };

  // Activates at once when the context's input is already set up.
  InteractionDispatcher(bool windowInput, AppContext* ctx);
  // A placeholder, only to be move-assigned later.
  InteractionDispatcher();
  ~InteractionDispatcher() override;
  InteractionDispatcher(const InteractionDispatcher&) = delete;
  InteractionDispatcher& operator=(const InteractionDispatcher&) = delete;
  // Takes over other's areas and subscriptions; the target must hold none.
  InteractionDispatcher& operator=(InteractionDispatcher&& other);

  static InteractionDispatcher WindowInputDispatcher(AppContext* ctx);

  void AddDefaultInteractionArea(InteractionArea* area);
  void AddInteractionArea(InteractionArea* area, const glm::vec4& rect, int z);
  void RemoveInteractionArea(InteractionArea* area);
  void AdjustInteractionArea(InteractionArea* area, const glm::vec4& rect, int z);
  bool IsRepeatedArea(InteractionArea* area);

  void OnInputEvent(const InputEvent& event) override;
  void Activate() override;
  void DeActivate() override;
  bool IsActivated() override { return activated_; }
  void OnFrame() override;

 private:
  Lumen::Input& input();
  Lumen::Core& core();
  int findPlaced(InteractionArea* area) const;
  void subscribe();
  void unsubscribe(InteractionDispatcher& from);

  bool valid_ = false;
  bool activated_ = false;
  bool windowInput_ = true;
  int inputSubscription_ = -1;
  int frameCallbackId_ = 0;
  Array<InteractionArea*> defaultAreas_;
  Array<AreaInfo> areas_;
  AppContext* appContext = nullptr;
};

}  // namespace Lumen
