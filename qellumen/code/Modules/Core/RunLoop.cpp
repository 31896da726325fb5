/*
 * Queues changes and merges them around the callback pass, so a callback may call Add or Remove
 * without altering the map being iterated.
 */
#include "Core/RunLoop.h"

namespace Lumen {

int RunLoop::Add(Closure callback) {
  const int id = ++lastId;
  toAdd.Add(id, item{std::move(callback)});
  return id;
}

void RunLoop::Remove(int id) {
  toRemove.Add(id);
}

void RunLoop::applyChanges() {
  for (int id : toRemove) {
    if (active.Contains(id)) {
      active.Erase(id);
    } else if (toAdd.Contains(id)) {
      // Added and removed before a merge: the callback never runs.
      toAdd.Erase(id);
    }
  }
  toRemove.Clear();
  for (auto& kvp : toAdd) {
    active.Add(kvp.key, std::move(kvp.value));
  }
  toAdd.Clear();
}

void RunLoop::Run() {
  applyChanges();
  for (auto& kvp : active) {
    kvp.value.callback();
  }
  applyChanges();
}

}  // namespace Lumen
