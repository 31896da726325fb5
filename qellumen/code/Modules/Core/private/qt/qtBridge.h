#pragma once
#include <atomic>
#include <list>
#include <mutex>

class QOpenGLContext;
class QMouseEvent;
class QKeyEvent;

namespace Lumen {

class App;

namespace _priv {

// Hand-over between an app's render thread and the Qt widget that shows it.
// This part carries the app link, the widget's size and the listener lists;
// contexts and frame buffers belong to the OpenGL side of the bridge.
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

  // Thread that constructs the app: links the app and enters the bridge into
  // the app's platform record (making one when the app has none).
  void setup(App* app);
  // Thread that destroys the app.
  void discard();

  // Render thread, once per frame job: releases the app's Init once a widget
  // has handed over its context, then runs the app's frame step.
  void onFrame();
  bool isGLInited();
  void getFrameBufferSize(int* width, int* height, double* ratio);
  void setInputEventListener(InputEventListener* listener);

  // GUI thread.
  void notifySizeChanged(int width, int height, double ratio);
  void addUpdateListener(UpdateListener* listener);
  void removeUpdateListener(UpdateListener* listener);
  void notifyMouseEvent(MouseEventType type, QMouseEvent* event);
  void notifyKeyEvent(KeyEventType type, QKeyEvent* event);

 private:
  App* app_ = nullptr;
  QOpenGLContext* widgetContext = nullptr;
  int width = 0;
  int height = 0;
  double devicePixelRatio = 1.0;
  std::mutex frameMutex;
  std::mutex listenerMutex;
  std::list<UpdateListener*> listeners;
  std::atomic<InputEventListener*> inputListener{nullptr};
};

}  // namespace _priv
}  // namespace Lumen
