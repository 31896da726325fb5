// The main window with footage: the enable rules of the menus, the rule for
// a file, the wiring between the panels, full screen and the keys.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QRadioButton>

#include "Core/Clock.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "main_window_fixture.h"
#include "models/project_settings.h"
#include "models/timeline_tracks_model.h"
#include "editor2/preview2/previewer2.h"
#include "project/rendering/project_render_delegate.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/progress_button.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/stitching_dock.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

using EditState = std::vector<bool>;  // add, copy, paste, delete, clear all

EditState EditEntries(Ui_TavroluxZelvoClass* ui) {
  return {ui->action_add_keyframe->isEnabled(), ui->action_copy_keyframe->isEnabled(),
          ui->action_paste_keyframe->isEnabled(), ui->action_delete_keyframe->isEnabled(),
          ui->action_clear_all->isEnabled()};
}

// Waits for the player to report a play state.
bool WaitPlaying(PlayerCanvas* canvas, bool playing) {
  return WaitUntil([&] { return canvas->isPlaying() == playing; });
}

TEST_F(MainWindowTest, EditMenuFollowsThePreviewModeTheSelectionAndTheKeyframeClipboard) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  emit ui->editMenu->aboutToShow();
  EXPECT_EQ(EditEntries(ui), EditState({false, false, false, false, false}));

  // The user switches to capture mode.
  window->player()->switcher()->onCaptureModeClicked();
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  struct Case {
    QString selected, copied;
    EditState expected;
  };
  const std::vector<Case> cases = {
      {"", "", {true, false, false, false, true}},
      {"", "point0", {true, false, true, false, true}},
      {"point0", "", {true, true, false, true, true}},
      {"point0", "point0", {true, true, true, true, true}},
      {"", "", {true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    app->selectedKeyframe = c.selected;
    app->copiedKeyframe = c.copied;
    emit ui->editMenu->aboutToShow();
    EXPECT_EQ(EditEntries(ui), c.expected) << c.selected.toStdString() << "/" << c.copied.toStdString();
  }
  // Trim, zoom and snapshot entries are not the rule's.
  ui->action_take_snapshot->setEnabled(false);
  window->player()->switcher()->onPanoModeClicked();
  emit ui->editMenu->aboutToShow();
  EXPECT_EQ(EditEntries(ui), EditState({false, false, false, false, false}));
  EXPECT_FALSE(ui->action_take_snapshot->isEnabled());
  EXPECT_TRUE(ui->action_zoom_in->isEnabled());
}

TEST_F(MainWindowTest, FileMenuFollowsTheSelectedRowsAndNothingChangesWithoutAnActiveFile) {
  MessageBoxResponder responder;
  // No active file: the rule leaves Batch Export as it was.
  ui->action_batch_exporting->setEnabled(true);
  emit ui->fileMenu->aboutToShow();
  EXPECT_TRUE(ui->action_batch_exporting->isEnabled());
  // Triggered without a selection it says so.
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  ui->action_batch_exporting->trigger();
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "No active footage choosed");
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(responder.seen()[0].title, "Zelvo");

  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  window->footagePanel()->addFootage({Footage::CameraPhoto(), Footage::CameraVideo()});
  QListWidget* list = window->footagePanel()->footageList();
  ASSERT_EQ(list->count(), 2);
  for (int selected : {1, 2, 0}) {
    list->clearSelection();
    for (int row = 0; row < selected; ++row) list->item(row)->setSelected(true);
    emit ui->fileMenu->aboutToShow();
    EXPECT_EQ(ui->action_batch_exporting->isEnabled(), selected > 1) << selected;
  }
  // Export by the mode's requirement, Save by the modified mark.
  emit ui->fileMenu->aboutToShow();
  EXPECT_TRUE(ui->action_export->isEnabled());
  EXPECT_FALSE(ui->action_save_file->isEnabled());
  window->setWindowModified(true);
  emit ui->fileMenu->aboutToShow();
  EXPECT_TRUE(ui->action_save_file->isEnabled());
  EXPECT_EQ(responder.unexpected(), 0);
}

TEST_F(MainWindowTest, PropertiesOpenForTheFirstSelectedFootageOrTheListsRequest) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  QListWidget* list = window->footagePanel()->footageList();
  MessageBoxResponder responder;
  list->clearSelection();
  ui->action_file_properties->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(responder.seen().isEmpty());

  list->item(0)->setSelected(true);
  responder.then(MessageBoxResponder::Escape());
  ui->action_file_properties->trigger();
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].className, "zelvo::PropertiesDialog");
  // The list's own "Properties" entry (row 4 of the wiring).
  responder.then(MessageBoxResponder::Escape());
  emit window->footagePanel()->viewProperties(Footage::CameraVideo());
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(responder.seen()[1].className, "zelvo::PropertiesDialog");
  EXPECT_EQ(responder.unexpected(), 0);
}

TEST_F(MainWindowTest, TaskTableOpensFromTheMenuTheCornerAndTheSwitcherAndTheStatusBarHides) {
  // A photo: its still is drawn once, nothing plays behind the dialogs.
  ASSERT_TRUE(ImportPhotoAndWait(Footage::CameraPhoto()));
  MessageBoxResponder responder;
  const std::vector<std::function<void()>> opens = {
      [&] { ui->action_export_progress->trigger(); },
      [&] {
        QPushButton* corner = window->exportProgressButton();
        QTest::mouseClick(corner, Qt::LeftButton, Qt::NoModifier, corner->rect().center());
      },
      [&] { emit window->player()->switcher()->macShowTaskListClicked(); },
  };
  for (const auto& open : opens) {
    responder.then(MessageBoxResponder::Escape());
    open();
  }
  ASSERT_EQ(responder.seen().size(), 3);
  for (const SeenBox& seen : responder.seen()) EXPECT_EQ(seen.className, "zelvo::ExportTasksList");

  ui->action_show_status_bar->trigger();
  EXPECT_FALSE(window->statusBar()->isVisible());
  ui->action_show_status_bar->trigger();
  EXPECT_TRUE(window->statusBar()->isVisible());
}

TEST_F(MainWindowTest, AudioEntriesAreForOrdinaryVideosOnly) {
  struct Case {
    QString path;
    bool audio;
  };
  for (const Case& c : std::vector<Case>{{Footage::CameraPhoto(), false},
                                         {Footage::BulletTimeVideo(), false},
                                         {Footage::CameraVideo(), true},
                                         {Footage::PlainVideo(), true}}) {
    app->setCurrentSource(c.path);
    emit ui->audioMenu->aboutToShow();
    for (QAction* action : {ui->action_level_up, ui->action_level_down, ui->action_mute}) {
      EXPECT_EQ(action->isEnabled(), c.audio) << c.path.toStdString() << " " << action->objectName().toStdString();
    }
  }
}

TEST_F(MainWindowTest, PlainVideoPlaysButDoesNotExportAndAnEmptiedListReturnsToTheStart) {
  const QString plain = Footage::PlainVideo();
  ASSERT_TRUE(ImportAndWait(plain));
  EXPECT_EQ(app->currentSource, plain);
  EXPECT_EQ(window->windowTitle(), plain + "[*] - Zelvo");
  EXPECT_FALSE(window->isWindowModified());
  for (QAction* action : {ui->action_play_pause, ui->action_loop_playback, ui->action_save_file,
                          ui->action_close_file, ui->action_take_snapshot, ui->action_zoom_in}) {
    EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
  }
  EXPECT_TRUE(ui->editMenu->isEnabled());
  EXPECT_TRUE(ui->audioMenu->isEnabled());
  EXPECT_FALSE(ui->action_export->isEnabled());
  EXPECT_FALSE(window->exportFootagesButton()->isEnabled());
  EXPECT_NE(ui->action_no_active_project->text(), "No active project");

  // A camera video can be exported.
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  EXPECT_TRUE(ui->action_export->isEnabled());
  EXPECT_TRUE(window->exportFootagesButton()->isEnabled());

  // A photo switches the video-only entries off.
  ASSERT_TRUE(ImportPhotoAndWait(Footage::CameraPhoto()));
  EXPECT_FALSE(ui->action_play_pause->isEnabled());
  EXPECT_FALSE(ui->audioMenu->isEnabled());
  EXPECT_FALSE(ui->action_mark_as_trim_start->isEnabled());
  EXPECT_TRUE(ui->action_take_snapshot->isEnabled());

  // The user closes the active file, then every other one: the window is
  // as constructed.
  QListWidget* list = window->footagePanel()->footageList();
  const int listed = list->count();
  ASSERT_EQ(listed, 3);
  list->clearSelection();
  ui->action_close_file->trigger();
  ASSERT_EQ(list->count(), listed - 1);
  list->selectAll();
  ui->action_close_file->trigger();
  ASSERT_EQ(list->count(), 0);
  EXPECT_EQ(window->windowTitle(), "Zelvo");
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(ui->action_no_active_project->text(), "No active project");
  for (QAction* action : {ui->action_play_pause, ui->action_save_file, ui->action_close_file,
                          ui->action_take_snapshot, ui->action_export, ui->action_batch_exporting}) {
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  }
  EXPECT_FALSE(ui->editMenu->isEnabled());
  EXPECT_FALSE(window->exportFootagesButton()->isEnabled());
}

TEST_F(MainWindowTest, CaptureModeWithoutCaptureSupportDisablesTheExportButton) {
  ASSERT_TRUE(ImportAndWait(Footage::BulletTimeVideo()));
  EXPECT_TRUE(window->exportFootagesButton()->isEnabled());
  app->previewerMode = CAPTURE_MODE;
  emit window->player()->previewerModeChanged();
  EXPECT_FALSE(window->exportFootagesButton()->isEnabled());
  app->previewerMode = PANO_MODE;
  emit window->player()->previewerModeChanged();
  EXPECT_TRUE(window->exportFootagesButton()->isEnabled());
}

// Sender, signal and the effect a user sees, for the connections between
// the panels.
TEST_F(MainWindowTest, PanelsAreWiredTogether) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* toolBar = window->player()->toolBar();
  TimelineWidget* timeline = window->timeline()->timelineWidget();
  KeyFrameSettingsDock* dock = window->timeline()->settingsDock();
  TimelineTracksModel* tracks = timeline->tracksModel();
  std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  ASSERT_TRUE(project);
  TransitionKeyFrame first;
  first.id = "point1";
  first.keyframe->time = 100;
  TransitionKeyFrame second;
  second.id = "point2";
  second.keyframe->time = 600;
  project->timeline.recording.keyframes = {first, second};
  project->timeline.recording.transitions = {Transition("point1-point2", 0)};

  struct Row {
    int number;
    std::function<void()> act;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {8,
       [&] {
         app->selectedKeyframe = "point1";
         emit window->player()->playerStatusChanged(true);
       },
       [&] {
         EXPECT_FALSE(timeline->isEnabled());
         EXPECT_TRUE(app->selectedKeyframe.isEmpty());
         emit window->player()->playerStatusChanged(false);
         EXPECT_TRUE(timeline->isEnabled());
       }},
      {9,
       [&] {
         TransitionKeyFrame edited;
         edited.id = "point2";
         edited.panoMode = 3;
         edited.keyframe->time = 700;
         emit dock->keyframeParamsChanged(edited);
       },
       [&] {
         const TransitionKeyFrame stored = project->timeline.recording.findKeyframe("point2");
         EXPECT_EQ(stored.panoMode, 3);
         EXPECT_EQ(stored.keyframe->time, 700);
       }},
      {10, [&] { emit dock->transitionParamsChanged(Transition("point1-point2", 4)); },
       [&] { EXPECT_EQ(project->timeline.recording.findTransition("point1-point2").easingFunc, 4); }},
      {12,
       [&] {
         app->selectedKeyframe = "point1";
         emit timeline->positionChanged(200);
       },
       [&] { EXPECT_TRUE(app->selectedKeyframe.isEmpty()); }},
      {14,
       [&] {
         if (!canvas->isPlaying()) toolBar->onFakePlayClicked();
         ASSERT_TRUE(WaitPlaying(canvas, true));
         tracks->setTrimIn(0.2);
       },
       [&] { EXPECT_TRUE(WaitPlaying(canvas, false)); }},
      {13,
       [&] {
         WorkspaceSettings::singleton()->setLoopPlayback(true);
         emit timeline->loopPlayback(0);
       },
       [&] { EXPECT_TRUE(WaitPlaying(canvas, true)); }},
      {15, [&] { tracks->setTrimOut(0.8); }, [&] { EXPECT_TRUE(WaitPlaying(canvas, false)); }},
      {18, [&] { emit window->player()->fullScreenMode(); },
       [&] {
         EXPECT_TRUE(window->isFullScreen());
         emit window->player()->fullScreenMode();
         EXPECT_FALSE(window->isFullScreen());
       }},
      {25,
       [&] {
         app->previewerMode = CAPTURE_MODE;
         MetadataCache::singleton()->clearAll();
         app->setCurrentSource(Footage::PlainVideo());
         emit window->player()->previewerModeChanged();
       },
       [&] { EXPECT_FALSE(window->exportFootagesButton()->isEnabled()); }},
      {5, [&] { emit window->footagePanel()->footageListCleared(); },
       [&] {
         EXPECT_EQ(window->windowTitle(), "Zelvo");
         EXPECT_FALSE(ui->action_play_pause->isEnabled());
         EXPECT_EQ(ui->action_no_active_project->text(), "No active project");
         EXPECT_FALSE(app->projectManager->getProject(Footage::CameraVideo()) == project);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    row.act();
    row.check();
  }
}

QRadioButton* RadioNamed(QWidget* root, const QString& text) {
  for (QRadioButton* radio : root->findChildren<QRadioButton*>())
    if (radio->text() == text) return radio;
  return nullptr;
}

// Pixels darker than a dim grey: a preview that lost its lens model is black.
int BlackPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++) n += qGray(image.pixel(x, y)) < 16;
  return n;
}

// A Yenda video recorded with lens 4 of version 4, which the waterproof
// case's conversion turns into lens 17 of version 4: no camera or accessory
// of the renderer's catalogue has that lens. Clicking the case keeps the
// stitched picture and the document's shell, puts the radios back and says
// why; a document that holds the case already (a project saved so) rebuilds
// the preview with the file's own lenses instead of an empty lens model.
TEST_F(MainWindowTest, ACaseTheRendererCannotStitchKeepsThePictureAndSaysSo) {
  SmallClip spec;
  spec.name = "VID_20260101_120500_00_006";
  spec.camera = kYenda;
  spec.lensType = 4;
  spec.width = 512;
  spec.frames = 30;
  const CameraClip clip = MakeSmallClip(Footage::Dir().path(), spec);
  const auto lens = qelrender::FisheyeModel::ModelFromOffset(clip.offset);
  ASSERT_TRUE(lens);
  ASSERT_EQ(lens->LensTypeValue(), 4 | 4 << 8);
  std::string cased;
  tav::OffsetConvert::convertOffset(clip.offset, cased, 4);
  ASSERT_EQ(qelrender::FisheyeModel::ModelFromOffset(cased), nullptr);

  ASSERT_TRUE(ImportAndWait(QPath(clip.Path())));
  PlayerCanvas* canvas = window->player()->canvas();
  RenderingWidget* view = canvas->getRenderingWidget();
  CommittedFrames frames(view);
  if (canvas->isPlaying()) canvas->onPlayClicked();
  ASSERT_TRUE(WaitPlaying(canvas, false));
  // The paused picture, once the frames already on their way are shown.
  const auto picture = [&] {
    return frames.Wait(10) ? view->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
  };
  const QImage before = picture();
  ASSERT_EQ(DifferingPixels(before, picture()), 0);
  ASSERT_LT(BlackPixels(before), before.width() * before.height() / 4);

  std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  ASSERT_TRUE(project);
  QWidget* dock = window->sidePanel()->stitchingDock();
  QRadioButton* waterproof = RadioNamed(dock, "Waterproof Case");
  QRadioButton* normal = RadioNamed(dock, "Normal");
  ASSERT_TRUE(waterproof && normal);
  ASSERT_TRUE(waterproof->isEnabled());
  ASSERT_TRUE(normal->isChecked());
  window->setWindowModified(false);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([](QWidget* box) {
    SaveScreenshot(box->grab().toImage(), "main_window_case_refused_box");
  });
  FdCapture err(2);
  QTest::mouseClick(waterproof, Qt::LeftButton);
  const std::string warned = err.Stop();
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(responder.seen()[0].text,
            "This case cannot be applied to the lenses of this file. The stitching was not changed.");
  EXPECT_NE(warned.find("no lens model"), std::string::npos) << warned;
  EXPECT_TRUE(normal->isChecked());
  EXPECT_FALSE(waterproof->isChecked());
  EXPECT_EQ(project->prefs.shellType, kShellNone);
  EXPECT_FALSE(window->isWindowModified());
  const QImage after = picture();
  EXPECT_EQ(DifferingPixels(before, after), 0);
  Grab("main_window_case_refused");

  // The case already in the document: the shell's offset request rebuilds
  // the preview, which keeps the file's own lenses.
  project->prefs.shellType = kShellWaterproofCase;
  emit window->sidePanel()->offsetNeedUpdate(false);
  ASSERT_TRUE(WaitUntil([&] { return !canvas->getPreviewer()->GetDelegate()->HandOverPending(); }));
  const QImage rebuilt = picture();
  EXPECT_LT(BlackPixels(rebuilt), rebuilt.width() * rebuilt.height() / 4);
  EXPECT_EQ(DifferingPixels(before, rebuilt), 0);
  EXPECT_EQ(responder.unexpected(), 0);
}

// Capture mode, paused, a keyframe selected: the user's drag across the
// picture turns the view, and the selected keyframe takes the new view. The
// framework clock is the test's, so the preset's switch animation ends when
// the test steps it and the drag's samples share one time (no fling).
TEST_F(MainWindowTest, DraggingInCaptureModeSetsTheSelectedKeyframesView) {
  Lumen::TestTimeScope clock;
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  PlayerCanvas* canvas = window->player()->canvas();
  const std::shared_ptr<ProjectRenderDelegate> delegate = canvas->getPreviewer()->GetDelegate();
  // The media times of the frames the delegate has shown, in order.
  const auto shownTimes = std::make_shared<std::vector<int64_t>>();
  const std::vector<int64_t>& shown = *shownTimes;
  QObject::connect(delegate.get(), &ProjectRenderDelegate::framePresented, canvas,
                   [shownTimes](qint64 ms) { shownTimes->push_back(ms); });
  CommittedFrames frames(canvas->getRenderingWidget());
  std::shared_ptr<ProjectSettings> project = app->getActiveProject();
  ASSERT_TRUE(project);
  TransitionKeyFrame point;
  point.id = "point1";
  point.keyframe->time = 0;
  point.keyframe->renderType = 1;
  project->timeline.recording.keyframes = {point};

  ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }));
  QSignalSpy seeks(canvas, &PlayerCanvas::playerSeekCompleted);
  const size_t before = shown.size();
  QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
  ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
  ASSERT_TRUE(WaitPlaying(canvas, false));
  // The switch seeks to the trim start; the frame it lands on applies the
  // keyframe's view. The preset's animation, which holds input back, starts
  // with the switch and ends when the clock is stepped past it.
  ASSERT_TRUE(seeks.count() > 0 || seeks.wait(kHangLimitMs));
  const int64_t landed = canvas->getPreviewer()->GetEngine()->GetPlayPosition().positionMs;
  ASSERT_TRUE(WaitUntil([&] {
    return !delegate->viewModeDirty && std::find(shown.begin() + before, shown.end(), landed) != shown.end();
  }));
  Lumen::Clock::AdvanceTestTime(2000000);
  ASSERT_TRUE(frames.Wait(2));
  app->selectedKeyframe = "point1";

  RenderingWidget* view = canvas->getRenderingWidget();
  const QPoint press = view->rect().center();
  PressAndDrag(view, press, {press + QPoint(2, 1), press + QPoint(22, 11)});
  const KeyFrame& stored = *project->timeline.recording.keyframes.front().keyframe;
  ASSERT_TRUE(WaitUntil([&] { return stored.pan != 0.0f; }));
  ReleaseLeft(view, press + QPoint(22, 11));
  // Fisheye preset: distance 0.6 and a 75-degree field of view.
  const auto arc = [](double d, double f) { return 2 * (std::asin(d * std::sin(f / 2)) + f / 2); };
  const double k = arc(0.6, 1.3089969) / (2 * (std::asin(0.5745242) + 0.7853982)) * 0.002;
  const double ratio = view->devicePixelRatioF();
  EXPECT_NEAR(stored.pan, 20 * ratio * k, 1e-5);
  EXPECT_NEAR(stored.tilt, 10 * ratio * k, 1e-5);
  EXPECT_EQ(project->timeline.recording.keyframes.front().panoMode, kPanoCustom);
  EXPECT_TRUE(window->isWindowModified());
}

TEST_F(MainWindowTest, FullScreenKeepsAHiddenPanelHiddenAndTheKeysAct) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  // The user hides the side panel from the Window menu.
  ui->action_stitching_panel->trigger();
  ASSERT_FALSE(window->sidePanel()->isVisible());
  ASSERT_FALSE(ui->action_stitching_panel->isChecked());

  ui->action_full_screen->trigger();
  EXPECT_TRUE(window->isFullScreen());
  EXPECT_FALSE(window->footagePanel()->isVisible());
  EXPECT_FALSE(window->timeline()->isVisible());
  EXPECT_FALSE(ui->menuBar->isVisible());
  EXPECT_FALSE(window->statusBar()->isVisible());
  EXPECT_FALSE(ui->action_footages_panel->isChecked());
  // Fullscreen again does nothing.
  ui->action_full_screen->trigger();
  EXPECT_TRUE(window->isFullScreen());

  QTest::keyRelease(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isFullScreen());
  EXPECT_TRUE(window->footagePanel()->isVisible());
  EXPECT_TRUE(window->timeline()->isVisible());
  EXPECT_FALSE(window->sidePanel()->isVisible());
  EXPECT_TRUE(ui->action_footages_panel->isChecked());
  EXPECT_TRUE(ui->action_timeline_panel->isChecked());
  EXPECT_FALSE(ui->action_stitching_panel->isChecked());
  EXPECT_TRUE(ui->menuBar->isVisible());

  // Control+A from the timeline selects every footage row.
  window->footagePanel()->addFootage({Footage::CameraPhoto(), Footage::CameraVideo()});
  QListWidget* list = window->footagePanel()->footageList();
  list->clearSelection();
  QWidget* timeline = window->timeline()->timelineWidget();
  timeline->setFocus(Qt::OtherFocusReason);
  QTest::keyRelease(timeline, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list->selectedItems().size(), list->count());
  EXPECT_EQ(list->count(), 2);

  // Other keys go on to the parent.
  QKeyEvent other(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &other);
  EXPECT_FALSE(other.isAccepted());
  QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &escape);
  EXPECT_FALSE(escape.isAccepted());  // not in full screen
}

}  // namespace
}  // namespace zelvo::test
