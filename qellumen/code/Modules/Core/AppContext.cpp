#include "Core/AppContext.h"

#include "Gfx/Gfx.h"
// Only the input facade's inline constructor and destructor are used here.
#include "Input/Input.h"

namespace Lumen {

AppContext::AppContext()
    : corePtr(Memory::New<Lumen::Core>()),
      gfxPtr(Memory::New<Lumen::Gfx>()),
      inputPtr(Memory::New<Lumen::Input>()) {}

AppContext::~AppContext() {
  // A graphics module left set up discards itself, which still needs the core.
  Memory::Delete(gfxPtr);
  gfxPtr = nullptr;
  Memory::Delete(inputPtr);
  inputPtr = nullptr;
  Memory::Delete(corePtr);
  corePtr = nullptr;
  platformData.invalidate();
}

void AppContext::AssignPlatformData(const Ptr<Lumen::PlatformData>& data) {
  platformData = data;
}

}  // namespace Lumen
