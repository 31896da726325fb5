// The preview of a 3840 x 1920 30 fps HEVC file (10 s, a key frame every
// second, 40 Mb/s, no sound) of 8 bits beside its 10-bit twin (Main 10,
// yuv420p10le, the same testsrc2 picture encoded alike by x265 "veryfast")
// in one run, with the application's options (argument "software" 0:
// hardware decoding on, the application's default; 8-bit HEVC then decodes
// through the asynchronous decoders, 10-bit falls back to libavcodec, which
// they do not take; 1: the preference off):
// - the engine alone, as previewer_bench plays its 8-bit H.264 file, a render
//   callback that only counts: groups handed over in every wall second after
//   Play ("min_second", the fewest over the whole seconds after the first;
//   "mean_second") and the process's CPU seconds (user + sys) per wall second
//   ("cpu_per_second");
// - the engine feeding an on-screen HybridRender as the player sets it up
//   (30 fps, a 1920 x 960 LumenWidget, an asynchronous SequenceSource, the
//   equirectangular sphere), so every group is uploaded by the loader thread
//   and converted on the render thread: the same counters for the groups the
//   renderer presented, and the engine's groups ("engine_per_second").
// Run under xvfb-run (Mesa llvmpipe, whose GL is the CPU's) with
// ALSOFT_DRIVERS=null; the files are made once and kept in the build tree.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/PlatformData.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "QELRender/tests/gpu_test_support.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/preview2/previewer2.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "tests/probe/preview_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using Type = tav::PreviewerNotifyType;

constexpr int kSeconds = 10;
constexpr int kViewW = 1920, kViewH = 960;

const std::string& File(bool tenBit) {
  static const std::vector<std::string> files = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    tav::InitFFmpeg();
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::string dir = "previewer_depth_bench_input";
    zelvo::test::RunProcess({"mkdir", "-p", dir}, nullptr);
    std::vector<std::string> made;
    for (const char* format : {"yuv420p", "yuv420p10le"}) {
      zelvo::test::MediaFixtureSpec spec;
      spec.width = 3840;
      spec.height = 1920;
      spec.fps = 30;
      spec.gop = 30;
      spec.seconds = kSeconds;
      spec.videoKbps = 40000;
      spec.audio = false;
      spec.videoCodec = "hevc";
      spec.preset = "veryfast";
      spec.pixelFormat = format;
      spec.matrix = "bt709";
      const std::string name = std::string("hevc_") + format + "_3840x1920";
      std::string path = dir + "/" + name + ".mp4";
      std::string probe;
      if (zelvo::test::RunProcess({"ffprobe", "-v", "error", path}, &probe) != 0) {
        path = zelvo::test::MakeMediaFixture(dir, name, spec);
      }
      made.push_back(path);
    }
    return made;
  }();
  return files[tenBit ? 1 : 0];
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

class Counter : public qelrender::SequenceSourceListener {
 public:
  void SourceOnUpdate(qelrender::SequenceSource*, const std::shared_ptr<tav::VideoSampleGroup>&,
                      const std::shared_ptr<tav::VideoSampleGroup>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    stamps.push_back(Clock::now());
  }
  std::mutex mutex;
  std::vector<Clock::time_point> stamps;
};

// Groups in each whole wall second from `play` to the last stamp.
std::vector<int> PerSecond(Clock::time_point play, const std::vector<Clock::time_point>& stamps) {
  std::vector<int> seconds;
  for (const auto& stamp : stamps) {
    if (stamp < play) continue;
    const auto second = static_cast<size_t>(std::chrono::duration<double>(stamp - play).count());
    if (second >= seconds.size()) seconds.resize(second + 1, 0);
    ++seconds[second];
  }
  if (!seconds.empty()) seconds.pop_back();  // the last second is cut short
  return seconds;
}

// Plays the file at rate 1 with or without an on-screen renderer behind the
// engine and fills the counters.
void PlayAndCount(benchmark::State& state, bool onScreen) {
  const bool tenBit = state.range(0) != 0;
  const bool software = state.range(1) != 0;
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  const std::string& file = File(tenBit);
  std::vector<int> presented, engine;
  double cpuPerSecond = 0;
  for (auto _ : state) {
    QWidget window;
    Lumen::LumenWidget* view = nullptr;
    std::shared_ptr<qelrender::HybridRender> host;
    auto source = std::make_shared<qelrender::SequenceSource>(true);
    Counter counter;
    if (onScreen) {
      view = qelrender::test::AddFullView(window, kViewW, kViewH);
      host = std::make_shared<qelrender::HybridRender>(Lumen::PlatformData::Create());
      host->SetFps(30.0);
      host->SetRootRenderModel(std::make_shared<qelrender::SphereRenderModel>(
          qelrender::RenderModelType(qelrender::RenderModelType::SPHERE_EQUIRECTANGULAR)));
      source->SetListener(&counter);
      host->SetSource(source);
      host->Start();
      view->setRenderer(host.get());
      window.show();
    }

    std::mutex engineMutex;
    std::vector<Clock::time_point> handed;
    previewprobe::SessionOptions options;
    options.readFrames = false;
    options.options = previewprobe::AppOptions();
    if (software) options.options[tav::PreviewerOptionKey::kEnableHwaccel] = tav::any(false);
    options.renderHook = [&](const std::shared_ptr<tav::VideoSampleGroup>& group) {
      {
        std::lock_guard<std::mutex> lock(engineMutex);
        handed.push_back(Clock::now());
      }
      if (onScreen) source->PutSample(group);
    };
    Clock::time_point play;
    double cpuAtPlay = 0, wall = 0, cpu = 0;
    {
      previewprobe::Session session({previewprobe::BuildVideoTrack({{{file}, 0, kSeconds * 1000, 0}})}, options);
      session.engine().PrepareAsync(0);
      const bool prepared = qelrender::test::ProcessEventsUntil(
          [&] { return session.recorder().CountOf(Type::PREPARE) > 0; }, std::chrono::minutes(10), 5);
      if (!prepared || session.recorder().Notifications()[0].value != 0) {
        state.SkipWithError("prepare failed");
      } else {
        play = Clock::now();
        cpuAtPlay = CpuSeconds();
        session.engine().Play();
        if (!qelrender::test::ProcessEventsUntil([&] { return session.recorder().CountOf(Type::COMPLETE) > 0; },
                                                 std::chrono::minutes(10), 1)) {
          state.SkipWithError("playback did not complete");
        }
        wall = std::chrono::duration<double>(Clock::now() - play).count();
        cpu = CpuSeconds() - cpuAtPlay;
      }
      session.Release();
    }
    state.SetIterationTime(wall);
    {
      std::lock_guard<std::mutex> lock(counter.mutex);
      presented = PerSecond(play, counter.stamps);
    }
    engine = PerSecond(play, handed);
    cpuPerSecond = wall > 0 ? cpu / wall : 0;
    if (onScreen) {
      view->removeRenderer();
      host->Quit();
    }
  }
  if (!onScreen) presented = engine;
  auto minAfterFirst = [](const std::vector<int>& s) {
    return s.size() < 2 ? (s.empty() ? 0 : s[0]) : *std::min_element(s.begin() + 1, s.end());
  };
  auto mean = [](const std::vector<int>& s) {
    double sum = 0;
    for (int n : s) sum += n;
    return s.empty() ? 0.0 : sum / static_cast<double>(s.size());
  };
  state.counters["min_second"] = minAfterFirst(presented);
  state.counters["mean_second"] = mean(presented);
  if (onScreen) state.counters["engine_per_second"] = mean(engine);
  state.counters["cpu_per_second"] = cpuPerSecond;
  std::string label = "per_second=";
  for (int n : presented) label += std::to_string(n) + ",";
  state.SetLabel(label);
}

void BM_EngineAtRate1(benchmark::State& state) { PlayAndCount(state, false); }
BENCHMARK(BM_EngineAtRate1)
    ->ArgNames({"ten_bit", "software"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PresentedAtRate1(benchmark::State& state) { PlayAndCount(state, true); }
BENCHMARK(BM_PresentedAtRate1)
    ->ArgNames({"ten_bit", "software"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
