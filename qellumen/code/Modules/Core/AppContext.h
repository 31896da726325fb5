#pragma once
#include "Core/Core.h"
#include "Core/PlatformData.h"

namespace Lumen {

class Gfx;
class Input;

// What every graphics and input call of the framework is given: the core, the
// graphics and input modules and the platform record of one app.
class AppContext {
 public:
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // Owned and never null; graphics and input are not set up until their
  // owner's Setup, and must be discarded before the context goes.
  Lumen::Core* core() { return corePtr; }
  Lumen::Gfx* gfx() { return gfxPtr; }
  Lumen::Input* input() { return inputPtr; }

  const Ptr<Lumen::PlatformData>& PlatformData() const { return platformData; }
  void AssignPlatformData(const Ptr<Lumen::PlatformData>& data);

 private:
  Ptr<Lumen::PlatformData> platformData;
  Lumen::Core* corePtr = nullptr;
  Lumen::Gfx* gfxPtr = nullptr;
  Lumen::Input* inputPtr = nullptr;
};

}  // namespace Lumen
