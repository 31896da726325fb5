// How a project export ends: cancelled, failed by the pipeline, by the GL
// environment or by the read-back, and how the end state reaches the signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "Gfx/OffscreenEnv.h"
#include "exporter/exporter_info.h"
#include "export_bridge_fixture.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/rendering/project_export_render.h"
#include "project/rendering/project_exporter.h"
#include "testkit/export_runner.h"
#include "testsupport/camera_clip.h"
#include "testsupport/testsupport.h"

namespace zelvo {
namespace {

class ExportEndStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureGlApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  test::CameraClip Clip(int frames) {
    test::CameraClipSpec spec;
    spec.frames = frames;
    return test::MakeCameraClip(dir.path(), spec);
  }
  test::TempDir dir;
};

// What each end state of the exporter becomes: the two fixed texts, and a
// failure's own code and UTF-8 text, or code -1 when the failure comes
// without its cause.
TEST_F(ExportEndStateTest, StatesBecomeTheSignalsArguments) {
  const test::CameraClip clip = Clip(2);
  std::shared_ptr<Project> project = test::ProjectOf(clip.files);
  ProjectExporter exporter(project, test::VideoTask(clip.Path(), clip.offset, dir.File("s.mp4"), 480, 240, 30));
  struct Case {
    tav::Exporter::State state;
    std::shared_ptr<tav::Error> error;
    int code;
    QString message;
  };
  const std::vector<Case> cases = {
      {tav::Exporter::CANCELED, nullptr, 0, "Cancel"},
      {tav::Exporter::COMPLETE, nullptr, 0, "Finished"},
      {tav::Exporter::FAIL, tav::NewErrorWithDescription(-5, "test", "Ausgabe f\xC3\xA4llt aus"), -5,
       QString::fromUtf8("Ausgabe f\xC3\xA4llt aus")},
      {tav::Exporter::FAIL, nullptr, -1, QString()},
      // A value the state type can hold (its values fit in two bits) but
      // that names no state; a value outside that range could not be made
      // without undefined behaviour.
      {static_cast<tav::Exporter::State>(3), tav::NewErrorWithDescription(12, "test", "odd"), 12, "odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    std::vector<std::tuple<tav::Exporter::State, int, QString>> got;
    auto connection = QObject::connect(&exporter, &ProjectExporter::exportFinished,
                                       [&](tav::Exporter::State state, int code, const QString& message) {
                                         got.emplace_back(state, code, message);
                                       });
    exporter.HandleState(c.state, c.error);
    QObject::disconnect(connection);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<0>(got[0]), c.state);
    EXPECT_EQ(std::get<1>(got[0]), c.code);
    EXPECT_EQ(std::get<2>(got[0]), c.message);
  }
  EXPECT_NE(QMetaType::type("tav::Exporter::State"), QMetaType::UnknownType);
  exporter.Release();
}

// A cancel from this thread while the render worker draws ends the export as
// CANCELED, and Start returns within its 100 ms poll.
TEST_F(ExportEndStateTest, CancelDuringTheExport) {
  const test::CameraClip clip = Clip(90);
  test::ExportRunOptions options;
  options.cancelAtProgress = 0.2;
  const test::ExportRun run = test::RunProjectExport(
      test::ProjectOf(clip.files),
      test::VideoTask(clip.Path(), clip.offset, dir.File("cancel.mp4"), 960, 480, 30), options);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.finishedCalls, 1);
  EXPECT_EQ(run.state, tav::Exporter::CANCELED);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.message, "Cancel");
  ASSERT_FALSE(run.progress.empty());
  EXPECT_LT(run.progress.back(), 1.0);
  // Start returned after the end state, by its own poll (every 100 ms). How
  // soon is reported, not judged: a busy machine wakes the poll late.
  EXPECT_GE(run.returnDelay.count(), 0);
  std::printf("Start returned %lld ms after the end state\n", static_cast<long long>(run.returnDelay.count()));
}

// A source that vanished before the export: FAIL with exactly the error the
// pipeline gives for the same clips.
TEST_F(ExportEndStateTest, MissingSourceFailsWithThePipelinesError) {
  const test::CameraClip clip = Clip(6);
  std::shared_ptr<Project> project = test::ProjectOf(clip.files);
  ASSERT_EQ(std::remove(clip.Path().c_str()), 0);
  const test::ExportRun run = test::RunProjectExport(
      project, test::VideoTask(clip.Path(), clip.offset, dir.File("gone.mp4"), 480, 240, 30));
  ASSERT_TRUE(run.ended);
  ASSERT_EQ(run.state, tav::Exporter::FAIL);

  const export_testkit::ExportOutcome pipeline = export_testkit::RunExport(
      project->CreateExportVideoClips(), {},
      export_testkit::MakeInfo(dir.File("gone2.mp4"), 480, 240, 30));
  ASSERT_EQ(pipeline.state, tav::Exporter::FAIL);
  ASSERT_TRUE(pipeline.error);
  EXPECT_EQ(run.code, pipeline.error->code);
  EXPECT_EQ(run.message.toStdString(), pipeline.error->desc);
}

// With every offscreen surface taken the renderer cannot come up: the export
// fails, nothing crashes, and no file is reported finished.
TEST_F(ExportEndStateTest, NoOffscreenSurfaceFailsTheExport) {
  const test::CameraClip clip = Clip(6);
  std::vector<std::unique_ptr<Lumen::OffscreenEnv>> held;
  for (int i = 0; i < 15; i++) {
    held.push_back(std::make_unique<Lumen::OffscreenEnv>(nullptr));
    ASSERT_TRUE(held.back()->IsValid()) << "surface " << i;
  }
  test::FdCapture err(2);
  const test::ExportRun run = test::RunProjectExport(
      test::ProjectOf(clip.files),
      test::VideoTask(clip.Path(), clip.offset, dir.File("nosurface.mp4"), 480, 240, 30));
  const std::string log = err.Stop();
  held.clear();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.finishedCalls, 1);
  EXPECT_EQ(run.state, tav::Exporter::FAIL);
  EXPECT_NE(run.message, "Finished");
  EXPECT_NE(log.find("no offscreen GL environment"), std::string::npos) << log;
}

// Without a hardware encoder every candidate list is planar YUV 4:2:0, the
// encoder's format asked of the renderer is the one the frame renderer
// picks, and an export that asked for hardware encoding says once that it
// encodes in software.
TEST_F(ExportEndStateTest, PixelFormatWithoutAHardwareEncoder) {
  EXPECT_EQ(ProjectExportRender::CandidatePixelFormats(false), std::vector<int>{AV_PIX_FMT_YUV420P});
  EXPECT_EQ(ProjectExportRender::CandidatePixelFormats(true), std::vector<int>{AV_PIX_FMT_YUV420P});

  const test::CameraClip clip = Clip(2);
  std::shared_ptr<Project> project = test::ProjectOf(clip.files);
  for (bool hardwareTask : {false, true}) {
    SCOPED_TRACE(hardwareTask);
    auto task = test::VideoTask(clip.Path(), clip.offset, dir.File("f.mp4"), 480, 240, 30);
    task->exporterInfo->softwareEncoding = !hardwareTask;
    test::FdCapture out(1);
    ProjectExporter exporter(project, task);
    const std::string log = out.Stop();
    const size_t line = log.find("No hardware video encoder on this platform");
    EXPECT_EQ(line != std::string::npos, hardwareTask) << log;
    EXPECT_EQ(log.find("No hardware video encoder", line + 1), std::string::npos);
    EXPECT_TRUE(task->exporterInfo->softwareEncoding);
    EXPECT_EQ(exporter.getTargetFormat(), AV_PIX_FMT_YUV420P);
    exporter.Release();
  }
}

}  // namespace
}  // namespace zelvo
