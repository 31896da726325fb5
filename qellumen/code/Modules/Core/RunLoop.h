#pragma once
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Looper/Message.h"

namespace Lumen {

// Per-frame callback list. Additions and removals take effect at the next Run
// (or at the end of the current one), so Run never searches or allocates while
// it calls callbacks. Loop thread only; nothing is locked.
class RunLoop {
 public:
  struct item {
    Closure callback;
  };

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Ids start at 1 and are never reused.
  int Add(Closure callback);
  // Removing one id twice before the next Run is a fatal error.
  void Remove(int id);
  void Run();
  int NumActive() const { return active.Size(); }

 private:
  void applyChanges();

  int lastId = 0;
  Map<int, item> active;
  Map<int, item> toAdd;
  Set<int> toRemove;
};

}  // namespace Lumen
