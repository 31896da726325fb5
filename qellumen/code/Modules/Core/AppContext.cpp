#include "Core/AppContext.h"

// Only the input facade's inline constructor and destructor are used here.
#include "Input/Input.h"

namespace Lumen {

AppContext::AppContext()
    : corePtr(Memory::New<Lumen::Core>()), inputPtr(Memory::New<Lumen::Input>()) {}

AppContext::~AppContext() {
  Memory::Delete(corePtr);
  corePtr = nullptr;
  Memory::Delete(inputPtr);
  inputPtr = nullptr;
  platformData.invalidate();
}

void AppContext::AssignPlatformData(const Ptr<Lumen::PlatformData>& data) {
  platformData = data;
}

}  // namespace Lumen
