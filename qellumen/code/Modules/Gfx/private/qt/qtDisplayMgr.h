#pragma once
#include "Gfx/private/displayMgrBase.h"

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;

namespace Lumen {
namespace _priv {

class qtBridge;

// Window display: draws into the Qt bridge's hand-over framebuffers.
// Offscreen display: a context of its own on a pooled offscreen surface.
class qtDisplayMgr : public displayMgrBase {
 public:
  qtDisplayMgr() = default;
  ~qtDisplayMgr();
  qtDisplayMgr(const qtDisplayMgr&) = delete;
  qtDisplayMgr& operator=(const qtDisplayMgr&) = delete;

  // False (nothing left set up, the reason logged) when the display cannot be
  // made: no pooled surface, no context, a share context that could not be
  // honoured, or a driver below OpenGL 3.3.
  bool SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  void ProcessSystemEvents();
  void Present();
  void glBindDefaultFramebuffer();

  bool IsOffscreen() const { return offscreen; }
  QOpenGLContext* OffscreenContext() const { return offscreenContext; }

 private:
  bool setupOffscreen(const GfxSetup& setup);
  bool setupWindow(const GfxSetup& setup);
  void syncFramebufferSize();

  qtBridge* bridge_ = nullptr;
  int32_t sizeSyncId = -1;
  bool offscreen = false;
  QOpenGLContext* offscreenContext = nullptr;
  QOffscreenSurface* offscreenSurface = nullptr;
  QOpenGLFunctions_3_3_Core* offscreenGl = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
