#pragma once
#include "Gfx/Gfx.h"
#include "Gfx/GfxSetup.h"

namespace Lumen {

class AppContext;
class Core;

// A framework environment without a window for a thread that is not an app's
// render thread: its own app context, core and graphics module on one of the
// pooled offscreen surfaces, optionally sharing GL objects with another app.
// Created, used and destroyed on one thread.
class OffscreenEnv {
 public:
  // `share` may be null; when given, its platform record must exist.
  explicit OffscreenEnv(AppContext* share);
  ~OffscreenEnv();
  OffscreenEnv(const OffscreenEnv&) = delete;
  OffscreenEnv& operator=(const OffscreenEnv&) = delete;

  // False when the graphics module could not come up (every pooled surface
  // taken, no context, the requested sharing impossible, OpenGL below 3.3);
  // the reason is logged and the caller fails its task.
  bool IsValid() const;

  Lumen::Core& core();
  Lumen::Gfx& gfx();

  Lumen::GfxSetup gfxSetup;
  AppContext* appContext = nullptr;
};

}  // namespace Lumen
