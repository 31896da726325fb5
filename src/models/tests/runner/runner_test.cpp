// The job runner: the record it shares, the exporter configuration it makes,
// dispatch, its signals and threads, cancelling, keyframes and the shell
// offsets.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QObject>

#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <set>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "exporter/exporter_info.h"
#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/rendering/project_exporter.h"
#include "runner_fixture.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/testsupport.h"
#include "utilities/helpers.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo::test {
namespace runner_test {

// Builds runners from PersistentExportParam records and checks what leaves them: exporter
// settings, signals, log lines, files and converted offsets. Some tests call the static helpers
// directly; others hand an OpenRunner to Drive, which runs the job and returns a RunnerReport of
// its ends, progress and threads. Project documents and workspace settings live in
// application-wide objects, so a test registers a document before the code that looks it up and
// takes it out afterwards. Each test opens with REQUIRE_APP, whose GTEST_SKIP returns from the
// enclosing function, so it has to stand in the test body itself.
#define REQUIRE_APP()                                              \
  do {                                                             \
    if (RenderingTestApp() == nullptr) GTEST_SKIP() << "needs xvfb-run"; \
  } while (0)

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) count++;
  return count;
}

// Everything written to standard output and error while `call` runs.
template <class F>
std::string LogOf(F&& call) {
  // The result is all of standard error followed by all of standard output. Comparing two
  // positions in it therefore tells which line came first only when both lines went to the same
  // stream.
  FdCapture err(2);
  FdCapture out(1);
  call();
  const std::string outText = out.Stop();
  return err.Stop() + outText;
}

TEST(PersistentExportParamTest, OneRecordSharedByQueueTableAndRunner) {
  REQUIRE_APP();
  auto record = std::make_shared<PersistentExportParam>();
  record->sourcePath = "IMG_20260101_120000_00_001.jpg";
  record->outputPath = "out/IMG.jpg";
  bool destroyed = false;
  // QObject's destroyed signal shows the moment the last owner lets go, which the shared pointers
  // themselves could not report once they are gone.
  QObject::connect(record.get(), &QObject::destroyed, [&] { destroyed = true; });

  std::deque<std::shared_ptr<PersistentExportParam>> queue{record};
  std::map<QString, std::shared_ptr<PersistentExportParam>> table{{record->outputPath, record}};
  auto runner = std::make_unique<OpenRunner>(record);
  // A plain pointer adds no owner. After the reset on the next line the queue, the table and the
  // runner are what keeps the record alive, and the address still serves to compare them.
  PersistentExportParam* const same = record.get();
  record.reset();

  EXPECT_EQ(queue.front().get(), same);
  EXPECT_EQ(table.at("out/IMG.jpg").get(), same);
  EXPECT_EQ(runner->taskRecord().get(), same);
  queue.front()->bitrate = 42;  // one object: every holder sees it
  EXPECT_EQ(runner->taskRecord()->bitrate, 42);

  // Queue and table go first, so that the record's survival at the next check is owed to the
  // runner alone.
  queue.clear();
  table.clear();
  EXPECT_FALSE(destroyed);
  runner.reset();
  EXPECT_TRUE(destroyed);
}

// Each row fills a fresh record and reads back the ExporterInfo made from it, without running a
// job. The rows vary width, hardware settings, capture mode, the spherical flag and bit rate; the
// other expected values are the same for all of them.
TEST(RunnableExporterTest, ExporterInfoFromRecords) {
  REQUIRE_APP();
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  struct Row {
    const char* name;
    int width;
    bool hardwareSettings;
    bool captureMode;
    bool spherical;
    // The record's rate is 64 bits wide and the exporter's an int, so the conversion clamps at
    // both ends: 2147483648 becomes 2147483647 and -5 becomes 0.
    int64_t bitrate;
    int expectBitrate;
    // Needs a spherical record that is not in capture mode: the capture row sets spherical and
    // still expects false.
    bool expectSphericalMetadata;
  } rows[] = {
      {"4096 wide", 4096, false, false, true, 150000000, 150000000, true},
      {"4097 wide", 4097, false, false, true, 150000000, 150000000, true},
      {"hardware settings on", 3840, true, false, true, 150000000, 150000000, true},
      {"hardware settings on, 4097 wide", 4097, true, false, true, 150000000, 150000000, true},
      {"capture mode", 1920, false, true, true, 150000000, 150000000, false},
      {"not spherical", 1920, false, false, false, 150000000, 150000000, false},
      {"largest int bit rate", 1920, false, false, true, 2147483647LL, 2147483647, true},
      {"2^31 clamped", 1920, false, false, true, 2147483648LL, 2147483647, true},
      {"5000 Mbit/s clamped", 1920, false, false, true, 5000000000LL, 2147483647, true},
      {"zero bit rate", 1920, false, false, true, 0, 0, true},
      {"negative bit rate", 1920, false, false, true, -5, 0, true},
  };
  for (const Row& row : rows) {
    // The settings object is a singleton, so both switches are written for every row instead of
    // being left as the previous row had them.
    settings->setHardwareDecodingExport(row.hardwareSettings);
    settings->setHardwareEncodingExport(row.hardwareSettings);
    PersistentExportParam record;
    // The non-ASCII letter checks that the path reaches the exporter as UTF-8 when the QString
    // becomes a std::string.
    record.outputPath = QString::fromUtf8("out/Ärger.mp4");
    record.width = row.width;
    // Integer division: the 4097 wide rows get a height of 2048, and the check below halves in the
    // same way.
    record.height = row.width / 2;
    record.bitrate = row.bitrate;
    record.frameRate = 24;
    record.captureMode = row.captureMode;
    record.spherical = row.spherical;
    std::shared_ptr<tav::ExporterInfo> info = RunnableExporter::exporterInfoFor(record);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->outputPath, "out/Ärger.mp4") << row.name;
    EXPECT_EQ(info->width, row.width) << row.name;
    EXPECT_EQ(info->height, row.width / 2) << row.name;
    EXPECT_EQ(info->bitrate, row.expectBitrate) << row.name;
    // The integer rate stays 0 because the speed travels in the frameRate fraction, here
    // 24000/1000 for the record's 24.
    EXPECT_EQ(info->fps, 0) << row.name;
    ASSERT_NE(info->frameRate, nullptr);
    EXPECT_EQ(info->frameRate->num, 24000) << row.name;
    EXPECT_EQ(info->frameRate->den, 1000) << row.name;
    EXPECT_EQ(info->renderQueueSize, 5) << row.name;
    EXPECT_EQ(info->writerQueueSize, 5) << row.name;
    EXPECT_EQ(info->softwareDecoding, !row.hardwareSettings) << row.name;
    // No hardware encoder on this platform: software whatever the settings.
    EXPECT_TRUE(info->softwareEncoding) << row.name;
    EXPECT_EQ(info->sphericalMetadata, row.expectSphericalMetadata) << row.name;
    EXPECT_EQ(info->containerMode, 0) << row.name;
    EXPECT_FALSE(info->compatible4K) << row.name;
    EXPECT_EQ(info->make, nullptr) << row.name;
    EXPECT_EQ(info->preset, nullptr) << row.name;
  }
  // The singleton outlives this test, so both switches are turned off again for the tests that
  // follow.
  settings->setHardwareDecodingExport(false);
  settings->setHardwareEncodingExport(false);
}

// Records which job ran; the still jobs block until released, so a cancel
// can land while they run.
class JobRecordingRunner : public OpenRunner {
 public:
  using OpenRunner::OpenRunner;
  // A plain vector without a lock: the job appends on the runner's thread, and the test reads it
  // after Drive has returned.
  std::vector<std::string> calls;  // read once the thread has ended
  // Tells a waiting test that the job has been entered, so that a cancel sent afterwards falls
  // inside it.
  std::atomic<bool> inJob{false};
  // Starts true, so a job passes straight through unless the test sets it to false before starting
  // the runner.
  std::atomic<bool> release{true};

 protected:
  void renderVideo() override { Still("video"); }
  void renderJpg() override { Still("jpg"); }
  void renderDng() override { Still("dng"); }

 private:
  // Stands in for all three jobs: notes the name, raises inJob, waits for release, then reports
  // the end itself, because the override replaces the job that would have done so. A test that
  // clears release must set it again, or the job's thread keeps polling.
  void Still(const char* name) {
    calls.push_back(name);
    inJob = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    emit exportFinished(param->outputPath, tav::Exporter::COMPLETE, 0, "Finished");
  }
};

// Job types 0, 2 and 3 must reach their own render method; 1, 7 and -1 must run none and still
// report one end, a failure with code -1. Both kinds of row go through the same checks on the
// single end, its thread and the closing log line.
TEST(RunnableExporterTest, DispatchReachesTheJobOrFails) {
  REQUIRE_APP();
  const struct {
    int jobType;
    const char* job;  // null: no job runs
  } rows[] = {{0, "jpg"}, {2, "dng"}, {3, "video"}, {1, nullptr}, {7, nullptr}, {-1, nullptr}};
  for (const auto& row : rows) {
    auto record = std::make_shared<PersistentExportParam>();
    record->sourcePath = "IMG_20260101_120000_00_001.jpg";
    // The path differs per row, "out/task2" or "out/task-1", and serves both as the id of the end
    // signal and as the tail of the log line searched for below.
    record->outputPath = QString("out/task%1").arg(row.jobType);
    record->jobType = row.jobType;
    JobRecordingRunner runner(record);
    QObject context;
    // The direct connection runs the lambda on the emitting thread at the moment of the signal. A
    // queued one would write its line later, when the context's thread handles events, and the
    // order checked below would mean nothing.
    QObject::connect(
        &runner, &RunnableExporter::exportFinished, &context,
        [](const QString&, tav::Exporter::State, int, const QString&) { LLOGI << "end reported"; },
        Qt::DirectConnection);
    RunnerReport report;
    const std::string log = LogOf([&] { report = Drive(runner); });
    ASSERT_TRUE(report.ended) << row.jobType;
    const std::string finishedLine = "Exporter thread finished: " + record->outputPath.toStdString();
    EXPECT_EQ(Occurrences(log, finishedLine), 1) << row.jobType;
    // The size is asserted, not expected, because the lines below index the first element.
    ASSERT_EQ(report.ends.size(), 1u) << row.jobType;
    EXPECT_EQ(report.ends[0].id, record->outputPath);
    EXPECT_EQ(report.ends[0].thread, report.runnerThread);
    // The end comes before the thread's last line.
    EXPECT_LT(log.find("end reported"), log.find(finishedLine)) << row.jobType;
    if (row.job) {
      EXPECT_EQ(runner.calls, std::vector<std::string>{row.job}) << row.jobType;
    } else {
      EXPECT_TRUE(runner.calls.empty()) << row.jobType;
      EXPECT_EQ(report.ends[0].state, tav::Exporter::FAIL);
      EXPECT_EQ(report.ends[0].code, -1);
      EXPECT_EQ(report.ends[0].message, "Unknown job type");
    }
  }
}

// One case of the offset conversion. kind is the conversion handed to OffsetConvert to work out
// the expected text; -1 means the offset comes back unchanged, which can still be logged, as for
// shell 1 with lens 17.
struct ShellRow {
  int shell;
  CameraType camera;
  int lensType;
  int kind;  // -1: kept
  const char* logLine;  // null: none
  // Converted offsets keep their version: the accessories' lens groups are
  // version 5 (lens 17) and 9 (lenses 24, 27, 29).
  int version = 4;
};

// Goes through shell types, cameras and lens types and compares both the returned offset and the
// logged one. For example shell 1, YendaX, lens 19 of version 9 must give what kind 5 makes of it,
// logged once after "use waterproof offset: ", while lens 27 with the same shell and camera is
// kept and logged as it is.
TEST(ConvertOffsetTest, ShellsCamerasAndLensTypes) {
  REQUIRE_APP();
  TempDir dir;
  const QString source = QString::fromStdString(dir.File("VID_20260101_120000_00_001.tavv"));
  auto document = std::make_shared<ProjectSettings>();
  // convertOffset is given a source path and no shell type, so the document that holds the shell
  // has to be registered under that path first.
  ZelvoApplication::instance()->projectManager->updateProject(source, document);
  const DualFisheyeCalibration base = CameraClipCalibration(1920, 4);
  // Changes lens type and version on a copy of one calibration, so the rows' offsets differ in
  // nothing else.
  auto offsetOfType = [&](int lensType, int version = 4) {
    DualFisheyeCalibration calibration = base;
    calibration.lensType = lensType;
    calibration.version = version;
    return calibration.ToOffsetString();
  };
  const char* water = "use diving water offset: ";
  const char* air = "use diving air offset: ";
  const char* proof = "use waterproof offset: ";
  // Stands for a camera that is neither Yenda nor YendaX; its rows expect the offset unchanged
  // with every shell.
  const CameraType other = Pimla;
  const ShellRow rows[] = {
      {0, Yenda, 4, -1, nullptr},      {0, YendaX, 4, -1, nullptr},     {0, other, 4, -1, nullptr},
      {1, Yenda, 13, 4, proof, 5},     {1, Yenda, 17, -1, proof},       {1, YendaX, 19, 5, proof, 9},
      {1, YendaX, 27, -1, proof},      {1, other, 4, -1, proof},        {2, Yenda, 4, -1, air},
      {2, YendaX, 19, 7, air, 9},      {2, YendaX, 29, -1, air},        {2, other, 4, -1, air},
      {3, Yenda, 4, -1, water},        {3, YendaX, 19, 6, water, 9},    {3, YendaX, 24, -1, water},
      {3, other, 4, -1, water},        {7, YendaX, 4, -1, nullptr},
      // Lens 17 of version 4 has no lens model: the export stitches as the
      // preview does, with the offset it was given.
      {1, Yenda, 4, -1, proof},
  };
  for (const ShellRow& row : rows) {
    // Changed through the shared pointer after registration: the document is not registered again
    // for each row, so the rows rely on the manager holding this same object.
    document->prefs.shellType = row.shell;
    const std::string offset = offsetOfType(row.lensType, row.version);
    // Starts as the input, which is already the answer for kept rows; a row with a kind has it
    // overwritten by the reference conversion.
    std::string expected = offset;
    if (row.kind >= 0) {
      tav::OffsetConvert::convertOffset(offset, expected, row.kind);
      // A conversion that left the text alone would let a converting row pass without any
      // conversion, so such a row stops the test.
      ASSERT_NE(expected, offset) << "kind " << row.kind << " changes nothing";
    }
    // A leftover value shows that the result is written even when the offset is kept.
    std::string result = "stale";
    const std::string log =
        LogOf([&] { RunnableExporter::convertOffset(offset, result, row.camera, source); });
    const std::string what = "shell " + std::to_string(row.shell) + " camera " +
                             std::to_string(row.camera) + " lens " + std::to_string(row.lensType);
    EXPECT_EQ(result, expected) << what;
    if (row.logLine) {
      // The prefix and the expected offset are searched as one string, so the line must carry the
      // offset that was returned, and appear once.
      EXPECT_EQ(Occurrences(log, row.logLine + expected), 1) << what;
    } else {
      // The part that all three prefixes share, so one search rules out each of them.
      EXPECT_EQ(Occurrences(log, " offset: "), 0) << what;
    }
  }

  // Without a document the offset is kept and nothing is logged.
  const std::string offset = offsetOfType(4);
  std::string result;
  const QString unknown = QString::fromStdString(dir.File("VID_20260101_130000_00_002.tavv"));
  std::string log = LogOf([&] { RunnableExporter::convertOffset(offset, result, YendaX, unknown); });
  EXPECT_EQ(result, offset);
  EXPECT_EQ(Occurrences(log, " offset: "), 0);
  // With shell 3 set and the document registered, an empty offset must still replace the leftover
  // value with an empty string.
  document->prefs.shellType = 3;
  result = "stale";
  RunnableExporter::convertOffset("", result, YendaX, source);
  EXPECT_EQ(result, "");
  // The manager belongs to the application and outlives the test, so the document is taken out
  // again.
  ZelvoApplication::instance()->projectManager->unloadProject(source);
}

// Gives every clip the same two keyframes and one transition, then counts what reached the render.
// A panorama or a file without capture support must get none; a capture from a capable file, or
// bullet time even outside capture mode, gets two keyframes and one animation.
TEST(RunnableExporterTest, KeyframesOnlyWhereTheyApply) {
  REQUIRE_APP();
  TempDir dir;
  struct Row {
    const char* name;
    SmallClip clip;
    bool captureMode;
    bool expectKeyframes;
  };
  SmallClip plain;
  plain.motion = false;
  SmallClip dual = plain;
  dual.dualStream = true;
  // The clips share one folder, so a name of its own keeps this one from overwriting another
  // clip's files.
  dual.name = "VID_20260101_120000_00_002";
  SmallClip bullet = plain;
  bullet.subMediaType = 1;
  bullet.name = "VID_20260101_120000_00_003";
  const Row rows[] = {
      {"capture from a capture-capable file", plain, true, true},
      {"panorama from a capture-capable file", plain, false, false},
      {"capture from a file without capture support", dual, true, false},
      {"bullet time", bullet, false, true},
  };
  for (const Row& row : rows) {
    const CameraClip clip = MakeSmallClip(dir.path(), row.clip);
    const QString source = QString::fromStdString(clip.Path());
    auto document = std::make_shared<ProjectSettings>();
    for (const char* id : {"a", "b"}) {
      TransitionKeyFrame keyframe;
      keyframe.id = id;
      document->timeline.recording.keyframes.push_back(keyframe);
    }
    // The id joins the two keyframe ids, "a" and "b", and this one transition accounts for the
    // single animation expected.
    document->timeline.recording.transitions.push_back(Transition("a-b", kTransitionSlowMiddle));
    ZelvoApplication::instance()->projectManager->updateProject(source, document);
    auto record = VideoRecord(clip.Path(), clip.offset, dir.File("out.mp4"), 64, 32, 30);
    // Set before the runner is made. No job is driven here and the counts are read straight after
    // construction, so record and document must both be complete by then.
    record->captureMode = row.captureMode;
    OpenRunner runner(record);
    const size_t keyframes = runner.taskProject()->GetRender()->KeyFrames().size();
    const size_t animations = runner.taskProject()->GetRender()->Animations().size();
    EXPECT_EQ(keyframes, row.expectKeyframes ? 2u : 0u) << row.name;
    EXPECT_EQ(animations, row.expectKeyframes ? 1u : 0u) << row.name;
    // The first two rows use the same clip and so the same path; unloading lets each start from
    // its own document.
    ZelvoApplication::instance()->projectManager->unloadProject(source);
  }
}

// A motionless camera clip 128 pixels wide.
CameraClip StillCameraClip(const TempDir& dir, int frames) {
  SmallClip spec;
  spec.width = 128;
  spec.frames = frames;
  spec.motion = false;
  return MakeSmallClip(dir.path(), spec);
}

// Runs a real 30-frame export and checks on which thread each signal arrives: the end on neither
// the runner's thread nor the test's, progress on the test's own. The log and the files then show
// the order of the closing steps.
TEST(RunnableExporterTest, VideoSignalsArriveOnTheirThreads) {
  REQUIRE_APP();
  TempDir dir;
  const CameraClip clip = StillCameraClip(dir, 30);
  auto record = VideoRecord(clip.Path(), clip.offset, dir.File("signals.mp4"), 128, 64, 30);
  OpenRunner runner(record);
  RunnerReport report;
  const std::string log = LogOf([&] { report = Drive(runner); });
  ASSERT_TRUE(report.ended);
  ASSERT_EQ(report.ends.size(), 1u);
  const RunnerEnd& end = report.ends[0];
  EXPECT_EQ(end.state, tav::Exporter::COMPLETE);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.message, "Finished");
  EXPECT_EQ(end.id, record->outputPath);
  // On the exporter's event thread, before the runner's flag is set.
  EXPECT_NE(end.thread, report.runnerThread);
  EXPECT_NE(end.thread, std::this_thread::get_id());
  EXPECT_FALSE(end.flagSetWhenEmitted);
  EXPECT_TRUE(runner.endFlag());
  ASSERT_FALSE(report.progress.empty());
  for (std::thread::id thread : report.progressThreads) EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_DOUBLE_EQ(report.progress.back(), 1.0);
  // Start returned and the exporter was released before the thread ended.
  const size_t released = log.find("RenderExporter release");
  ASSERT_NE(released, std::string::npos);
  EXPECT_LT(released, log.find("Exporter thread finished: "));
  // The field is null in a new record and filled by the job. The record is shared with the runner,
  // so the test can read the settings used after the run.
  ASSERT_NE(record->exporterInfo, nullptr);
  // Written beside the final name, which it took at the end.
  EXPECT_EQ(record->exporterInfo->outputPath, dir.File("signals.mp4.part"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(record->exporterInfo->outputPath)));
  EXPECT_TRUE(QFileInfo::exists(record->outputPath));
}

// A task queued before its source's own rate was read (the export dialog
// accepted at once on "Original") is exported at that rate, which its job
// reads on its own thread; its record keeps what the window gave it.
TEST(RunnableExporterTest, ATaskWithoutABitRateExportsAtItsSourcesOwn) {
  REQUIRE_APP();
  TempDir dir;
  const CameraClip clip = StillCameraClip(dir, 15);
  auto record = VideoRecord(clip.Path(), clip.offset, dir.File("own.mp4"), 128, 64, 30);
  // Cleared before the runner is made. exporterInfoFor turns a zero rate into 0, as its table
  // shows, so the rate found below must be supplied by the job.
  record->bitrate = 0;
  OpenRunner runner(record);
  const RunnerReport report = Drive(runner);
  ASSERT_TRUE(report.ended);
  ASSERT_EQ(report.ends.size(), 1u);
  EXPECT_EQ(report.ends[0].state, tav::Exporter::COMPLETE) << report.ends[0].message.toStdString();
  ASSERT_NE(record->exporterInfo, nullptr);
  const int64_t own = util::Helpers::getFileBitrate(QString::fromStdString(clip.Path()));
  // Without this a source rate of 0 would satisfy the comparison although nothing had been read.
  ASSERT_GT(own, 0);
  EXPECT_EQ(record->exporterInfo->bitrate, own);
  EXPECT_EQ(record->bitrate, 0);
}

// Sends the cancel at four moments: before the job starts, repeatedly while it starts, at the
// first progress report, and inside a still job. The first must do nothing, the next two must end
// as CANCELED without a file under the final name, and the last must not change the job's result.
TEST(RunnableExporterTest, CancelReachesOnlyARunningVideoExport) {
  REQUIRE_APP();
  TempDir dir;
  SmallClip spec;
  spec.width = 128;
  spec.frames = 60;
  spec.motion = false;
  const CameraClip clip = MakeSmallClip(dir.path(), spec);

  {
    // Before the exporter exists: nothing happens, nothing is reported.
    auto record = VideoRecord(clip.Path(), clip.offset, dir.File("never.mp4"), 128, 64, 30);
    OpenRunner runner(record);
    bool ended = false;
    QObject::connect(&runner, &RunnableExporter::exportFinished, [&] { ended = true; });
    runner.cancelExporter();
    // Gives queued events their turn, so that a late report would show up before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    EXPECT_FALSE(QFileInfo::exists(record->outputPath));
  }
  {
    // Cancels hammered from another thread while the job starts.
    auto record = VideoRecord(clip.Path(), clip.offset, dir.File("hammered.mp4"), 128, 64, 30);
    OpenRunner runner(record);
    std::atomic<bool> stop{false};
    std::thread hammer;
    DriveOptions options;
    // The thread is started from the hook, once the runner has been started, and calls
    // cancelExporter without pause until stop is set.
    options.afterStart = [&](OpenRunner& started) {
      hammer = std::thread([&] {
        while (!stop) started.cancelExporter();
      });
    };
    const RunnerReport report = Drive(runner, options);
    // Stop and join come before the first ASSERT: a failed one returns from the test, and
    // destroying a std::thread that is still joinable ends the process. The runner must also
    // outlive the thread that calls it.
    stop = true;
    hammer.join();
    ASSERT_TRUE(report.ended);
    ASSERT_EQ(report.ends.size(), 1u);
    // Stopped before its first frame, the panorama file still closes, beside
    // the final name.
    EXPECT_EQ(report.ends[0].state, tav::Exporter::CANCELED) << report.ends[0].message.toStdString();
    EXPECT_TRUE(report.ends[0].message.startsWith("Cancel")) << report.ends[0].message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(record->outputPath));
  }
  {
    // During the export.
    auto record = VideoRecord(clip.Path(), clip.offset, dir.File("canceled.mp4"), 128, 64, 30);
    OpenRunner runner(record);
    DriveOptions options;
    bool canceled = false;
    options.onProgress = [&](OpenRunner& running, double) {
      // Cancels on the first report and ignores later ones. The flag also proves afterwards that
      // progress arrived, without which the export would have run uncancelled.
      if (!canceled) running.cancelExporter();
      canceled = true;
    };
    const RunnerReport report = Drive(runner, options);
    ASSERT_TRUE(report.ended);
    ASSERT_TRUE(canceled);
    ASSERT_EQ(report.ends.size(), 1u);
    EXPECT_EQ(report.ends[0].state, tav::Exporter::CANCELED);
    EXPECT_EQ(report.ends[0].code, 0);
    EXPECT_EQ(report.ends[0].message,
              "Cancel (the file written so far is kept as " + record->outputPath + ".part)");
    EXPECT_FALSE(QFileInfo::exists(record->outputPath));
  }
  // Still jobs run on to their end.
  for (int jobType : {0, 2}) {
    auto record = std::make_shared<PersistentExportParam>();
    record->sourcePath = "IMG_20260101_120000_00_001.jpg";
    record->outputPath = QString("out/still%1").arg(jobType);
    record->jobType = jobType;
    JobRecordingRunner runner(record);
    // Must precede Drive, or the job could pass its wait before the cancel is sent.
    runner.release = false;
    DriveOptions options;
    // Waits until the job is entered, cancels, then releases it. Released first, the job might be
    // over before the cancel came; not released at all, it would not end.
    options.afterStart = [&](OpenRunner& started) {
      while (!runner.inJob) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      started.cancelExporter();
      runner.release = true;
    };
    const RunnerReport report = Drive(runner, options);
    ASSERT_TRUE(report.ended);
    ASSERT_EQ(report.ends.size(), 1u);
    EXPECT_EQ(report.ends[0].state, tav::Exporter::COMPLETE) << jobType;
  }
}

// Three damaged sources, each of which must give one FAIL: a stream pair without its first file, a
// file removed after the runner was made, and a file cut short before it was made.
TEST(RunnableExporterTest, DamagedRecordsEndOnceWithAClearText) {
  REQUIRE_APP();
  TempDir dir;
  SmallClip spec;
  spec.width = 128;
  spec.frames = 6;
  spec.motion = false;
  spec.dualStream = true;
  const CameraClip clip = MakeSmallClip(dir.path(), spec);
  // Both file names are indexed below, so the clip must really have been written as two files.
  ASSERT_EQ(clip.files.size(), 2u);
  // The second stream without its first.
  std::remove(clip.files[0].c_str());
  auto record = VideoRecord(clip.files[1], clip.offset, dir.File("pair.mp4"), 128, 64, 30);
  OpenRunner runner(record);
  const RunnerReport report = Drive(runner);
  ASSERT_TRUE(report.ended);
  ASSERT_EQ(report.ends.size(), 1u);
  EXPECT_EQ(report.ends[0].state, tav::Exporter::FAIL);
  // Compared letter for letter, so a change of the runner's text has to be made here too.
  EXPECT_EQ(report.ends[0].message, "Missing anther stream file for 5.7k");
  EXPECT_FALSE(QFileInfo::exists(record->outputPath));

  // A single source file that is gone: the pipeline's own failure, once.
  SmallClip single = spec;
  single.dualStream = false;
  single.name = "VID_20260101_120000_00_009";
  const CameraClip gone = MakeSmallClip(dir.path(), single);
  auto missing = VideoRecord(gone.Path(), gone.offset, dir.File("gone.mp4"), 128, 64, 30);
  OpenRunner missingRunner(missing);
  // Removed between construction and Drive, so the runner is made from a readable file and the
  // loss is met during the run.
  std::remove(gone.Path().c_str());
  const RunnerReport missingReport = Drive(missingRunner);
  ASSERT_TRUE(missingReport.ended);
  ASSERT_EQ(missingReport.ends.size(), 1u);
  EXPECT_EQ(missingReport.ends[0].state, tav::Exporter::FAIL);
  EXPECT_FALSE(missingReport.ends[0].message.isEmpty());

  // A camera file cut off after its first 4 KiB cannot be opened even when
  // the job is made (its item has no length): the job still ends once, as a
  // failure that names the cause.
  SmallClip cut = single;
  cut.name = "VID_20260101_120000_00_010";
  const CameraClip whole = MakeSmallClip(dir.path(), cut);
  // The whole file is read before the call that overwrites it begins, so reading and writing the
  // same path do not clash.
  WriteFileText(whole.Path(), ReadFileText(whole.Path()).substr(0, 4096));
  auto truncated = VideoRecord(whole.Path(), whole.offset, dir.File("cut.mp4"), 128, 64, 30);
  OpenRunner cutRunner(truncated);
  const RunnerReport cutReport = Drive(cutRunner);
  ASSERT_TRUE(cutReport.ended);
  ASSERT_EQ(cutReport.ends.size(), 1u);
  EXPECT_EQ(cutReport.ends[0].state, tav::Exporter::FAIL);
  // Searches for a part of the text, so the rest of the message may vary; the full text is printed
  // if the part is not there.
  EXPECT_NE(cutReport.ends[0].message.toStdString().find("open demuxer"), std::string::npos)
      << cutReport.ends[0].message.toStdString();
}

}  // namespace runner_test
}  // namespace zelvo::test
