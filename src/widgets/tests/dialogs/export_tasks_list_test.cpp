// The export task table: rows, progress, ends, totals, delete, clear and
// reveal, through its slots and through a user's clicks on the real widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <limits>
#include <memory>

#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/testsupport.h"
#include "widgets/custom_table_view.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"

namespace export_tasks_list_test {

using zelvo::ExportTasksList;
using zelvo::test::MessageBoxResponder;
using State = tav::Exporter::State;

// The output path is what the table knows a task by; the other values are fixed so that tool tips
// can be predicted: 35500000 bit/s reads 35.50Mbps, and 100.25 - 0.5 gives a duration of 99.75.
// The source path needs no real file.
std::shared_ptr<PersistentExportParam> Task(const QString& outputPath) {
  auto param = std::make_shared<PersistentExportParam>();
  param->outputPath = outputPath;
  param->sourcePath = "/footage/VID_0001.tavv";
  param->width = 5760;
  param->height = 2880;
  param->bitrate = 35500000;
  param->trimStart = 0.5f;
  param->trimEnd = 100.25f;
  param->jobType = 3;
  return param;
}

// Counts the sounds the table asks for; `starts` false plays a player that
// cannot start.
class RecordingSoundPlayer : public zelvo::CompletionSoundPlayer {
 public:
  // `played` is borrowed: the list has to outlive the player, which the table code holds globally.
  explicit RecordingSoundPlayer(QStringList* played, bool starts) : played_(played), starts_(starts) {}
  bool play(const QString& wavPath) override {
    // Recorded before the result is given, so a refused start still counts as a request.
    played_->append(wavPath);
    return starts_;
  }

 private:
  QStringList* played_;
  bool starts_;
};

// A table with a recording sound player; files made in its own folder.
class ExportTasksListTest : public ::testing::Test {
 protected:
  // The application object comes first, since no widget can be built without it. The player is in
  // place before a test can end a task, so no test plays a real sound through the table.
  void SetUp() override {
    zelvo::test::DialogsApp();
    zelvo::setCompletionSoundPlayer(std::make_unique<RecordingSoundPlayer>(&played, true));
    table = std::make_unique<ExportTasksList>(nullptr);
  }
  // The table goes first, while its player is still there. The global player points at this
  // fixture's `played`, so it is replaced before that list is destroyed.
  void TearDown() override {
    table.reset();
    zelvo::setCompletionSoundPlayer(nullptr);
  }
  // Builds a name without creating anything, so it also serves for files that have to be missing.
  QString Path(const QString& name) const { return QString::fromStdString(dir.File(name.toStdString())); }
  // A sparse file of `megabytes`, named `name` in the test's folder.
  QString SparseFile(const QString& name, double megabytes) const {
    // resize() sets the length without writing data, so even 1500 MB takes next to no time or
    // space where the file system supports holes. Fractions are rounded to whole bytes: 0.05 MB is
    // 52428.8, so 52429. Opening for writing empties an earlier file of the same name.
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(static_cast<qint64>(std::llround(megabytes * 1024 * 1024))));
    return file.fileName();
  }
  // Reads the table's own model and not the view's proxy, so row numbers follow the order in which
  // tasks were added. The slots called below take indexes of this same model.
  QString Text(int row, int column) const {
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
  }
  // Column 2 carries more than its text: the tool tip, the size in megabytes and a status code.
  // The codes checked in these tests are 2 for a queued task, 0 for one with progress and 1 for an
  // ended one.
  QVariant Status(int row, int role) const { return table->model()->index(row, 2).data(role); }
  // `name` has to be the object name of a label in the form, as the result of findChild() is used
  // unchecked.
  QString Label(const char* name) const { return table->findChild<QLabel*>(name)->text(); }
  int Bar() const { return table->findChild<QProgressBar*>("totalProgress")->value(); }
  CustomTableView* View() const { return table->findChild<CustomTableView*>("exportTasksTable"); }

  zelvo::test::TempDir dir;
  QStringList played;
  std::unique_ptr<ExportTasksList> table;
};

TEST_F(ExportTasksListTest, FormAndModelAsBuilt) {
  EXPECT_EQ(table->objectName(), "exportTask");
  EXPECT_EQ(table->windowTitle(), "Export Tasks");
  EXPECT_FALSE(table->windowFlags() & Qt::WindowContextHelpButtonHint);
  EXPECT_EQ(table->minimumSize(), QSize(800, 424));
  EXPECT_TRUE(table->findChild<QPushButton*>("exportingTasks")->isHidden());
  EXPECT_TRUE(table->findChild<QCheckBox*>("selectAll")->isHidden());
  EXPECT_EQ(table->findChild<QPushButton*>("clearFinishedTasks")->text(), "Clear");
  EXPECT_EQ(Label("taskCounter"), "0/0");
  EXPECT_EQ(Label("totalFileSize"), "0.0KB");
  EXPECT_EQ(Label("progressPercentage"), "0.00%");
  const QStringList headers{"File Name", "File Size", "Status", "Operation"};
  ASSERT_EQ(table->model()->columnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(table->model()->headerData(c, Qt::Horizontal, Qt::EditRole).toString(), headers[c]);
  }
  CustomTableView* view = View();
  EXPECT_NE(view->model(), table->model());  // the proxy
  EXPECT_TRUE(view->verticalHeader()->isHidden());
  EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 25);
  EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(view->hasMouseTracking());
  EXPECT_FALSE(view->showGrid());
  EXPECT_EQ(view->columnWidth(0), 305);
  EXPECT_EQ(view->columnWidth(1), 120);
  EXPECT_EQ(view->columnWidth(2), 200);
}

TEST_F(ExportTasksListTest, AddedTaskShowsItsRowAndDetails) {
  QSignalSpy totals(table.get(), &ExportTasksList::exportProgressChanged);
  auto task = Task("/out/VID_0001.mp4");
  // A '%' sequence in the source path must stay as it is.
  task->sourcePath = "/footage/100%2_x.tavv";
  // The tool tip holds the time of adding to the second. It is read on both sides of the call, and
  // either reading may match, so a second that turns over in between doesn't fail the test.
  const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(table->addExportTask(task));
  const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");

  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(Text(0, 0), "/out/VID_0001.mp4");
  EXPECT_EQ(Text(0, 1), "--");
  EXPECT_EQ(Text(0, 2), "queuing");
  EXPECT_EQ(Status(0, ExportTasksList::kStatusCodeRole).toInt(), 2);
  EXPECT_EQ(Status(0, ExportTasksList::kSizeRole).toFloat(), 0.0f);
  EXPECT_EQ(Label("taskCounter"), "0/1");
  ASSERT_EQ(totals.size(), 1);
  // The signal's arguments are ended tasks, listed tasks and the total in whole percent.
  EXPECT_EQ(totals.last(), (QList<QVariant>{0, 1, 0}));

  const QString tip = table->model()->index(0, 0).data(Qt::ToolTipRole).toString();
  const QString expected =
      "<b>Source:</b> /footage/100%2_x.tavv<br/><b>Resolution:</b> 5760x2880<br/>"
      "<b>Bitrate:</b> 35.50Mbps<br/><b>Duration:</b> 99.75<br/><b>Start Time:</b> ";
  EXPECT_TRUE(tip == expected + before || tip == expected + after) << tip.toStdString();

  // Duration in six significant digits, bit rate in two decimals.
  struct Case {
    float start, end;
    int64_t bitrate;
    QString duration, mbps;
  };
  // Traced: 1234567 - 0 needs seven digits and turns to 1.23457e+06, while 1000 bit/s is 0.001
  // Mbps and rounds to 0.00. 13.5 - 10 gives 3.5 without padding zeros. 5555555 bit/s is 5.555555
  // Mbps and rounds up to 5.56.
  const Case cases[] = {{0, 1234567, 1000, "1.23457e+06", "0.00"},
                        {10, 13.5f, 120000000, "3.5", "120.00"},
                        {0, 0, 5555555, "0", "5.56"}};
  int n = 0;
  for (const Case& c : cases) {
    auto t = Task(QString("/out/case%1.mp4").arg(n));
    t->trimStart = c.start;
    t->trimEnd = c.end;
    t->bitrate = c.bitrate;
    ASSERT_TRUE(table->addExportTask(t));
    // Row 0 holds the first task, so case 0 is in row 1: n is raised after it has named the output
    // file and before it picks the row.
    const QString caseTip = table->model()->index(++n, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(caseTip.contains("<b>Duration:</b> " + c.duration + "<br/>")) << caseTip.toStdString();
    EXPECT_TRUE(caseTip.contains("<b>Bitrate:</b> " + c.mbps + "Mbps")) << caseTip.toStdString();
  }

  // The same path again is refused and changes nothing; another case is
  // another task.
  totals.clear();
  // Four rows stand here, the first task and three cases. The spy was cleared just before, so an
  // empty spy shows that a refusal doesn't even announce unchanged totals.
  EXPECT_FALSE(table->addExportTask(Task("/out/VID_0001.mp4")));
  EXPECT_EQ(table->model()->rowCount(), 4);
  EXPECT_EQ(table->tasks().size(), 4);
  EXPECT_TRUE(totals.isEmpty());
  EXPECT_TRUE(table->addExportTask(Task("/out/vid_0001.mp4")));
  EXPECT_EQ(table->model()->rowCount(), 5);
  EXPECT_EQ(table->tasks()[0], task);
  EXPECT_FALSE(table->addExportTask(nullptr));
}

TEST_F(ExportTasksListTest, ProgressIsShownClampedAndOnlyForListedTasksNotEnded) {
  ASSERT_TRUE(table->addExportTask(Task("/out/a.mp4")));
  ASSERT_TRUE(table->addExportTask(Task("/out/b.mp4")));
  struct Case {
    double progress;
    QString text;
    QString total;
  };
  // The second task stays at 0, so the total is half of the first one's clamped progress: 0.452
  // gives 22.60%, 1.3 is held at 1 and gives 50.00%. NaN has to come out as 0, which a plain pair
  // of comparisons wouldn't ensure. The last case leaves 25.00% for the checks below.
  const Case cases[] = {{0.452, "45.20%", "22.60%"},
                        {1.3, "100.00%", "50.00%"},
                        {-0.5, "0.00%", "0.00%"},
                        {std::numeric_limits<double>::quiet_NaN(), "0.00%", "0.00%"},
                        {0.25, "25.00%", "12.50%"}};
  for (const Case& c : cases) {
    table->onSingleTaskProgressChanged("/out/a.mp4", c.progress);
    EXPECT_EQ(Text(0, 2), c.text) << c.progress;
    EXPECT_EQ(Status(0, ExportTasksList::kStatusCodeRole).toInt(), 0);
    EXPECT_EQ(Label("progressPercentage"), c.total) << c.progress;
  }
  QSignalSpy totals(table.get(), &ExportTasksList::exportProgressChanged);
  // A path that isn't listed, a listed one in other letter case and an empty one: paths are
  // compared exactly, and a report without a match neither changes a row nor emits totals.
  table->onSingleTaskProgressChanged("/out/c.mp4", 0.9);
  table->onSingleTaskProgressChanged("/OUT/A.MP4", 0.9);
  table->onSingleTaskProgressChanged("", 0.9);
  EXPECT_TRUE(totals.isEmpty());
  EXPECT_EQ(Text(0, 2), "25.00%");
  EXPECT_EQ(Text(1, 2), "queuing");

  // A report that arrives after the end leaves the end shown and counted.
  table->onExportFinished("/out/a.mp4", State::CANCELED, 0, "Cancel");
  // Reports and ends are separate calls, so a late report has to be dropped. Were it taken, the
  // total would fall from (1 + 0) / 2 = 50% to 37.5% and the row would read as exporting again.
  table->onSingleTaskProgressChanged("/out/a.mp4", 0.75);
  EXPECT_EQ(Text(0, 2), "Cancel");
  EXPECT_EQ(Status(0, ExportTasksList::kStatusCodeRole).toInt(), 1);
  EXPECT_EQ(Label("progressPercentage"), "50.00%");
  EXPECT_EQ(table->endedCount(), 1);
}

TEST_F(ExportTasksListTest, EndsShowTheirStateSizeAndSound) {
  struct Case {
    const char* name;
    State state;
    double megabytes;  // < 0: no file
    QString status, tip, size;
    float storedSize;
    int sounds;
    const char* logLine;
  };
  // Sizes step by 1024: 1500 MB is 1.4648 GB, shown as 1.46GB, and 0.5 MB is 512.00KB. A completed
  // task without a file has size 0 but still sounds, while a failed or cancelled one keeps "--"
  // and is silent. A cancelled task shows the fixed word "Cancel" and keeps the message in its
  // tool tip. A state outside the known ones leaves the text at "queuing" and yet counts as ended.
  const Case cases[] = {
      {"fail", State::FAIL, -1, "Error: Encoder failed", "Encoder failed", "--", 0, 0,
       "Exporting error description: Encoder failed"},
      {"cancel", State::CANCELED, -1, "Cancel", "Encoder failed", "--", 0, 0, nullptr},
      {"big", State::COMPLETE, 1500, "Finished", "Succeed", "1.46GB", 1500, 1, nullptr},
      {"small", State::COMPLETE, 0.5, "Finished", "Succeed", "512.00KB", 0.5f, 1, nullptr},
      {"middle", State::COMPLETE, 3, "Finished", "Succeed", "3.00MB", 3, 1, nullptr},
      {"missing", State::COMPLETE, -1, "Finished", "Succeed", "0.00KB", 0, 1, nullptr},
      {"other", static_cast<State>(7), -1, "queuing", "", "--", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case keeps the counts and the total size from adding up across cases.
    table = std::make_unique<ExportTasksList>(nullptr);
    played.clear();
    const QString id = c.megabytes >= 0 ? SparseFile(QString(c.name) + ".mp4", c.megabytes)
                                        : Path(QString(c.name) + ".mp4");
    ASSERT_TRUE(table->addExportTask(Task(id)));
    // A second, untouched task makes the totals telling: one end gives 1/2 and 50%, where a single
    // task would give 100% whatever weight the end had.
    ASSERT_TRUE(table->addExportTask(Task(Path("second.mp4"))));
    QSignalSpy totals(table.get(), &ExportTasksList::exportProgressChanged);
    // Captures standard error around the one call, so the log checked below holds what ending this
    // task wrote.
    zelvo::test::FdCapture err(2);
    table->onExportFinished(id, c.state, 42, "Encoder failed");
    const std::string log = err.Stop();

    EXPECT_EQ(Text(0, 2), c.status);
    EXPECT_EQ(Status(0, Qt::ToolTipRole).toString(), c.tip);
    EXPECT_EQ(Text(0, 1), c.size);
    EXPECT_EQ(Status(0, ExportTasksList::kStatusCodeRole).toInt(), 1);
    EXPECT_FLOAT_EQ(Status(0, ExportTasksList::kSizeRole).toFloat(), c.storedSize);
    EXPECT_EQ(table->endedCount(), 1);
    EXPECT_FLOAT_EQ(table->totalSizeMB(), c.storedSize);
    EXPECT_EQ(Label("taskCounter"), "1/2");
    EXPECT_EQ(Label("progressPercentage"), "50.00%");  // the ended task counts as done
    ASSERT_EQ(totals.size(), 1);
    EXPECT_EQ(totals.last(), (QList<QVariant>{1, 2, 50}));
    EXPECT_EQ(played.size(), c.sounds);
    if (c.sounds) {
      // The sound is looked for beside the running program, so the check needs complete.wav in the
      // test program's own folder too.
      EXPECT_EQ(played[0], QCoreApplication::applicationDirPath() + "/complete.wav");
      EXPECT_TRUE(QFileInfo(played[0]).isFile());
    }
    if (c.logLine) {
      EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("W "), std::string::npos) << log;

    // An end for a task that is not listed only refreshes the totals.
    totals.clear();
    // The count and the rows stay as they were, though the state is COMPLETE: an unknown path must
    // not be counted as a further end.
    table->onExportFinished(Path("gone.mp4"), State::COMPLETE, 0, "Finished");
    EXPECT_EQ(totals.size(), 1);
    EXPECT_EQ(table->endedCount(), 1);
    EXPECT_EQ(table->model()->rowCount(), 2);
  }
}

TEST_F(ExportTasksListTest, ASoundThatCannotStartCostsOneWarningOnly) {
  // Replaces the fixture's player after the table was built, and the table still uses the new one:
  // the player is looked up when a sound is due, not kept from construction.
  zelvo::setCompletionSoundPlayer(std::make_unique<RecordingSoundPlayer>(&played, false));
  const QString id = SparseFile("done.mp4", 2);
  ASSERT_TRUE(table->addExportTask(Task(id)));
  zelvo::test::FdCapture err(2);
  table->onExportFinished(id, State::COMPLETE, 0, "Finished");
  const std::string log = err.Stop();
  EXPECT_EQ(Text(0, 2), "Finished");
  EXPECT_EQ(Text(0, 1), "2.00MB");
  EXPECT_EQ(table->endedCount(), 1);
  EXPECT_EQ(Label("totalFileSize"), "2.0MB");
  EXPECT_EQ(played.size(), 1);
  size_t lines = 0;
  // Counts each occurrence by searching on from one character past the last hit. The refused sound
  // must cost neither a second message nor the row's end, size or count, which are checked above.
  for (size_t at = log.find("Completion sound could not be played"); at != std::string::npos;
       at = log.find("Completion sound could not be played", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  // The program's own player refuses a file that is not there.
  EXPECT_FALSE(zelvo::makeQSoundPlayer()->play(Path("no-such.wav")));
}

TEST_F(ExportTasksListTest, TotalsOfRowsAndSizes) {
  ASSERT_TRUE(table->addExportTask(Task("/out/a.mp4")));
  ASSERT_TRUE(table->addExportTask(Task("/out/b.mp4")));
  ASSERT_TRUE(table->addExportTask(Task("/out/c.mp4")));
  QSignalSpy totals(table.get(), &ExportTasksList::exportProgressChanged);
  table->onExportFinished("/out/a.mp4", State::FAIL, -1, "x");
  table->onSingleTaskProgressChanged("/out/b.mp4", 0.5);
  // An end counts as a whole task even when it failed: (1 + 0.5 + 0) / 3 = 50%.
  EXPECT_EQ(Label("progressPercentage"), "50.00%");
  EXPECT_EQ(Label("taskCounter"), "1/3");
  EXPECT_EQ(Bar(), 50);
  EXPECT_EQ(totals.last(), (QList<QVariant>{1, 3, 50}));
  // The retry button restarts nothing; it only recomputes the totals.
  totals.clear();
  table->onRetryExportClicked(table->model()->index(0, 3));
  EXPECT_EQ(totals.size(), 1);
  EXPECT_EQ(Text(0, 2), "Error: x");
  EXPECT_EQ(table->model()->rowCount(), 3);

  struct Case {
    double megabytes;
    QString label;
  };
  // The total has one decimal, where a row's size has two. The limits are the point: 1 MB already
  // reads in MB, 1024 MB still does, and 1100 MB is 1.07 GB, shown as 1.1GB. Below 1 MB it reads
  // in KB, so 0.1 gives 102.4KB, but 0.05 is shown as 0.0KB.
  const Case sizes[] = {{2048, "2.0GB"}, {0.05, "0.0KB"}, {0.25, "256.0KB"}, {1, "1.0MB"},
                        {1024, "1024.0MB"}, {1100, "1.1GB"}, {0.1, "102.4KB"}, {0, "0.0KB"}};
  for (const Case& c : sizes) {
    // The same file name is used for each size, and a table refuses a path it already has, so each
    // size needs a new table.
    table = std::make_unique<ExportTasksList>(nullptr);
    const QString id = SparseFile("size.mp4", c.megabytes);
    ASSERT_TRUE(table->addExportTask(Task(id)));
    table->onExportFinished(id, State::COMPLETE, 0, "Finished");
    EXPECT_EQ(Label("totalFileSize"), c.label) << c.megabytes;
  }
}

TEST_F(ExportTasksListTest, DeleteAsksWhileExportingAndKeepsTheCountsRight) {
  const QString exporting = "/out/exporting.mp4", waiting = "/out/waiting.mp4";
  const QString done = SparseFile("done.mp4", 3);
  // Fixes the rows the steps below refer to: 0 is exporting, 1 is waiting, 2 is done. After the
  // exporting row is gone, the waiting one moves to 0 and the done one to 1.
  for (const QString& id : {exporting, waiting, done}) ASSERT_TRUE(table->addExportTask(Task(id)));
  table->onSingleTaskProgressChanged(exporting, 0.4);
  table->onExportFinished(done, State::COMPLETE, 0, "Finished");
  ASSERT_EQ(Label("totalFileSize"), "3.0MB");
  QSignalSpy deleted(table.get(), &ExportTasksList::taskDeleted);

  // Cancel keeps the exporting row.
  {
    MessageBoxResponder responder;
    // Starts as false and is set while the box is open, so the check below also fails if the
    // callback never ran. Without a default button, no choice is preset on a question that would
    // cancel a running export.
    bool noDefault = false;
    responder.inspect([&](QWidget* box) {
      noDefault = qobject_cast<QMessageBox*>(box)->defaultButton() == nullptr;
    });
    responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    table->onDeleteTaskClicked(table->model()->index(0, 3));
    ASSERT_EQ(responder.seen().size(), 1);
    const zelvo::test::SeenBox& box = responder.seen()[0];
    EXPECT_EQ(box.className, "zelvo::CustomMessageBox");
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.title, QCoreApplication::applicationName());
    EXPECT_EQ(box.text, "The task is not finished yet, are you sure you want to cancel?");
    EXPECT_EQ(box.buttons, (QStringList{"OK", "Cancel"}));
    EXPECT_TRUE(noDefault);
    EXPECT_EQ(table->model()->rowCount(), 3);
    EXPECT_TRUE(deleted.isEmpty());
  }
  // OK removes it and names it.
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    table->onDeleteTaskClicked(table->model()->index(0, 3));
    EXPECT_TRUE(responder.allAnswered());
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0][0].toStringList(), QStringList{exporting});
    EXPECT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(Label("taskCounter"), "1/2");
  }
  // An ended row goes without a question or a signal, taking its size along.
  {
    MessageBoxResponder responder;
    table->onDeleteTaskClicked(table->model()->index(1, 3));
    // Lets a box or signal that was merely queued come through before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(responder.seen().isEmpty());
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_EQ(table->endedCount(), 0);
    EXPECT_EQ(Label("taskCounter"), "0/1");
    EXPECT_EQ(Label("totalFileSize"), "0.0KB");
  }
  // A waiting row goes at once and is named.
  table->onDeleteTaskClicked(table->model()->index(0, 3));
  ASSERT_EQ(deleted.size(), 2);
  EXPECT_EQ(deleted[1][0].toStringList(), QStringList{waiting});
  EXPECT_EQ(table->model()->rowCount(), 0);
  EXPECT_EQ(Label("taskCounter"), "0/0");
  EXPECT_EQ(table->tasks().size(), 3);  // the records stay
  // An invalid index and rows beyond either end of the now empty table have to be ignored. The
  // totals checked after the next add would show a count that had gone wrong here.
  table->onDeleteTaskClicked(QModelIndex());
  table->deleteTask(5);
  table->deleteTask(-1);

  // The same path added again counts anew in the total.
  ASSERT_TRUE(table->addExportTask(Task(waiting)));
  // The earlier records are still in tasks(), so the total has to be taken over the listed rows:
  // 0.5 / 1 = 50%. Dividing by the four records would give 12.5%.
  table->onSingleTaskProgressChanged(waiting, 0.5);
  EXPECT_EQ(Label("progressPercentage"), "50.00%");
}

TEST_F(ExportTasksListTest, ATaskEndingWhileDeleteAsksIsRemovedAsEnded) {
  const QString id = SparseFile("late.mp4", 2);
  ASSERT_TRUE(table->addExportTask(Task(id)));
  table->onSingleTaskProgressChanged(id, 0.9);
  QSignalSpy deleted(table.get(), &ExportTasksList::taskDeleted);
  MessageBoxResponder responder;
  // Runs while the question is open, so the task is exporting when delete is clicked and ended by
  // the time OK is pressed. Delete therefore has to read the state again after the box closes; the
  // state from before would name a finished task in taskDeleted.
  responder.inspect([&](QWidget*) { table->onExportFinished(id, State::COMPLETE, 0, "Finished"); });
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  table->onDeleteTaskClicked(table->model()->index(0, 3));
  EXPECT_TRUE(responder.allAnswered());
  EXPECT_TRUE(deleted.isEmpty());  // nothing is left to cancel
  EXPECT_EQ(table->model()->rowCount(), 0);
  // The end raised the count and the size while the box was open, so the removal has to take both
  // back. A removal treated as one of an exporting row would leave 1 ended task and 2.0MB behind.
  EXPECT_EQ(table->endedCount(), 0);
  EXPECT_EQ(Label("totalFileSize"), "0.0KB");
  EXPECT_EQ(Label("taskCounter"), "0/0");
}

TEST_F(ExportTasksListTest, ClearRemovesEveryEndedRowOnly) {
  // Ended and open tasks alternate, with an ended one at both ends. Removing a row moves the later
  // ones up, so a walk that fails to allow for this would skip a row or remove the wrong one.
  const QString ids[] = {"/out/failed.mp4", "/out/waiting.mp4", "/out/cancelled.mp4",
                         "/out/exporting.mp4", SparseFile("completed.mp4", 5)};
  for (const QString& id : ids) ASSERT_TRUE(table->addExportTask(Task(id)));
  table->onExportFinished(ids[0], State::FAIL, -5, "disk full");
  table->onExportFinished(ids[2], State::CANCELED, 0, "Cancel");
  table->onSingleTaskProgressChanged(ids[3], 0.6);
  table->onExportFinished(ids[4], State::COMPLETE, 0, "Finished");
  ASSERT_EQ(Label("totalFileSize"), "5.0MB");
  ASSERT_EQ(Label("taskCounter"), "3/5");
  QSignalSpy deleted(table.get(), &ExportTasksList::taskDeleted);
  QSignalSpy totals(table.get(), &ExportTasksList::exportProgressChanged);
  table->onClearFinishedTasks();
  ASSERT_EQ(table->model()->rowCount(), 2);
  EXPECT_EQ(Text(0, 0), ids[1]);
  EXPECT_EQ(Text(1, 0), ids[3]);
  EXPECT_EQ(Label("totalFileSize"), "0.0KB");
  EXPECT_EQ(Label("taskCounter"), "0/2");
  // Ended tasks leave the total together with their rows: it was (1 + 0 + 1 + 0.6 + 1) / 5 = 72%
  // and is now (0 + 0.6) / 2 = 30%.
  EXPECT_EQ(Label("progressPercentage"), "30.00%");
  EXPECT_EQ(totals.last(), (QList<QVariant>{0, 2, 30}));
  // The signal names tasks that still have to be cancelled, and the cleared ones had already
  // ended.
  EXPECT_TRUE(deleted.isEmpty());
  EXPECT_EQ(table->endedCount(), 0);
}

TEST_F(ExportTasksListTest, OpenInFolderRevealsTheFileOrItsFolder) {
  QStringList shown;
  // The launcher is global and writes into the local `shown`, so it is taken out again before the
  // checks and before that list goes out of scope.
  zelvo::util::setRevealLauncher(std::make_unique<zelvo::test::RecordingRevealLauncher>(&shown));
  const QString present = SparseFile("here.mp4", 1);
  // Neither the file nor its folder "sub" is created; the request has to name the folder all the
  // same.
  const QString missing = Path("sub/not-here.mp4");
  ASSERT_TRUE(table->addExportTask(Task(present)));
  ASSERT_TRUE(table->addExportTask(Task(missing)));
  table->onOpenInFolderClicked(table->model()->index(0, 3));
  table->onOpenInFolderClicked(table->model()->index(1, 3));
  table->onOpenInFolderClicked(QModelIndex());
  zelvo::util::setRevealLauncher(nullptr);
  // Three calls and two requests: the invalid index asks for nothing.
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(QUrl(shown[0]).toLocalFile(), present);
  // toLocalFile() gives a path for file URLs alone, and openFolder() would have recorded an
  // "open:" prefix. The match therefore shows that the folder, too, was requested through
  // showItems().
  EXPECT_EQ(QUrl(shown[1]).toLocalFile(), Path("sub"));
}

}  // namespace export_tasks_list_test
