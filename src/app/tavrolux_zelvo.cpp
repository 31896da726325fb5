/*
 * Builds the editor's main window and routes signals between the menu bar, the footage, player,
 * stitching and timeline panels, and the application-wide singletons. The constructor sets up the
 * form, then the menu bar, then the panels, and each step relies on pointers the earlier ones have
 * set. The panels are wired to each other here, partly by direct connections and partly through
 * lambdas on the window. Entries are switched in bulk by enableUIStates and then refined by the
 * three about-to-show handlers, which read the current file, the preview mode and its metadata.
 * Leaving full screen depends on the panel visibility recorded on entering it.
 */
#include "app/tavrolux_zelvo.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "models/runnable_exporter.h"
#include "models/timeline_tracks_model.h"
#include "project/keyframe.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_button.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/dialogs/properties_dialog.h"
#include "widgets/footage_list_panel.h"
#include "widgets/footage_list_widget.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/player/player_widget.h"
#include "widgets/progress_button.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"
#include "widgets/timeline_zoomer.h"

namespace zelvo {

// Hands out a mutable reference to one shared callable, built on the first call. Whatever a caller
// assigns through it replaces the file picker for all later calls.
OpenFilesDialog& openFilesDialog() {
  static OpenFilesDialog dialog = [](const OpenFilesRequest& request) {
    // Blocks until the dialog closes and yields an empty list when the user cancels. The null
    // argument means that the chosen name filter is not reported back.
    return QFileDialog::getOpenFileNames(request.parent, request.caption, request.dir, request.filter,
                                         nullptr, request.options);
  };
  return dialog;
}

// The order matters: the menu bar needs the form, and enableUIStates needs both the menu bar's
// export button and the panels. The event filter goes in last, because its handlers read the form
// and the player as soon as a key is pressed.
TavroluxZelvo::TavroluxZelvo(QWidget* parent) : QMainWindow(parent) {
  ui = new Ui_TavroluxZelvoClass();
  ui->setupUi(this);
  setMinimumSize(1280, 800);
  setWindowIcon(QIcon(":/app/logo"));
  setAcceptDrops(true);
  initializeMenuBar();
  createDockWidgets();
  // restoreState finds tool bars and docks by object name, so it can only run once the form has
  // created them.
  loadSettings();
  // No file is open yet, so the window starts with its file-dependent controls off and an empty
  // path.
  enableUIStates(false, QString());
  createWorkerThread();
  connectExportQueue();
  WindowManager::singleton()->setMainWindowRef(this);
  connectProgramActions();
  setUnifiedTitleAndToolBarOnMac(true);
  // A key goes to the focus widget, which may be any of the window's, as a
  // shortcut-override event first.
  QCoreApplication::instance()->installEventFilter(this);
}

// Undoes the constructor while the members are still usable. The event filter goes first, since a
// key event arriving later would run handlers that read the form.
TavroluxZelvo::~TavroluxZelvo() {
  QCoreApplication::instance()->removeEventFilter(this);
  // A job thread destroyed while it runs aborts the program.
  stopExportTasks();
  // The panels go after this body; nothing they emit meanwhile may reach
  // the form.
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
  // Nor through the window manager: its pointer would dangle, and the player's
  // tool bar reads it for every menu it shows, also in the next window.
  WindowManager* manager = WindowManager::singleton();
  // Cleared only while it still points here, so a window registered since then keeps its place.
  if (manager->mainWindowRef() == this) manager->setMainWindowRef(nullptr);
  // This frees just the generated structure of pointers. The widgets it names are children of the
  // window and are deleted by the base class after this body.
  delete ui;
  ui = nullptr;
  LLOGI << "Tavrolux Zelvo is shutting down...";
  runningExporters.clear();
  waitingTasks.clear();
  recentFiles.clear();
}

// Runs before the panels exist, so nothing here may reach the player or the timeline. Menu
// handlers are connected at the end, after the initial check marks are set.
void TavroluxZelvo::initializeMenuBar() {
  statusBar()->showMessage(tr("Ready"));

  // Each entry carries its language code as data, and that code, not the visible label, is
  // compared with the stored setting. With the setting "en" the second entry gets the mark; a code
  // other than "zh" or "en" leaves both unmarked.
  languageGroup = new QActionGroup(this);
  languageGroup->setExclusive(true);
  QAction* chinese = languageGroup->addAction(QLocale::languageToString(QLocale::Chinese));
  chinese->setData("zh");
  chinese->setCheckable(true);
  QAction* english = languageGroup->addAction(QLocale::languageToString(QLocale::English));
  english->setData("en");
  english->setCheckable(true);
  ui->languagesMenu->addActions(languageGroup->actions());

  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  const QString language = settings->language();
  for (QAction* entry : languageGroup->actions()) {
    if (entry->data().toString() == language) {
      entry->setChecked(true);
      break;
    }
  }

  // An empty default logo counts as never set: the logo for the current language is then used for
  // the default and for both batch exports. A path that is already set leaves all three settings
  // as they are, whatever the language.
  if (settings->defaultLogoPath().isEmpty()) {
    const QString logo = util::PathResolver::getDefaultLogoPath(language);
    settings->setDefaultLogoPath(logo);
    settings->setBatchImageLogoPath(logo);
    settings->setBatchVideoLogoPath(logo);
  }

  // setChecked does not emit triggered, so the stored value is shown without running
  // onLoopPlayback, which would need the player that is not created yet.
  ui->action_loop_playback->setChecked(settings->loopPlayback());

  exportButton = new CustomButton(tr("Export footages"), ":/base/export", this);
  exportButton->setObjectName("startExport");
  exportButton->setMinimumSize(40, 22);
  progressButton = new ProgressButton(0, 0, this);
  progressButton->setObjectName("progressButton");
  progressButton->setMinimumHeight(22);
  // A menu bar takes one widget per corner, so the two buttons share a container.
  auto* corner = new QWidget(this);
  corner->setObjectName("cornerContainer");
  corner->setMinimumHeight(ui->menuBar->height());
  auto* layout = new QHBoxLayout(corner);
  layout->addWidget(progressButton, 0, Qt::AlignVCenter);
  layout->addWidget(exportButton, 0, Qt::AlignVCenter);
  ui->menuBar->setCornerWidget(corner, Qt::TopRightCorner);

  connectMenuActions();
}

// These connections are made before the panels are created. The lambdas read the panel members
// when the entry is triggered, not now, and those that use a panel test its pointer first.
void TavroluxZelvo::connectMenuActions() {
  connect(ui->action_batch_exporting, &QAction::triggered, this, [this] {
    if (selectedFootages().isEmpty()) {
      QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), tr("No active footage choosed"),
                      QMessageBox::Ok, this);
      box.setDefaultButton(QMessageBox::Ok);
      box.setWindowModality(Qt::WindowModal);
      box.exec();
    }
    // A selection is queued by the export queue's batch command.
  });
  connect(ui->action_exit, &QAction::triggered, this, &TavroluxZelvo::onExitProgram);
  connect(ui->action_show_status_bar, &QAction::triggered, this, &TavroluxZelvo::onShowStatusBar);
  connect(ui->action_play_pause, &QAction::triggered, this, [this] {
    if (playerWidget) playerWidget->toolBar()->onFakePlayClicked();
  });
  connect(ui->action_loop_playback, &QAction::triggered, this, &TavroluxZelvo::onLoopPlayback);
  connect(ui->action_level_up, &QAction::triggered, this, &TavroluxZelvo::onAudioLevelUp);
  connect(ui->action_level_down, &QAction::triggered, this, &TavroluxZelvo::onAudioLevelDown);
  connect(ui->action_mute, &QAction::triggered, this, &TavroluxZelvo::onMute);
  // With several files selected, only the first one's properties are shown; with none, nothing
  // opens.
  connect(ui->action_file_properties, &QAction::triggered, this, [this] {
    const QStringList selection = selectedFootages();
    if (selection.isEmpty()) return;
    PropertiesDialog dialog(selection.first(), this);
    dialog.exec();
  });
  // This entry only enters full screen. Escape, or the player's own full-screen signal, leaves it.
  connect(ui->action_full_screen, &QAction::triggered, this, [this] {
    if (!isFullScreen()) enterFullScreen(true);
  });
  connect(ui->action_export_progress, &QAction::triggered, this, &TavroluxZelvo::onViewTaskLists);
  // The panel follows the entry's new check mark. enterFullScreen relies on this handler and the
  // two after it to hide and show the panels.
  connect(ui->action_stitching_panel, &QAction::triggered, this, [this](bool checked) {
    if (stitchingPanel) stitchingPanel->setVisible(checked);
  });
  connect(ui->action_timeline_panel, &QAction::triggered, this, [this](bool checked) {
    if (timelinePanel) timelinePanel->setVisible(checked);
  });
  connect(ui->action_footages_panel, &QAction::triggered, this, [this](bool checked) {
    if (footageListPanel) footageListPanel->setVisible(checked);
  });
  connect(ui->action_open_file, &QAction::triggered, this, &TavroluxZelvo::onOpenFile);
  connect(ui->action_save_file, &QAction::triggered, this, &TavroluxZelvo::onSaveChanges);
  connect(ui->action_close_file, &QAction::triggered, this, [this] {
    if (!footageListPanel) return;
    QStringList selection = selectedFootages();
    // Without a selection the command applies to the file currently open.
    if (selection.isEmpty()) selection << ZelvoApplication::instance()->currentSource;
    footageListPanel->removeFootage(selection);
  });
  connect(ui->action_zoom_in, &QAction::triggered, this, [this] {
    if (timelinePanel) timelinePanel->zoomer()->onZoomInClicked();
  });
  connect(ui->action_zoom_out, &QAction::triggered, this, [this] {
    if (timelinePanel) timelinePanel->zoomer()->onZoomOutClicked();
  });
  connect(progressButton, &QPushButton::clicked, this, &TavroluxZelvo::onViewTaskLists);
  // Entry states are recomputed each time a menu opens. The event filter calls the same three
  // handlers for shortcuts, which work without opening a menu.
  connect(ui->fileMenu, &QMenu::aboutToShow, this, &TavroluxZelvo::onFileAboutToShow);
  connect(ui->editMenu, &QMenu::aboutToShow, this, &TavroluxZelvo::onEditAboutToShow);
  connect(ui->audioMenu, &QMenu::aboutToShow, this, &TavroluxZelvo::onPlayAboutToShow);
}

// Gives an empty list while there is no footage panel, so callers need to test only the list.
QStringList TavroluxZelvo::selectedFootages() const {
  return footageListPanel ? footageListPanel->footageList()->getSelectedItems() : QStringList();
}

// The window is the first parent of every panel; adding them to a splitter moves them under it,
// and the central widget then holds the whole tree. connectPanels comes last because it fetches
// inner widgets from the finished panels.
void TavroluxZelvo::createDockWidgets() {
  playerWidget = new PlayerWidget(this);
  footageListPanel = new FootageListPanel(this);
  stitchingPanel = new StitchingPreferencePanel(this);
  timelinePanel = new TimelinePanel(this);

  horizontalSplitter = new QSplitter(Qt::Horizontal, this);
  horizontalSplitter->setHandleWidth(0);
  horizontalSplitter->setOpaqueResize(true);
  horizontalSplitter->addWidget(footageListPanel);
  horizontalSplitter->addWidget(playerWidget);
  horizontalSplitter->addWidget(stitchingPanel);
  // Only the player stretches. Widening the window from 1280 to 1480 pixels gives it the extra
  // 200, while the side panels keep their widths.
  horizontalSplitter->setStretchFactor(0, 0);
  horizontalSplitter->setStretchFactor(1, 1);
  horizontalSplitter->setStretchFactor(2, 0);

  verticalSplitter = new QSplitter(Qt::Vertical, this);
  verticalSplitter->setHandleWidth(0);
  verticalSplitter->addWidget(horizontalSplitter);
  verticalSplitter->addWidget(timelinePanel);
  verticalSplitter->setStretchFactor(1, 0);
  setCentralWidget(verticalSplitter);

  autoSaveTimer = new QTimer(this);
  // 60000 ms is one minute. The timer runs from construction on, whether or not a project is open,
  // so onAutoSave is also called with nothing loaded.
  autoSaveTimer->setInterval(60000);
  autoSaveTimer->start();
  connect(autoSaveTimer, &QTimer::timeout, this, &TavroluxZelvo::onAutoSave);

  exportTasksList = new ExportTasksList(this);

  connectPanels();
}

// The inner widgets are fetched once and captured by pointer, so the panels must keep the same
// ones for as long as these connections live. Each lambda has the window as its context object,
// which is what lets the destructor cut it off; a new lambda that touches the form needs the same.
void TavroluxZelvo::connectPanels() {
  PlayerCanvas* canvas = playerWidget->canvas();
  PlayerToolBar* toolBar = playerWidget->toolBar();
  TimelineWidget* timeline = timelinePanel->timelineWidget();
  KeyFrameSettingsDock* dock = timelinePanel->settingsDock();

  connect(footageListPanel, &FootageListPanel::previewFile, this, &TavroluxZelvo::onPreviewFile);
  connect(footageListPanel, &FootageListPanel::viewProperties, this, [this](const QString& path) {
    PropertiesDialog dialog(path, this);
    dialog.exec();
  });
  connect(footageListPanel, &FootageListPanel::footageListCleared, this, &TavroluxZelvo::onFootageListCleared);
  connect(timelinePanel, &TimelinePanel::panoModeChanged, canvas, &PlayerCanvas::onPanoModeChanged);
  connect(timelinePanel, &TimelinePanel::keyframeModelChanged, canvas, &PlayerCanvas::invalidatePreviewer);
  connect(playerWidget, &PlayerWidget::playerStatusChanged, this, &TavroluxZelvo::onPlayerStatusChanged);
  // An edited keyframe is written straight into the active project's recording. Without an active
  // project the edit is dropped.
  connect(dock, &KeyFrameSettingsDock::keyframeParamsChanged, this, [](const TransitionKeyFrame& keyframe) {
    if (std::shared_ptr<ProjectSettings> project = ZelvoApplication::instance()->getActiveProject()) {
      project->timeline.recording.updateKeyframeNode(keyframe);
    }
  });
  connect(dock, &KeyFrameSettingsDock::transitionParamsChanged, this, [canvas](const Transition& transition) {
    if (std::shared_ptr<ProjectSettings> project = ZelvoApplication::instance()->getActiveProject()) {
      project->timeline.recording.updateTransitionNode(transition);
    }
    // The preview is invalidated even when there was no project to update.
    canvas->invalidatePreviewer();
  });
  // A move on the timeline seeks the player and switches to preview mode. The playerShouldSeek
  // connection further down seeks without that switch.
  connect(timeline, &TimelineWidget::positionChanged, this, [this, canvas](int64_t ms) {
    canvas->onSeekPlayer(ms);
    timelinePanel->setPreviewMode();
  });
  // The player goes back to the given position in either case; the setting only decides whether
  // the play button is pressed as well.
  connect(timeline, &TimelineWidget::loopPlayback, this, [canvas, toolBar](int64_t ms) {
    canvas->onSeekPlayer(ms);
    if (WorkspaceSettings::singleton()->loopPlayback()) toolBar->onFakePlayClicked();
  });
  TimelineTracksModel* tracks = timeline->tracksModel();
  // The file's trim range was restored before its preview was prepared,
  // which took the whole file: playing again starts from the trim-in, as
  // after a change of the trim range.
  connect(canvas, &PlayerCanvas::playerPrepareFinished, this,
          [canvas, tracks] { canvas->setLoopStart(static_cast<qint64>(tracks->trimIn() * 1000)); });
  // A file that failed to open leaves nothing to play, shoot or export
  // until another one opens.
  connect(canvas, &PlayerCanvas::playerPrepareErrorOccured, this, [this] {
    playerWidget->enableUIStates(false, QString());
    // Disabling the export entry here would not last by itself, since the next shortcut key or
    // opened menu recomputes it. onFileAboutToShow therefore tests previewFailed() too.
    for (QAction* action : {ui->action_play_pause, ui->action_take_snapshot, ui->action_export}) {
      action->setEnabled(false);
    }
    // disableButton takes the opposite sense of setEnabled: true turns the button off.
    exportButton->disableButton(true);
  });
  // The play button is pressed only if the player is running, so changing the trim while it is
  // paused leaves playback alone. The loop start is the trim value times 1000, so a trim-in of 2
  // is passed as 2000; the three places that scale it must agree.
  connect(tracks, &TimelineTracksModel::trimInChanged, this, [canvas, toolBar, tracks] {
    if (canvas->isPlaying()) toolBar->onFakePlayClicked();
    canvas->setLoopStart(static_cast<qint64>(tracks->trimIn() * 1000));
  });
  connect(tracks, &TimelineTracksModel::trimOutChanged, this, [canvas, toolBar, tracks] {
    if (canvas->isPlaying()) toolBar->onFakePlayClicked();
    canvas->setLoopEnd(static_cast<qint64>(tracks->trimOut() * 1000));
  });
  connect(timelinePanel, &TimelinePanel::playerShouldSeek, canvas, &PlayerCanvas::onSeekPlayer);
  // This is the opposite direction to positionChanged: the player's time code drives the timeline.
  connect(playerWidget, &PlayerWidget::timeCodeChanged, timeline, &TimelineWidget::onTimeCodeChanged);
  // The direction is taken from the window's actual state, so one signal serves for entering and
  // leaving.
  connect(playerWidget, &PlayerWidget::fullScreenMode, this, [this] { enterFullScreen(!isFullScreen()); });
  connect(canvas, &PlayerCanvas::cameraTransformChanged, dock, &KeyFrameSettingsDock::onCameraTransformChanged);
  connect(playerWidget, &PlayerWidget::previewerModeChanged, this, &TavroluxZelvo::onPreviewerModeChanged);
  connect(stitchingPanel, &StitchingPreferencePanel::stitchingOptionsChanged, canvas,
          &PlayerCanvas::onStitchingOptionsChanged);
  connect(playerWidget->switcher(), &PlayerSwitcher::macShowTaskListClicked, this, &TavroluxZelvo::onViewTaskLists);
  connectEditCommands();
}

// The player and the timeline are emptied before the metadata and the projects behind them are
// dropped. The controls are switched off last, with an empty path, once no file is left to
// describe.
void TavroluxZelvo::onFootageListCleared() {
  playerWidget->onFootageCleared();
  timelinePanel->clearTimeline();
  MetadataCache::singleton()->clearAll();
  ZelvoApplication::instance()->projectManager->unloadAllProjects();
  ui->action_no_active_project->setText(tr("No active project"));
  updateWindowTitle(QString());
  setWindowModified(false);
  enableUIStates(false, QString());
}

// The timeline cannot be operated during playback. Starting to play forces preview mode, but
// stopping does not restore the mode that was active before.
void TavroluxZelvo::onPlayerStatusChanged(bool playing) {
  timelinePanel->timelineWidget()->setEnabled(!playing);
  KeyFrameSettingsDock* dock = timelinePanel->settingsDock();
  if (dock->isVisible()) dock->setEnabled(!playing);
  if (playing) timelinePanel->setPreviewMode();
}

void TavroluxZelvo::onPreviewerModeChanged() {
  stitchingPanel->onPreviewerModeChanged();
  timelinePanel->previewerModeChanged();
  ZelvoApplication* app = ZelvoApplication::instance();
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(app->currentSource);
  // Each mode has its own export condition. A file with hasOffset but without captureSupported can
  // be exported in PANO_MODE, and the button goes off in the other modes.
  const bool allowed = app->previewerMode != PANO_MODE ? metadata.captureSupported : metadata.hasOffset;
  exportButton->disableButton(!allowed);
}

// Both restore calls return false and change nothing when the stored data is empty, as on a first
// start. The 0 is a state version and must equal the one given to saveState, or the saved layout
// is rejected.
void TavroluxZelvo::loadSettings() {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  restoreGeometry(settings->windowGeometry());
  restoreState(settings->windowState(), 0);
}

// No thread is started here: the timer ticks twice a second in the window's own thread, so slow
// work on a tick would hold up the interface. The constructor creates it before calling
// connectExportQueue.
void TavroluxZelvo::createWorkerThread() {
  schedulerTimer = new QTimer(this);
  schedulerTimer->setInterval(500);
  schedulerTimer->start();
}

// Switches everything that depends on an open file, passing the path on to the panels. Export has
// a further condition: with enable true and a file without hasOffset, the other controls come on
// while export stays off.
void TavroluxZelvo::enableUIStates(bool enable, const QString& path) {
  for (QAction* action : {ui->action_export_progress, ui->action_batch_exporting, ui->action_play_pause,
                          ui->action_loop_playback, ui->action_file_properties, ui->action_save_file,
                          ui->action_close_file}) {
    action->setEnabled(enable);
  }
  ui->editMenu->setEnabled(enable);
  ui->audioMenu->setEnabled(enable);
  ui->action_take_snapshot->setEnabled(enable);

  playerWidget->enableUIStates(enable, path);
  stitchingPanel->enableUIStates(enable, path);
  footageListPanel->enableUIStates(enable, path);
  timelinePanel->enableUIStates(enable, path);

  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  // When disabling, this branch is taken whatever the metadata says, and both export controls go
  // off.
  if (metadata.hasOffset || !enable) {
    exportButton->disableButton(!enable);
    ui->action_export->setEnabled(enable);
  } else {
    exportButton->disableButton(true);
    ui->action_export->setEnabled(false);
  }
}

// Each panel is paired with its menu entry and a member that remembers its visibility, so that
// leaving brings back only what entering hid. With the stitching panel closed beforehand, the
// other two return and it stays closed. Callers must not enter twice in a row: the second call
// would record the hidden panels as closed, and leaving would not bring them back.
void TavroluxZelvo::enterFullScreen(bool on) {
  struct PanelEntry {
    QWidget* panel;
    QAction* action;
    bool* wasVisible;
  };
  const PanelEntry entries[] = {
      {footageListPanel, ui->action_footages_panel, &footagesPanelWasVisible},
      {timelinePanel, ui->action_timeline_panel, &timelinePanelWasVisible},
      {stitchingPanel, ui->action_stitching_panel, &stitchingPanelWasVisible},
  };
  if (on) {
    showFullScreen();
    // All three states are recorded before the first panel is hidden, so hiding one cannot affect
    // what is noted for another.
    for (const PanelEntry& entry : entries) *entry.wasVisible = entry.panel->isVisible();
    for (const PanelEntry& entry : entries) {
      if (!*entry.wasVisible) continue;
      // Triggering unchecks the entry, whose handler then hides the panel.
      entry.action->activate(QAction::Trigger);
      // Fixes the mark whatever the trigger left. setChecked does not emit triggered, so the
      // panel's handler does not run a second time.
      entry.action->setChecked(false);
    }
    menuBar()->hide();
    statusBar()->hide();
  } else {
    showNormal();
    for (const PanelEntry& entry : entries) {
      if (!*entry.wasVisible) continue;
      entry.action->activate(QAction::Trigger);
      entry.action->setChecked(true);
    }
    menuBar()->show();
    statusBar()->show();
  }
  playerWidget->toolBar()->updateFullscreenState(on);
}

// Being installed on the application, this sees events for its other objects too, so the cheap
// type test comes first. One key press can pass through several times as it travels up the parent
// widgets, so the three handlers must stay harmless to repeat. The active-window test leaves out
// keys typed into a dialog.
bool TavroluxZelvo::eventFilter(QObject* watched, QEvent* event) {
  // The rules read state that many places change without a signal (the
  // preview mode, the keyframe selection and clipboard, the modified mark,
  // the active file): they are applied just before the shortcut map looks
  // at the entries, as they are when a menu opens.
  if (event->type() == QEvent::ShortcutOverride && isActiveWindow()) {
    onFileAboutToShow();
    onEditAboutToShow();
    onPlayAboutToShow();
  }
  return QMainWindow::eventFilter(watched, event);
}

// Receives only releases that the focused child did not accept. Control must still be down when
// the other key comes up, and on macOS Qt reports the Command key as this modifier. Whatever is
// not handled is ignored, so it can travel further.
void TavroluxZelvo::keyReleaseEvent(QKeyEvent* event) {
  const bool control = event->modifiers() & Qt::ControlModifier;
  if (event->key() == Qt::Key_Escape && isFullScreen()) {
    enterFullScreen(false);
    event->accept();
  } else if (event->key() == Qt::Key_A && control) {
    footageListPanel->setFocus(Qt::OtherFocusReason);
    footageListPanel->footageList()->selectAll();
    event->accept();
  } else if (event->key() == Qt::Key_Backspace && control) {
    onDeleteKeyframe();
    event->accept();
  } else {
    event->ignore();
  }
}

bool TavroluxZelvo::isPlayerPlaying() const { return playerWidget && playerWidget->canvas()->isPlaying(); }

// The result is an empty pointer before the player exists, so callers must test it.
std::shared_ptr<KeyFrame> TavroluxZelvo::getSphereInfoFromRenderModel(qint64 timeMs) const {
  return playerWidget ? playerWidget->canvas()->getSphereInfo(timeMs) : std::shared_ptr<KeyFrame>();
}

void TavroluxZelvo::onShowStatusBar(bool checked) { ui->statusBar->setVisible(checked); }

// exec blocks in its own event loop. The menu entry, the progress button and the player switcher
// all lead here, and the test stops a second exec on a list already open.
void TavroluxZelvo::onViewTaskLists() {
  if (!exportTasksList->isVisible()) exportTasksList->exec();
}

void TavroluxZelvo::onAudioLevelUp() { playerWidget->onVolumeUp(); }

void TavroluxZelvo::onAudioLevelDown() { playerWidget->onVolumeDown(); }

void TavroluxZelvo::onMute() { playerWidget->onVolumeMute(); }

// Both places have to change: the canvas does the looping, while the timeline's loop handler reads
// the setting to decide whether to play again.
void TavroluxZelvo::onLoopPlayback(bool loop) {
  WorkspaceSettings::singleton()->setLoopPlayback(loop);
  playerWidget->canvas()->onEnableLooping(loop);
}

// Without a current file it returns early and keeps the states enableUIStates left. Otherwise
// batch export needs at least two selected files.
void TavroluxZelvo::onFileAboutToShow() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (app->currentSource.isEmpty()) return;
  ui->action_batch_exporting->setEnabled(selectedFootages().size() > 1);
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(app->currentSource);
  // A failed preview rules export out in every mode. Otherwise CAPTURE_MODE asks for
  // captureSupported and any other mode for hasOffset.
  ui->action_export->setEnabled(!playerWidget->canvas()->previewFailed() &&
                                (app->previewerMode == CAPTURE_MODE ? metadata.captureSupported
                                                                    : metadata.hasOffset));
  ui->action_save_file->setEnabled(isWindowModified());
}

void TavroluxZelvo::onEditAboutToShow() {
  ZelvoApplication* app = ZelvoApplication::instance();
  // Keyframes cannot be edited in PANO_MODE. The early return matters, since the lines below would
  // turn the entries back on.
  if (app->previewerMode == PANO_MODE) {
    for (QAction* action : {ui->action_clear_all, ui->action_add_keyframe, ui->action_copy_keyframe,
                            ui->action_paste_keyframe, ui->action_delete_keyframe}) {
      action->setEnabled(false);
    }
    return;
  }
  // Paste depends on the copied keyframe, while copy and delete depend on the selected one. With
  // one copied and none selected, paste is on and the other two are off.
  ui->action_paste_keyframe->setEnabled(!app->copiedKeyframe.isEmpty());
  ui->action_clear_all->setEnabled(true);
  ui->action_add_keyframe->setEnabled(true);
  // Without a selected keyframe there is nothing to copy or delete.
  const bool selected = !app->selectedKeyframe.isEmpty();
  ui->action_delete_keyframe->setEnabled(selected);
  ui->action_copy_keyframe->setEnabled(selected);
}

void TavroluxZelvo::onPlayAboutToShow() {
  const TavroMetadata metadata =
      MetadataCache::singleton()->resolveMetadata(ZelvoApplication::instance()->currentSource);
  // The volume entries apply only to videos that are not marked bulletTime; for anything else all
  // three are off.
  const bool audio = metadata.isVideo && !metadata.bulletTime;
  for (QAction* action : {ui->action_level_up, ui->action_level_down, ui->action_mute}) action->setEnabled(audio);
}

}  // namespace zelvo
