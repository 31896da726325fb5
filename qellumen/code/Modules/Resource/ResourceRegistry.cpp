/*
 * Keeps entries in a dense array, with one map from id and one from shared locator to the array
 * index. Remove fills each hole with the last entry, so both maps must follow each move.
 */
#include "Resource/ResourceRegistry.h"

#include <algorithm>

#include "Core/Assertion.h"

namespace Lumen {

void ResourceRegistry::Setup(int capacity) {
  valid = true;
  entries.Reserve(capacity);
  // The maps grow by their own rule; reserving room for `capacity` keeps
  // registration free of reallocation in the common case.
  locatorIndexMap.SetAllocStrategy(std::max(capacity, 1), ContainerMaxGrow);
  idIndexMap.SetAllocStrategy(std::max(capacity, 1), ContainerMaxGrow);
}

void ResourceRegistry::Discard() {
  entries.Clear();
  locatorIndexMap.Clear();
  idIndexMap.Clear();
  valid = false;
}

void ResourceRegistry::Add(const Locator& locator, const Id& id, ResourceLabel label) {
  LUMEN_ASSERT(!this->idIndexMap.Contains(id));
  entries.Add(Entry(locator, id, label));
  const int index = entries.Size() - 1;
  // Non-shared entries are indexed by id alone, so many of them can coexist.
  if (locator.IsShared()) {
    locatorIndexMap.Add(locator, index);
  }
  idIndexMap.Add(id, index);
}

Id ResourceRegistry::Lookup(const Locator& locator) const {
  if (!locator.IsShared()) {
    return Id::InvalidId();
  }
  // This is a position within the map; the value stored there is the index into `entries`.
  const int mapIndex = locatorIndexMap.FindIndex(locator);
  if (mapIndex == -1) {
    return Id::InvalidId();
  }
  return entries[locatorIndexMap.ValueAtIndex(mapIndex)].id;
}

Array<Id> ResourceRegistry::Remove(ResourceLabel label) {
  Array<Id> removed;
  removed.Reserve(std::min(entries.Size(), 256));
  // Walking down, an entry moved into hole i comes from above i and was already kept, so it needs
  // no second look.
  for (int i = entries.Size() - 1; i >= 0; i--) {
    if (!(label == ResourceLabel::All || entries[i].label == label)) {
      continue;
    }
    const Entry gone = entries[i];
    removed.Add(gone.id);
    idIndexMap.Erase(gone.id);
    if (gone.locator.IsShared()) {
      locatorIndexMap.Erase(gone.locator);
    }
    const int last = entries.Size() - 1;
    if (i != last) {
      // Move the last entry into the hole and repoint its map values.
      entries[i] = entries[last];
      const Entry& moved = entries[i];
      // With A, B, C labelled 5, 7, 5, removing 5 drops C, then moves B from 1 to 0.
      idIndexMap[moved.id] = i;
      if (moved.locator.IsShared()) {
        const int m = locatorIndexMap.FindIndex(moved.locator);
        if (m != -1 && locatorIndexMap.ValueAtIndex(m) == last) {
          locatorIndexMap.ValueAtIndex(m) = i;
        }
      }
    }
    entries.Erase(last);
  }
  return removed;
}

}  // namespace Lumen
