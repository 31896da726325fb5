// The export queue: the scheduler run tick by tick with scripted job threads
// (starts, ends, cancellation, a second task for a path still ending, a
// progress report delivered after the end, many ends at once), the checks
// before an export, duplicates, the batch tasks built from generated files,
// and a real export through the queue.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QStandardItemModel>

#include "QELRender/ColorConvert/FrameConvert.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/video_parser.h"
#include "editor2/utils/image_limits.h"
#include "editor_process.h"
#include "held_exporter.h"
#include "main_window_fixture.h"
#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"
#include "models/tests/runner/scripted_name_calls.h"
#include "testsupport/coded_streams.h"
#include "testsupport/decoder_registry_override.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/message_box_responder.h"
#include "ui_tavrolux_zelvo.h"
#include "utilities/tests/renumbering_lookup.h"
#include "widgets/custom_table_view.h"
#include "widgets/dialogs/batch_export_dialog.h"
#include "widgets/dialogs/export_destination.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/progress_button.h"

namespace zelvo::test {
namespace {

// The order in which scripted jobs reported their ends: each job emits while
// holding the lock, so this is the order the window's list received them.
std::mutex endOrderMutex;
std::vector<QString> endOrder;

// A job thread that runs until the test releases it or it is cancelled, then
// reports its end on its own thread.
class ScriptedExporter : public RunnableExporter {
 public:
  explicit ScriptedExporter(const std::shared_ptr<PersistentExportParam>& task)
      : RunnableExporter(task), id(task->outputPath) {}
  ~ScriptedExporter() override { wait(); }

  void release(tav::Exporter::State state = tav::Exporter::COMPLETE) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = state;
    released_ = true;
    wake_.notify_all();
  }
  void cancelExporter() override {
    ++cancels;
    if (endsOnCancel) release(tav::Exporter::CANCELED);
  }

  const QString id;
  std::atomic<int> cancels{0};
  std::atomic<bool> endsOnCancel{true};
  std::atomic<bool> ran{false};
  // Returns without reporting an end.
  std::atomic<bool> silent{false};
  // When not negative, reported as progress just before the end.
  std::atomic<double> progressBeforeEnd{-1};

 protected:
  void run() override {
    ran = true;
    tav::Exporter::State state;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return released_; });
      state = outcome_;
    }
    if (silent) return;
    if (progressBeforeEnd >= 0) emit progressChanged(id, progressBeforeEnd);
    std::lock_guard<std::mutex> lock(endOrderMutex);
    endOrder.push_back(id);
    emit exportFinished(id, state, state == tav::Exporter::COMPLETE ? 0 : -1, "scripted");
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  tav::Exporter::State outcome_ = tav::Exporter::COMPLETE;
};

class ExportQueueTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (!app) return;
    // The tests tick the scheduler themselves.
    for (QTimer* timer : window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (timer->interval() == 500) timer->stop();
    }
    savedLimit = WorkspaceSettings::singleton()->maxExporterThread();
    {
      std::lock_guard<std::mutex> lock(endOrderMutex);
      endOrder.clear();
    }
    window->exporterFactory = [this](const std::shared_ptr<PersistentExportParam>& task) {
      auto job = std::make_shared<ScriptedExporter>(task);
      made.push_back(job);
      return job;
    };
  }
  void TearDown() override {
    if (app) {
      WorkspaceSettings::singleton()->setMaxExporterThread(savedLimit);
      for (const auto& job : made) job->release(tav::Exporter::CANCELED);
      for (const auto& job : made) job->wait();
    }
    made.clear();
    MainWindowTest::TearDown();
  }

  std::shared_ptr<PersistentExportParam> Queue(const QString& name) {
    auto task = std::make_shared<PersistentExportParam>();
    task->fileName = name;
    task->outputDir = QPath(Footage::Dir().path());
    task->outputPath = task->outputDir + "/" + name;
    task->jobType = 3;
    EXPECT_TRUE(window->tasksList()->addExportTask(task));
    window->waitingTasks.push_back(task);
    return task;
  }
  QString PathOf(const QString& name) const { return QPath(Footage::Dir().path()) + "/" + name; }

  ScriptedExporter* Job(const QString& name) {
    for (const auto& job : made) {
      if (job->id == PathOf(name)) return job.get();
    }
    return nullptr;
  }
  // Ends and waits until the job's thread has left its run function (its
  // end record is in the window's list by then).
  void End(const QString& name, tav::Exporter::State state = tav::Exporter::COMPLETE) {
    ScriptedExporter* job = Job(name);
    ASSERT_NE(job, nullptr) << name.toStdString();
    job->release(state);
    ASSERT_TRUE(job->wait(kHangLimitMs));
  }
  // The rows that show an end, as "name:status", of names starting with
  // `prefix`.
  QStringList Ended(const QString& prefix = QString()) const {
    QStringList names;
    CustomItemModel* model = window->tasksList()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QStandardItem* status = model->item(row, ExportTasksList::kStatusColumn);
      const QString name = QFileInfo(model->item(row, ExportTasksList::kNameColumn)->text()).fileName();
      if (name.startsWith(prefix) &&
          status->data(ExportTasksList::kStatusCodeRole).toInt() == ExportTasksList::kEnded) {
        names << name + ":" + status->text();
      }
    }
    return names;
  }
  QStringList Running() const {
    QStringList names;
    for (const auto& [id, job] : window->runningExporters) names << QFileInfo(id).fileName();
    return names;
  }

  int savedLimit = 1;
  std::vector<std::shared_ptr<ScriptedExporter>> made;
};

TEST_F(ExportQueueTest, StartsAtMostTheConfiguredNumberOneStartAndOneEndPerTick) {
  struct Case {
    int limit;
    QStringList runningAfterTwoTicks;
  };
  for (const Case& c : {Case{1, {"a.mp4"}}, Case{2, {"a.mp4", "b.mp4"}}}) {
    SCOPED_TRACE(c.limit);
    WorkspaceSettings::singleton()->setMaxExporterThread(c.limit);
    // Names of their own per case: the table keeps the earlier rows.
    const QString p = QString::number(c.limit);
    const auto N = [&p](const char* name) { return p + name; };
    const auto L = [&p](std::initializer_list<const char*> names) {
      QStringList list;
      for (const char* name : names) list << p + name;
      return list;
    };
    made.clear();
    Queue(N("a.mp4"));
    Queue(N("b.mp4"));
    Queue(N("c.mp4"));
    window->scheduleExportTask();
    EXPECT_EQ(Running(), L({"a.mp4"}));
    window->scheduleExportTask();
    QStringList expected;
    for (const QString& name : c.runningAfterTwoTicks) expected << p + name;
    EXPECT_EQ(Running(), expected);
    if (c.limit == 1) {
      // The second starts at the first tick after the first's end was handled.
      End(N("a.mp4"));
      window->scheduleExportTask();
      EXPECT_EQ(Ended(p), L({"a.mp4:Finished"}));
      EXPECT_TRUE(Running().isEmpty());
      EXPECT_EQ(made.size(), 1u);
      window->scheduleExportTask();
      EXPECT_EQ(Running(), L({"b.mp4"}));
      End(N("b.mp4"), tav::Exporter::FAIL);
      window->scheduleExportTask();
      window->scheduleExportTask();
      EXPECT_EQ(Running(), L({"c.mp4"}));
      EXPECT_EQ(Ended(p), L({"a.mp4:Finished", "b.mp4:Error: scripted"}));
    } else {
      // Two ends waiting together: one report per tick, and the freed places
      // are taken one per tick.
      End(N("a.mp4"));
      End(N("b.mp4"));
      window->scheduleExportTask();
      EXPECT_EQ(Ended(p).size(), 1);
      EXPECT_EQ(Running(), L({"b.mp4"}));
      window->scheduleExportTask();
      EXPECT_EQ(Ended(p).size(), 2);
      EXPECT_EQ(Running(), L({"c.mp4"}));
    }
    End(N("c.mp4"));
    window->scheduleExportTask();
    EXPECT_EQ(Ended(p).size(), 3);
    EXPECT_TRUE(window->waitingTasks.empty());
    EXPECT_TRUE(window->runningExporters.empty());
    EXPECT_EQ(made.size(), 3u);  // no task started twice
    for (const auto& job : made) job->wait();
  }
}

TEST_F(ExportQueueTest, CancelledWaitingTaskNeverStartsAndARunningOneEndsCancelled) {
  WorkspaceSettings::singleton()->setMaxExporterThread(1);
  Queue("a.mp4");
  Queue("b.mp4");
  Queue("c.mp4");
  window->scheduleExportTask();
  ASSERT_EQ(Running(), QStringList{"a.mp4"});

  // The table's delete reaches the queue through its signal.
  emit window->tasksList()->taskDeleted({PathOf("b.mp4")});
  EXPECT_TRUE(window->waitingTasks[0]->canceled);
  EXPECT_EQ(Job("a.mp4")->cancels, 0);

  emit window->tasksList()->taskDeleted({PathOf("a.mp4")});
  EXPECT_EQ(Job("a.mp4")->cancels, 1);
  ASSERT_TRUE(Job("a.mp4")->wait(kHangLimitMs));
  window->scheduleExportTask();
  EXPECT_EQ(Ended(), QStringList{"a.mp4:Cancel"});
  // The cancelled b leaves unstarted; c starts on the next tick.
  window->scheduleExportTask();
  EXPECT_EQ(Running(), QStringList());
  window->scheduleExportTask();
  EXPECT_EQ(Running(), QStringList{"c.mp4"});
  End("c.mp4");
  for (int tick = 0; tick < 3; ++tick) window->scheduleExportTask();
  EXPECT_EQ(Job("b.mp4"), nullptr);
  EXPECT_EQ(Ended(), (QStringList{"a.mp4:Cancel", "c.mp4:Finished"}));
  EXPECT_EQ(made.size(), 2u);
}

TEST_F(ExportQueueTest, TaskForAPathStillEndingWaitsAtTheFrontUntilThatEndIsHandled) {
  FdCapture errors(2);
  WorkspaceSettings::singleton()->setMaxExporterThread(2);
  Queue("same.mp4");
  window->scheduleExportTask();
  ScriptedExporter* first = Job("same.mp4");
  ASSERT_NE(first, nullptr);
  // Its row is deleted while it is cancelled; the job takes its time to end.
  first->endsOnCancel = false;
  int row = -1;
  ASSERT_TRUE(window->tasksList()->findRowIndex(PathOf("same.mp4"), &row));
  window->tasksList()->deleteTask(row);
  emit window->tasksList()->taskDeleted({PathOf("same.mp4")});
  EXPECT_EQ(first->cancels, 1);

  // The user exports to the same path again, and another file after it.
  const auto again = Queue("same.mp4");
  Queue("other.mp4");
  for (int tick = 0; tick < 3; ++tick) window->scheduleExportTask();
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(window->waitingTasks.front(), again);
  EXPECT_EQ(Running(), QStringList{"same.mp4"});

  first->release(tav::Exporter::CANCELED);
  ASSERT_TRUE(first->wait(kHangLimitMs));
  window->scheduleExportTask();
  // The earlier end shows nowhere: the row is the later task's, still waiting.
  EXPECT_TRUE(Ended().isEmpty());
  EXPECT_TRUE(window->runningExporters.empty());
  window->scheduleExportTask();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(Running(), QStringList{"same.mp4"});
  EXPECT_TRUE(made[1]->ran || made[1]->isRunning());
  window->scheduleExportTask();
  EXPECT_EQ(Running(), (QStringList{"other.mp4", "same.mp4"}));
  End("other.mp4");
  made[1]->release();
  ASSERT_TRUE(made[1]->wait(kHangLimitMs));
  window->scheduleExportTask();
  window->scheduleExportTask();
  EXPECT_EQ(Ended(), (QStringList{"same.mp4:Finished", "other.mp4:Finished"}));
  const std::string text = errors.Stop();
  EXPECT_EQ(text.find("Destroyed while thread"), std::string::npos) << text;
}

TEST_F(ExportQueueTest, JobThatEndsWithoutReportingIsReportedFailedAndFreesItsPlace) {
  WorkspaceSettings::singleton()->setMaxExporterThread(1);
  Queue("mute.mp4");
  Queue("next.mp4");
  window->scheduleExportTask();
  Job("mute.mp4")->silent = true;
  End("mute.mp4");
  // The thread's end reaches the window through the event loop.
  QCoreApplication::processEvents();
  window->scheduleExportTask();
  EXPECT_EQ(Ended(), QStringList{"mute.mp4:Error: Export ended without a result"});
  window->scheduleExportTask();
  EXPECT_EQ(Running(), QStringList{"next.mp4"});
  // A job that did report is not reported twice.
  End("next.mp4");
  QCoreApplication::processEvents();
  for (int tick = 0; tick < 3; ++tick) window->scheduleExportTask();
  EXPECT_EQ(Ended(), (QStringList{"mute.mp4:Error: Export ended without a result", "next.mp4:Finished"}));
  EXPECT_EQ(window->tasksList()->endedCount(), 2);
}

TEST_F(ExportQueueTest, ProgressQueuedBeforeTheEndAndDeliveredAfterItLeavesTheRowEnded) {
  WorkspaceSettings::singleton()->setMaxExporterThread(1);
  Queue("late.mp4");
  window->scheduleExportTask();
  Job("late.mp4")->progressBeforeEnd = 0.97;
  End("late.mp4");
  // The tick shows the end while the job's last progress report still waits
  // in the event queue, as when the GUI thread was held up between the two.
  window->scheduleExportTask();
  ASSERT_EQ(Ended(), QStringList{"late.mp4:Finished"});
  QCoreApplication::sendPostedEvents(window->tasksList(), QEvent::MetaCall);
  EXPECT_EQ(Ended(), QStringList{"late.mp4:Finished"});
  EXPECT_EQ(window->tasksList()->endedCount(), 1);
}

TEST_F(ExportQueueTest, EightEndsAtOnceAreEachReportedOnceInTheOrderAppended) {
  WorkspaceSettings::singleton()->setMaxExporterThread(8);
  QStringList names;
  for (int i = 0; i < 8; ++i) names << QString("task%1.mp4").arg(i);
  for (const QString& name : names) Queue(name);
  for (int tick = 0; tick < 8; ++tick) window->scheduleExportTask();
  ASSERT_EQ(window->runningExporters.size(), 8u);
  for (const auto& job : made) job->release();
  for (const auto& job : made) ASSERT_TRUE(job->wait(kHangLimitMs));
  std::vector<QString> order;
  {
    std::lock_guard<std::mutex> lock(endOrderMutex);
    order = endOrder;
  }
  ASSERT_EQ(order.size(), 8u);
  CustomItemModel* model = window->tasksList()->model();
  for (size_t tick = 0; tick < order.size(); ++tick) {
    window->scheduleExportTask();
    ASSERT_EQ(Ended().size(), static_cast<int>(tick) + 1);
    int row = -1;
    ASSERT_TRUE(window->tasksList()->findRowIndex(order[tick], &row));
    EXPECT_EQ(model->item(row, ExportTasksList::kStatusColumn)->data(ExportTasksList::kStatusCodeRole).toInt(),
              ExportTasksList::kEnded);
  }
  window->scheduleExportTask();
  EXPECT_EQ(window->tasksList()->endedCount(), 8);
  EXPECT_TRUE(window->runningExporters.empty());
}

TEST_F(ExportQueueTest, TheWindowGoesWithoutDestroyingARunningThread) {
  WorkspaceSettings::singleton()->setMaxExporterThread(1);
  Queue("left.mp4");
  window->scheduleExportTask();
  ASSERT_EQ(Running(), QStringList{"left.mp4"});
  FdCapture errors(2);
  window.reset();
  EXPECT_EQ(made[0]->cancels, 1);
  EXPECT_TRUE(made[0]->isFinished());
  EXPECT_EQ(errors.Stop().find("Destroyed while thread"), std::string::npos);
}

TEST_F(ExportQueueTest, ProgressButtonFollowsTheTable) {
  emit window->tasksList()->exportProgressChanged(2, 5, 40);
  EXPECT_EQ(window->exportProgressButton()->text(), "2/5");
}

TEST_F(ExportQueueTest, ExportChecksRefuseAndQueueNothing) {
  struct Case {
    QString path;
    PreviewerMode mode;
    bool critical;
    QString text;
  };
  const Case cases[] = {
      {QPath(Footage::Dir().File("missing.tavv")), PANO_MODE, true, "The file doesn't exist in file system!"},
      {Footage::PlainVideo(), CAPTURE_MODE, false,
       "This file doesn't support screen capture\n as its aspect ratio doesn't equal 2:1."},
      {Footage::PlainVideo(), PANO_MODE, false,
       "This file can't be exported as it doesn't contain extra metadata!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    app->previewerMode = c.mode;
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    window->doExport(c.path);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, c.text);
    EXPECT_EQ(responder.seen()[0].icon, c.critical ? QMessageBox::Critical : QMessageBox::Warning);
    EXPECT_EQ(responder.seen()[0].title, QCoreApplication::applicationName());
  }
  app->previewerMode = PANO_MODE;
  EXPECT_TRUE(window->waitingTasks.empty());
  EXPECT_TRUE(window->tasksList()->tasks().isEmpty());

  // No file and no selection: the plain window-modal box.
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  window->onExportClicked();
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "No active footage choosed!");
  EXPECT_EQ(responder.seen()[0].className, "QMessageBox");
}

TEST_F(ExportQueueTest, SecondExportOfOneNameAsksAndRenamesOnlyTheOutput) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  // Shown already, so the export does not run it modally.
  window->tasksList()->show();
  struct Step {
    QMessageBox::StandardButton answer;  // NoButton: no question
    QString outputSuffix;                // empty: dropped
  };
  const Step steps[] = {{QMessageBox::NoButton, ".mp4"},
                        {QMessageBox::Ok, "(1).mp4"},
                        {QMessageBox::Ok, "(1)(1).mp4"},
                        {QMessageBox::Cancel, ""}};
  QString fileName;
  size_t queued = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.outputSuffix.toStdString());
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::ClickText("OK"));
    if (step.answer != QMessageBox::NoButton) responder.then(MessageBoxResponder::Click(step.answer));
    window->doExport(media);
    ASSERT_TRUE(responder.allAnswered());
    ASSERT_FALSE(responder.unexpected());
    if (step.answer != QMessageBox::NoButton) {
      EXPECT_EQ(responder.seen().back().text, "The task already exists! Do you want to export again?");
      EXPECT_EQ(responder.seen().back().className, "QMessageBox");
    }
    if (step.outputSuffix.isEmpty()) {
      EXPECT_EQ(window->waitingTasks.size(), queued);
      continue;
    }
    ASSERT_EQ(window->waitingTasks.size(), ++queued);
    const auto& task = window->waitingTasks.back();
    if (fileName.isEmpty()) fileName = task->fileName;
    EXPECT_EQ(task->fileName, fileName);
    EXPECT_TRUE(task->outputPath.endsWith(QFileInfo(fileName).completeBaseName() + step.outputSuffix))
        << task->outputPath.toStdString();
  }
  window->tasksList()->hide();
}

// Batch tasks over generated files.
class BatchQueueTest : public ExportQueueTest {
 protected:
  std::shared_ptr<BatchExportParams> Batch() {
    auto batch = std::make_shared<BatchExportParams>();
    batch->videoOutputDir = out.path().c_str();
    batch->imageOutputDir = out.path().c_str();
    return batch;
  }
  std::shared_ptr<PersistentExportParam> TaskOf(const QString& source) {
    for (const auto& task : window->waitingTasks) {
      if (task->sourcePath == source) return task;
    }
    return nullptr;
  }
  TempDir out;
};

TEST_F(BatchQueueTest, VideoTasksTakeTheirSizesRatesAndBitRatesByKind) {
  const QString bullet = Footage::BulletTimeVideo();
  const QString pair = Footage::DualStreamVideo().first();
  const QString camera = Footage::CameraVideo();
  auto batch = Batch();
  window->addToExporterQueueInBatch({bullet, pair, camera}, batch);
  ASSERT_EQ(window->waitingTasks.size(), 3u);

  const TavroMetadata bulletRecord = MetadataCache::singleton()->resolveMetadata(bullet);
  const auto bulletTask = TaskOf(bullet);
  EXPECT_EQ(bulletTask->width, 1920);
  EXPECT_EQ(bulletTask->height, 1080);
  EXPECT_FLOAT_EQ(bulletTask->frameRate, bulletRecord.frameRate / 4);
  EXPECT_FALSE(bulletTask->spherical);
  EXPECT_EQ(bulletTask->jobType, 3);

  const TavroMetadata pairRecord = MetadataCache::singleton()->resolveMetadata(pair);
  const auto pairTask = TaskOf(pair);
  EXPECT_EQ(pairTask->sourceWidth, 2 * pairRecord.height);
  EXPECT_EQ(pairTask->width, pairTask->sourceWidth);
  EXPECT_EQ(pairTask->height, pairRecord.height);
  // The file's own rate, read off the window's thread after queueing.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pairTask->bitrate != 0; }, kHangLimitMs));
  EXPECT_EQ(pairTask->bitrate, util::Helpers::getFileBitrate(pair));
  EXPECT_GT(pairTask->bitrate, 0);

  const TavroMetadata cameraRecord = MetadataCache::singleton()->resolveMetadata(camera);
  const auto cameraTask = TaskOf(camera);
  EXPECT_EQ(cameraTask->width, cameraRecord.width);
  EXPECT_EQ(cameraTask->height, cameraRecord.height);
  EXPECT_FLOAT_EQ(cameraTask->frameRate, cameraRecord.frameRate);
  EXPECT_TRUE(cameraTask->spherical);
  EXPECT_EQ(cameraTask->offset, QString::fromStdString(cameraRecord.renderingOffset));
  EXPECT_EQ(cameraTask->fileName, QFileInfo(camera).completeBaseName() + ".mp4");
  EXPECT_EQ(cameraTask->outputPath, QString::fromStdString(out.path()) + "/" + cameraTask->fileName);

  // A bit rate and a size given are kept; a name already in the folder is
  // renamed, and a second task for one output gets "(1)" silently.
  window->waitingTasks.clear();
  window->tasksList()->onEmptyAll();
  batch->videoBitrate = 12345678;
  batch->videoWidth = 1024;
  batch->videoHeight = 512;
  QFile taken(QString::fromStdString(out.File(QFileInfo(camera).completeBaseName().toStdString() + ".mp4")));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  MessageBoxResponder responder;
  window->addToExporterQueueInBatch({camera, camera}, batch);
  EXPECT_TRUE(responder.seen().isEmpty());
  ASSERT_EQ(window->waitingTasks.size(), 2u);
  EXPECT_EQ(window->waitingTasks[0]->bitrate, 12345678);
  EXPECT_EQ(window->waitingTasks[0]->width, 1024);
  EXPECT_EQ(window->waitingTasks[0]->fileName, QFileInfo(camera).completeBaseName() + "(1).mp4");
  EXPECT_EQ(window->waitingTasks[1]->fileName, window->waitingTasks[0]->fileName);
  EXPECT_TRUE(window->waitingTasks[1]->outputPath.endsWith("(1)(1).mp4"));
}

TEST_F(BatchQueueTest, PhotoTasksAreLandscapeAndADngKeepsItsKind) {
  // A portrait 3000 x 6000 camera photo.
  QImage image(3000, 6000, QImage::Format_RGB32);
  image.fill(QColor(90, 60, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 50);
  CameraFileSpec spec;
  spec.media = bytes.toStdString();
  spec.metadata.camera_type = kYenda;
  spec.metadata.offset = "2_64_64_64_0_0_0_64_192_64_0_0_0_256_128_1028";
  const QString photo = QPath(out.File("IMG_20260101_130000_00_010.tavp"));
  WriteCameraFile(photo.toStdString(), spec);
  const QString dng = QPath(out.File("IMG_20260101_130100_00_011.dng"));
  WriteDngFixture(dng.toStdString(), CameraLikeDng());
  auto batch = Batch();
  window->addToExporterQueueInBatch({photo, dng}, batch);
  ASSERT_EQ(window->waitingTasks.size(), 2u);
  const auto photoTask = TaskOf(photo);
  EXPECT_EQ(photoTask->width, 6000);
  EXPECT_EQ(photoTask->height, 3000);
  EXPECT_EQ(photoTask->jobType, 0);
  EXPECT_FALSE(photoTask->isVideo);
  EXPECT_EQ(photoTask->fileName, "IMG_20260101_130000_00_010.jpg");
  const auto dngTask = TaskOf(dng);
  EXPECT_EQ(dngTask->jobType, 2);
  // The source itself lies in the output folder: the name is kept free.
  EXPECT_EQ(dngTask->fileName, "IMG_20260101_130100_00_011(1).dng");
  EXPECT_FALSE(QFileInfo::exists(dngTask->outputPath));
}

TEST_F(BatchQueueTest, FilesWithoutTheRecordAreLeftOutWithAWarning) {
  const QString plain = Footage::PlainVideo();
  const QString camera = Footage::CameraVideo();
  {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    bool photoPage = true;
    bool videoPage = false;
    responder.inspect([&](QWidget* box) {
      auto* dialog = qobject_cast<BatchExportDialog*>(box);
      if (!dialog) return;
      QListWidget* pages = dialog->findChild<QListWidget*>();
      ASSERT_NE(pages, nullptr);
      photoPage = videoPage = false;
      for (int i = 0; i < pages->count(); ++i) {
        if (pages->item(i)->isHidden()) continue;
        (pages->item(i)->text().contains("ideo") ? videoPage : photoPage) = true;
      }
    });
    responder.then(MessageBoxResponder::Escape());
    window->onBatchExportingTriggered({plain, camera});
    ASSERT_EQ(responder.seen().size(), 2);
    EXPECT_EQ(responder.seen()[0].text, "Some files can't be exported and they will be ignored!");
    EXPECT_EQ(responder.seen()[1].className, "zelvo::BatchExportDialog");
    EXPECT_TRUE(videoPage);
    EXPECT_FALSE(photoPage);
  }
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  window->onBatchExportingTriggered({plain});
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "The files you selected can't be exported and they will be ignored!");
  EXPECT_TRUE(window->waitingTasks.empty());
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// Ticks until the row of `path` shows an end; false on time-out.
bool TickUntilEnded(TavroluxZelvo* window, const QString& path, int timeoutMs = kHangLimitMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    window->scheduleExportTask();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int row = -1;
    if (window->tasksList()->findRowIndex(path, &row) &&
        window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->data(
            ExportTasksList::kStatusCodeRole).toInt() == ExportTasksList::kEnded) {
      return true;
    }
    QThread::msleep(20);
  }
  return false;
}

QString Probe(const QString& path, const QString& entry) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + entry, "-of",
                          "default=noprint_wrappers=1:nokey=1", path});
  if (!probe.waitForFinished(kHangLimitMs) || probe.exitCode() != 0) return QString();
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST_F(ExportQueueTest, TaskTableShowsARunningAndAFinishedTask) {
  WorkspaceSettings::singleton()->setMaxExporterThread(2);
  Queue("VID_20260101_120000_00_001.mp4");
  Queue("VID_20260101_120500_00_006.mp4");
  window->scheduleExportTask();
  window->scheduleExportTask();
  End("VID_20260101_120000_00_001.mp4");
  window->scheduleExportTask();
  window->tasksList()->onSingleTaskProgressChanged(PathOf("VID_20260101_120500_00_006.mp4"), 0.4);
  window->tasksList()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->tasksList(), zelvo::test::kHangLimitMs));
  QApplication::processEvents();
  const QImage picture = window->tasksList()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SaveScreenshot(picture, "export_queue_task_table");
  EXPECT_GT(DistinctColours(picture), 1);
  QAbstractItemView* view = window->tasksList()->findChild<QAbstractItemView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(ChildShows(picture, window->tasksList(), view));
  window->tasksList()->hide();
}

class RealExportTest : public ExportQueueTest {
 protected:
  void SetUp() override {
    ExportQueueTest::SetUp();
    if (!app) return;
    window->exporterFactory = nullptr;  // the real job runner
  }
};

TEST_F(RealExportTest, ExportCommandRunsARealTaskThroughTheQueue) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  window->tasksList()->show();
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::ClickText("OK"));
  // The File menu's command, as the user gives it.
  ui->action_export->trigger();
  ASSERT_TRUE(responder.allAnswered());
  ASSERT_EQ(window->waitingTasks.size(), 1u);
  const QString output = window->waitingTasks.front()->outputPath;
  QFile::remove(output);
  ASSERT_TRUE(TickUntilEnded(window.get(), output));
  int row = -1;
  ASSERT_TRUE(window->tasksList()->findRowIndex(output, &row));
  EXPECT_EQ(window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->text(), "Finished");
  EXPECT_FALSE(Probe(output, "width").isEmpty());
  EXPECT_TRUE(window->runningExporters.empty());
  window->tasksList()->hide();
}

// The File menu's export of the open file with what the dialog offers, run
// to its end; the output's path and the text its row ends with.
std::pair<QString, QString> ExportOpenFile(TavroluxZelvo* window, Ui_TavroluxZelvoClass* ui) {
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::ClickText("OK"));
  ui->action_export->trigger();
  EXPECT_TRUE(responder.allAnswered());
  if (window->waitingTasks.size() != 1u) return {};
  const QString output = window->waitingTasks.front()->outputPath;
  QFile::remove(output);
  EXPECT_TRUE(TickUntilEnded(window, output));
  int row = -1;
  if (!window->tasksList()->findRowIndex(output, &row)) return {output, QString()};
  return {output, window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->text()};
}

// The colours of an exported file's picture at `ms`, in the renderer's
// colours: the mean B, G, R of each 16 x 16 block, so that the coding noise of
// two encoders does not count as a colour; empty when it cannot be read.
std::vector<double> ExportedColours(const QString& path, int64_t ms) {
  tav::VideoParser parser(path.toStdString());
  std::shared_ptr<AVFrame> frame;
  if (!parser.Open() || parser.ScreenshotAt(ms, frame) != 0) return {};
  const std::shared_ptr<AVFrame> bgr = qelrender::FrameToBgr24(frame.get());
  if (!bgr) return {};
  constexpr int kBlock = 16;
  std::vector<double> colours;
  for (int by = 0; by + kBlock <= bgr->height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= bgr->width; bx += kBlock) {
      double sum[3] = {0, 0, 0};
      for (int y = by; y < by + kBlock; ++y) {
        const uint8_t* row = bgr->data[0] + static_cast<ptrdiff_t>(y) * bgr->linesize[0];
        for (int x = bx; x < bx + kBlock; ++x) {
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 3 + c];
        }
      }
      for (double v : sum) colours.push_back(v / (kBlock * kBlock));
    }
  }
  return colours;
}

double MeanOf(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double MeanDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

// Camera files whose video is what the cameras' 10-bit modes write, HEVC
// Main 10 and 4:2:2 10-bit, made from the same frames and gyro motion as an
// 8-bit H.264 twin: each opens, stitches, stabilises and exports as the twin
// does, and its export shows the twin's colours. Before, their exports were
// black and their rows said "Finished". (The tool's 8-bit conversion of the
// source frames rounds about a level darker than its 10-bit one: most of
// what parts the exports.)
TEST_F(RealExportTest, TenBitCameraFilesExportLikeTheirEightBitTwin) {
  struct Kind {
    const char* name;
    const char* codec;
    const char* pixelFormat;
  };
  // Each codec's 8-bit file first: the twin of that codec's 10-bit file, so
  // that two encoders' coding differences do not count.
  const Kind kinds[] = {{"VID_20260101_121000_00_010", "h264", "yuv420p"},
                        {"VID_20260101_121100_00_011", "h264", "yuv422p10le"},
                        {"VID_20260101_121200_00_012", "hevc", "yuv420p"},
                        {"VID_20260101_121300_00_013", "hevc", "yuv420p10le"}};
  std::map<std::string, std::vector<double>> twins;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.pixelFormat);
    SmallClip spec;
    spec.name = kind.name;
    spec.width = 512;
    spec.frames = 30;
    spec.videoCodec = kind.codec;
    spec.pixelFormat = kind.pixelFormat;
    const QString media = QPath(MakeSmallClip(Footage::Dir().path(), spec).Path());
    ASSERT_TRUE(ImportAndWait(media));
    ASSERT_TRUE(WaitForPicture(window.get(), window->player()->canvas()));
    const auto [output, status] = ExportOpenFile(window.get(), ui);
    EXPECT_EQ(status, "Finished");
    const std::vector<double> picture = ExportedColours(output, 500);
    ASSERT_FALSE(picture.empty());
    std::printf("%s export: mean level %.1f", kind.pixelFormat, MeanOf(picture));
    EXPECT_GT(MeanOf(picture), 40.0);
    std::vector<double>& twin = twins[kind.codec];
    if (twin.empty()) {
      twin = picture;
    } else {
      const double off = MeanDifference(picture, twin);
      std::printf(", from the 8-bit twin's export %.2f levels", off);
      EXPECT_LE(off, 2.0);
    }
    std::printf("\n");
    window->waitingTasks.clear();
  }
}

// A decoder that hands out pictures of a layout the renderer does not read
// (packed 4:2:2) for the export only: the export fails with the message that
// names the format, its row never says "Finished", and nothing is left under
// the export's name.
TEST_F(RealExportTest, AnExportThatMeetsAPictureItCannotDrawFailsAndSaysWhy) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  HardwareDecodingOn hardware(HardwareDecodingOn::kExport);
  tav::InitFFmpeg();  // registers the decoders the stand-in replaces
  RegistryOverride packed("h264_videotoolboxasync", Repacking(AV_PIX_FMT_UYVY422));
  const auto [output, status] = ExportOpenFile(window.get(), ui);
  // The failure's own line says where what was written so far is kept.
  EXPECT_TRUE(status.startsWith("Error: Failed to load the file since its picture format (uyvy422) is not supported."))
      << status.toStdString();
  EXPECT_FALSE(QFile::exists(output));
}

// The key into the active main window, as the user's keyboard gives it.
void PressOnWindow(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, kHangLimitMs));
  QTest::keyClick(window, key, modifiers);
}

QByteArray Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A file of the user's, `bytes` long and its own content.
void WriteUsersFile(const QString& path, int bytes) {
  QByteArray content(bytes, '\0');
  for (int i = 0; i < bytes; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(content), bytes);
}

// The user exports one file twice to the name the dialog offers, and agrees
// to "export again": the second task must not take the "(1)" name a file of
// the user's already holds. Both exports run for real, and the user's file
// is the same afterwards.
TEST_F(RealExportTest, ExportAgainTakesANameFreeOnDiskAndTheRowShowsIt) {
  const struct {
    const char* kind;
    QString source;
    bool photo;
    QString extension;
  } kinds[] = {{"video", Footage::CameraVideo(), false, ".mp4"}, {"image", Footage::CameraPhoto(), true, ".jpg"}};
  const QString savedFolder = WorkspaceSettings::singleton()->lastVisitedDir();
  window->tasksList()->show();
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    ASSERT_TRUE(kind.photo ? ImportPhotoAndWait(kind.source) : ImportAndWait(kind.source));
    TempDir out;
    const QString folder = QDir(QPath(out.path())).canonicalPath();
    WorkspaceSettings::singleton()->setLastVisitedDir(folder);
    const QString base = folder + "/" + QFileInfo(kind.source).completeBaseName();
    const QString users = base + "(1)" + kind.extension;
    WriteUsersFile(users, 1500000);
    const QByteArray before = Sha256(users);

    QStringList outputs;
    for (const bool again : {false, true}) {
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::ClickText("OK"));
      if (again) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
      PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);  // File > Export
      ASSERT_TRUE(responder.allAnswered());
      ASSERT_EQ(responder.unexpected(), 0);
      if (again) {
        EXPECT_EQ(responder.seen().back().text, "The task already exists! Do you want to export again?");
      }
      outputs << window->waitingTasks.back()->outputPath;
    }
    EXPECT_EQ(outputs, (QStringList{base + kind.extension, base + "(1)(1)" + kind.extension}));
    // The row is named by the path the export writes.
    int row = -1;
    EXPECT_TRUE(window->tasksList()->findRowIndex(outputs[1], &row));
    for (const QString& output : outputs) {
      ASSERT_TRUE(TickUntilEnded(window.get(), output));
      ASSERT_TRUE(window->tasksList()->findRowIndex(output, &row));
      EXPECT_EQ(window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->text(), "Finished");
      EXPECT_TRUE(QFileInfo(output).size() > 0) << output.toStdString();
    }
    EXPECT_EQ(Sha256(users), before);
  }
  WorkspaceSettings::singleton()->setLastVisitedDir(savedFolder);
  window->tasksList()->hide();
}

// Three clips of one name in one batch: the renamed ones skip the user's
// files, silently, each task writes a file of its own, and the user's files
// are the same afterwards.
TEST_F(RealExportTest, BatchClipsOfOneNameSkipTheUsersFiles) {
  SmallClip spec;
  spec.name = "VID_20260101_121500_00_030";
  spec.frames = 4;
  TempDir sources[3];
  QStringList clips;
  for (TempDir& dir : sources) clips << QPath(MakeSmallClip(dir.path(), spec).Path());
  TempDir out;
  const QString folder = QDir(QPath(out.path())).canonicalPath();
  const QString base = folder + "/" + spec.name.c_str();
  const QString users[] = {base + "(1).mp4", base + "(1)(1)(1).mp4"};
  for (const QString& file : users) WriteUsersFile(file, 150000);
  const QByteArray before[] = {Sha256(users[0]), Sha256(users[1])};
  auto batch = std::make_shared<BatchExportParams>();
  batch->videoOutputDir = folder;
  MessageBoxResponder responder;
  window->addToExporterQueueInBatch(clips, batch);
  EXPECT_TRUE(responder.seen().isEmpty());
  QStringList outputs;
  for (const auto& task : window->waitingTasks) outputs << task->outputPath;
  ASSERT_EQ(outputs, (QStringList{base + ".mp4", base + "(1)(1).mp4", base + "(1)(1)(1)(1).mp4"}));
  for (const QString& output : outputs) {
    ASSERT_TRUE(TickUntilEnded(window.get(), output));
    EXPECT_FALSE(Probe(output, "width").isEmpty()) << output.toStdString();
  }
  EXPECT_EQ(Sha256(users[0]), before[0]);
  EXPECT_EQ(Sha256(users[1]), before[1]);
}

// One output folder spelled three ways is one task: the second and third
// exports meet "The task already exists!".
TEST_F(ExportQueueTest, OneFolderSpelledThreeWaysIsOneTask) {
  const QString media = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(media));
  window->tasksList()->show();
  TempDir out;
  const QString root = QPath(out.path());
  ASSERT_TRUE(QDir().mkpath(root + "/H"));
  ASSERT_TRUE(QFile::link(root + "/H", root + "/L"));
  for (const QString& spelling : {root + "/H", root + "/./H", root + "/L"}) {
    SCOPED_TRACE(spelling.toStdString());
    const bool first = spelling == root + "/H";
    MessageBoxResponder responder;
    // The user types the folder into the dialog, then clicks OK.
    responder.inspect([&spelling](QWidget* box) {
      if (!qobject_cast<VideoExportSettings*>(box)) return;
      auto* field = box->findChild<QLineEdit*>("filePath");
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, spelling);
    });
    responder.then(MessageBoxResponder::ClickText("OK"));
    if (!first) responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
    PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.unexpected(), 0);
    ASSERT_EQ(responder.seen().size(), first ? 1 : 2);
    if (!first) {
      EXPECT_EQ(responder.seen()[1].text, "The task already exists! Do you want to export again?");
    }
    ASSERT_EQ(window->waitingTasks.size(), 1u);
  }
  EXPECT_EQ(window->waitingTasks.front()->outputPath,
            QDir(root).canonicalPath() + "/H/" + QFileInfo(media).completeBaseName() + ".mp4");
  window->tasksList()->hide();
}

TEST_F(RealExportTest, BulletTimeClipAt60FpsBatchExportsAt15) {
  SmallClip spec;
  spec.name = "VID_20260101_121000_00_020";
  spec.subMediaType = 1;
  spec.fps = 60;
  spec.frames = 16;
  TempDir dir;
  const QString clip = QPath(MakeSmallClip(dir.path(), spec).Path());
  auto batch = std::make_shared<BatchExportParams>();
  batch->videoOutputDir = QPath(dir.path());
  window->addToExporterQueueInBatch({clip}, batch);
  ASSERT_EQ(window->waitingTasks.size(), 1u);
  const QString output = window->waitingTasks.front()->outputPath;
  ASSERT_TRUE(TickUntilEnded(window.get(), output));
  EXPECT_EQ(Probe(output, "r_frame_rate"), "15/1");
  EXPECT_EQ(Probe(output, "width"), "1920");
}

// An editor killed while it exports (a crash, a power cut): nothing under
// the export's name and the user's file beside it as it was; what was
// written waits as "<name>.part".
TEST(KilledExportTest, LeavesNothingUnderTheExportsName) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  TempDir out;
  const QString clip = QPath(Footage::LongVideoClip().Path());
  const QString base = QPath(out.path()) + "/" + QFileInfo(clip).completeBaseName();
  // The user's file under the first name: the dialog proposes the next one.
  const std::string userBytes(1500000, 'u');
  WriteFileText((base + ".mp4").toStdString(), userBytes);
  const QString output = base + "(1).mp4";

  Editor editor({"--", clip});
  ASSERT_TRUE(editor.ready());
  editor.prepare("answer click OK");  // the export dialog
  editor.prepare("answer Escape");    // the task list it shows
  const Editor::Reply exported = editor.run("export " + QPath(out.path()));
  ASSERT_TRUE(exported.failed.isEmpty()) << exported.failed.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo(output + ".part").size() > 0; }));
  ASSERT_TRUE(editor.kill());

  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_GT(QFileInfo(output + ".part").size(), 0);
  EXPECT_EQ(ReadFileText((base + ".mp4").toStdString()), userBytes) << "the user's file changed";
}


// Exports given the user's way, in a folder of the test's own: File > Export
// by its keys, the dialog's proposal taken with OK.
class UserExportTest : public RealExportTest {
 protected:
  void SetUp() override {
    RealExportTest::SetUp();
    if (!app) return;
    savedFolder = WorkspaceSettings::singleton()->lastVisitedDir();
    window->tasksList()->show();
  }
  void TearDown() override {
    if (app) {
      WorkspaceSettings::singleton()->setLastVisitedDir(savedFolder);
      window->tasksList()->hide();
    }
    RealExportTest::TearDown();
  }
  // A new folder, proposed by the export dialogs from now on.
  QString NewFolder() {
    folders.emplace_back(std::make_unique<TempDir>());
    const QString folder = QDir(QPath(folders.back()->path())).canonicalPath();
    WorkspaceSettings::singleton()->setLastVisitedDir(folder);
    return folder;
  }
  // Control+B: `typed` replaces the name the dialog proposes, as an input
  // method commits it; `beforeOk` runs on the dialog's path while it shows
  // (the user's file put there), `then` answers what the click on OK opens
  // (the overwrite question first), "export again" is answered OK. The task
  // queued, or null; `asked` what the click on OK opened.
  std::shared_ptr<PersistentExportParam> Export(const std::function<void(const QString&)>& beforeOk = nullptr,
                                                const std::vector<MessageBoxResponder::Answer>& then = {},
                                                bool again = false, const QString& typed = QString()) {
    std::unique_ptr<MessageBoxResponder> opened;
    MessageBoxResponder responder;
    responder.inspect([&](QWidget* box) {
      auto* name = box->findChild<QLineEdit*>("fileName");
      auto* folder = box->findChild<QLineEdit*>("filePath");
      if (!name || !folder || opened) return;
      if (!typed.isEmpty()) {
        name->setFocus();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QApplication::sendEvent(name, &commit);
      }
      if (beforeOk) beforeOk(ExportOutputPath(folder->text(), name->text()));
      // The question opens within the click on OK: a responder of its own
      // answers it.
      if (then.empty()) return;
      opened = std::make_unique<MessageBoxResponder>();
      for (const MessageBoxResponder::Answer& answer : then) opened->then(answer);
    });
    responder.then(MessageBoxResponder::ClickText("OK"));
    if (again) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    const size_t queued = window->waitingTasks.size();
    PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(responder.allAnswered());
    EXPECT_EQ(responder.unexpected(), 0);
    asked.clear();
    if (!then.empty()) {
      EXPECT_TRUE(opened && opened->allAnswered() && opened->unexpected() == 0);
      if (opened) asked = opened->seen();
      if (!asked.isEmpty()) {
        EXPECT_EQ(asked[0].text, "The file alreay exists, continue to overwrite?");
      }
    }
    return window->waitingTasks.size() > queued ? window->waitingTasks.back() : nullptr;
  }
  // Agrees at the overwrite question.
  static std::vector<MessageBoxResponder::Answer> Agree() { return {MessageBoxResponder::Click(QMessageBox::Ok)}; }
  QString Status(const QString& output) const {
    int row = -1;
    if (!window->tasksList()->findRowIndex(output, &row)) return "(no row)";
    return window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->text();
  }
  // The status a task shows when its name was found taken at its end.
  static QString KeptBeside(const QString& output) {
    return "Error: A file changed or appeared under " + output +
           " during the export and is kept; the export is kept as " + output + ".part";
  }
  // Runs the queue until every task has ended.
  void RunAll() {
    QStringList outputs;
    for (const auto& task : window->waitingTasks) outputs << task->outputPath;
    for (const auto& [id, runner] : window->runningExporters) outputs << id;
    for (const QString& output : outputs) ASSERT_TRUE(TickUntilEnded(window.get(), output)) << output.toStdString();
  }
  // Small clips of these names made in the newest folder and imported, all
  // selected with the mouse, then File > Export and OK in the batch dialog.
  void BatchExport(const std::vector<const char*>& names) {
    for (const char* name : names) {
      SmallClip spec;
      spec.name = name;
      spec.frames = 4;
      ASSERT_TRUE(ImportAndWait(QPath(MakeSmallClip(folders.back()->path(), spec).Path())));
    }
    QListWidget* list = window->footagePanel()->footageList();
    ASSERT_EQ(list->count(), static_cast<int>(names.size()));
    for (int i = 0; i < list->count(); ++i) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                        list->visualItemRect(list->item(i)).center());
    }
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::ClickText("OK"));
    PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.unexpected(), 0);
    ASSERT_EQ(responder.seen()[0].className, "zelvo::BatchExportDialog");
  }
  // A DNG of the camera, imported.
  bool ImportDng() {
    dng = QPath(Footage::Dir().File("IMG_20260101_130200_00_012.dng"));
    if (!QFileInfo::exists(dng)) WriteDngFixture(dng.toStdString(), CameraLikeDng());
    return ImportPhotoAndWait(dng);
  }

  QString savedFolder;
  std::vector<std::unique_ptr<TempDir>> folders;
  QString dng;
  QList<SeenBox> asked;
};

// A file of the user's under the name of an export that never asked about it
// is kept byte for byte, the row says why and the finished export waits
// beside it. Each row reaches that name its own way; the file appears after
// the task was queued and before it ends.
TEST_F(UserExportTest, AFileNotAskedAboutIsNeverReplaced) {
  enum class Road { kBehindARunningOne, kRenamed, kBatch, kJpeg, kDng };
  const struct {
    const char* name;
    Road road;
  } rows[] = {{"batch task", Road::kBatch},  // first: the footage list holds only its clips
              {"second export behind a running one", Road::kBehindARunningOne},
              {"renamed (1) task", Road::kRenamed},
              {"JPEG still", Road::kJpeg},
              {"DNG still", Road::kDng}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = NewFolder();
    std::shared_ptr<PersistentExportParam> target;
    switch (row.road) {
      case Road::kBehindARunningOne: {
        ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
        ASSERT_NE(Export(), nullptr);
        SmallClip spec;
        spec.name = "VID_20260101_122000_00_040";
        spec.frames = 4;
        ASSERT_TRUE(ImportAndWait(QPath(MakeSmallClip(folders.back()->path(), spec).Path())));
        target = Export();
        break;
      }
      case Road::kRenamed:
        ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
        ASSERT_NE(Export(), nullptr);
        target = Export(nullptr, {}, true);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->outputPath.endsWith("(1).mp4"));
        break;
      case Road::kBatch:
        ASSERT_NO_FATAL_FAILURE(BatchExport({"VID_20260101_122100_00_041", "VID_20260101_122200_00_042"}));
        ASSERT_EQ(window->waitingTasks.size(), 2u);
        target = window->waitingTasks.back();
        break;
      case Road::kJpeg:
        ASSERT_TRUE(ImportPhotoAndWait(Footage::CameraPhoto()));
        target = Export();
        break;
      case Road::kDng:
        ASSERT_TRUE(ImportDng());
        target = Export();
        break;
    }
    ASSERT_NE(target, nullptr);
    const QString output = target->outputPath;
    ASSERT_TRUE(output.startsWith(folder)) << output.toStdString();
    ASSERT_FALSE(QFileInfo::exists(output)) << "the name was free when the task was queued";
    // The first task starts; the user's file comes while it runs.
    window->scheduleExportTask();
    WriteUsersFile(output, 150000);
    const QByteArray before = Sha256(output);
    RunAll();
    EXPECT_EQ(Sha256(output), before) << "the user's file changed";
    EXPECT_EQ(Status(output), KeptBeside(output));
    EXPECT_GT(QFileInfo(output + ".part").size(), 0);
  }
}

// A batch at the "Original" size, of a clip that exports and of a video wider
// than the editor writes (it plays scaled to fit): the wide one's row ends at
// once naming its size and the largest at its ratio, and it never reaches the
// encoder, which cannot take it; the clip exports.
TEST_F(UserExportTest, BatchAtTheOriginalSizeRefusesOnlyTheClipTheEditorCouldNotOpenAgain) {
  TempDir sources;
  const QString folder = NewFolder();
  SmallClip clipSpec;
  clipSpec.name = "VID_20260101_122300_00_043";
  clipSpec.frames = 4;
  const QString clip = QPath(MakeSmallClip(sources.path(), clipSpec).Path());
  CodedStreamSpec wideSpec;
  wideSpec.encoder = "libx265";
  wideSpec.params = "log-level=error";
  wideSpec.width = tav::kMaxImageSide + 128;
  wideSpec.height = 1024;
  wideSpec.frames = 4;
  wideSpec.extraArgs = {"-preset", "ultrafast"};
  // The camera's trailer after it, so that the batch takes it.
  CameraFileSpec wideFile;
  wideFile.media = ReadFileText(MakeCodedStream(sources.path(), "coded", wideSpec));
  wideFile.metadata.camera_type = kYenda;
  wideFile.metadata.offset = "2_4128_512_512_0_0_0_12384_512_512_0_0_0_16512_1024_1028";
  const QString wide = QPath(sources.File("wide.mp4"));
  WriteCameraFile(wide.toStdString(), wideFile);
  for (const QString& path : {clip, wide}) ASSERT_TRUE(ImportAndWait(path));
  QListWidget* list = window->footagePanel()->footageList();
  ASSERT_EQ(list->count(), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualItemRect(list->item(1)).center());

  QString size;
  MessageBoxResponder responder;
  responder.inspect([&](QWidget* box) {
    if (auto* sizes = box->findChild<QComboBox*>("videoResCombobox")) size = sizes->currentText();
  });
  responder.then(MessageBoxResponder::ClickText("OK"));
  PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(responder.allAnswered());
  ASSERT_EQ(responder.unexpected(), 0);
  ASSERT_EQ(responder.seen()[0].className, "zelvo::BatchExportDialog");
  EXPECT_EQ(size, "Original");

  const QString wideOutput = folder + "/wide.mp4";
  const QString refused =
      "Error: 16512 x 1024 is larger than the editor can open again. "
      "At this aspect ratio the largest size is 16384 x 1016.";
  EXPECT_EQ(Status(wideOutput), refused);
  ASSERT_FALSE(window->waitingTasks.empty());
  const QString clipOutput = window->waitingTasks.front()->outputPath;
  EXPECT_EQ(window->waitingTasks.size(), 1u) << "the wide clip was queued";
  RunAll();
  EXPECT_EQ(Status(clipOutput), "Finished");
  EXPECT_EQ(Probe(clipOutput, "width"), "64");  // its own size
  EXPECT_EQ(Status(wideOutput), refused);
  EXPECT_FALSE(QFileInfo::exists(wideOutput));
}

// Whether this process holds a descriptor of a file once under `path` that
// has been removed since: a replaced file whose room on the disk is not given
// back.
bool HoldsRemovedFile(const QString& path) {
  const QDir descriptors("/proc/self/fd");
  for (const QString& entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    char target[4096];
    const ssize_t length =
        ::readlink(QFile::encodeName(descriptors.filePath(entry)).constData(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
    if (text.startsWith(path) && text.endsWith(" (deleted)")) return true;
  }
  return false;
}

// The user agreed to replace the file under the export's name. That very
// file is replaced by the finished export, a video and a still alike, also on
// a file system that gives an untouched file a new number whenever it loads
// it again (exFAT through FUSE); a file that took its place or was changed
// after the question is kept, the task fails and the export waits beside it.
TEST_F(UserExportTest, AgreedOverwriteReplacesOnlyTheFileAskedAbout) {
  enum class Kind { kVideo, kJpeg, kDng };
  enum class After {
    kNothing,
    kReplaced,   // another program's read-only file renamed over it
    kMadeAgain,  // deleted, and a file of the same size made under the name
    kTouched     // its time of change a minute on, its bytes as they were
  };
  const struct {
    const char* name;
    Kind kind;
    After after;
    bool renumbering;
  } rows[] = {{"JPEG, asked file", Kind::kJpeg, After::kNothing, false},
              {"DNG, asked file", Kind::kDng, After::kNothing, false},
              {"video, replaced", Kind::kVideo, After::kReplaced, false},
              {"JPEG, replaced", Kind::kJpeg, After::kReplaced, false},
              {"DNG, made again", Kind::kDng, After::kMadeAgain, false},
              {"video, made again", Kind::kVideo, After::kMadeAgain, false},
              {"video, asked file, renumbering file system", Kind::kVideo, After::kNothing, true},
              {"JPEG, touched, renumbering file system", Kind::kJpeg, After::kTouched, true}};
  const int size = 150000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<RenumberingLookup::Installed> renumbering;
    if (row.renumbering) renumbering.emplace();
    NewFolder();
    switch (row.kind) {
      case Kind::kVideo:
        ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
        break;
      case Kind::kJpeg:
        ASSERT_TRUE(ImportPhotoAndWait(Footage::CameraPhoto()));
        break;
      case Kind::kDng:
        ASSERT_TRUE(ImportDng());
        break;
    }
    const auto task = Export([&](const QString& proposed) { WriteUsersFile(proposed, size); }, Agree());
    ASSERT_NE(task, nullptr);
    const QString output = task->outputPath;
    QByteArray standing = Sha256(output);
    if (row.after == After::kTouched) {
      ASSERT_TRUE(MoveModifiedTime(QFile::encodeName(output).toStdString(), 60));
    } else if (row.after != After::kNothing) {
      const QString other = output + ".other";
      QFile file(other);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_EQ(file.write(QByteArray(size, 'v')), size);
      file.close();
      if (row.after == After::kReplaced) {
        ASSERT_TRUE(QFile::setPermissions(other, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(output).constData()), 0);
      } else {
        ASSERT_TRUE(QFile::remove(output));
        ASSERT_TRUE(QFile::rename(other, output));
      }
      standing = Sha256(output);
    }
    RunAll();
    if (row.after == After::kNothing) {
      EXPECT_EQ(Status(output), "Finished");
      EXPECT_NE(Sha256(output), standing);
      EXPECT_FALSE(QFileInfo::exists(output + ".part"));
      EXPECT_FALSE(HoldsRemovedFile(output)) << "the replaced file is still held";
    } else {
      EXPECT_EQ(Sha256(output), standing) << "the file that took the asked one's place changed";
      EXPECT_EQ(Status(output), KeptBeside(output));
      EXPECT_GT(QFileInfo(output + ".part").size(), 0);
    }
  }
}

// The user's file under the export's name, agreed to be replaced at the
// question: byte for byte the same after an export that failed on a full
// disk (whose partial file the row names), replaced by one that succeeded.
TEST_F(UserExportTest, AgreedOverwriteReplacesTheFileOnlyWhenTheExportSucceeds) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  NewFolder();
  const QByteArray userBytes(1500000, 'u');
  const QByteArray userSha = QCryptographicHash::hash(userBytes, QCryptographicHash::Sha256).toHex();
  for (const bool fullDisk : {true, false}) {
    SCOPED_TRACE(fullDisk ? "full disk" : "room enough");
    // The dialog proposes a free name; the user's file is put under it
    // before OK, so the question is asked about it.
    QString output;
    const auto task = Export(
        [&](const QString& proposed) {
          output = proposed;
          QFile file(output);
          if (file.open(QIODevice::WriteOnly)) file.write(userBytes);
        },
        Agree());
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(window->waitingTasks.size(), 1u);
    ASSERT_EQ(task->outputPath, output);
    ASSERT_EQ(Sha256(output), userSha);

    {
      std::unique_ptr<FileSizeLimit> limit;
      if (fullDisk) limit = std::make_unique<FileSizeLimit>(4096);
      ASSERT_TRUE(TickUntilEnded(window.get(), output));
    }
    int row = -1;
    ASSERT_TRUE(window->tasksList()->findRowIndex(output, &row));
    const QString status = window->tasksList()->model()->item(row, ExportTasksList::kStatusColumn)->text();
    if (fullDisk) {
      EXPECT_TRUE(status.startsWith("Error: ")) << status.toStdString();
      EXPECT_TRUE(status.contains(output + ".part")) << status.toStdString();
      EXPECT_EQ(Sha256(output), userSha) << "the user's file changed";
      EXPECT_GT(QFileInfo(output + ".part").size(), 0);
    } else {
      EXPECT_EQ(status, "Finished");
      EXPECT_NE(Sha256(output), userSha);
      EXPECT_FALSE(Probe(output, "width").isEmpty());
      EXPECT_FALSE(QFileInfo::exists(output + ".part"));
    }
  }
}

// A link under the export's name that leads nowhere is asked about like a
// file: Return keeps it (the dialog stays open), and an agreed OK has the
// finished export replace the link itself, not make a file where it leads.
TEST_F(UserExportTest, DanglingLinkUnderTheNameIsAskedAbout) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  const QString folder = NewFolder();
  const QString nowhere = folder + "/elsewhere.mp4";
  QString link;
  const auto made = [&](const QString& proposed) {
    link = proposed;
    ASSERT_TRUE(QFile::link(nowhere, link));
  };
  // Return at the question, then Escape in the dialog, still open.
  EXPECT_EQ(Export(made, {MessageBoxResponder::Press(Qt::Key_Return), MessageBoxResponder::Escape()}), nullptr);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(asked[0].clicked, "Cancel");
  EXPECT_EQ(asked[1].className, "zelvo::VideoExportSettings");
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), nowhere);

  // The dialog now proposes a free name; the user types the link's.
  const auto task = Export(nullptr, Agree(), false, QFileInfo(link).fileName());
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(task->outputPath, link);
  RunAll();
  EXPECT_EQ(Status(link), "Finished");
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_FALSE(Probe(link, "width").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(nowhere));
}

// The user cancels a running export in the task table: nothing stands under
// the export's name afterwards, whether it was free or held a file of the
// user's that was agreed to be replaced; what was written waits beside it,
// under a shorter name when the export's name is too long for "<name>.part".
// The row goes with the cancel, so the question names that file, as does the
// log.
TEST_F(UserExportTest, CancelledExportNeverTakesTheName) {
  ASSERT_TRUE(ImportAndWait(QPath(Footage::LongVideoClip().Path())));
  std::vector<std::shared_ptr<HeldExporter>> held;
  window->exporterFactory = [&held](const std::shared_ptr<PersistentExportParam>& task) {
    held.push_back(std::make_shared<HeldExporter>(task));
    return held.back();
  };
  QString longest;  // 252 bytes
  for (int i = 0; i < 82; ++i) longest += QChar(0x5f71);
  longest += "_0.mp4";
  const struct {
    const char* name;
    bool usersFile;
    QString typed;
  } rows[] = {{"free name", false, QString()},
              {"agreed overwrite", true, QString()},
              {"a name too long for its .part", false, longest}};
  const QString asked = "The task is not finished yet, are you sure you want to cancel?";
  const QString keptLine = "\nThe file written so far will be kept as ";
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    NewFolder();
    std::function<void(const QString&)> putUsersFile;
    if (c.usersFile) putUsersFile = [](const QString& proposed) { WriteUsersFile(proposed, 150000); };
    const auto task =
        Export(putUsersFile, c.usersFile ? Agree() : std::vector<MessageBoxResponder::Answer>{}, false, c.typed);
    ASSERT_NE(task, nullptr);
    const QString output = task->outputPath;
    int row = -1;
    if (!c.typed.isEmpty()) {
      ASSERT_EQ(QFileInfo(output).fileName(), c.typed);
    }
    const QByteArray before = Sha256(output);
    // Running and writing: held at its first progress report, which then
    // shows in its row.
    window->scheduleExportTask();
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(held.back()->waitHeld());
    ExportTasksList* table = window->tasksList();
    ASSERT_TRUE(WaitUntil([&] {
      if (!table->findRowIndex(output, &row)) return false;
      const QStandardItem* status = table->model()->item(row, ExportTasksList::kStatusColumn);
      return status->data(ExportTasksList::kStatusCodeRole).toInt() == ExportTasksList::kExporting;
    }));
    FdCapture log(2);
    QString question;
    {
      // The row's delete button, then OK at the question.
      auto* view = table->findChild<CustomTableView*>("exportTasksTable");
      ASSERT_NE(view, nullptr);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                        view->visualRect(view->model()->index(row, 0)).center());
      const QRect cell = view->visualRect(view->model()->index(row, ExportTasksList::kOperationColumn));
      const QPoint button =
          static_cast<CustomTableViewDelegate*>(view->itemDelegate())->buttonRect(cell, 1).center();
      HoverAt(view->viewport(), button);
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button);
      ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
      question = responder.seen()[0].text;
    }
    ASSERT_TRUE(question.startsWith(asked + keptLine)) << question.toStdString();
    const QString kept = question.mid(asked.size() + keptLine.size());
    if (c.typed.isEmpty()) {
      EXPECT_EQ(kept, output + ".part");
    } else {
      EXPECT_EQ(QFileInfo(kept).absolutePath(), QFileInfo(output).absolutePath());
      EXPECT_LE(QFile::encodeName(QFileInfo(kept).fileName()).size(), 255);
    }
    EXPECT_FALSE(table->findRowIndex(output, &row));
    ASSERT_TRUE(WaitUntil([&] {
      window->scheduleExportTask();
      return window->runningExporters.empty();
    }));
    const std::string logged = log.Stop();
    if (c.usersFile) {
      EXPECT_EQ(Sha256(output), before) << "the user's file changed";
    } else {
      EXPECT_FALSE(QFileInfo::exists(output));
    }
    EXPECT_GT(QFileInfo(kept).size(), 0);
    EXPECT_NE(logged.find("Cancelled export of " + output.toStdString() + " kept as " + kept.toStdString()),
              std::string::npos)
        << logged;
  }
}

// A valid name of 252 bytes (82 Chinese characters and an ending), typed as an
// input method commits it, exports under that very name.
TEST_F(UserExportTest, LongestNamesExport) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  NewFolder();
  QString longest;
  for (int i = 0; i < 82; ++i) longest += QChar(0x5f71);
  longest += "_0.mp4";
  ASSERT_EQ(QFile::encodeName(longest).size(), 252);
  const auto task = Export(nullptr, {}, false, longest);
  ASSERT_NE(task, nullptr);
  const QString output = task->outputPath;
  ASSERT_EQ(QFileInfo(output).fileName(), longest);
  RunAll();
  EXPECT_EQ(Status(output), "Finished");
  EXPECT_FALSE(Probe(output, "width").isEmpty());
  EXPECT_EQ(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
}

// An agreed overwrite that does not come to an end as planned, each time
// with the calls between its steps stood in for: another program's file that
// took the name is not exchanged at all, nor moved; a folder that cannot be
// flushed is no success and keeps the user's file under its name; an
// exchange that cannot be undone says where each file is, and the files are
// where it says. The user's file is still there when the folder is flushed.
TEST_F(UserExportTest, AnAgreedOverwriteSaysWhereEachFileIs) {
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  enum class Step { kNone, kReplacedBefore, kReplacedAtExchange };
  const struct {
    const char* name;
    Step step;
    int failedExchange;
    bool flushFails;
    int exchanges;
    // %1 the export's name; empty: "changed or appeared"
    const char* status;
    bool exportUnderName;  // else the other or the user's file, the export beside it
  } rows[] = {
      {"as planned", Step::kNone, 0, false, 1, "Finished", true},
      {"another program's file before the end", Step::kReplacedBefore, 0, false, 0, "", false},
      {"the folder cannot be flushed", Step::kNone, 0, true, 2,
       "Error: The exported file could not be named %1: Input/output error (it is kept as %1.part)", false},
      {"another program's file at the exchange, not put back", Step::kReplacedAtExchange, 2, false, 2,
       "Error: The export took the name %1, and the file that stood there is kept as %1.part: it could not be put "
       "back (Input/output error)",
       true},
  };
  const int size = 150000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NewFolder();
    const auto task = Export([&](const QString& proposed) { WriteUsersFile(proposed, size); }, Agree());
    ASSERT_NE(task, nullptr);
    const QString output = task->outputPath;
    const QByteArray users = Sha256(output);
    const auto otherTakesTheName = [&output] {
      WriteFileText((output + ".saving").toStdString(), "another program's");
      ::rename(QFile::encodeName(output + ".saving").constData(), QFile::encodeName(output).constData());
    };
    ScriptedNameCalls::Script script;
    if (row.step == Step::kReplacedAtExchange) script.beforeFirstExchange = otherTakesTheName;
    script.failedExchange = row.failedExchange;
    script.flushFails = row.flushFails;
    script.working = QFile::encodeName(output + ".part");
    const ScriptedNameCalls::Installed installed(script);
    if (row.step == Step::kReplacedBefore) otherTakesTheName();
    const QByteArray standing = Sha256(output);
    RunAll();
    const QString status = *row.status ? QString(row.status).arg(output) : KeptBeside(output);
    EXPECT_EQ(Status(output), status);
    EXPECT_EQ(installed.calls->exchanges(), row.exchanges);
    const QString exported = row.exportUnderName ? output : output + ".part";
    const QString kept = row.exportUnderName ? output + ".part" : output;
    EXPECT_FALSE(Probe(exported, "width").isEmpty());
    if (row.step == Step::kNone) {
      if (row.exportUnderName) {
        EXPECT_FALSE(QFileInfo::exists(kept));
      } else {
        EXPECT_EQ(Sha256(kept), users) << "the user's file changed";
      }
      // Flushed while the user's file stood beside the export.
      ASSERT_FALSE(installed.calls->workingAtFlush().empty());
      EXPECT_EQ(QCryptographicHash::hash(installed.calls->workingAtFlush().front(), QCryptographicHash::Sha256)
                    .toHex(),
                users);
    } else {
      EXPECT_EQ(ReadFileText(kept.toStdString()), "another program's");
      if (row.step == Step::kReplacedBefore) {
        EXPECT_EQ(Sha256(kept), standing);
      }
    }
  }
}

// A batch never takes a name that a link holds, not even a link that leads
// nowhere: its task takes the next free name and finishes there, the link as
// it was.
TEST_F(UserExportTest, BatchTakesNoNameALinkHolds) {
  const QString folder = NewFolder();
  const char* first = "VID_20260101_122400_00_044";
  const QString link = folder + "/" + first + ".mp4";
  const QString nowhere = folder + "/elsewhere.mp4";
  ASSERT_TRUE(QFile::link(nowhere, link));
  ASSERT_NO_FATAL_FAILURE(BatchExport({first, "VID_20260101_122500_00_045"}));
  QStringList outputs;
  for (const auto& task : window->waitingTasks) outputs << task->outputPath;
  ASSERT_TRUE(outputs.contains(folder + "/" + first + "(1).mp4")) << outputs.join(' ').toStdString();
  RunAll();
  for (const QString& output : outputs) EXPECT_EQ(Status(output), "Finished") << output.toStdString();
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), nowhere);
  EXPECT_FALSE(QFileInfo::exists(nowhere));
}

// A real export's system calls, as strace sees them: the working file is
// flushed before it takes the final name, and its folder after.
TEST(TracedExportTest, FlushesTheFileBeforeItTakesTheNameAndTheFolderAfter) {
  if (!MainWindowApp()) GTEST_SKIP() << "no display";
  if (QProcess::execute("strace", {"-o", "/dev/null", "true"}) != 0) GTEST_SKIP() << "strace cannot trace here";
  TempDir out;
  const QString folder = QDir(QPath(out.path())).canonicalPath();
  const QString clip = Footage::CameraVideo();
  const QString output = folder + "/" + QFileInfo(clip).completeBaseName() + ".mp4";
  const QString trace = folder + "/trace.txt";
  {
    Editor editor({"--", clip}, QString(),
                  {"strace", "-f", "-qq", "-y", "--seccomp-bpf", "-e",
                   "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat", "-o", trace});
    ASSERT_TRUE(editor.ready());
    editor.prepare("answer click OK");  // the export dialog
    editor.prepare("answer Escape");    // the task list it shows
    const Editor::Reply exported = editor.run("export " + folder);
    ASSERT_TRUE(exported.failed.isEmpty()) << exported.failed.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(output); }));
    // Control+Q; the question about a task still ending is answered Yes.
    editor.prepare("answer click Yes");
    editor.run("quit");
    ASSERT_TRUE(editor.ended());
  }
  const QStringList lines = QString::fromStdString(ReadFileText(trace.toStdString())).split('\n');
  // The first call of `call` whose line holds every one of `arguments`.
  const auto first = [&lines](const QString& call, const QStringList& arguments) {
    for (int i = 0; i < lines.size(); ++i) {
      if (!lines[i].contains(" " + call + "(")) continue;
      if (std::all_of(arguments.begin(), arguments.end(), [&](const QString& a) { return lines[i].contains(a); })) {
        return i;
      }
    }
    return -1;
  };
  const int fileFlushed = first("fsync", {"<" + output + ".part>"});
  const int named = first("renameat2", {"\"" + output + ".part\"", "\"" + output + "\""});
  const int folderFlushed = first("fsync", {"<" + folder + ">"});
  ASSERT_GE(named, 0) << lines.join('\n').toStdString();
  EXPECT_GE(fileFlushed, 0);
  EXPECT_LT(fileFlushed, named);
  EXPECT_GT(folderFlushed, named);
}

// A day-long camera recording (its index takes seconds to read) exported
// alone and in a batch with another clip: the export dialog opens, and the
// batch dialog opens (its logos decoded off the window's thread too) and its
// tasks are queued, with the window's thread reading nothing of a file. The
// export dialog's "Original" preset and estimate, and the batch task's record
// and row, take the file's own rate once read off that thread. Before, the
// window's thread read the whole index (57 MB) at each opening of the export
// dialog, and at the queueing of each video of a batch.
TEST_F(BatchQueueTest, ExportsOfADayLongRecordingReadItOffTheWindowsThread) {
  TempDir dir;
  LongRecordingSpec day;
  day.seconds = 86400;
  const std::string media = dir.File("day.mp4");
  WriteLongRecording(media, day);
  CameraFileSpec camera;
  camera.media = ReadFileText(media);
  camera.metadata.camera_type = kYenda;
  camera.metadata.offset = "2_80_80_80_0_0_0_80_240_80_0_0_0_320_160_1028";
  const QString path = QPath(dir.File("VID_20260101_000000_00_100.tavv"));
  WriteCameraFile(path.toStdString(), camera);
  const QString other = Footage::CameraVideo();
  ASSERT_TRUE(ImportAndWait(other));
  ASSERT_TRUE(ImportAndWait(path));
  const QString savedFolder = WorkspaceSettings::singleton()->lastVisitedDir();
  WorkspaceSettings::singleton()->setLastVisitedDir(QPath(out.path()));
  window->tasksList()->show();
  const auto rowTip = [this](const std::shared_ptr<PersistentExportParam>& task) {
    int row = -1;
    return window->tasksList()->findRowIndex(task->outputPath, &row)
               ? window->tasksList()->model()->item(row, ExportTasksList::kNameColumn)->toolTip()
               : QString();
  };

  // Alone: File > Export, OK once the rate shows.
  SystemReads before = ReadsOfThisThread();
  SystemReads opened;
  QString shown;
  QString estimate;
  {
    MessageBoxResponder responder;
    responder
        .inspect([&](QWidget* box) {
          auto* dialog = qobject_cast<VideoExportSettings*>(box);
          if (!dialog) return;
          opened = ReadsOfThisThread();
          auto* rates = dialog->findChild<QComboBox*>("bitRate");
          EXPECT_TRUE(QTest::qWaitFor([rates] { return rates->currentText().endsWith("Mbps)"); }, kHangLimitMs));
          shown = rates->currentText();
          estimate = dialog->findChild<QLabel*>("expectFileSize")->text();
        })
        .then(MessageBoxResponder::ClickText("OK"));
    PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.unexpected(), 0);
  }
  ASSERT_GE(before.bytes, 0);
  ASSERT_GE(opened.bytes, 0);
  EXPECT_LT(opened.bytes - before.bytes, 4096);
  std::printf("bytes read on the window's thread up to the export dialog: %lld\n", opened.bytes - before.bytes);
  ASSERT_EQ(window->waitingTasks.size(), 1u);
  const std::shared_ptr<PersistentExportParam> alone = window->waitingTasks.back();

  // In a batch: both rows selected, Control+B, OK.
  QListWidget* list = window->footagePanel()->footageList();
  ASSERT_EQ(list->count(), 2);
  for (int i = 0; i < list->count(); ++i) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                      list->visualItemRect(list->item(i)).center());
  }
  before = ReadsOfThisThread();
  {
    MessageBoxResponder responder;
    responder.inspect([&](QWidget* box) {
      if (qobject_cast<BatchExportDialog*>(box)) opened = ReadsOfThisThread();
    });
    responder.then(MessageBoxResponder::ClickText("OK"));
    PressOnWindow(window.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.unexpected(), 0);
    ASSERT_EQ(responder.seen()[0].className, "zelvo::BatchExportDialog");
  }
  const SystemReads queued = ReadsOfThisThread();
  EXPECT_LT(opened.bytes - before.bytes, 4096);
  // The dialog's own events besides.
  EXPECT_LT(queued.bytes - before.bytes, 1 << 16);
  std::printf("bytes read on the window's thread up to the batch dialog: %lld, to its tasks queued: %lld\n",
              opened.bytes - before.bytes, queued.bytes - before.bytes);
  ASSERT_EQ(window->waitingTasks.size(), 3u);
  const std::shared_ptr<PersistentExportParam> batched = window->waitingTasks[1]->sourcePath == path
                                                            ? window->waitingTasks[1]
                                                            : window->waitingTasks[2];
  ASSERT_EQ(batched->sourcePath, path);
  EXPECT_TRUE(QTest::qWaitFor([&] { return batched->bitrate != 0 && TaskOf(other)->bitrate != 0; }, kHangLimitMs));

  const int64_t own = util::Helpers::getFileBitrate(path);
  ASSERT_GT(own, 0);
  const QString rate = QString::asprintf("%.2fMbps", static_cast<double>(own) / 1e6);
  EXPECT_EQ(shown, "Original(" + rate + ")");
  EXPECT_EQ(estimate, QString::asprintf("%.2fMB", static_cast<double>(int64_t{86400} * own) * (1.0 / 1024) *
                                                       (1.0 / 1024) * 0.125));
  EXPECT_EQ(alone->bitrate, int64_t(float(static_cast<double>(own) / 1000.0 / 1000.0) * 1000.0f * 1000.0f));
  EXPECT_EQ(batched->bitrate, own);
  EXPECT_EQ(TaskOf(other)->bitrate, util::Helpers::getFileBitrate(other));
  EXPECT_TRUE(rowTip(batched).contains("<b>Bitrate:</b> " + rate)) << rowTip(batched).toStdString();
  WorkspaceSettings::singleton()->setLastVisitedDir(savedFolder);
  window->tasksList()->hide();
}

}  // namespace
}  // namespace zelvo::test
