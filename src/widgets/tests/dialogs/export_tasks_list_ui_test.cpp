// The export task table driven as a user would: clicks on the row buttons
// and on "Clear" of the shown window, and its screenshot with a row in each
// state.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/testsupport.h"
#include "widgets/custom_table_view.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "testsupport/hang_limit.h"

namespace export_tasks_list_ui_test {

using zelvo::ExportTasksList;
using zelvo::test::MessageBoxResponder;
using State = tav::Exporter::State;

class SilentSoundPlayer : public zelvo::CompletionSoundPlayer {
 public:
  bool play(const QString&) override { return true; }
};

// The shown window with its rows, clicked through the table's viewport.
class ExportTasksListUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelvo::test::DialogsApp();
    zelvo::setCompletionSoundPlayer(std::make_unique<SilentSoundPlayer>());
    table = std::make_unique<ExportTasksList>(nullptr);
  }
  void TearDown() override {
    table.reset();
    zelvo::setCompletionSoundPlayer(nullptr);
  }
  bool Show() {
    table->show();
    return QTest::qWaitForWindowExposed(table.get(), zelvo::test::kHangLimitMs);
  }
  QString Add(const QString& name, double megabytes = -1) {
    const QString path = QString::fromStdString(dir.File(name.toStdString()));
    if (megabytes >= 0) {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      EXPECT_TRUE(file.resize(static_cast<qint64>(megabytes * 1024 * 1024)));
    }
    auto param = std::make_shared<PersistentExportParam>();
    param->outputPath = path;
    param->sourcePath = "/footage/" + name;
    param->width = 3840;
    param->height = 1920;
    param->bitrate = 60000000;
    param->trimEnd = 12;
    EXPECT_TRUE(table->addExportTask(param));
    return path;
  }
  CustomTableView* View() const { return table->findChild<CustomTableView*>("exportTasksTable"); }
  // Clicks button `position` (0 open in folder, 1 delete) of a row's
  // operations cell, after a click that selects the row.
  void ClickRowButton(int row, int position) {
    CustomTableView* view = View();
    const QModelIndex name = view->model()->index(row, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(name).center());
    const QRect cell = view->visualRect(view->model()->index(row, 3));
    const auto* delegate = static_cast<CustomTableViewDelegate*>(view->itemDelegate());
    const QPoint button = delegate->buttonRect(cell, position).center();
    zelvo::test::HoverAt(view->viewport(), button);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button);
  }
  QString Label(const char* name) const { return table->findChild<QLabel*>(name)->text(); }

  zelvo::test::TempDir dir;
  std::unique_ptr<ExportTasksList> table;
};

TEST_F(ExportTasksListUiTest, DeleteClearAndOpenByClicks) {
  const QString waiting = Add("waiting.mp4");
  const QString exporting = Add("exporting.mp4");
  const QString done = Add("done.mp4", 4);
  const QString failed = Add("failed.mp4");
  table->onSingleTaskProgressChanged(exporting, 0.4);
  table->onExportFinished(done, State::COMPLETE, 0, "Finished");
  table->onExportFinished(failed, State::FAIL, -1, "No space left");
  ASSERT_TRUE(Show());
  QSignalSpy deleted(table.get(), &ExportTasksList::taskDeleted);

  // Open in folder on the finished row reveals its file.
  QStringList shown;
  zelvo::util::setRevealLauncher(std::make_unique<zelvo::test::RecordingRevealLauncher>(&shown));
  ClickRowButton(2, 0);
  zelvo::util::setRevealLauncher(nullptr);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(QUrl(shown[0]).toLocalFile(), done);

  // Delete on the exporting row asks; Cancel keeps it, OK removes it.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    ClickRowButton(1, 1);
    EXPECT_TRUE(responder.waitAnswered(zelvo::test::kHangLimitMs));
    EXPECT_EQ(table->model()->rowCount(), 4);
    EXPECT_TRUE(deleted.isEmpty());
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickRowButton(1, 1);
    EXPECT_TRUE(responder.waitAnswered(zelvo::test::kHangLimitMs));
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0][0].toStringList(), QStringList{exporting});
    EXPECT_EQ(responder.unexpected(), 0);
  }
  EXPECT_EQ(table->model()->rowCount(), 3);
  EXPECT_EQ(Label("taskCounter"), "2/3");
  EXPECT_EQ(Label("totalFileSize"), "4.0MB");

  // Delete on the finished row: no question, no signal, smaller totals.
  {
    MessageBoxResponder responder;
    ClickRowButton(1, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(responder.seen().isEmpty());
  }
  EXPECT_EQ(deleted.size(), 1);
  EXPECT_EQ(Label("taskCounter"), "1/2");
  EXPECT_EQ(Label("totalFileSize"), "0.0KB");

  // "Clear" takes the failed row and leaves the waiting one.
  QTest::mouseClick(table->findChild<QPushButton*>("clearFinishedTasks"), Qt::LeftButton);
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), waiting);
  EXPECT_EQ(Label("taskCounter"), "0/1");

  // Delete on the waiting row: removed and named at once.
  ClickRowButton(0, 1);
  ASSERT_EQ(deleted.size(), 2);
  EXPECT_EQ(deleted[1][0].toStringList(), QStringList{waiting});
  EXPECT_EQ(table->model()->rowCount(), 0);
  EXPECT_EQ(Label("taskCounter"), "0/0");
}

TEST_F(ExportTasksListUiTest, ScreenshotWithARowInEachState) {
  Add("VID_waiting.mp4");
  const QString exporting = Add("VID_exporting.mp4");
  const QString finished = Add("VID_finished.mp4", 1500);
  const QString failed = Add("VID_failed.mp4");
  const QString cancelled = Add("VID_cancelled.mp4");
  table->onSingleTaskProgressChanged(exporting, 0.4);
  table->onExportFinished(finished, State::COMPLETE, 0, "Finished");
  table->onExportFinished(failed, State::FAIL, -12, "Cannot allocate memory");
  table->onExportFinished(cancelled, State::CANCELED, 0, "Cancel");
  ASSERT_TRUE(Show());
  // The layout the show asked for.
  QCoreApplication::processEvents();

  const QImage shot = zelvo::test::GrabWidget(table.get());
  const QString saved = zelvo::test::SaveScreenshot(shot, "export_tasks_list");
  EXPECT_FALSE(saved.isEmpty());
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  EXPECT_EQ(shot.size(), table->size() * table->devicePixelRatioF());

  // What the grabbed view shows, read from its own model.
  const QAbstractItemModel* shownModel = View()->model();
  QStringList headers, statuses;
  for (int c = 0; c < shownModel->columnCount(); ++c) {
    headers << shownModel->headerData(c, Qt::Horizontal).toString();
  }
  for (int r = 0; r < shownModel->rowCount(); ++r) statuses << shownModel->index(r, 2).data().toString();
  EXPECT_EQ(headers, (QStringList{"File Name", "File Size", "Status", "Operation"}));
  EXPECT_EQ(statuses, (QStringList{"queuing", "40.00%", "Finished", "Error: Cannot allocate memory", "Cancel"}));
  EXPECT_EQ(shownModel->index(2, 1).data().toString(), "1.46GB");

  // The overall bar, (0 + 0.4 + 3) / 5 = 68 %, is filled part of the way: its
  // left end and its right end differ.
  auto* bar = table->findChild<QProgressBar*>("totalProgress");
  EXPECT_EQ(bar->value(), 68);
  const QRect area(bar->mapTo(table.get(), QPoint(0, 0)), bar->size());
  ASSERT_TRUE(shot.rect().contains(area));
  const int y = area.center().y();
  const QRgb start = shot.pixel(area.left() + area.width() / 10, y);
  const QRgb end = shot.pixel(area.right() - area.width() / 10, y);
  EXPECT_NE(start & 0xffffff, end & 0xffffff);
  EXPECT_EQ(shot.pixel(area.left() + area.width() * 6 / 10, y), start);

  auto* clear = table->findChild<QPushButton*>("clearFinishedTasks");
  EXPECT_TRUE(clear->isVisible());
  EXPECT_TRUE(shot.rect().contains(QRect(clear->mapTo(table.get(), QPoint(0, 0)), clear->size())));
  EXPECT_EQ(Label("taskCounter"), "3/5");
  EXPECT_EQ(Label("totalFileSize"), "1.5GB");
  EXPECT_EQ(Label("progressPercentage"), "68.00%");
}

// A renamed task's row shows the name written, however deep its folder, and
// the counter and the total size read apart ("2/10" and "83.3MB", not
// "2/1083.3MB").
TEST_F(ExportTasksListUiTest, RenamedRowShowsItsFileNameAndTheTotalsReadApart) {
  const QString deep = "exports-of-the-long-summer-trip/day-one-at-the-coast/second-camera/";
  const QString first = Add(deep + "VID_20260101_120000_00_001.mp4");
  Add(deep + "VID_20260101_120000_00_001(1)(1).mp4");
  for (int i = 2; i < 10; ++i) Add(QString("VID_%1.mp4").arg(i), i < 4 ? 40 + 3.3 * (i - 2) : -1);
  table->onExportFinished(QString::fromStdString(dir.File("VID_2.mp4")), State::COMPLETE, 0, "");
  table->onExportFinished(QString::fromStdString(dir.File("VID_3.mp4")), State::COMPLETE, 0, "");
  ASSERT_TRUE(Show());
  QCoreApplication::processEvents();

  // Both paths are wider than their cells; the cells still differ, at the end
  // where the names do.
  CustomTableView* view = View();
  const QRect cells[] = {view->visualRect(view->model()->index(0, 0)), view->visualRect(view->model()->index(1, 0))};
  ASSERT_GT(view->fontMetrics().horizontalAdvance(first), cells[0].width());
  const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage ends[] = {shown.copy(cells[0].adjusted(cells[0].width() / 2, 0, 0, 0)),
                         shown.copy(cells[1].adjusted(cells[1].width() / 2, 0, 0, 0))};
  EXPECT_NE(ends[0], ends[1]);
  EXPECT_GT(zelvo::test::DistinctColours(ends[1]), 1);

  auto* counter = table->findChild<QLabel*>("taskCounter");
  auto* size = table->findChild<QLabel*>("totalFileSize");
  EXPECT_EQ(counter->text(), "2/10");
  EXPECT_EQ(size->text(), "83.3MB");
  // The counter's text ends well before the size's begins.
  const int counterEnd = counter->x() + counter->fontMetrics().horizontalAdvance(counter->text());
  EXPECT_GE(size->x() - counterEnd, 6) << counter->geometry().x() << " " << size->geometry().x();
  EXPECT_GE(counter->width(), counter->fontMetrics().horizontalAdvance(counter->text()));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(table.get()), "export_tasks_renamed").isEmpty());
}

}  // namespace export_tasks_list_ui_test
