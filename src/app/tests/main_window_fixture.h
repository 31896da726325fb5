#pragma once
// The main window's tests: the application set up for the GL framework with
// the compiled-in resources and the dark style, a fresh shown window per
// case, generated footage of the kinds the window tells apart, and the
// helpers a user's actions need (scripted Open dialog, built drop events,
// grabs that must show the named panels).
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "main_window_app.h"
#include "models/project_manager.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "rendering_fixtures.h"
#include "testsupport/camera_file.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_style_proxy.h"
#include "widgets/footage_list_panel.h"
#include "widgets/footage_list_widget.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_widget.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace zelvo::test {

inline QString QPath(const std::string& path) { return QString::fromStdString(path); }

// Null without a display: the cases then skip.
inline ZelvoApplication* MainWindowApp() {
  static ZelvoApplication* const app = [] {
    ZelvoApplication* a = RenderingTestApp();
    if (a) SetUpMainWindowApp();
    return a;
  }();
  return app;
}

// The footage kinds, each made once per program.
struct Footage {
  static TempDir& Dir() {
    static TempDir* const dir = new TempDir();
    return *dir;
  }
  // A Yenda camera video: 2:1, lens offset, capture allowed.
  static const CameraClip& CameraVideoClip() {
    static const CameraClip clip = [] {
      SmallClip spec;
      spec.width = 512;
      spec.frames = 30;
      return MakeSmallClip(Dir().path(), spec);
    }();
    return clip;
  }
  static QString CameraVideo() { return QPath(CameraVideoClip().Path()); }
  // Long enough for an export to be cancelled while it runs.
  static const CameraClip& LongVideoClip() {
    static const CameraClip clip = [] {
      SmallClip spec;
      spec.name = "VID_20260101_120400_00_005";
      spec.width = 256;
      spec.frames = 300;
      return MakeSmallClip(Dir().path(), spec);
    }();
    return clip;
  }
  static QString BulletTimeVideo() {
    static const QString path = [] {
      SmallClip spec;
      spec.name = "VID_20260101_120100_00_002";
      spec.subMediaType = 1;
      return QPath(MakeSmallClip(Dir().path(), spec).Path());
    }();
    return path;
  }
  // Both streams of a dual-stream recording, first stream first.
  static QStringList DualStreamVideo() {
    static const QStringList paths = [] {
      SmallClip spec;
      spec.name = "VID_20260101_120200_00_003";
      spec.dualStream = true;
      QStringList files;
      for (const std::string& file : MakeSmallClip(Dir().path(), spec).files) files << QPath(file);
      return files;
    }();
    return paths;
  }
  // A plain MP4 without the camera metadata record.
  static QString PlainVideo() {
    static const QString path = [] {
      MediaFixtureSpec spec;
      spec.width = 320;
      spec.height = 180;
      spec.seconds = 1.0;
      spec.audio = false;
      return QPath(MakeMediaFixture(Dir().path(), "plain", spec));
    }();
    return path;
  }
  // A camera photo: a JPEG still with the trailer.
  static QString CameraPhoto() {
    static const QString path = [] {
      QImage image(256, 128, QImage::Format_RGB32);
      image.fill(QColor(40, 80, 120));
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "JPG");
      CameraFileSpec spec;
      spec.media = bytes.toStdString();
      spec.metadata.camera_type = kYenda;
      spec.metadata.offset = "2_64_64_64_0_0_0_64_192_64_0_0_0_256_128_1028";
      const std::string file = Dir().File("IMG_20260101_120300_00_004.tavp");
      WriteCameraFile(file, spec);
      return QPath(file);
    }();
    return path;
  }
};

// Scripts one of the window's replaceable file dialogs: records each request
// and answers with the queued answers (an empty one when none is queued).
template <typename Request, typename Answer, std::function<Answer(const Request&)>& (*Slot)()>
class ScriptedDialog {
 public:
  ScriptedDialog() : saved_(Slot()) {
    Slot() = [this](const Request& request) {
      requests.push_back(request);
      if (answers.empty()) return Answer();
      Answer answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }
  ~ScriptedDialog() { Slot() = saved_; }
  std::vector<Answer> answers;
  std::vector<Request> requests;

 private:
  std::function<Answer(const Request&)> saved_;
};
using ScriptedOpenDialog = ScriptedDialog<OpenFilesRequest, QStringList, &openFilesDialog>;
using ScriptedSaveDialog = ScriptedDialog<SaveFileRequest, QString, &saveFileDialog>;

// Each case gets a new window, shown, with no file, document or cached
// metadata left from an earlier case and an empty project folder.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = MainWindowApp();
    if (!app) GTEST_SKIP() << "no display";
    QDir(util::PathResolver::getProjectFolder()).removeRecursively();
    util::PathResolver::getProjectFolder();
    ASSERT_TRUE(ReplaceWindow());
  }

  // Destroys the window and builds `next` (a new window when null) in its
  // place, shown unless `show` is false. The window manager keeps the old
  // window's pointer until the new one registers: in the program the one
  // window lives until the end; here it is cleared first.
  bool ReplaceWindow(TavroluxZelvo* next = nullptr, bool show = true) {
    WindowManager::singleton()->setMainWindowRef(nullptr);
    window.reset();
    window.reset(next ? next : new TavroluxZelvo());
    WindowManager::singleton()->setMainWindowRef(window.get());
    ui = window->form();
    window->resize(1280, 800);
    if (!show) return true;
    window->show();
    return QTest::qWaitForWindowExposed(window.get(), zelvo::test::kHangLimitMs);
  }
  void TearDown() override {
    if (!app) return;
    WindowManager::singleton()->setMainWindowRef(nullptr);
    if (window) {
      window->setWindowModified(false);
      window.reset();
    }
    app->setCurrentSource(QString());
    app->previewerMode = PANO_MODE;
    app->projectManager->unloadAllProjects();
    MetadataCache::singleton()->clearAll();
  }

  // Imports as the command line does and waits until the player reports
  // the file prepared.
  bool ImportAndWait(const QString& path, int timeoutMs = kHangLimitMs) {
    QSignalSpy prepared(window->player()->canvas(), &PlayerCanvas::playerPrepareFinished);
    window->setStartupFootage(path);
    return prepared.count() > 0 || prepared.wait(timeoutMs);
  }
  // The same for a photo, whose preview reports nothing when prepared: the
  // engine's report closes the loading indicator the import opened.
  bool ImportPhotoAndWait(const QString& path, int timeoutMs = kHangLimitMs) {
    PlayerCanvas* canvas = window->player()->canvas();
    window->setStartupFootage(path);
    const auto loading = [canvas] { return canvas->getLoadingWidget() && canvas->getLoadingWidget()->isVisible(); };
    return WaitUntil([&] { return canvas->getPreviewer() && canvas->getPreviewer()->prepareSucceeded && !loading(); },
                     timeoutMs);
  }

  // Grabs the whole window and saves it for the closing look.
  QImage Grab(const QString& name) {
    QApplication::processEvents();
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SaveScreenshot(image, name);
    return image;
  }

  // The autosave timer's tick, as after a minute.
  void AutosaveTick() { QMetaObject::invokeMethod(window->autoSave(), "timeout"); }

  QString StatusText() const { return window->statusBar()->currentMessage(); }

  // Closes the window inside the application's event loop, as the user's
  // close does in the running program; the loop's result (the window's exit
  // code), or -2 when the window stayed open.
  int CloseInEventLoop() {
    QTimer::singleShot(0, window.get(), [this] {
      if (!window->close()) QCoreApplication::exit(-2);
    });
    return QCoreApplication::exec();
  }

  ZelvoApplication* app = nullptr;
  std::unique_ptr<TavroluxZelvo> window;
  Ui_TavroluxZelvoClass* ui = nullptr;
};

// The program as started with the language setting `language`: the setting
// and the editor's translation stay until the end of the scope. Widgets take
// their texts when they are made: make the window after this.
class StartedInLanguage {
 public:
  explicit StartedInLanguage(const QString& language)
      : before_(WorkspaceSettings::singleton()->language()), translation_(language) {
    WorkspaceSettings::singleton()->setLanguage(language);
  }
  ~StartedInLanguage() { WorkspaceSettings::singleton()->setLanguage(before_); }
  StartedInLanguage(const StartedInLanguage&) = delete;
  StartedInLanguage& operator=(const StartedInLanguage&) = delete;
  bool loaded() const { return translation_.loaded(); }
  const QString& file() const { return translation_.file(); }

 private:
  QString before_;
  ScopedLanguage translation_;
};

// The preference for hardware decoding in the preview or in exports, on for
// the scope (the registry's stand-ins then decode).
class HardwareDecodingOn {
 public:
  enum Where { kPreview, kExport };
  explicit HardwareDecodingOn(Where where) : where_(where), before_(Get()) { Set(true); }
  ~HardwareDecodingOn() { Set(before_); }
  HardwareDecodingOn(const HardwareDecodingOn&) = delete;
  HardwareDecodingOn& operator=(const HardwareDecodingOn&) = delete;

 private:
  bool Get() const {
    WorkspaceSettings* settings = WorkspaceSettings::singleton();
    return where_ == kPreview ? settings->hardwareDecodingPreview() : settings->hardwareDecodingExport();
  }
  void Set(bool on) {
    WorkspaceSettings* settings = WorkspaceSettings::singleton();
    if (where_ == kPreview) {
      settings->setHardwareDecodingPreview(on);
    } else {
      settings->setHardwareDecodingExport(on);
    }
  }
  Where where_;
  bool before_;
};

// Counts the show events of the objects `matches` picks, application-wide.
class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(std::function<bool(QObject*)> matches) : matches_(std::move(matches)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ShowWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && matches_(watched)) ++shown;
    return false;
  }

 private:
  std::function<bool(QObject*)> matches_;
};

// The media times of the frames the preview presents from now on, noted on
// the render thread.
class PresentedFrames {
 public:
  explicit PresentedFrames(ProjectRenderDelegate* delegate) {
    const std::shared_ptr<State> state = state_;
    connection_ = QObject::connect(
        delegate, &ProjectRenderDelegate::framePresented, delegate,
        [state](qint64 ms) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->times.push_back(ms);
        },
        Qt::DirectConnection);
  }
  ~PresentedFrames() { QObject::disconnect(connection_); }
  std::vector<qint64> Times() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->times;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<qint64> times;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  QMetaObject::Connection connection_;
};

// Double-clicks the footage list's row of `path`.
inline void DoubleClickRow(QListWidget* list, const QString& path) {
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (item->data(FootageListWidget::kPathRole).toString() != path) continue;
    list->scrollToItem(item);
    // A double click as the window system sends it: a click, then the
    // second press as a double click.
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return;
  }
  ADD_FAILURE() << "no row for " << path.toStdString();
}

// Grabs the window until `child` shows a picture (a rendered frame comes a
// little after the preview is prepared), at most `timeoutMs`.
inline bool WaitForPicture(QWidget* window, QWidget* child, int timeoutMs = kHangLimitMs);

// Whether the pixels inside `child`'s geometry (in `window`'s picture) show
// more than one colour: the child painted something.
inline bool ChildShows(const QImage& picture, QWidget* window, QWidget* child) {
  if (!child->isVisible()) return false;
  const QRect area(child->mapTo(window, QPoint(0, 0)), child->size());
  const QImage part = picture.copy(area);
  return DistinctColours(part, 8) > 1;
}

inline bool WaitForPicture(QWidget* window, QWidget* child, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  do {
    QApplication::processEvents();
    if (ChildShows(window->grab().toImage().convertToFormat(QImage::Format_RGB32), window, child)) return true;
    QTest::qWait(100);
  } while (clock.elapsed() < timeoutMs);
  return false;
}

}  // namespace zelvo::test
