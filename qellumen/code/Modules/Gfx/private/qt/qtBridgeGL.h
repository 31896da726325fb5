#pragma once
#include <cstdint>
#include <list>
#include <mutex>

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;
struct __GLsync;

namespace Lumen {
class App;
namespace _priv {

class qtBridge;

// OpenGL side of an app's Qt bridge: the render thread's context (made on the
// GUI thread, sharing with the widget's), the two hand-over framebuffers, the
// frame lock under which the GUI thread copies the finished frame, and the
// listeners told about each committed frame. One per bridge, found through it.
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
  class UpdateListener {
   public:
    virtual void onUpdate() = 0;

   protected:
    ~UpdateListener() = default;
  };

  // The GL side of `bridge`, made on first use.
  static qtBridgeGL* Of(qtBridge* bridge);
  // Deletes the GL side of `bridge` (its context and surface); on the thread
  // that destroys the app, after the display was destroyed.
  static void Discard(qtBridge* bridge);

  // GUI thread.
  void notifyGLInited(App* app, QOpenGLContext* ctx, int width, int height, double ratio);
  bool lockFrontFrameBuffer(FBOAttribute& attr);
  void unlockFrontFrameBuffer();
  void addUpdateListener(UpdateListener* listener);
  void removeUpdateListener(UpdateListener* listener);

  // Render thread.
  bool isGLInited();
  void createDisplay(const DisplayParam& param);
  void makeCurrent();
  void bindDefaultFrameBuffer();
  void commitFrame();
  void recreateFrameBuffer(int width, int height);
  void destroyDisplay();
  QOpenGLContext* renderContext() const { return context_; }

 private:
  explicit qtBridgeGL(qtBridge* bridge) : bridge_(bridge) {}
  ~qtBridgeGL();
  void buildFBO(FBO& fbo, int width, int height);
  void deleteFBO(FBO& fbo);

  qtBridge* bridge_;
  App* app_ = nullptr;
  QOpenGLContext* widgetContext = nullptr;
  QOpenGLContext* context_ = nullptr;
  QOffscreenSurface* surface_ = nullptr;
  DisplayParam displayParam;
  std::mutex frameMutex;
  FBO fbo[2];
  int32_t frontIndex = 0;
  QOpenGLFunctions_3_3_Core* gl = nullptr;
  std::mutex listenerMutex;
  std::list<UpdateListener*> listeners;
};

}  // namespace _priv
}  // namespace Lumen
