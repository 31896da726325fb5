// The editor's main window: the menus of its designer form, the footage
// list, the player, the timeline and the side panel wired together, the
// import of footage (Open, drops, the command line, autosave copies), the
// autosave and the questions before a file is replaced or the window closes.
// GUI thread only.
#pragma once

#include <QFileDialog>
#include <QMainWindow>
#include <QNetworkReply>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "exporter/exporter.h"

class QAction;
class QActionGroup;
class QNetworkAccessManager;
class QNetworkRequest;
class QSplitter;
class QTimer;
class QVariant;
class Ui_TavroluxZelvoClass;
class PersistentExportParam;

namespace zelvo {

struct KeyFrame;
class CustomButton;
class ExportTasksList;
class FootageListPanel;
class ImportProgress;
class PlayerWidget;
class ProgressButton;
class RunnableExporter;
class StitchingPreferencePanel;
class TimelinePanel;
class BatchExportParams;

// The end of one export task, handed from its thread to the scheduler.
struct _FinishedStatus {
  QString taskId;  // the task's output path
  tav::Exporter::State state = tav::Exporter::FAIL;
  int code = 0;
  QString message;
};

// Makes the job runner of a task; replaceable so that tests run scripted jobs.
using ExporterFactory =
    std::function<std::shared_ptr<RunnableExporter>(const std::shared_ptr<PersistentExportParam>&)>;

// What the Open command asks the file dialog.
struct OpenFilesRequest {
  QWidget* parent = nullptr;
  QString caption;
  QString dir;
  QString filter;
  QFileDialog::Options options;
};
using OpenFilesDialog = std::function<QStringList(const OpenFilesRequest&)>;
// The dialog the Open command runs; QFileDialog::getOpenFileNames unless
// replaced (tests script it this way instead of blocking on a real dialog).
OpenFilesDialog& openFilesDialog();

class TavroluxZelvo : public QMainWindow {
  Q_OBJECT

 public:
  explicit TavroluxZelvo(QWidget* parent = nullptr);
  ~TavroluxZelvo() override;

  // Construction steps.
  void createDockWidgets();
  void loadSettings();
  void createWorkerThread();
  void initializeMenuBar();

  // Enables the file-dependent controls for `path`, or disables them all.
  // A file without the camera metadata record can be previewed, not exported.
  void enableUIStates(bool enable, const QString& path);
  // Full screen hides the three panels and the bars; leaving it shows again
  // the panels that were visible before.
  void enterFullScreen(bool on);

  // Virtual so that tests of its users can answer as a playing player.
  virtual bool isPlayerPlaying() const;
  // The preview's view at a project time; empty while there is no preview.
  // Virtual so that tests of its users can answer with a chosen view.
  virtual std::shared_ptr<KeyFrame> getSphereInfoFromRenderModel(qint64 timeMs) const;

  // Import: the file named on the command line, with no question.
  void setStartupFootage(const QString& path);
  // One entry per complete file set (its first file), project files kept,
  // other kinds dropped; the counts go to the status bar. The metadata
  // records that takes are read off this thread under the import's progress
  // dialog; a Cancel there keeps nothing and shows no counts.
  QStringList filterFootagePaths(const QStringList& paths);
  // Imports under the progress dialog and hands the media to the footage list.
  // Files are read off this thread while the window's events run; the call
  // returns when the import has ended.
  void footageImported(const QStringList& paths);
  // Restores the offered autosave copy `copy` of `mediaPath` (see
  // ProjectManager::offerAutosaveCopies): true when it read and its document
  // took the place of the media file's document.
  static bool restoreProject(const QString& mediaPath, const QString& copy);
  static void removeTempProjectFile(const QString& mediaPath);
  // The project's saved calibration, when it holds one, as the offsets the
  // preview and the exports read.
  static void useSavedCalibration(const QString& media);
  static void updateLastVisistDir(const QString& path);
  void disableUIForImage(bool disable);
  // "<path>[*] - <application name>", or the application name alone for an
  // empty path; "[*]" is where Qt shows the modified mark.
  void updateWindowTitle(const QString& path);

  // The unsaved-changes question, asked only while the window is modified:
  // true when the caller may go on, false on Cancel or a failed save.
  bool continueModified();
  // The running-export question: true when nothing runs or the user lets
  // the running tasks be cancelled; it cancels nothing itself.
  bool continueExporterRunning();

  Ui_TavroluxZelvoClass* form() const { return ui; }
  PlayerWidget* player() const { return playerWidget; }
  TimelinePanel* timeline() const { return timelinePanel; }
  FootageListPanel* footagePanel() const { return footageListPanel; }
  StitchingPreferencePanel* sidePanel() const { return stitchingPanel; }
  ExportTasksList* tasksList() const { return exportTasksList; }
  CustomButton* exportFootagesButton() const { return exportButton; }
  ProgressButton* exportProgressButton() const { return progressButton; }
  QTimer* autoSave() const { return autoSaveTimer; }
  int exitCodeOnClose() const { return exitCode; }

  // The export queue: tasks waiting for a free runner, and the running ones
  // by output path.
  std::deque<std::shared_ptr<PersistentExportParam>> waitingTasks;
  std::map<QString, std::shared_ptr<RunnableExporter>> runningExporters;

 public slots:
  void onPreviewFile(const QString& path);
  void onOpenFile();
  void onShowStatusBar(bool checked);
  void onViewTaskLists();
  void onAutoSave();
  void onSaveChanges();
  void onExitProgram();
  void onAudioLevelUp();
  void onAudioLevelDown();
  void onMute();
  void onLoopPlayback(bool loop);
  // The enable rules of the File, Edit and Audio menus. They run when their
  // menu opens and before each key reaches the shortcuts (eventFilter), so
  // that a key acts exactly when its entry would show enabled.
  void onFileAboutToShow();
  void onEditAboutToShow();
  void onPlayAboutToShow();

 protected:
  // 42 after a confirmed language switch: the program then starts again.
  int exitCode = 0;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The three roads: the filter and the import loop under one progress dialog.
  void importFootage(const QStringList& paths);
  QStringList filterFootagePaths(const QStringList& paths, ImportProgress& progress);
  void footageImported(const QStringList& paths, ImportProgress& progress);
  void connectMenuActions();
  void connectPanels();
  void onFootageListCleared();
  void onPlayerStatusChanged(bool playing);
  void onPreviewerModeChanged();
  QStringList selectedFootages() const;
  // After a Discard: the discarded file, unless another file took its place
  // or it was shown anew since, is shown again as it was saved.
  void showDiscardedAsSaved();
  // Reads again, off this thread under the import's progress window, the
  // metadata records of `paths` that were not read from the files as they
  // are now; false when the user cancelled.
  bool readChangedRecords(const QStringList& paths);

  Ui_TavroluxZelvoClass* ui = nullptr;
  // The file whose edits were discarded and that was not shown anew since.
  QString discarded;
  // Where something other than a lock file kept an autosave from its copy,
  // as the user was told (once each).
  QStringList toldInTheWay;
  QSplitter* horizontalSplitter = nullptr;
  QSplitter* verticalSplitter = nullptr;
  PlayerWidget* playerWidget = nullptr;
  TimelinePanel* timelinePanel = nullptr;
  FootageListPanel* footageListPanel = nullptr;
  StitchingPreferencePanel* stitchingPanel = nullptr;
  QTimer* snapshotTimer = nullptr;
  QTimer* autoSaveTimer = nullptr;
  QTimer* schedulerTimer = nullptr;
  QActionGroup* languageGroup = nullptr;
  // Stored at close; nothing adds to it.
  QStringList recentFiles;
  ProgressButton* progressButton = nullptr;
  CustomButton* exportButton = nullptr;
  ExportTasksList* exportTasksList = nullptr;
  // Which panels were visible when full screen began.
  bool footagesPanelWasVisible = false;
  bool timelinePanelWasVisible = false;
  bool stitchingPanelWasVisible = false;

  // Editing commands: keyframes, trim marks and jumps, the screenshot, the
  // lens-offset calibration and its reset.
 public:
  // How often a pending screenshot looks for its file; tests shorten it.
  int snapshotPollIntervalMs = 1000;

 public slots:
  void onAddKeyframe();
  void onDeleteKeyframe();
  void onCopyKeyframe();
  void onPasteKeyframe();
  void onClearAllKeyframes();
  void onMarkAsTrimStart();
  void onMarkAsTrimEnd();
  void onJumpToTrimStart();
  void onJumpToTrimEnd();
  void onTakeSnapshot();
  void onOffsetCalibration(bool rebuild);
  void onOffsetReset();

 protected:
  // Hands a stitching-options record to the canvas; tests watch it here.
  virtual void sendStitchingOptions(const QVariant& record);

 private:
  void connectEditCommands();
  void markModified(const QString& path);
  void refuse(const QString& text);
  void sendOffsetChanged();
  void showToast(const QString& text);

  // The export queue: checks, dialogs, queueing, the scheduler tick and
  // cancellation (tavrolux_zelvo_export*.cpp).
 public:
  void doExport(const QString& path);
  void addToExporterQueueInBatch(const QStringList& paths, const std::shared_ptr<BatchExportParams>& batch);
  // Cancels the running tasks, waits for their threads and drops the ends
  // they reported; the window's teardown calls it so that no running thread
  // is destroyed.
  void stopExportTasks();

  // std::make_shared<RunnableExporter>(task) unless replaced.
  ExporterFactory exporterFactory;
  // Ends reported by task threads, not yet handled; guarded by finishedMutex.
  std::deque<_FinishedStatus> finishedStatuses;

 public slots:
  void onExportClicked();
  void onBatchExportingTriggered(const QStringList& filePaths);
  void scheduleExportTask();
  void onTaskCanceled(const QStringList& paths);
  void onExportProgressChanged(int current, int total, int percentage);

 private:
  void connectExportQueue();
  // Offers the task to the table until it takes it (renaming the output on
  // each refusal; `ask` puts the question first). False when the user
  // declined.
  bool listTask(const std::shared_ptr<PersistentExportParam>& task, bool ask);
  // Lists the task and queues it.
  bool enqueueTask(const std::shared_ptr<PersistentExportParam>& task, bool ask);
  // Queued video tasks without a bit rate take their source's own: it is read
  // off this thread, and each task not started by then takes it into its
  // record (one started before reads it in its export). Their rows show it.
  void takeOwnBitrates(const std::vector<std::shared_ptr<PersistentExportParam>>& tasks);
  // On the task's thread.
  void onTaskThreadFinished(const QString& id, tav::Exporter::State state, int code, const QString& message);

  std::mutex finishedMutex;

  // ---- Update check, language switch, Help and Settings commands
  // (tavrolux_zelvo_program.cpp).
 public:
  // Set by the Help menu's update entry: from then on every outcome of a
  // check is shown, not only an available update.
  bool updateCheckRequested = false;

 public slots:
  void onCheckUpdates();
  void onReplyFinished(QNetworkReply* reply);
  // With an error, `releaseNote` carries its message.
  void onHasUpdate(const QString& versionStr, const QString& releaseNote, const QString& downloadURL,
                   QNetworkReply::NetworkError error);
  void onLanguageTriggered(QAction* action);
  void onRecordingTutorial();
  void onTavroluxWebsite();
  void onAboutZelvo();
  void onOpenLogDirectory();
  void onPreferenceSetting();

 private:
  // Wires the language group and the Help and Settings entries, and starts
  // the update check when the settings ask for it.
  void connectProgramActions();

  // One per check; the previous one goes (with its reply) when the next starts.
  QNetworkAccessManager* networkManager = nullptr;
  std::unique_ptr<QNetworkRequest> updateRequest;
};

// What the screenshot command asks the save dialog.
struct SaveFileRequest {
  QWidget* parent = nullptr;
  QString caption;
  QString name;
  QString filter;
};
using SaveFileDialog = std::function<QString(const SaveFileRequest&)>;
// The dialog the screenshot command runs; QFileDialog::getSaveFileName
// unless replaced.
SaveFileDialog& saveFileDialog();

}  // namespace zelvo
