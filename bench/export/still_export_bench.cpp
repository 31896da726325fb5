// The JPEG still job against the ffmpeg tool on one generated camera photo:
// a 5760 x 2880 ".tavp" (a quality-100 JPEG of the dual-fisheye frame, lens
// of 200 degrees, the camera's trailer after it) stitched into a 5760 x 2880
// JPEG. Ours is a zelvo::RunnableExporter running the task's job on its
// thread (offscreen GL, llvmpipe under xvfb-run -a), timed from start to the
// thread's end; the reference is
//   ffmpeg -f jpeg_pipe -i IN.tavp -vf v360=dfisheye:e:ih_fov=200:iv_fov=200:w=5760:h=2880
//          -q:v 1 -frames:v 1 OUT.jpg
// run as a child process. The two run alternately, three times; the counters
// give the median seconds per photo and their ratio (ours / ffmpeg; below 1
// is faster). A batch export of many photos pays this per photo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <QObject>

#include "llog/llog.h"
#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"
#include "testkit/stitch_frame_render.h"
#include "testsupport/camera_photo.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

#include "alternate_rounds.h"

namespace {

constexpr int kSize = 5760;
using export_bench::Clock;
using export_bench::Seconds;

struct StillInput {
  zelvo::test::TempDir out;
  std::string photo;
  bool display = false;
};

// The photo is made once and kept in the build tree.
StillInput& TheStill() {
  static StillInput* input = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    auto* in = new StillInput();
    in->display = export_testkit::StitchFrameRender::EnsureDisplay();
    const std::string dir = "still_export_bench_input";
    zelvo::test::RunProcess({"mkdir", "-p", dir}, nullptr);
    in->photo = dir + "/IMG_20260102_030405_00_042.tavp";
    std::string probe;
    if (zelvo::test::RunProcess({"ffprobe", "-v", "error", "-f", "jpeg_pipe", in->photo}, &probe) != 0) {
      zelvo::test::CameraPhotoSpec spec;
      spec.width = kSize;
      zelvo::test::MakeCameraPhoto(in->photo, spec);
    }
    return in;
  }();
  return *input;
}

double RunOurs(StillInput& in) {
  auto task = std::make_shared<PersistentExportParam>();
  task->sourcePath = QString::fromStdString(in.photo);
  task->outputPath = QString::fromStdString(in.out.File("ours.jpg"));
  task->width = kSize;
  task->height = kSize / 2;
  task->jobType = 0;
  tav::Exporter::State end = tav::Exporter::FAIL;
  const Clock::time_point start = Clock::now();
  zelvo::RunnableExporter runner(task);
  QObject::connect(
      &runner, &zelvo::RunnableExporter::exportFinished, &runner,
      [&end](const QString&, tav::Exporter::State state, int, const QString&) { end = state; },
      Qt::DirectConnection);
  runner.start();
  runner.wait();
  const double seconds = Seconds(start);
  return end == tav::Exporter::COMPLETE ? seconds : 0.0;
}

double RunReference(StillInput& in) {
  const Clock::time_point start = Clock::now();
  std::string log;
  const int code = zelvo::test::RunProcess(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "jpeg_pipe", "-i", in.photo, "-vf",
       "v360=dfisheye:e:ih_fov=200:iv_fov=200:w=5760:h=2880", "-q:v", "1", "-frames:v", "1",
       in.out.File("reference.jpg")},
      &log);
  const double seconds = Seconds(start);
  return code == 0 ? seconds : 0.0;
}

void BM_StillJpegAgainstFFmpeg(benchmark::State& state) {
  StillInput& in = TheStill();
  if (!in.display) {
    state.SkipWithError("the offscreen stitch needs a display (xvfb-run -a)");
    return;
  }
  export_bench::AlternateThreeRounds(
      state, [&] { return RunOurs(in); }, [&] { return RunReference(in); }, "ours_s", "ffmpeg_s");
}
BENCHMARK(BM_StillJpegAgainstFFmpeg)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
