#pragma once
#include "Gfx/private/gl/glResource.h"
#include "Resource/ResourcePool.h"

namespace Lumen {
namespace _priv {

class glRenderer;
class qtDisplayMgr;
class gfxResourceContainer;

// Lets the parts of one graphics module reach each other; nothing is owned.
struct gfxPointers {
  glRenderer* renderer = nullptr;
  qtDisplayMgr* displayManager = nullptr;
  gfxResourceContainer* resContainer = nullptr;
  ResourcePool<mesh>* meshPool = nullptr;
  ResourcePool<shader>* shaderPool = nullptr;
  ResourcePool<texture>* texturePool = nullptr;
  ResourcePool<pipeline>* pipelinePool = nullptr;
  ResourcePool<renderPass>* renderPassPool = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
