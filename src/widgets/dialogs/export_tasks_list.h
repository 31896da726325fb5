#pragma once
// The "Export Tasks" window: one row per export task with its status,
// progress and output size, the overall progress, the number of ended tasks
// and the total size of what they wrote. Rows are named by the task's full
// output path. GUI thread only.
#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "exporter/exporter.h"

class CustomTableViewDelegate;
class PersistentExportParam;
class QSortFilterProxyModel;
class Ui_exportTask;

namespace zelvo {

class CustomItemModel;
class ProgressManager;

// Plays the completion sound; replaceable so that tests record instead of
// needing a sound device.
class CompletionSoundPlayer {
 public:
  virtual ~CompletionSoundPlayer() = default;
  // False when the sound cannot be started.
  virtual bool play(const QString& wavPath) = 0;
};

// QSound (QtMultimedia); false without the file.
std::unique_ptr<CompletionSoundPlayer> makeQSoundPlayer();
// The player the task table uses: QSound unless replaced.
CompletionSoundPlayer& completionSoundPlayer();
// Replaces it (tests); null restores the QSound player.
void setCompletionSoundPlayer(std::unique_ptr<CompletionSoundPlayer> player);

class ExportTasksList : public QDialog {
  Q_OBJECT

 public:
  // Roles of the status column.
  static constexpr int kStatusCodeRole = Qt::UserRole;      // 2 waiting, 0 exporting, 1 ended
  static constexpr int kSizeRole = Qt::UserRole + 1;        // megabytes, 0 until a successful end
  // Role of the name column: when the task was listed, as its tooltip says.
  static constexpr int kListedRole = Qt::UserRole + 2;
  enum Column { kNameColumn = 0, kSizeColumn = 1, kStatusColumn = 2, kOperationColumn = 3 };
  enum StatusCode { kExporting = 0, kEnded = 1, kWaiting = 2 };

  explicit ExportTasksList(QWidget* parent);
  ~ExportTasksList() override;

  // False, changing nothing, when a row with the record's output path exists.
  bool addExportTask(const std::shared_ptr<PersistentExportParam>& param);
  // The record's row tells `bitsPerSecond` as its bit rate: its source's own,
  // read after the task was listed.
  void showBitrate(const PersistentExportParam& param, int64_t bitsPerSecond);

  // Every record ever accepted, in order; deleting a row keeps its record.
  const QList<std::shared_ptr<PersistentExportParam>>& tasks() const { return tasks_; }
  int endedCount() const { return endedCount_; }
  float totalSizeMB() const { return totalSizeMB_; }
  // The table's model (rows one to one with the view's proxy).
  CustomItemModel* model() const { return model_; }

  // The line a question that would cancel a running export adds, naming
  // where what it has written is kept; empty without such a file.
  static QString keptFileLine(const QString& partialPath);

 signals:
  void exportProgressChanged(int ended, int rows, int totalPercent);
  void taskDeleted(const QStringList& ids);

 public slots:
  void onOpenInFolderClicked(const QModelIndex& index);
  // Recomputes the totals; no task is restarted.
  void onRetryExportClicked(const QModelIndex& index);
  void onDeleteTaskClicked(const QModelIndex& index);
  // `code` is not used: the state and the message say everything shown.
  void onExportFinished(const QString& id, tav::Exporter::State state, int code,
                        const QString& message);
  void onSingleTaskProgressChanged(const QString& id, double progress);
  void onEmptyAll();
  void onStartExport();
  void onAbortExport();
  void onDeleteTasks();
  void onViewExporting();
  void onSelectAllToggled(bool checked);
  void onClearFinishedTasks();
  // The row whose name equals `id` exactly; false for an empty id.
  bool findRowIndex(const QString& id, int* row) const;
  // Removes one row and forgets its progress; the record stays in tasks().
  void deleteTask(int row);
  void updateTotalFileSize();
  void totalProgressNeedUpdate();

 private:
  void setStatus(int row, const QString& text, int code);
  static QString taskTip(const PersistentExportParam& param, int64_t bitsPerSecond, const QString& listed);

  Ui_exportTask* form_;
  CustomItemModel* model_;
  QSortFilterProxyModel* proxy_;
  CustomTableViewDelegate* delegate_;
  QList<std::shared_ptr<PersistentExportParam>> tasks_;
  int endedCount_ = 0;
  float totalSizeMB_ = 0;
  std::unique_ptr<ProgressManager> progress_;
};

}  // namespace zelvo
