#pragma once
#include <QEvent>
#include <QOpenGLWidget>
#include <cstdint>

#include "Core/private/qt/qtBridge.h"

class QOpenGLFunctions_3_3_Core;

namespace Lumen {

class App;

// Shows the frames of the attached app: the render thread commits into the
// bridge, this widget copies the front framebuffer on the GUI thread, and
// mouse, wheel and key events go to the bridge.
class LumenWidget : public QOpenGLWidget, public _priv::qtBridge::UpdateListener {
  Q_OBJECT

 public:
  explicit LumenWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~LumenWidget() override;

  void setRenderer(Lumen::App* app);
  void removeRenderer();
  Lumen::App* renderer() const { return renderer_; }

  // Render thread, after each committed frame.
  void onUpdate() override;

  // Events in whose handling a GL widget draws, (re)creates or drops its
  // context and buffers: handled under the process's GL lock.
  static bool HandlesWithGL(QEvent::Type type);

 signals:
  void contentUpdate();

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private slots:
  void onScreenChanged();

 private:
  void onAttachBridge();
  _priv::qtBridge* attachedBridge() const;
  int deviceWidth() const;
  int deviceHeight() const;

  Lumen::App* renderer_ = nullptr;
  bool glReady = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double devicePixelRatio_ = 1.0;
  uint32_t copyFramebuffers[2] = {0, 0};
  int32_t copyIndex = 0;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  // Taken when the window starts composing, given back once it has swapped.
  bool composeLocked_ = false;
};

}  // namespace Lumen
