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

  Lumen::Core* core() { return corePtr; }
  // The graphics and input modules join with their own modules; null until then.
  Lumen::Gfx* gfx() { return gfxPtr; }
  Lumen::Input* input() { return inputPtr; }
  // Whoever owns the app's graphics module (the app, an offscreen environment)
  // makes it reachable here; the context does not own it.
  void AssignGfx(Lumen::Gfx* gfx) { gfxPtr = gfx; }

  const Ptr<Lumen::PlatformData>& PlatformData() const { return platformData; }
  void AssignPlatformData(const Ptr<Lumen::PlatformData>& data);

 private:
  Ptr<Lumen::PlatformData> platformData;
  Lumen::Core* corePtr = nullptr;
  Lumen::Gfx* gfxPtr = nullptr;
  Lumen::Input* inputPtr = nullptr;
};

}  // namespace Lumen
