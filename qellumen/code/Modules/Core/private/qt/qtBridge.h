#pragma once
#include <list>
#include <mutex>

class QOpenGLContext;
class QMouseEvent;
class QKeyEvent;

namespace Lumen {

class App;

namespace _priv {

class qtBridgeGL;

// Hand-over between an app's render thread and the Qt widget that shows it.
// This part carries the app link, the widget's context and size, and the
// listeners; the render context and frame buffers belong to the OpenGL side,
// which the bridge owns from setup to discard.
class qtBridge {
 public:
  class UpdateListener {
   public:
    // Render thread, after each committed frame.
    virtual void onUpdate() = 0;

   protected:
    ~UpdateListener() = default;
  };

  enum MouseEventType { MousePress = 0, MouseRelease = 1, MouseDoubleClick = 2, MouseMove = 3, MouseWheel = 4 };
  enum KeyEventType { KeyPress = 0, KeyRelease = 1 };

  class InputEventListener {
   public:
    virtual void onMouseEvent(MouseEventType type, QMouseEvent* event) = 0;
    virtual void onKeyEvent(KeyEventType type, QKeyEvent* event) = 0;

   protected:
    ~InputEventListener() = default;
  };

  qtBridge() = default;
  qtBridge(const qtBridge&) = delete;
  qtBridge& operator=(const qtBridge&) = delete;

  // Thread that constructs the app: links the app, makes the OpenGL side and
  // enters the bridge into the app's platform record (making one when the app
  // has none).
  void setup(App* app);
  // Thread that destroys the app: unlinks it and deletes the OpenGL side with
  // its render context and surface.
  void discard();

  App* app() const { return app_; }
  // The OpenGL side; null outside setup..discard.
  qtBridgeGL* glSide() const { return gl_; }

  // Render thread, once per frame job: releases the app's Init once a widget
  // has handed over its context, then runs the app's frame step.
  void onFrame();
  bool isGLInited();
  void getFrameBufferSize(int* width, int* height, double* ratio);
  void setInputEventListener(InputEventListener* listener);

  // Render thread, after each committed frame: calls every update listener.
  void notifyUpdateListeners();

  // GUI thread.
  // A widget handed over its context: the first one becomes the widget
  // context, after which the bridge counts as GL-inited and the next frame
  // job releases the app's Init. The OpenGL side calls this once its render
  // context exists.
  void notifyGLInited(QOpenGLContext* ctx, int width, int height, double ratio);
  // The first widget's context, null before any attached.
  QOpenGLContext* widgetGLContext();
  void notifySizeChanged(int width, int height, double ratio);
  void addUpdateListener(UpdateListener* listener);
  void removeUpdateListener(UpdateListener* listener);
  void notifyMouseEvent(MouseEventType type, QMouseEvent* event);
  void notifyKeyEvent(KeyEventType type, QKeyEvent* event);

 private:
  App* app_ = nullptr;
  qtBridgeGL* gl_ = nullptr;
  QOpenGLContext* widgetContext = nullptr;
  int width = 0;
  int height = 0;
  double devicePixelRatio = 1.0;
  std::mutex frameMutex;
  std::mutex listenerMutex;
  std::list<UpdateListener*> listeners;
  // Held while an event is handed to the input listener and while the
  // listener is replaced, so that once setInputEventListener returns no
  // handler of the old listener is running or about to run.
  std::mutex inputMutex;
  InputEventListener* inputListener = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
