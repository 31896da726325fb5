// The task table fed by real job runners on their own threads, connected
// queued as the main window connects them: a still that reports only its
// end goes from waiting straight to ended, a raw still's progress shows
// before its failure, and an unknown job type ends as an error.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"
#include "testsupport/testsupport.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "testsupport/hang_limit.h"

namespace export_tasks_runner_test {

using zelvo::ExportTasksList;

// Still jobs that report as the real ones do, without rendering.
class ScriptedRunner : public zelvo::RunnableExporter {
 public:
  using RunnableExporter::RunnableExporter;

 protected:
  // Emits the end report alone, so row 0 gets no progress value from its runner. The slots run
  // later, when the test thread handles its events.
  void renderJpg() override {
    emit exportFinished(param->outputPath, tav::Exporter::COMPLETE, 0, "Finished");
  }
  // The order of the two emits matters: queued calls to one receiver arrive in the order they were
  // sent, so the row shows 50.00% before it turns into the error.
  void renderDng() override {
    emit progressChanged(param->outputPath, 0.5);
    emit exportFinished(param->outputPath, tav::Exporter::FAIL, -3, "Raw read failed");
  }
};

class NoSound : public zelvo::CompletionSoundPlayer {
 public:
  bool play(const QString&) override { return true; }
};

TEST(ExportTasksListRunnerTest, ReportsOfRunnersReachTheRows) {
  zelvo::test::DialogsApp();
  zelvo::setCompletionSoundPlayer(std::make_unique<NoSound>());
  zelvo::test::TempDir dir;
  ExportTasksList table(nullptr);
  // Runs parallel to names. 0 leads to renderJpg and 2 to renderDng, while 1 matches neither
  // override and its row must still end in an error.
  const int jobTypes[] = {0, 2, 1};
  const char* names[] = {"still.jpg", "raw.dng", "odd.mp4"};
  std::vector<std::unique_ptr<ScriptedRunner>> runners;
  for (int i = 0; i < 3; ++i) {
    auto param = std::make_shared<PersistentExportParam>();
    param->jobType = jobTypes[i];
    param->sourcePath = QString::fromStdString(dir.File("source.tavp"));
    param->outputPath = QString::fromStdString(dir.File(names[i]));
    param->width = 2000;
    param->height = 1000;
    ASSERT_TRUE(table.addExportTask(param));
    runners.push_back(std::make_unique<ScriptedRunner>(param));
    // Queued delivery keeps the table's slots on the test thread. Until that thread handles
    // events, the reports wait in its queue.
    QObject::connect(runners.back().get(), &zelvo::RunnableExporter::progressChanged, &table,
                     &ExportTasksList::onSingleTaskProgressChanged, Qt::QueuedConnection);
    QObject::connect(runners.back().get(), &zelvo::RunnableExporter::exportFinished, &table,
                     &ExportTasksList::onExportFinished, Qt::QueuedConnection);
  }
  // The file has to exist before the end report is handled, because the row then shows its size: 2
  // * 1024 * 1024 bytes read as 2.00MB.
  QFile still(QString::fromStdString(dir.File("still.jpg")));
  ASSERT_TRUE(still.open(QIODevice::WriteOnly));
  ASSERT_TRUE(still.resize(2 * 1024 * 1024));
  still.close();

  // Every status text each row shows, in order.
  QVector<QStringList> shown(3);
  // Connected after the rows are added, so it records later changes only. It takes just the first
  // argument of dataChanged, the top-left index, so a change counts when its range starts in the
  // status column.
  QObject::connect(table.model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& index) {
    if (index.column() == ExportTasksList::kStatusColumn) shown[index.row()] << index.data().toString();
  });
  // Each runner is finished before the next one starts, which puts the reports in the queue in row
  // order. The wait blocks this thread without delivering them.
  for (auto& runner : runners) {
    runner->start();
    ASSERT_TRUE(runner->wait(zelvo::test::kHangLimitMs));
  }
  // Here the event loop turns and the queued reports reach the table, until all three rows have
  // ended.
  QTRY_COMPARE_WITH_TIMEOUT(table.endedCount(), 3, zelvo::test::kHangLimitMs);

  EXPECT_EQ(table.model()->index(0, 2).data().toString(), "Finished");
  EXPECT_EQ(table.model()->index(0, 1).data().toString(), "2.00MB");
  // A percentage at any moment would mean that the row passed through an exporting state, although
  // its runner reported no progress.
  for (const QString& text : shown[0]) EXPECT_FALSE(text.endsWith('%')) << text.toStdString();
  EXPECT_TRUE(shown[1].contains("50.00%"));
  EXPECT_EQ(table.model()->index(1, 2).data().toString(), "Error: Raw read failed");
  EXPECT_EQ(table.model()->index(1, 2).data(Qt::ToolTipRole).toString(), "Raw read failed");
  EXPECT_TRUE(table.model()->index(2, 2).data().toString().startsWith("Error: "));
  // Failed rows count as ended and as full progress, hence 3/3 and 100.00%, but the total size is
  // that of the still alone.
  EXPECT_EQ(table.findChild<QLabel*>("taskCounter")->text(), "3/3");
  EXPECT_EQ(table.findChild<QLabel*>("progressPercentage")->text(), "100.00%");
  EXPECT_EQ(table.findChild<QLabel*>("totalFileSize")->text(), "2.0MB");
  zelvo::setCompletionSoundPlayer(nullptr);
}

}  // namespace export_tasks_runner_test
