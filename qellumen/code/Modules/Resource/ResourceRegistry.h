#pragma once
#include "Core/Containers/Array.h"
#include "Core/Containers/Map.h"
#include "Resource/Id.h"
#include "Resource/Locator.h"
#include "Resource/ResourceLabel.h"

namespace Lumen {

// Book of registered resources: finds shared locators again and removes
// entries by label, newest first.
class ResourceRegistry {
 public:
  struct Entry {
    Entry() = default;
    Entry(const Locator& loc, const Id& id, ResourceLabel label)
        : locator(loc), id(id), label(label) {}
    Locator locator;
    Id id;
    ResourceLabel label;
  };

  void Setup(int capacity);
  void Discard();
  bool IsValid() const { return valid; }

  void Add(const Locator& locator, const Id& id, ResourceLabel label);
  // Id registered under a shared locator, or the invalid id.
  Id Lookup(const Locator& locator) const;
  // Removes the label's entries (every entry for ResourceLabel::All) and returns
  // their ids, newest first.
  Array<Id> Remove(ResourceLabel label);

  int NumEntries() const { return entries.Size(); }
  bool Contains(const Id& id) const { return idIndexMap.Contains(id); }
  const Entry& EntryAt(int index) const { return entries[index]; }

 private:
  bool valid = false;
  Array<Entry> entries;
  Map<Locator, int> locatorIndexMap;
  Map<Id, int> idIndexMap;
};

}  // namespace Lumen
