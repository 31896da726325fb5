#pragma once
// The player panel: the mode and projection switcher on top, the canvas with
// the rendered preview in the middle, the tool bar at the bottom. Wires the
// three together, keeps the canvas at the view's aspect ratio, refreshes the
// time code while playing, and re-emits what the main window handles.
#include <QObject>
#include <QSize>
#include <QWidget>

#include <cstdint>

#include "app/zelvo_application.h"
#include "models/project_settings.h"

class QTimer;

namespace zelvo {

class PlayerCanvas;
class PlayerSwitcher;
class PlayerToolBar;

// Fixes the target's width to ratio x height whenever its height changes; a
// ratio too wide for the GL's largest framebuffer also bounds the height.
class PlayerResizer : public QObject {
  Q_OBJECT

 public:
  explicit PlayerResizer(QObject* parent);

  void setTargetWidget(QWidget* widget);
  // Nothing for the ratio already held, whatever `size`; a ratio with a zero
  // part lifts the constraint.
  void setAspectRatio(PanoAspectRatio ratio, const QSize& size);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* targetWidget = nullptr;
  PanoAspectRatio aspectRatio{0, 0};

 private:
  void fitWidth(int height);
};

class PlayerWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerWidget(QWidget* parent);

  // The tool bar's, then the switcher's.
  void enableUIStates(bool enable, const QString& path);

  PlayerCanvas* canvas() const { return canvas_; }
  PlayerToolBar* toolBar() const { return toolBar_; }
  PlayerSwitcher* switcher() const { return switcher_; }
  QTimer* timeCodeTimer() const { return timeCodeTimer_; }
  PlayerResizer* resizer() const { return resizer_; }

 signals:
  void timeCodeChanged(int64_t currentTimeMs);
  void fullScreenMode();
  void seekToTrimBegin();
  void seekToTrimEnd();
  void previewerModeChanged();
  void playerStatusChanged(bool playing);

 public slots:
  void onPreviewFile(const QString& url);
  void onUpdateTimeCode();
  void onVolumeUp();
  void onVolumeDown();
  void onVolumeMute();
  void onFootageCleared();
  void onFovChanged(float fov);
  void onDistanceChanged(float dist);
  void onPreviewerModeChanged(PreviewerMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlayerSwitcher* switcher_;
  PlayerToolBar* toolBar_;
  PlayerCanvas* canvas_;
  QTimer* timeCodeTimer_;
  PlayerResizer* resizer_;
};

}  // namespace zelvo
