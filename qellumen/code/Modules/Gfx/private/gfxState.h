/*
 * Groups the parts of one graphics module; members are destroyed in reverse order, so the resource
 * container goes before the renderer.
 */
#pragma once
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxResourceContainer.h"
#include "Gfx/private/gl/glRenderer.h"
#include "Gfx/private/qt/qtDisplayMgr.h"

namespace Lumen {
namespace _priv {

class gfxState {
 public:
  Lumen::GfxSetup gfxSetup;
  int runLoopId = -1;
  qtDisplayMgr displayManager;
  glRenderer renderer;
  gfxResourceContainer resourceContainer;
};

}  // namespace _priv
}  // namespace Lumen
