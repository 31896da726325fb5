#pragma once
// What the timeline tests share: a generated 12 s video, a least main window
// that can answer as a playing player, an active document with keyframes,
// a counter of Qt and QML warnings, user mouse events on a quick widget and
// the popup menus of its scene.
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/hang_limit.h"
#include "widgets/tests/panels_test_app.h"
#include "widgets/tests/scene_items.h"

namespace zelvo::test {

// 12 s at 10 frames per second, no sound.
inline QString TimelineVideo() {
  static TempDir* const dir = new TempDir();
  static const QString path = [] {
    MediaFixtureSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.fps = 10;
    spec.seconds = 12.0;
    spec.gop = 120;
    spec.audio = false;
    return QString::fromStdString(MakeMediaFixture(dir->path(), "timeline", spec));
  }();
  return path;
}

// A JPEG still (a photo for the zoom control).
inline QString TimelinePhoto() {
  static TempDir* const dir = new TempDir();
  static const QString path = [] {
    const QString file = QString::fromStdString(dir->File("still.jpg"));
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(file, "JPG");
    return file;
  }();
  return path;
}

// The application's main window as far as the timeline reaches it.
class TimelineWindow : public TavroluxZelvo {
 public:
  explicit TimelineWindow(const QString& activePath = QString()) {
    PanelsApp()->mainWindow = this;
    WindowManager::singleton()->setMainWindowRef(this);
    updateWindowTitle(activePath);
  }
  ~TimelineWindow() override {
    PanelsApp()->mainWindow = nullptr;
    WindowManager::singleton()->setMainWindowRef(nullptr);
  }
  bool isPlayerPlaying() const override { return playing; }
  bool playing = false;
};

// Makes `path` the active file with a document holding a trim range and a
// keyframe at each time, joined by linear transitions.
inline std::shared_ptr<ProjectSettings> ActivateTimelineFile(const QString& path, qint64 trimStart,
                                                             qint64 trimEnd, const std::vector<qint64>& times) {
  auto document = std::make_shared<ProjectSettings>();
  document->timeline.trimStart = trimStart;
  document->timeline.trimEnd = trimEnd;
  RecordingModel& recording = document->timeline.recording;
  for (size_t i = 0; i < times.size(); ++i) {
    TransitionKeyFrame record;
    record.id = QString("point%1").arg(i);
    record.keyframe->time = times[i];
    record.keyframe->renderType = 1;
    recording.keyframes.append(record);
    if (i > 0) recording.transitions.append(Transition(QString("point%1-point%2").arg(i - 1).arg(i), 0));
  }
  ZelvoApplication* app = PanelsApp();
  app->setCurrentSource(path);
  app->projectManager->updateProject(path, document);
  return document;
}

// Every Qt message of level warning and above while it lives, and every
// warning a QML engine reports.
class WarningCounter {
 public:
  WarningCounter() {
    Current() = this;
    previous_ = qInstallMessageHandler(&WarningCounter::Handle);
  }
  ~WarningCounter() {
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  void watch(QQmlEngine* engine) {
    QObject::connect(engine, &QQmlEngine::warnings, engine, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& e : errors) warnings << "engine: " + e.toString();
    });
  }
  QStringList warnings;
  QStringList debug;  // lower levels, e.g. the scene's console lines

 private:
  static WarningCounter*& Current() {
    static WarningCounter* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    WarningCounter* c = Current();
    if (!c) return;
    // The test machine's session has no runtime folder; not the code's doing.
    if (text.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) return;
    (type == QtDebugMsg || type == QtInfoMsg ? c->debug : c->warnings) << text;
  }
  QtMessageHandler previous_ = nullptr;
};

// Mouse events with the buttons held, as a user's hand gives them.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons held) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
  QCoreApplication::processEvents();
}

inline void Press(QWidget* w, QPoint at, Qt::MouseButton b = Qt::LeftButton) {
  SendMouse(w, QEvent::MouseButtonPress, at, b, b);
}
inline void Release(QWidget* w, QPoint at, Qt::MouseButton b = Qt::LeftButton) {
  SendMouse(w, QEvent::MouseButtonRelease, at, b, Qt::NoButton);
}
inline void Click(QWidget* w, QPoint at, Qt::MouseButton b = Qt::LeftButton) {
  Press(w, at, b);
  Release(w, at, b);
}
// A drag in steps of a few pixels, so that drags start past the threshold.
inline void Drag(QWidget* w, QPoint from, QPoint to, const std::function<void()>& whileHeld = {}) {
  Press(w, from);
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    const QPoint at = from + (to - from) * i / steps;
    SendMouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
  }
  if (whileHeld) whileHeld();
  Release(w, to);
}

// The entry `name` of the menu that opened, once its opening transition has
// ended; null when no menu opens.
inline QQuickItem* OpenedMenuEntry(QQuickWidget* widget, const QString& name) {
  QQuickItem* entry = nullptr;
  const bool opened = QTest::qWaitFor([&] {
    entry = SceneItem(widget, name);
    const QObject* menu = entry ? entry->property("menu").value<QObject*>() : nullptr;
    return menu && menu->property("opened").toBool();
  }, kHangLimitMs);
  return opened ? entry : nullptr;
}

// The menu an entry belongs to; empty once the menu is gone (an entry that
// deletes its node takes the node's menu along).
inline QPointer<QObject> MenuOf(QQuickItem* entry) { return entry->property("menu").value<QObject*>(); }

// Waits until `menu` is closed, its closing transition ended, or gone.
inline bool MenuClosed(const QPointer<QObject>& menu) {
  return QTest::qWaitFor([&] { return !menu || !menu->property("visible").toBool(); }, kHangLimitMs);
}

}  // namespace zelvo::test
