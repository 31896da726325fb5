/*
 * Keeps one model row per export task, found by the output path in its name column, and derives
 * the counters and totals from the reports that come in. Progress and end reports look up their
 * row, write its status text and code, pass the fraction to the ProgressManager and finish in
 * totalProgressNeedUpdate(), which refreshes the widgets and emits the signal. The ended count and
 * the total size are running values: an end adds to them, and removing an ended row must take its
 * share off again. Indexes from the view belong to the proxy and are mapped before they touch the
 * model.
 */
#include "widgets/dialogs/export_tasks_list.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QSound>

#include <cmath>

#include "llog/llog.h"
#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "ui_export_task.h"
#include "utilities/helpers.h"
#include "utilities/progress_manager.h"
#include "widgets/custom_message_box.h"
#include "widgets/custom_table_view.h"

namespace zelvo {
namespace {

class QSoundPlayer : public CompletionSoundPlayer {
 public:
  bool play(const QString& wavPath) override {
    // QSound::play returns nothing, so this check is the one source of a false result; true means
    // only that playback was requested.
    if (!QFileInfo(wavPath).isFile()) return false;
    QSound::play(wavPath);
    return true;
  }
};

// Created on first use and shared by the getter and the setter, which replaces the player in
// place. A reference taken from completionSoundPlayer() must therefore not be kept across
// setCompletionSoundPlayer().
std::unique_ptr<CompletionSoundPlayer>& SoundPlayerSlot() {
  static std::unique_ptr<CompletionSoundPlayer> player = makeQSoundPlayer();
  return player;
}

// Takes megabytes and switches units outside 1 to 1024, both ends staying in MB: 0.5 gives
// 512.00KB, 1024 gives 1024.00MB and 1536 gives 1.50GB.
QString SizeText(float megabytes) {
  if (megabytes > 1024) return QString::asprintf("%.2fGB", megabytes / 1024);
  if (megabytes < 1) return QString::asprintf("%.2fKB", megabytes * 1024);
  return QString::asprintf("%.2fMB", megabytes);
}

}  // namespace

std::unique_ptr<CompletionSoundPlayer> makeQSoundPlayer() { return std::make_unique<QSoundPlayer>(); }

CompletionSoundPlayer& completionSoundPlayer() { return *SoundPlayerSlot(); }

void setCompletionSoundPlayer(std::unique_ptr<CompletionSoundPlayer> player) {
  SoundPlayerSlot() = player ? std::move(player) : makeQSoundPlayer();
}

ExportTasksList::ExportTasksList(QWidget* parent)
    : QDialog(parent), form_(new Ui_exportTask), progress_(std::make_unique<ProgressManager>()) {
  form_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(tr("Export Tasks"));
  form_->exportingTasks->hide();
  form_->selectAll->hide();

  model_ = new CustomItemModel(0, 4, this);
  const QString headers[] = {tr("File Name"), tr("File Size"), tr("Status"), tr("Operation")};
  for (int column = 0; column < 4; ++column) {
    model_->setHeaderData(column, Qt::Horizontal, headers[column], Qt::EditRole);
  }
  // No filter pattern is set here, so every row passes the proxy. The handlers still have to map
  // its indexes to the source model.
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setFilterKeyColumn(kStatusColumn);
  CustomTableView* table = form_->exportTasksTable;
  delegate_ = new CustomTableViewDelegate(table, this);

  table->setSortingEnabled(false);
  table->setWordWrap(false);
  // Without tracking, the view gets mouse moves only while a button is held, and the delegate
  // depends on the hover signal connected below.
  table->setMouseTracking(true);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setShowGrid(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setHighlightSections(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setItemDelegate(delegate_);
  table->setFrameShape(QFrame::NoFrame);
  table->setAlternatingRowColors(false);
  table->setModel(proxy_);
  table->verticalHeader()->hide();
  // The hidden vertical header still sets the height of the rows.
  table->verticalHeader()->setDefaultSectionSize(25);
  const int widths[] = {305, 120, 200, 160};
  // Has to follow setModel(), as the header has no sections to size before it. The last section
  // stretches, so its width here is only a start.
  for (int column = 0; column < 4; ++column) table->setColumnWidth(column, widths[column]);

  form_->totalProgress->setRange(0, 100);

  connect(form_->selectAll, &QCheckBox::toggled, this, &ExportTasksList::onSelectAllToggled);
  connect(form_->exportingTasks, &QPushButton::clicked, this, &ExportTasksList::onViewExporting);
  connect(form_->clearFinishedTasks, &QPushButton::clicked, this,
          &ExportTasksList::onClearFinishedTasks);
  connect(table, &CustomTableView::hoverIndexChanged, delegate_,
          &CustomTableViewDelegate::onHoverIndexChanged);
  connect(delegate_, &CustomTableViewDelegate::openInFolderClicked, this,
          &ExportTasksList::onOpenInFolderClicked);
  connect(delegate_, &CustomTableViewDelegate::retryExportClicked, this,
          &ExportTasksList::onRetryExportClicked);
  connect(delegate_, &CustomTableViewDelegate::deleteTaskClicked, this,
          &ExportTasksList::onDeleteTaskClicked);
}

// The form is no QObject child and is deleted by hand, while the model, proxy and delegate go with
// their parent. The destructor is defined here because progress_ needs the complete
// ProgressManager type, which the header only declares.
ExportTasksList::~ExportTasksList() { delete form_; }

bool ExportTasksList::addExportTask(const std::shared_ptr<PersistentExportParam>& param) {
  if (!param) return false;
  const QString id = param->outputPath;
  int existing = -1;
  if (findRowIndex(id, &existing)) return false;
  // The record outlives its row, so a path deleted and added again has two records in the list,
  // the newer one last.
  tasks_.append(param);

  auto* name = new QStandardItem(id);
  const QString listed = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
  // Kept as data so that showBitrate() can rebuild the tool tip with the original listing time.
  name->setData(listed, kListedRole);
  name->setToolTip(taskTip(*param, param->bitrate, listed));
  auto* size = new QStandardItem();
  size->setData(QStringLiteral("--"), Qt::EditRole);
  auto* status = new QStandardItem();
  status->setData(tr("queuing"), Qt::EditRole);
  status->setData(int(kWaiting), kStatusCodeRole);
  status->setData(0.0f, kSizeRole);
  model_->appendRow({name, size, status, new QStandardItem()});

  // A path deleted before and added again counts afresh.
  progress_->restartTaskProgress(id);
  totalProgressNeedUpdate();
  return true;
}

void ExportTasksList::showBitrate(const PersistentExportParam& param, int64_t bitsPerSecond) {
  int row = -1;
  if (!findRowIndex(param.outputPath, &row)) return;
  QStandardItem* name = model_->item(row, kNameColumn);
  name->setToolTip(taskTip(param, bitsPerSecond, name->data(kListedRole).toString()));
}

// The bit rate is shown in decimal megabits, 8000000 as 8.00Mbps. The duration is the trim end
// minus the trim start, to six significant digits without trailing zeros.
QString ExportTasksList::taskTip(const PersistentExportParam& param, int64_t bitsPerSecond, const QString& listed) {
  // One substitution pass, so a '%' in the source path stays as it is.
  return tr("<b>Source:</b> %1<br/><b>Resolution:</b> %2<br/><b>Bitrate:</b> "
            "%3Mbps<br/><b>Duration:</b> %4<br/><b>Start Time:</b> %5")
      .arg(param.sourcePath, QString("%1x%2").arg(param.width).arg(param.height),
           QString::asprintf("%.2f", static_cast<double>(bitsPerSecond) / 1000.0 / 1000.0),
           QString::number(double(param.trimEnd - param.trimStart), 'g', 6), listed);
}

// Sets text and code together so that they can't disagree: the text is for display, while the
// handlers decide by the code. The row must exist.
void ExportTasksList::setStatus(int row, const QString& text, int code) {
  QStandardItem* status = model_->item(row, kStatusColumn);
  status->setData(text, Qt::EditRole);
  status->setData(code, kStatusCodeRole);
}

void ExportTasksList::onSingleTaskProgressChanged(const QString& id, double progress) {
  int row = -1;
  if (!findRowIndex(id, &row)) return;
  // A report queued before the end can arrive after the scheduler has shown
  // it; the end is final, and no later report would bring it back.
  if (model_->item(row, kStatusColumn)->data(kStatusCodeRole).toInt() == kEnded) return;
  // Out-of-range (or not-a-number) reports would skew the total.
  float p = static_cast<float>(std::min(progress, 1.0));
  // A NaN passes through std::min unchanged and fails this comparison, so it becomes 0 just as a
  // negative value does; a plain p < 0 test would let it through.
  if (!(p >= 0)) p = 0;
  // The first report also turns a waiting row into an exporting one. A fraction of 0.25 shows as
  // 25.00%.
  setStatus(row, QString("%1%").arg(QString::asprintf("%.2f", 100 * p)), kExporting);
  progress_->updateProgress(id, p);
  totalProgressNeedUpdate();
}

// Counts on one end per row, since each call that finds the row adds to the ended count and, on
// success, to the total size.
void ExportTasksList::onExportFinished(const QString& id, tav::Exporter::State state, int /*code*/,
                                       const QString& message) {
  int row = -1;
  // The row may have been deleted while its export was running; then there is nothing to count and
  // only the totals are refreshed.
  if (!findRowIndex(id, &row)) {
    totalProgressNeedUpdate();
    return;
  }
  QStandardItem* status = model_->item(row, kStatusColumn);
  // Stays 0 for a failed or cancelled task, so removing that row later takes nothing off the
  // total.
  float size = 0;
  switch (state) {
    case tav::Exporter::FAIL:
      status->setData(QObject::tr("Error: %1").arg(message), Qt::EditRole);
      status->setToolTip(message);
      LLOGE << "Exporting error description: " << message.toStdString();
      break;
    case tav::Exporter::CANCELED:
      status->setData(tr("Cancel"), Qt::EditRole);
      status->setToolTip(message);
      break;
    case tav::Exporter::COMPLETE: {
      status->setData(tr("Finished"), Qt::EditRole);
      status->setToolTip(tr("Succeed"));
      // The id is the output path, so it also names the file to measure. The result is taken as
      // megabytes.
      size = util::Helpers::getFileSize(id);
      model_->item(row, kSizeColumn)->setData(SizeText(size), Qt::EditRole);
      totalSizeMB_ += size;
      updateTotalFileSize();
      const QString sound = QCoreApplication::applicationDirPath() + "/complete.wav";
      // A missing file or a player that cannot start costs only the sound.
      if (!completionSoundPlayer().play(sound)) {
        LLOGW << "Completion sound could not be played: " << sound.toStdString();
      }
      break;
    }
  }
  status->setData(int(kEnded), kStatusCodeRole);
  status->setData(size, kSizeRole);
  ++endedCount_;
  // A failed or cancelled task counts as fully done too, or the overall progress would be held
  // back by a task that reports no more.
  progress_->updateProgress(id, 1.0f);
  totalProgressNeedUpdate();
}

void ExportTasksList::onOpenInFolderClicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  // Accepts an index of the proxy or of the model itself.
  const QModelIndex source = index.model() == proxy_ ? proxy_->mapToSource(index) : index;
  const QString path = model_->item(source.row(), kNameColumn)->text();
  const QFileInfo info(path);
  // When there is no file at the output path, as before a first export has written it, the folder
  // that would hold it is shown instead.
  if (info.exists()) util::Helpers::revealInShell(path, this);
  else util::Helpers::revealInShell(info.path(), this);
}

void ExportTasksList::onRetryExportClicked(const QModelIndex&) { totalProgressNeedUpdate(); }

// The status decides the course: a waiting task is removed at once, an exporting one after a
// question, and both are announced by taskDeleted. An ended one has its share taken off the
// counters and goes without the signal.
void ExportTasksList::onDeleteTaskClicked(const QModelIndex& index) {
  const QModelIndex source = index.model() == proxy_ ? proxy_->mapToSource(index) : index;
  int row = source.row();
  // An invalid index has row -1 and stops here.
  if (row < 0 || row >= model_->rowCount()) return;
  // Copied before the question, whose event loop lets other rows come and go; afterwards the id
  // finds the row again where the old number might not.
  const QString id = model_->item(row, kNameColumn)->text();
  int code = model_->item(row, kStatusColumn)->data(kStatusCodeRole).toInt();
  bool cancel = code != kEnded;
  if (code == kExporting) {
    // The row goes with the cancel, and the end that names the kept file with
    // it: the question names it instead.
    QString kept;
    // Searched from the back because the newest record with this path belongs to the present row.
    for (auto task = tasks_.crbegin(); task != tasks_.crend(); ++task) {
      if ((*task)->outputPath != id) continue;
      kept = (*task)->partialPath();
      break;
    }
    const auto answer = CustomMessageBox::question(
        this, QApplication::applicationName(),
        tr("The task is not finished yet, are you sure you want to cancel?") + keptFileLine(kept),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer != QMessageBox::Ok) return;
    // The task may have ended while the question was open: then it is
    // removed as an ended row, so the counter and the total size stay right.
    if (!findRowIndex(id, &row)) return;
    code = model_->item(row, kStatusColumn)->data(kStatusCodeRole).toInt();
    cancel = code != kEnded;
  }
  if (!cancel) {
    totalSizeMB_ -= model_->item(row, kStatusColumn)->data(kSizeRole).toFloat();
    updateTotalFileSize();
    if (endedCount_ > 0) --endedCount_;
  }
  // The row goes before the signal, so an end reported in response finds no row and is not
  // counted.
  deleteTask(row);
  if (cancel) emit taskDeleted({id});
  totalProgressNeedUpdate();
}

QString ExportTasksList::keptFileLine(const QString& partialPath) {
  if (partialPath.isEmpty()) return QString();
  return "\n" + tr("The file written so far will be kept as %1").arg(partialPath);
}

void ExportTasksList::onEmptyAll() {}
void ExportTasksList::onStartExport() {}
void ExportTasksList::onAbortExport() {}
void ExportTasksList::onDeleteTasks() {}
void ExportTasksList::onViewExporting() {}
void ExportTasksList::onSelectAllToggled(bool) {}

void ExportTasksList::onClearFinishedTasks() {
  // Removing a row moves the later ones up, so the scan starts over at 0. With waiting, ended,
  // ended, row 1 is removed, and the next pass finds the last task at row 1.
  for (int row = 0; row < model_->rowCount();) {
    QStandardItem* status = model_->item(row, kStatusColumn);
    if (status->data(kStatusCodeRole).toInt() != kEnded) {
      ++row;
      continue;
    }
    // The size and the name are read before removeRow(), which deletes the row's items.
    totalSizeMB_ -= status->data(kSizeRole).toFloat();
    updateTotalFileSize();
    progress_->removeTaskProgress(model_->item(row, kNameColumn)->text());
    if (endedCount_ > 0) --endedCount_;
    model_->removeRow(row);
    row = 0;
  }
  // Only ended rows carry a size, so with all of them gone the label reads zero, whatever
  // remainder the float subtractions left.
  form_->totalFileSize->setText(tr("0.0KB"));
  totalProgressNeedUpdate();
}

// Compares the names row by row. `row` may be null for a mere test of existence and is left
// untouched when nothing matches.
bool ExportTasksList::findRowIndex(const QString& id, int* row) const {
  if (id.isEmpty()) return false;
  for (int r = 0; r < model_->rowCount(); ++r) {
    if (model_->item(r, kNameColumn)->text() == id) {
      if (row) *row = r;
      return true;
    }
  }
  return false;
}

// Leaves endedCount_ and totalSizeMB_ alone: onDeleteTaskClicked() settles both before it calls
// this, while the row still holds its size.
void ExportTasksList::deleteTask(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  progress_->removeTaskProgress(model_->item(row, kNameColumn)->text());
  model_->removeRow(row);
}

// Works on megabytes: 0.5 reads 512.0KB and 2048 reads 2.0GB. Values below 0.1, a slightly
// negative remainder of the subtractions included, read 0.0KB.
void ExportTasksList::updateTotalFileSize() {
  const float s = totalSizeMB_;
  QString text;
  if (s > 1024) text = QString::asprintf("%.1fGB", s / 1024);
  else if (s >= 1) text = QString::asprintf("%.1fMB", s);
  else if (s >= 0.1f) text = QString::asprintf("%.1fKB", s * 1024);
  else text = QStringLiteral("0.0KB");
  form_->totalFileSize->setText(text);
}

// The label keeps two decimals, while the bar and the signal get the percentage cut to a whole
// number: 0.999 reads 99.90% but sets the bar to 99. Call it after any change to the rows, the
// ended count or the progress.
void ExportTasksList::totalProgressNeedUpdate() {
  const int rows = model_->rowCount();
  const float total = progress_->totalProgress(rows);
  form_->progressPercentage->setText(QString::asprintf("%.2f%%", 100 * total));
  const int percent = static_cast<int>(100 * total);
  form_->totalProgress->setValue(percent);
  form_->taskCounter->setText(QString("%1/%2").arg(endedCount_).arg(rows));
  emit exportProgressChanged(endedCount_, rows, percent);
}

}  // namespace zelvo
