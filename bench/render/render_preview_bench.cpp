// The whole on-screen preview path: a HybridRender host in a 1920 x 960
// LumenWidget with an asynchronous SequenceSource and a stitching sphere,
// fed 5760 x 2880 NV12 sample groups from a producer thread faster than it
// can show them; groups presented per second (upload on the loader thread,
// colour conversion, sphere draw, commit). Run under xvfb-run (Mesa
// llvmpipe), beside render_stitch_bench's sphere figure.
#include <benchmark/benchmark.h>

#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Core/PlatformData.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "QELRender/tests/fisheye_fixture.h"
#include "QELRender/tests/gpu_test_support.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"

namespace {

// Counts how many sample groups reach the screen while a producer thread supplies them without
// waiting for the display. The producer cycles through groups built beforehand and hands them to
// the source, the host draws from that source into the view, and the listener bumps an atomic
// counter on which the benchmark thread waits. The listener is attached before the host starts,
// and the producer is joined before the view and host are taken down.
constexpr int kFrameW = 5760, kFrameH = 2880, kViewW = 1920, kViewH = 960;

class Counter : public qelrender::SequenceSourceListener {
 public:
  void SourceOnUpdate(qelrender::SequenceSource*, const std::shared_ptr<tav::VideoSampleGroup>&,
                      const std::shared_ptr<tav::VideoSampleGroup>&) override {
    presented++;
  }
  std::atomic<int> presented{0};
};

// A moving picture: the luma ramp shifts with `n`.
std::shared_ptr<tav::VideoSampleGroup> Nv12Group(int n) {
  auto frame = tav::NewAVFrame(kFrameW, kFrameH, AV_PIX_FMT_NV12, 32);
  for (int y = 0; y < kFrameH; y++) {
    uint8_t* row = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
    // The ramp stays within 16 to 143, so the cast loses nothing. At x = 100, y = 0, group 0 gives
    // 116 and group 1 gives 16 + (140 & 127) = 28.
    for (int x = 0; x < kFrameW; x++) row[x] = static_cast<uint8_t>(16 + ((x + y + 40 * n) & 127));
  }
  // The interleaved chroma plane has half the rows, 1440, each linesize[1] bytes long. A value of
  // 128 is neutral, so the picture is grey.
  std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * kFrameH / 2);
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  return std::make_shared<tav::VideoSampleGroup>(
      std::vector<std::shared_ptr<tav::MediaSample>>{sample});
}

void BM_PreviewPathOnScreen(benchmark::State& state) {
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  QWidget window;
  Lumen::LumenWidget* view = qelrender::test::AddFullView(window, kViewW, kViewH);

  qelrender::RenderModelType type(qelrender::RenderModelType::SPHERE_STITCHING);
  type.SetFisheyeModel(qelrender::FisheyeModel::ModelFromOffset(
      qelrender::test::OffsetText(qelrender::test::FullSizeCalibration(), (4 << 8) | 4)));

  auto host = std::make_shared<qelrender::HybridRender>(Lumen::PlatformData::Create());
  host->SetFps(1000);
  host->SetRootRenderModel(std::make_shared<qelrender::SphereRenderModel>(type));
  auto source = std::make_shared<qelrender::SequenceSource>(true);
  Counter counter;
  source->SetListener(&counter);
  host->SetSource(source);
  host->Start();
  view->setRenderer(host.get());
  window.show();

  // Built ahead of the timed loop, since each frame is about 25 MB to fill.
  const std::vector<std::shared_ptr<tav::VideoSampleGroup>> groups{Nv12Group(0), Nv12Group(1),
                                                                  Nv12Group(2)};
  std::atomic<bool> stop{false};
  // The lambda holds references to locals, so the thread must be joined before this function
  // returns.
  std::thread producer([&] {
    for (size_t i = 0; !stop.load(); i++) {
      source->PutSample(groups[i % groups.size()]);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Five presentations serve as warm-up. A failure doesn't return here: the loop then runs no
  // iterations and control still reaches the join below.
  if (!qelrender::test::WaitForMore(counter.presented, 5)) state.SkipWithError("nothing presented");
  for (auto _ : state) {
    if (!qelrender::test::WaitForMore(counter.presented, 1)) {
      state.SkipWithError("presentation stopped");
      // SkipWithError doesn't end a range-based loop by itself.
      break;
    }
  }
  // Iterations divided by elapsed time: 100 in 4 seconds reports 25.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  stop = true;
  producer.join();
  view->removeRenderer();
  host->Quit();
}

// Wall time is used because the measured work runs on other threads while this one mostly waits.
BENCHMARK(BM_PreviewPathOnScreen)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
