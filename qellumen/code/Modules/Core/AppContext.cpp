#include "Core/AppContext.h"

namespace Lumen {

AppContext::AppContext() : corePtr(Memory::New<Lumen::Core>()) {}

AppContext::~AppContext() {
  Memory::Delete(corePtr);
  corePtr = nullptr;
  platformData.invalidate();
}

void AppContext::AssignPlatformData(const Ptr<Lumen::PlatformData>& data) {
  platformData = data;
}

}  // namespace Lumen
