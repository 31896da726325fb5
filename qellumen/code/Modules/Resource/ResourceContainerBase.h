#pragma once
#include <cstdint>

#include "Core/Containers/Array.h"
#include "Resource/ResourceLabel.h"
#include "Resource/ResourceRegistry.h"

namespace Lumen {

// Label stack and locator registry shared by resource containers. The stack
// always holds ResourceLabel::Default at its bottom between Setup and Discard.
class ResourceContainerBase {
 public:
  void Setup(int labelStackCapacity, int registryCapacity);
  void Discard();
  bool IsValid() const { return valid; }

  ResourceLabel PushLabel();
  ResourceLabel PopLabel();
  ResourceLabel PeekLabel() const;
  int LabelStackSize() const { return labelStack.Size(); }

 protected:
  Array<ResourceLabel> labelStack;
  ResourceRegistry registry;
  uint32_t curLabelCount = 0;
  bool valid = false;
};

}  // namespace Lumen
