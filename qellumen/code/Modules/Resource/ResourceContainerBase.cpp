/*
 * Keeps the label stack and opens and closes the registry with it. Pushes and pops must balance,
 * since Discard pops one label, meant to be the Default that Setup added.
 */
#include "Resource/ResourceContainerBase.h"

#include "Core/Assertion.h"

namespace Lumen {

void ResourceContainerBase::Setup(int labelStackCapacity, int registryCapacity) {
  labelStack.Reserve(labelStackCapacity);
  registry.Setup(registryCapacity);
  valid = true;
  labelStack.Add(ResourceLabel(ResourceLabel::Default));
}

void ResourceContainerBase::Discard() {
  PopLabel();
  registry.Discard();
  valid = false;
}

ResourceLabel ResourceContainerBase::PushLabel() {
  // Neither Setup nor Discard resets the count, so numbering goes on after both.
  const ResourceLabel label(curLabelCount++);
  labelStack.Add(label);
  return label;
}

ResourceLabel ResourceContainerBase::PopLabel() {
  const ResourceLabel label = labelStack.Back();
  labelStack.Erase(labelStack.Size() - 1);
  return label;
}

ResourceLabel ResourceContainerBase::PeekLabel() const {
  return const_cast<Array<ResourceLabel>&>(labelStack).Back();
}

}  // namespace Lumen
