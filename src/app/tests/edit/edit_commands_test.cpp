// The editing commands in the real window: keyframes and trim marks with
// their refusals (in Chinese too), the screenshot poll, the lens-offset
// calibration (on the scripted circle finder and calibration manager) and
// its reset, volume and loop.
#include <cmath>
#include <set>
#include <vector>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QChildEvent>
#include <QPointer>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>

#include "../main_window_fixture.h"
#include "calibration_double.h"
#include "editor2/preview2/previewer2.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "models/keyframe_model.h"
#include "models/project_settings.h"
#include "models/timeline_tracks_model.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/stitching_options.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/tests/scene_items.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"
#include "widgets/toast_widget.h"

namespace zelvo::test {
namespace {

const QString kSameTime = "Key frames should not locate at the same time point!";
const QString kTrimRange = "Key frames should be located in the trim range!";
const QString kSelectToDelete = "Please select the key frame you want to delete!";
const QString kTransitionDelete = "Transition can't be deleted manually!";
const QString kNoneSelected = "No keyframe has been selected.";
const QString kTransitionClone = "Transition can't be cloned!";
const QString kPasteRange = "Key frames should be pasted in the range of trimmers!";
const QString kNothingToClear = "No keyframes need to be cleared!";
const QString kClearQuestion = "Are you sure to clear all keyframes?";
const QString kContainKeyframes = "Trimmer range should contain all keyframes!";
const QString kTrimOrder = "Start trimmer should be larger than end trimmer!";
const QString kCalibrationFailed = "Stitching optimization failed. The lens offset was not changed.";
const QString kSaved = "Screen shot saved successfully";
const QString kFailed = "Failed to save screen shot!";

// The window with the stitching records it hands to the canvas recorded.
class RecordingWindow : public TavroluxZelvo {
 public:
  std::vector<_StitchingOptions> records;

 protected:
  void sendStitchingOptions(const QVariant& record) override {
    records.push_back(record.value<_StitchingOptions>());
    TavroluxZelvo::sendStitchingOptions(record);
  }
};

// The texts of the toasts shown on a window, in order.
class ToastRecorder : public QObject {
 public:
  explicit ToastRecorder(QWidget* window) { window->installEventFilter(this); }
  QStringList texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (qobject_cast<ToastWidget*>(child)) child->installEventFilter(this);
    } else if (event->type() == QEvent::Show && qobject_cast<ToastWidget*>(watched)) {
      if (auto* label = watched->findChild<QLabel*>()) texts << label->text();
    }
    return false;
  }
};

bool OnlyOffsetChanged(const _StitchingOptions& o) {
  return o.offsetChanged && !o.logoEnabledChanged && !o.logoEnabled && !o.logoPathChanged && o.logoPath.empty() &&
         !o.directionalLockChanged && !o.directionalLock && !o.stabilizationChanged && !o.stabilization &&
         !o.fovChanged && o.fov == 0 && !o.distanceChanged && o.distance == 0 && !o.logoSizeChanged;
}

class EditCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    app = MainWindowApp();
    if (!app) GTEST_SKIP() << "no display";
    QDir(util::PathResolver::getProjectFolder()).removeRecursively();
    util::PathResolver::getProjectFolder();
    recording = new RecordingWindow();
    window.reset(recording);
    ui = window->form();
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), zelvo::test::kHangLimitMs));
    ResetScript();
  }

  PlayerCanvas* Canvas() const { return window->player()->canvas(); }
  KeyframeModel* Keyframes() const { return window->timeline()->timelineWidget()->keyframeModel(); }
  TimelineTracksModel* Tracks() const { return window->timeline()->timelineWidget()->tracksModel(); }

  // Seeks the paused player and answers where it stands.
  int64_t SeekTo(int64_t ms) {
    QSignalSpy seeked(Canvas(), &PlayerCanvas::playerSeekCompleted);
    Canvas()->onSeekPlayer(ms);
    EXPECT_TRUE(WaitUntil([&] { return !seeked.isEmpty(); })) << ms;
    // What the report set going runs before the caller looks.
    QCoreApplication::processEvents();
    return Canvas()->getCurrentTimeInMs();
  }

  // Runs a command with every box answered Ok; the texts of the boxes shown.
  QStringList Run(const std::function<void()>& command) {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    command();
    QStringList texts;
    for (const SeenBox& box : responder.seen()) texts << box.text;
    return texts;
  }

  void Unselect() { Keyframes()->setSelectedKeyframe(QString()); }
  int Points() const {
    int count = 0;
    for (const _KeyframeNode& node : Keyframes()->nodes()) count += node.type == kPoint;
    return count;
  }
  int DocumentKeyframes() { return app->getActiveProject()->timeline.recording.keyframes.size(); }

  RecordingWindow* recording = nullptr;
};

TEST_F(EditCommandsTest, KeyframeCommandsRefuseInTheOrderOfTheirChecks) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  ASSERT_TRUE(app->getActiveProject());
  const double fullOut = Tracks()->trimOut();
  const int64_t t = SeekTo(500);
  ASSERT_GT(t, 100);
  // The reads of the canvas and the models below all use this one time.
  struct Row {
    const char* what;
    std::function<void()> prepare;
    QAction* action;
    QString refusal;  // empty: accepted
    int pointsAfter;
  };
  const std::vector<Row> rows = {
      {"clear all without keyframes", [] {}, ui->action_clear_all, kNothingToClear, 0},
      {"delete with nothing selected", [&] { Unselect(); }, ui->action_delete_keyframe, kSelectToDelete, 0},
      {"copy with nothing selected", [&] { Unselect(); }, ui->action_copy_keyframe, kNoneSelected, 0},
      {"add exactly at the trim-out point", [&] { Tracks()->setTrimOut(t / 1000.0); }, ui->action_add_keyframe,
       QString(), 1},
      {"add with the new keyframe still selected", [] {}, ui->action_add_keyframe, kSameTime, 1},
      {"add on an existing keyframe", [&] { Unselect(); }, ui->action_add_keyframe, kSameTime, 1},
      {"add one millisecond after the trim-out point",
       [&] {
         Unselect();
         Tracks()->setTrimOut((t - 1) / 1000.0);
       },
       ui->action_add_keyframe, kTrimRange, 1},
      {"paste outside the trim range", [&] { app->copiedKeyframe = "point1"; }, ui->action_paste_keyframe,
       kPasteRange, 1},
      {"paste with an empty clipboard inserts",
       [&] {
         Tracks()->setTrimOut(fullOut);
         SeekTo(t / 2);
         app->copiedKeyframe.clear();
       },
       ui->action_paste_keyframe, QString(), 2},
      {"a selected keyframe refuses Add elsewhere",
       [&] {
         Keyframes()->setSelectedKeyframe("point1");
         SeekTo(t + 100);
       },
       ui->action_add_keyframe, kSameTime, 2},
      {"copy a transition", [&] { Keyframes()->setSelectedKeyframe(Keyframes()->nodes()[1].name); },
       ui->action_copy_keyframe, kTransitionClone, 2},
      {"delete a transition", [] {}, ui->action_delete_keyframe, kTransitionDelete, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.prepare();
    window->setWindowModified(false);
    const QString copied = app->copiedKeyframe;
    const QStringList boxes = Run([&] { row.action->trigger(); });
    if (row.refusal.isEmpty()) {
      EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
      EXPECT_TRUE(window->isWindowModified());
    } else {
      EXPECT_EQ(boxes, QStringList{row.refusal});
      EXPECT_FALSE(window->isWindowModified());
      EXPECT_EQ(app->copiedKeyframe, copied);
    }
    EXPECT_EQ(Points(), row.pointsAfter);
    EXPECT_EQ(DocumentKeyframes(), row.pointsAfter);
  }
  EXPECT_EQ(Keyframes()->nodes()[1].name.count('-'), 1) << "the second row is the transition";
  EXPECT_EQ(window->windowTitle(), Footage::CameraVideo() + "[*] - Zelvo");
}

TEST_F(EditCommandsTest, CopyDeleteAndClearAllChangeOnlyWhatTheySay) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  const int64_t first = SeekTo(200);
  ui->action_add_keyframe->trigger();
  Unselect();
  SeekTo(600);
  ui->action_add_keyframe->trigger();
  ASSERT_EQ(Points(), 2);
  std::shared_ptr<ProjectSettings> project = app->getActiveProject();

  // Copy: the clipboard only.
  Keyframes()->setSelectedKeyframe("point1");
  window->setWindowModified(false);
  EXPECT_TRUE(Run([&] { ui->action_copy_keyframe->trigger(); }).isEmpty());
  EXPECT_EQ(app->copiedKeyframe, "point1");
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(DocumentKeyframes(), 2);

  // Paste the copy elsewhere: a third keyframe with the copied view.
  Unselect();
  SeekTo(400);
  EXPECT_TRUE(Run([&] { ui->action_paste_keyframe->trigger(); }).isEmpty());
  EXPECT_EQ(DocumentKeyframes(), 3);
  EXPECT_TRUE(window->isWindowModified());

  // Delete through Control+Backspace on the window.
  Keyframes()->setSelectedKeyframe("point2");
  window->setWindowModified(false);
  QTest::keyRelease(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(Points(), 2);
  EXPECT_TRUE(project->timeline.recording.findKeyframe("point2").id.isEmpty());
  EXPECT_TRUE(window->isWindowModified());
  // Deleting the copied keyframe empties the clipboard.
  Keyframes()->setSelectedKeyframe("point1");
  emit window->timeline()->settingsDock()->deleteKeyframeClicked();
  EXPECT_TRUE(app->copiedKeyframe.isEmpty());
  EXPECT_EQ(Points(), 1);

  // Clear All: Cancel keeps them, Ok empties the model and the document.
  window->setWindowModified(false);
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    ui->action_clear_all->trigger();
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, kClearQuestion);
    EXPECT_EQ(responder.seen()[0].buttons.size(), 2);
  }
  EXPECT_EQ(Points(), 1);
  EXPECT_EQ(DocumentKeyframes(), 1);
  EXPECT_FALSE(window->isWindowModified());
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ui->action_clear_all->trigger();
    EXPECT_TRUE(responder.allAnswered());
  }
  EXPECT_TRUE(Keyframes()->nodes().isEmpty());
  EXPECT_EQ(DocumentKeyframes(), 0);
  EXPECT_TRUE(window->isWindowModified());
  (void)first;
}

// Opens `menu` from the menu bar with the mouse (and then its submenu `sub`),
// reads the states the user sees on `entries`, and closes it with Escape.
std::vector<bool> LookAtMenu(QWidget* window, QMenu* menu, QMenu* sub, const std::vector<QAction*>& entries) {
  auto* bar = window->findChild<QMenuBar*>();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kHangLimitMs)) << menu->objectName().toStdString();
  if (sub) {
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(sub->menuAction()).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }, kHangLimitMs)) << sub->objectName().toStdString();
  }
  std::vector<bool> states;
  for (QAction* entry : entries) states.push_back(entry->isEnabled());
  for (int open = 0; open < 3 && QApplication::activePopupWidget(); ++open) {
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  }
  // The last Escape leaves the menu bar's keyboard navigation as well.
  if (bar->hasFocus()) QTest::keyClick(bar, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
  return states;
}

// Shortcuts act in the active window. An import may leave no window active
// on the test's display, which has no window manager to give the activation
// back after the import's progress window.
bool Activate(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, kHangLimitMs);
}

// The keyframe entries' states were computed only when the Edit menu opened:
// once opened in panorama mode, they stayed disabled in capture mode and
// their keys did nothing until the menu was opened there. Each key acts in
// the state its entry follows, without the menu opened first, and the menu
// shows the same states.
TEST_F(EditCommandsTest, EditKeysActWheneverTheirEntriesWouldBeEnabled) {
  ASSERT_TRUE(ImportAndWait(QPath(Footage::LongVideoClip().Path())));
  RecordingModel& recording = app->getActiveProject()->timeline.recording;
  for (int64_t time : {2000, 6000}) {
    TransitionKeyFrame point;
    point.id = QString("point%1").arg(recording.keyframes.size());
    point.keyframe->time = time;
    point.keyframe->renderType = 1;
    recording.keyframes.append(point);
  }
  recording.transitions = {Transition("point0-point1", 0)};
  ASSERT_TRUE(Activate(window.get()));
  const std::vector<QAction*> entries = {ui->action_add_keyframe, ui->action_copy_keyframe,
                                         ui->action_paste_keyframe, ui->action_delete_keyframe,
                                         ui->action_clear_all};
  EXPECT_EQ(LookAtMenu(window.get(), ui->editMenu, nullptr, entries), std::vector<bool>(5, false));

  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  ASSERT_TRUE(WaitUntil([&] { return !Canvas()->isPlaying(); }));
  ASSERT_EQ(Points(), 2);
  QQuickWidget* quick = window->timeline()->timelineWidget()->quickWidget();
  const auto select = [&](const QString& name) {
    QQuickItem* point = SceneItem(quick, "keyframe_" + name);
    if (!point) return false;
    Settle(quick);
    const QPoint at = CentreOf(point);
    PressAndDrag(quick, at, {});
    ReleaseLeft(quick, at);
    return app->selectedKeyframe == name;
  };
  const auto key = [&](int code, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window.get(), Qt::Key(code), modifiers);
    QCoreApplication::processEvents();
  };
  MessageBoxResponder responder;
  struct Row {
    const char* what;
    std::function<bool()> prepare;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool()> acted;
  };
  const std::vector<Row> rows = {
      {"Ctrl+K adds at the playhead", [&] { return SeekTo(4000) > 0; }, Qt::Key_K, Qt::ControlModifier,
       [&] { return Points() == 3 && DocumentKeyframes() == 3; }},
      {"Ctrl+C copies the selected keyframe", [&] { return select("point0"); }, Qt::Key_C, Qt::ControlModifier,
       [&] { return app->copiedKeyframe == "point0"; }},
      {"Ctrl+V pastes it at the playhead", [&] { return SeekTo(8000) > 6000; }, Qt::Key_V, Qt::ControlModifier,
       [&] { return DocumentKeyframes() == Points() && Points() == 4; }},
      {"Del deletes the selected keyframe", [&] { return select("point1"); }, Qt::Key_Delete, Qt::NoModifier,
       [&] { return recording.findKeyframe("point1").id.isEmpty() && Points() == 3; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.prepare());
    key(row.key, row.modifiers);
    EXPECT_TRUE(row.acted());
  }
  EXPECT_TRUE(responder.seen().isEmpty());

  // The menu shows what the keys did: a selection and a copy enable all.
  ASSERT_TRUE(select("point0"));
  EXPECT_EQ(LookAtMenu(window.get(), ui->editMenu, nullptr, entries), std::vector<bool>(5, true));

  // Back in panorama mode the keys do nothing, and the menu says so.
  QTest::mouseClick(window->player()->switcher()->panoModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, PANO_MODE);
  const int documented = DocumentKeyframes();
  SeekTo(5000);
  key(Qt::Key_K, Qt::ControlModifier);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(DocumentKeyframes(), documented);
  EXPECT_TRUE(responder.seen().isEmpty());
  EXPECT_EQ(LookAtMenu(window.get(), ui->editMenu, nullptr, entries), std::vector<bool>(5, false));
}

// The same for the other menus whose entries were computed when they
// opened: Save, once the File menu showed it disabled before a change, and
// the audio keys, once the Audio menu showed them disabled for a bullet-time
// video, act for the file and the state of the moment.
TEST_F(EditCommandsTest, SaveAndAudioKeysFollowTheStateOfTheMoment) {
  ASSERT_TRUE(ImportAndWait(Footage::BulletTimeVideo()));
  ASSERT_TRUE(Activate(window.get()));
  const std::vector<QAction*> audio = {ui->action_level_up, ui->action_level_down, ui->action_mute};
  EXPECT_EQ(LookAtMenu(window.get(), ui->playMenu, ui->audioMenu, audio), std::vector<bool>(3, false));

  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  ASSERT_TRUE(Activate(window.get()));
  std::shared_ptr<tav::Previewer2> engine = Canvas()->getPreviewer()->GetEngine();
  ASSERT_TRUE(engine);
  ASSERT_GT(engine->GetVolume(), 0.0);
  QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_EQ(engine->GetVolume(), 0.0);
  EXPECT_EQ(LookAtMenu(window.get(), ui->playMenu, ui->audioMenu, audio), std::vector<bool>(3, true));

  ASSERT_FALSE(window->isWindowModified());
  EXPECT_EQ(LookAtMenu(window.get(), ui->fileMenu, nullptr, {ui->action_save_file}), std::vector<bool>{false});
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !Canvas()->isPlaying(); }));
  SeekTo(500);
  QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(window->isWindowModified());
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(LookAtMenu(window.get(), ui->fileMenu, nullptr, {ui->action_save_file}), std::vector<bool>{false});
}

// In Chinese, as the program starts with the language setting "zh" (its
// translation installed before the window is made): in capture mode, Add
// Keyframe, then Clear All, each chosen from the Edit menu with the mouse;
// the menu and the question read Chinese, buttons included.
TEST_F(EditCommandsTest, ClearAllAsksInChinese) {
  StartedInLanguage chinese("zh");
  ASSERT_TRUE(chinese.loaded()) << chinese.file().toStdString();
  recording = new RecordingWindow();
  ASSERT_TRUE(ReplaceWindow(recording));
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  // Keyframes belong to capture mode.
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  ASSERT_TRUE(WaitUntil([&] { return !Canvas()->isPlaying(); }));
  SeekTo(300);

  QMenuBar* bar = window->menuBar();
  QMenu* edit = ui->editMenu;
  EXPECT_EQ(edit->title(), QString::fromUtf8("编辑(&E)"));
  const auto choose = [&](QAction* action, const char* screenshot) {
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(edit->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, kHangLimitMs));
    if (screenshot) SaveScreenshot(GrabScreen(edit), screenshot);
    ASSERT_TRUE(action->isEnabled());
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, edit->actionGeometry(action).center());
  };
  EXPECT_EQ(ui->action_add_keyframe->text(), QString::fromUtf8("添加关键帧"));
  choose(ui->action_add_keyframe, nullptr);
  ASSERT_EQ(Points(), 1);

  EXPECT_EQ(ui->action_clear_all->text(), QString::fromUtf8("全部清除"));
  MessageBoxResponder responder;
  QImage asked;
  responder.inspect([&](QWidget* box) { asked = GrabScreen(box); })
      .then(MessageBoxResponder::Click(QMessageBox::Cancel));
  choose(ui->action_clear_all, "edit_commands_menu_zh");
  ASSERT_TRUE(responder.waitAnswered());
  ASSERT_EQ(responder.seen().size(), 1);
  const QString question = QCoreApplication::translate("zelvo::TavroluxZelvo", kClearQuestion.toUtf8().constData());
  EXPECT_NE(question, kClearQuestion);
  EXPECT_EQ(responder.seen()[0].text, question);
  QStringList buttons = responder.seen()[0].buttons;
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QString::fromUtf8("取消"), QString::fromUtf8("确定")}));
  EXPECT_EQ(Points(), 1);
  SaveScreenshot(asked, "edit_commands_clear_all_zh");
}

TEST_F(EditCommandsTest, TrimMarksKeepEveryKeyframeInsideAndTheJumpsSeek) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  PlayerToolBar* toolBar = window->player()->toolBar();
  const double fullOut = Tracks()->trimOut();
  // No keyframes: a start after the end is refused.
  Tracks()->setTrimOut(0.3);
  SeekTo(500);
  EXPECT_EQ(Run([&] { ui->action_mark_as_trim_start->trigger(); }), QStringList{kTrimOrder});
  EXPECT_EQ(Tracks()->trimIn(), 0.0);
  // An end before the start: the same text.
  Tracks()->setTrimOut(fullOut);
  const int64_t start = SeekTo(500);
  EXPECT_TRUE(Run([&] { ui->action_mark_as_trim_start->trigger(); }).isEmpty());
  EXPECT_EQ(Tracks()->trimIn(), start / 1000.0);
  SeekTo(200);
  EXPECT_EQ(Run([&] { ui->action_mark_as_trim_end->trigger(); }), QStringList{kTrimOrder});
  Tracks()->setTrimIn(0);

  // A keyframe at k: the start may not pass it, the end may sit on it.
  const int64_t k = SeekTo(400);
  ui->action_add_keyframe->trigger();
  Unselect();
  ASSERT_EQ(Points(), 1);
  SeekTo(k + 200);
  EXPECT_EQ(Run([&] { emit toolBar->trimLeftClicked(); }), QStringList{kContainKeyframes});
  SeekTo(k - 200);
  EXPECT_EQ(Run([&] { emit toolBar->trimRightClicked(); }), QStringList{kContainKeyframes});
  SeekTo(k);
  EXPECT_TRUE(Run([&] { emit toolBar->trimRightClicked(); }).isEmpty());
  EXPECT_EQ(Tracks()->trimOut(), k / 1000.0);
  EXPECT_EQ(app->getActiveProject()->timeline.trimEnd, k);

  // The start mark set while the clip plays takes the time it plays at.
  // How far it has played by the click depends on the machine's load, so
  // no keyframe may refuse it, and the mark is judged against the times
  // read just before and after (the clip plays round: it may have restarted
  // in between).
  Tracks()->setTrimOut(fullOut);
  EXPECT_EQ(Run([&] { ui->action_clear_all->trigger(); }), QStringList{kClearQuestion});
  ASSERT_EQ(Points(), 0);
  SeekTo(0);
  toolBar->onFakePlayClicked();
  ASSERT_TRUE(WaitUntil([&] { return Canvas()->isPlaying() && Canvas()->getCurrentTimeInMs() > 30; }));
  int64_t before = 0, after = 0;
  EXPECT_TRUE(Run([&] {
                before = Canvas()->getCurrentTimeInMs();
                emit toolBar->trimLeftClicked();
                after = Canvas()->getCurrentTimeInMs();
              }).isEmpty());
  const int64_t mark = std::llround(Tracks()->trimIn() * 1000);
  if (before <= after) {
    EXPECT_GE(mark, before);
    EXPECT_LE(mark, after);
  } else {
    EXPECT_TRUE(mark >= before || mark <= after) << mark << " " << before << " " << after;
  }

  // The jumps seek the canvas to either point.
  const int64_t in = static_cast<int64_t>(Tracks()->trimIn() * 1000);
  const int64_t out = static_cast<int64_t>(Tracks()->trimOut() * 1000);
  struct Jump {
    QAction* action;
    std::function<void()> viaPlayer;
    int64_t target;
  };
  const std::vector<Jump> jumps = {
      {ui->action_jump_to_start, [&] { emit window->player()->seekToTrimBegin(); }, in},
      {ui->action_jump_to_end, [&] { emit window->player()->seekToTrimEnd(); }, out},
  };
  for (const Jump& jump : jumps) {
    for (const std::function<void()>& act :
         {std::function<void()>([&] { jump.action->trigger(); }), jump.viaPlayer}) {
      SeekTo(jump.target == in ? out : in);
      QSignalSpy seeked(Canvas(), &PlayerCanvas::playerSeekCompleted);
      act();
      ASSERT_TRUE(WaitUntil([&] { return !seeked.isEmpty(); }));
      QCoreApplication::processEvents();
      EXPECT_NEAR(double(Canvas()->getCurrentTimeInMs()), double(jump.target), 40.0);
    }
  }
}

TEST_F(EditCommandsTest, EveryScreenshotPollsForItsOwnFile) {
  // The file is not previewed: the renderer writes nothing, the test does.
  app->setCurrentSource(Footage::CameraVideo());
  // The test polls: the timers' own ticks would not come within the hour.
  constexpr int kNoTick = 3600 * 1000;
  window->snapshotPollIntervalMs = kNoTick;
  TempDir dir;
  ScriptedSaveDialog dialog;
  ToastRecorder toasts(window.get());
  const auto timers = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window->findChildren<QTimer*>("snapshotTimer");
  };
  const auto pending = [&] { return timers().size(); };
  // One tick of every running poll, as their timers would give it.
  const auto poll = [&] {
    for (QTimer* timer : timers())
      if (timer->isActive()) QMetaObject::invokeMethod(timer, "timeout");
  };

  const QString first = QPath(dir.File("first.jpg")), second = QPath(dir.File("second.jpg"));
  dialog.answers = {first, second};
  ui->action_take_snapshot->trigger();
  emit window->player()->toolBar()->takeSnapshotClicked();
  ASSERT_EQ(dialog.requests.size(), 2u);
  EXPECT_EQ(dialog.requests[0].caption, "Save Screenshot");
  EXPECT_EQ(dialog.requests[0].filter, "Images (*.jpg)");
  EXPECT_EQ(dialog.requests[0].parent, window.get());
  const QString stem = Footage::CameraVideo().left(Footage::CameraVideo().lastIndexOf('.'));
  EXPECT_TRUE(dialog.requests[0].name.startsWith(stem + "_20")) << dialog.requests[0].name.toStdString();
  EXPECT_TRUE(dialog.requests[0].name.endsWith("_screenshot.jpg"));
  EXPECT_EQ(pending(), 2);
  for (QTimer* timer : timers()) {
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), kNoTick);
  }

  // The second file appears first; each is reported by its own timer.
  WriteFileText(second.toStdString(), "jpeg");
  poll();
  ASSERT_TRUE(WaitUntil([&] { return toasts.texts.size() == 1; }));
  EXPECT_EQ(pending(), 1);
  WriteFileText(first.toStdString(), "jpeg");
  poll();
  ASSERT_TRUE(WaitUntil([&] { return toasts.texts.size() == 2; }));
  EXPECT_EQ(pending(), 0);
  // No poll is left to report again.
  EXPECT_EQ(toasts.texts, QStringList({kSaved, kSaved}));

  // A file that never appears: one failure at the fifth poll, no sooner.
  toasts.texts.clear();
  dialog.answers = {QPath(dir.File("never.jpg"))};
  ui->action_take_snapshot->trigger();
  for (int i = 1; i < 5; ++i) {
    poll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(toasts.texts.isEmpty()) << "poll " << i;
    EXPECT_EQ(pending(), 1) << "poll " << i;
  }
  poll();
  ASSERT_TRUE(WaitUntil([&] { return !toasts.texts.isEmpty(); }));
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(toasts.texts, QStringList{kFailed});

  // Overwriting a file: the old file is not this screenshot's. The timer's
  // own ticks run it.
  toasts.texts.clear();
  window->snapshotPollIntervalMs = 40;
  dialog.answers = {first};
  ui->action_take_snapshot->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !toasts.texts.isEmpty(); }));
  EXPECT_EQ(toasts.texts, QStringList{kFailed});

  // A cancelled dialog starts nothing.
  dialog.answers.clear();
  ui->action_take_snapshot->trigger();
  EXPECT_EQ(pending(), 0);
}

TEST_F(EditCommandsTest, ScreenshotOfThePlayingPreviewIsWrittenAndReported) {
  // Long enough to keep playing while the renderer takes the picture.
  ASSERT_TRUE(ImportAndWait(QPath(Footage::LongVideoClip().Path())));
  // Frames of the playing clip reach the renderer first: before the first
  // one the previewer has no picture to take.
  ASSERT_TRUE(WaitUntil([&] { return Canvas()->isPlaying() && Canvas()->getCurrentTimeInMs() > 300; }));
  // A frame the renderer has shown.
  const auto shown = std::make_shared<int>(0);
  QObject::connect(Canvas()->getPreviewer()->GetDelegate().get(), &ProjectRenderDelegate::framePresented,
                   window.get(), [shown] { ++*shown; });
  ASSERT_TRUE(WaitUntil([&] { return *shown > 0; }));
  TempDir dir;
  ScriptedSaveDialog dialog;
  ToastRecorder toasts(window.get());
  const QString path = QPath(dir.File("shot.jpg"));
  dialog.answers = {path};
  QTest::mouseClick(window->player()->toolBar()->snapshotButton, Qt::LeftButton);
  ASSERT_EQ(dialog.requests.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !toasts.texts.isEmpty(); }));
  EXPECT_EQ(toasts.texts, QStringList{kSaved});
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(DistinctColours(shot, 8), 1);
  SaveScreenshot(shot, "edit_commands_screenshot");
  SaveScreenshot(window->grab().toImage(), "edit_commands_screenshot_toast");
}

TEST_F(EditCommandsTest, CalibrationStoresOnlyASuccessfulResult) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  const QString p = Footage::CameraVideo();
  MetadataCache* cache = MetadataCache::singleton();
  std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  ASSERT_TRUE(project);
  SeekTo(300);

  // A shell change only redraws.
  recording->records.clear();
  emit window->sidePanel()->offsetNeedUpdate(false);
  EXPECT_TRUE(Script().calls.empty());
  ASSERT_EQ(recording->records.size(), 1u);
  EXPECT_TRUE(OnlyOffsetChanged(recording->records[0]));
  EXPECT_FALSE(window->isWindowModified());

  // Success: both offsets, the document and the mark.
  Script().offsetText = cache->resolveMetadata(p).renderingOffset;
  ASSERT_FALSE(Script().offsetText.empty());
  recording->records.clear();
  const QStringList boxes = Run([&] { emit window->sidePanel()->offsetNeedUpdate(true); });
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
  EXPECT_FALSE(CallsStartingWith("manager").empty());
  const TavroMetadata calibrated = cache->resolveMetadata(p);
  ASSERT_FALSE(calibrated.optimizedOffset.empty());
  EXPECT_EQ(calibrated.renderingOffset, calibrated.optimizedOffset);
  EXPECT_EQ(project->prefs.calibrateOffset.toStdString(), calibrated.optimizedOffset);
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(window->windowTitle(), p + "[*] - Zelvo");
  ASSERT_EQ(recording->records.size(), 1u);
  EXPECT_TRUE(OnlyOffsetChanged(recording->records[0]));

  // Failures keep all three, leave the mark alone and say so.
  struct Failure {
    const char* what;
    std::function<void()> script;
  };
  const std::vector<Failure> failures = {
      {"the finder finds no circles", [] { Script().finderStatus = -1; }},
      {"the manager answers no offset", [] { Script().offsetText.clear(); }},
      {"the manager fails", [] { Script().offsetResult = -1; }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    ResetScript();
    Script().offsetText = calibrated.optimizedOffset;
    failure.script();
    window->setWindowModified(false);
    recording->records.clear();
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    emit window->sidePanel()->offsetNeedUpdate(true);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, kCalibrationFailed);
    EXPECT_EQ(responder.seen()[0].title, "Zelvo");
    const TavroMetadata after = cache->resolveMetadata(p);
    EXPECT_EQ(after.optimizedOffset, calibrated.optimizedOffset);
    EXPECT_EQ(after.renderingOffset, calibrated.renderingOffset);
    EXPECT_EQ(project->prefs.calibrateOffset.toStdString(), calibrated.optimizedOffset);
    EXPECT_FALSE(window->isWindowModified());
    ASSERT_EQ(recording->records.size(), 1u);
    EXPECT_TRUE(OnlyOffsetChanged(recording->records[0]));
  }
}

// Discard takes back a calibration made since the last save: the preview, the
// next export (both read the cached offsets) and the document all return to
// what the file holds, its own offset when it holds none.
TEST_F(EditCommandsTest, DiscardTakesBackTheCalibrationMadeSinceTheSave) {
  const QString p = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(p));
  SeekTo(300);
  MetadataCache* cache = MetadataCache::singleton();
  const std::string own = cache->resolveMetadata(p).renderingOffset;
  QStringList fields = QString::fromStdString(own).split('_');
  ASSERT_GT(fields.size(), 3);
  // The same lenses, the first one moved by a few pixels.
  const auto moved = [&](int pixels) {
    QStringList changed = fields;
    changed[1] = QString::number(changed[1].toDouble() + pixels, 'f', 3);
    return changed.join('_').toStdString();
  };
  QPushButton* optimize = nullptr;
  for (QPushButton* button : window->sidePanel()->findChildren<QPushButton*>()) {
    if (button->text() == "Stitching Optimization") optimize = button;
  }
  ASSERT_TRUE(optimize && optimize->isVisible() && optimize->isEnabled());
  const auto calibrate = [&](const std::string& result) {
    Script().offsetText = result;
    MessageBoxResponder none;
    QTest::mouseClick(optimize, Qt::LeftButton);
    EXPECT_TRUE(none.seen().isEmpty()) << none.seen()[0].text.toStdString();
    EXPECT_EQ(cache->resolveMetadata(p).renderingOffset, result);
    EXPECT_TRUE(window->isWindowModified());
  };
  const auto discard = [&] {
    QSignalSpy prepared(Canvas(), &PlayerCanvas::playerPrepareFinished);
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Discard)).then(MessageBoxResponder::Escape());
    ASSERT_TRUE(Activate(window.get()));
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.seen()[1].className, "QFileDialog");
    EXPECT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    EXPECT_FALSE(window->isWindowModified());
  };
  const auto shows = [&](const std::string& rendering, const std::string& saved) {
    const TavroMetadata metadata = cache->resolveMetadata(p);
    EXPECT_EQ(metadata.renderingOffset, rendering);
    EXPECT_EQ(metadata.optimizedOffset, saved);
    EXPECT_EQ(app->getActiveProject()->prefs.calibrateOffset.toStdString(), saved);
  };

  {
    SCOPED_TRACE("nothing saved: the file's own offset");
    calibrate(moved(2));
    discard();
    shows(own, std::string());
  }
  {
    SCOPED_TRACE("a saved calibration");
    calibrate(moved(2));
    ASSERT_TRUE(Activate(window.get()));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(window->isWindowModified());
    calibrate(moved(4));
    discard();
    shows(moved(2), moved(2));
  }
}

TEST_F(EditCommandsTest, CalibrationWithoutAnAssetIsOnlyLogged) {
  recording->records.clear();
  FdCapture err(2);
  emit window->sidePanel()->offsetNeedUpdate(true);
  const std::string log = err.Stop();
  EXPECT_NE(log.find("Current asset path is invalid"), std::string::npos) << log;
  EXPECT_TRUE(recording->records.empty());
  EXPECT_TRUE(Script().calls.empty());
}

TEST_F(EditCommandsTest, VolumeAndLoopReachThePlayerAndTheSetting) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  std::shared_ptr<ProjectPreviewer> previewer = Canvas()->getPreviewer();
  ASSERT_TRUE(previewer && previewer->GetEngine());
  std::shared_ptr<tav::Previewer2> engine = previewer->GetEngine();
  const double start = engine->GetVolume();
  ASSERT_GT(start, 0.02);
  ASSERT_LT(start, 0.98);
  ui->action_level_up->trigger();
  EXPECT_NEAR(engine->GetVolume(), start + 0.01, 1e-6);
  ui->action_level_down->trigger();
  ui->action_level_down->trigger();
  EXPECT_NEAR(engine->GetVolume(), start - 0.01, 1e-6);
  ui->action_mute->trigger();
  EXPECT_EQ(engine->GetVolume(), 0.0);

  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  for (bool loop : {false, true, false}) {
    ui->action_loop_playback->setChecked(!loop);
    ui->action_loop_playback->trigger();
    EXPECT_EQ(settings->loopPlayback(), loop);
    EXPECT_EQ(previewer->looping.load(), loop);
  }
}

// A camera photo with the given trailer; the reset's choices come from it.
QString ResetPhoto(const std::string& name, const std::function<void(CameraMetadata&)>& edit) {
  QImage image(256, 128, QImage::Format_RGB32);
  image.fill(QColor(90, 60, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  CameraFileSpec spec;
  spec.media = bytes.toStdString();
  spec.metadata.offset = "2_64_64_64_0_0_0_64_192_64_0_0_0_256_128_1028";
  edit(spec.metadata);
  const std::string file = Footage::Dir().File(name);
  WriteCameraFile(file, spec);
  return QPath(file);
}

TEST_F(EditCommandsTest, ResetReturnsToTheFilesOwnOffset) {
  const std::string original = "2_63_64_64_0_0_0_63_192_64_0_0_0_256_128_1028";
  const std::string folded = "2_62_64_64_0_0_0_62_192_64_0_0_0_256_128_1028";
  struct Row {
    const char* what;
    QString path;
    int sphereMode;
    std::string expected;  // empty: the current rendering offset stays
  };
  const std::vector<Row> rows = {
      {"full sphere: the original offset",
       ResetPhoto("IMG_20260101_130000_00_101.tavp",
                  [&](CameraMetadata& m) {
                    m.camera_type = kYenda;
                    m.original_offset = original;
                  }),
       1, original},
      {"folded 3D mode: the 3D offset",
       ResetPhoto("IMG_20260101_130100_00_102.tavp",
                  [&](CameraMetadata& m) {
                    m.camera_type = kOrvex;
                    m.orvex_status_mode = 1;
                    m.original_offset_3d = folded;
                  }),
       0, folded},
      {"no offset of its own", Footage::PlainVideo(), 1, std::string()},
  };
  MetadataCache* cache = MetadataCache::singleton();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    window->setWindowModified(false);
    if (row.path.endsWith(".tavp")) {
      ASSERT_TRUE(ImportPhotoAndWait(row.path));
    } else {
      ASSERT_TRUE(ImportAndWait(row.path));
    }
    ASSERT_EQ(app->currentSource, row.path);
    ASSERT_EQ(cache->resolveMetadata(row.path).sphereMode, row.sphereMode);
    // As after a calibration.
    const std::string calibrated = "calibrated offset";
    cache->setOptimizedOffset(row.path, calibrated);
    cache->setRenderingOffset(row.path, calibrated);
    std::shared_ptr<ProjectSettings> project = app->getActiveProject();
    ASSERT_TRUE(project);
    project->prefs.calibrateOffset = QString::fromStdString(calibrated);
    window->setWindowModified(false);
    recording->records.clear();

    emit window->sidePanel()->offsetReset();
    const TavroMetadata after = cache->resolveMetadata(row.path);
    EXPECT_EQ(after.renderingOffset, row.expected.empty() ? calibrated : row.expected);
    EXPECT_TRUE(after.optimizedOffset.empty());
    EXPECT_TRUE(project->prefs.calibrateOffset.isEmpty());
    EXPECT_TRUE(window->isWindowModified());
    ASSERT_EQ(recording->records.size(), 1u);
    EXPECT_TRUE(OnlyOffsetChanged(recording->records[0]));
  }
}

}  // namespace
}  // namespace zelvo::test
