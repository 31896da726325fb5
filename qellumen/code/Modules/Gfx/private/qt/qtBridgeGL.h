#pragma once
#include <cstdint>
#include <mutex>

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;
struct __GLsync;

namespace Lumen {
namespace _priv {

class qtBridge;

// OpenGL side of an app's Qt bridge: the render thread's context (made on the
// GUI thread, sharing with the widget's), the two hand-over framebuffers and
// the frame lock under which the GUI thread copies the finished frame. Owned
// by its bridge.
class qtBridgeGL {
 public:
  struct DisplayParam {
    int32_t redBits = 8, greenBits = 8, blueBits = 8, alphaBits = 8;
    int32_t depthBits = 0, stencilBits = 0;
    int32_t samples = 0;
    int32_t majorVersion = 3, minorVersion = 3;
  };
  struct FBO {
    uint32_t texture = 0;
    uint32_t msaaColorRenderbuffer = 0;
    uint32_t framebuffer = 0;
    uint32_t resolveFramebuffer = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool valid = false;
    bool hasFrame = false;
    bool locked = false;
    // Signalled when the render context has finished the frame.
    __GLsync* fence = nullptr;
  };
  struct FBOAttribute {
    uint32_t framebuffer = 0;
    uint32_t texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    __GLsync* fence = nullptr;
  };
  // The GL side of `bridge`, which owns it between the bridge's setup and
  // discard.
  static qtBridgeGL* Of(qtBridge* bridge);

  // GUI thread. A widget attaches: the first makes the render context and
  // surface, later ones must share with it; then the bridge learns the
  // widget's context and size.
  void notifyGLInited(QOpenGLContext* ctx, int width, int height, double ratio);
  bool lockFrontFrameBuffer(FBOAttribute& attr);
  void unlockFrontFrameBuffer();

  // Render thread.
  void createDisplay(const DisplayParam& param);
  void makeCurrent();
  void bindDefaultFrameBuffer();
  void commitFrame();
  void recreateFrameBuffer(int width, int height);
  void destroyDisplay();
  QOpenGLContext* renderContext() const { return context_; }

 private:
  friend class qtBridge;
  explicit qtBridgeGL(qtBridge* bridge) : bridge_(bridge) {}
  ~qtBridgeGL();
  void buildFBO(FBO& fbo, int width, int height);
  void deleteFBO(FBO& fbo);

  qtBridge* bridge_;
  QOpenGLContext* context_ = nullptr;
  QOffscreenSurface* surface_ = nullptr;
  DisplayParam displayParam;
  std::mutex frameMutex;
  FBO fbo[2];
  int32_t frontIndex = 0;
  QOpenGLFunctions_3_3_Core* gl = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
