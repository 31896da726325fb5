// Sustained preview through the player canvas at rate 1: a generated
// 1920 x 960 camera video and a two-stream 5760 x 2880 recording play for
// 10 s (looping), counting the groups the renderer presented per second
// and the groups the frame source's queue dropped. Beside each, in the same
// run, the same decoded frames pushed from memory straight into an
// on-screen HybridRender with the preview delegate: the renderer's own
// ceiling. Run under xvfb-run (Mesa llvmpipe) with ALSOFT_DRIVERS=null.
#include <benchmark/benchmark.h>

#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Core/PlatformData.h"
#include "Gfx/LumenWidget.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Source/SequenceSource.h"
#include "QELRender/tests/gpu_test_support.h"
#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "project/project.h"
#include "project/rendering/project_previewer.h"
#include "project/rendering/project_render_delegate.h"
#include "rendering_fixtures.h"
#include "testsupport/camera_clip.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "widgets/player/player_canvas.h"

// At global scope: the macro declares the collection's registration function.
// The main window's timeline and images come from the editor's compiled-in
// resources, which a static library only brings along when asked for.
static void InitEditorResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

namespace {

using zelvo::test::CameraClip;
using zelvo::test::CameraClipSpec;

// Length of one measured window and also the divisor of the rates: 300 groups presented in it are
// reported as 30 per second.
constexpr int kSeconds = 10;
constexpr int kViewW = 960, kViewH = 480;
// Frames decoded per file and held in memory for the ceiling run. One 2880 x 2880 frame in 4:2:0
// takes about 12.4 MB, so two streams of 24 need about 600 MB; raise this with care.
constexpr int kCeilingFrames = 24;

struct Recording {
  CameraClip clip;
  // Picture size inside one file, not of the whole recording: kind 1 is 5760 wide in the spec but
  // 2880 here. DecodedGroups cuts the raw output by it, so a wrong value would shift every row.
  int streamWidth = 0;
  int streamHeight = 0;
};

// kind 0: one 1920 x 960 file, 5 s; kind 1: two 2880 x 2880 streams, 3 s.
const Recording& RecordingOf(int kind) {
  // Never deleted, so the directory object outlives every use of the cached clips, which both
  // benchmarks share.
  static zelvo::test::TempDir* dir = new zelvo::test::TempDir();
  static std::map<int, Recording> made;
  auto found = made.find(kind);
  if (found != made.end()) return found->second;
  CameraClipSpec spec;
  spec.name = kind == 0 ? "VID_20260101_120000_00_001" : "VID_20260101_120000_00_002";
  spec.width = kind == 0 ? 1920 : 5760;
  spec.dualStream = kind == 1;
  // At 30 frames a second these make 5 s and 3 s, both shorter than the measured window, which is
  // why the canvas run has to loop.
  spec.frames = kind == 0 ? 150 : 90;
  spec.audio = true;
  spec.cameraType = zelvo::test::kYenda;
  Recording r;
  r.clip = zelvo::test::MakeCameraClip(dir->path(), spec);
  r.streamWidth = kind == 0 ? 1920 : 2880;
  r.streamHeight = kind == 0 ? 960 : 2880;
  // References into a std::map stay valid when other entries are added, so callers may keep theirs
  // while the second kind is made.
  return made.emplace(kind, r).first->second;
}

// Returns false when the time runs out before done() holds; callers turn that into a skipped
// benchmark.
bool Pump(const std::function<bool()>& done, int seconds) {
  return qelrender::test::ProcessEventsUntil(done, std::chrono::seconds(seconds), 5);
}

void RunFor(std::chrono::seconds duration) {
  // The condition never holds, so this lasts the full duration while Qt events are still handled.
  // A plain sleep would stall the window being measured.
  qelrender::test::ProcessEventsUntil([] { return false; }, duration, 5);
}

void BM_CanvasPreview(benchmark::State& state) {
  if (!zelvo::test::RenderingTestApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  // Has to come before the window is built, since its images are looked up in these resources.
  InitEditorResources();
  const Recording& r = RecordingOf(static_cast<int>(state.range(0)));
  zelvo::TavroluxZelvo window;
  auto* canvas = new zelvo::PlayerCanvas(&window);
  window.setCentralWidget(canvas);
  window.resize(kViewW, kViewH);
  zelvo::WindowManager::singleton()->setMainWindowRef(&window);
  window.show();
  int prepared = 0;
  // Connected before the path is set, so that the signal cannot be missed however early it comes.
  QObject::connect(canvas, &zelvo::PlayerCanvas::playerPrepareFinished, [&] { prepared++; });
  std::vector<QString> paths;
  for (const std::string& f : r.clip.files) paths.push_back(QString::fromStdString(f));
  zelvo::ZelvoApplication::instance()->setCurrentSource(paths.front());
  canvas->setPreviewPath(paths, true);
  if (!Pump([&] { return prepared > 0; }, 60)) {
    state.SkipWithError("not prepared");
    canvas->destroyPlayer();
    return;
  }
  canvas->onEnableLooping(true);
  const auto source = canvas->getPreviewer()->GetFrameSource();
  // Start-up is left out of the figures: playback gets a second to settle before the counters are
  // read.
  RunFor(std::chrono::seconds(1));
  for (auto _ : state) {
    // The source's counters are running totals, so the values at the start are subtracted to get
    // what happened within the window.
    const int64_t presented = source->PresentedGroups();
    const int64_t dropped = source->DroppedGroups();
    RunFor(std::chrono::seconds(kSeconds));
    state.counters["presented_per_s"] = double(source->PresentedGroups() - presented) / kSeconds;
    state.counters["dropped"] = double(source->DroppedGroups() - dropped);
  }
  canvas->destroyPlayer();
  // The window is a local variable, so the singleton's pointer to it is cleared before it is
  // destroyed.
  zelvo::WindowManager::singleton()->setMainWindowRef(nullptr);
}

// The clip's first frames as decoded YUV 4:2:0 groups with the asset, as
// the engine hands them over.
std::vector<std::shared_ptr<tav::VideoSampleGroup>> DecodedGroups(const Recording& r) {
  // Indexed by file, then by frame; the loop at the end turns this round into one group per frame
  // with a sample from each file.
  std::vector<std::vector<std::shared_ptr<AVFrame>>> perFile;
  for (const std::string& file : r.clip.files) {
    const std::string raw = file + ".yuv";
    std::string output;
    if (zelvo::test::RunProcess({"ffmpeg", "-v", "error", "-y", "-i", file, "-frames:v",
                                 std::to_string(kCeilingFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", raw},
                                &output) != 0)
      throw std::runtime_error("ffmpeg: " + output);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::shared_ptr<AVFrame>> frames;
    for (int n = 0; n < kCeilingFrames; n++) {
      auto frame = tav::NewAVFrame(r.streamWidth, r.streamHeight, AV_PIX_FMT_YUV420P, 32);
      for (int plane = 0; plane < 3; plane++) {
        const int w = plane ? r.streamWidth / 2 : r.streamWidth;
        const int h = plane ? r.streamHeight / 2 : r.streamHeight;
        // The raw file has no padding between rows, while a frame's linesize may be larger than
        // the width, so each row is read to its own start.
        for (int y = 0; y < h; y++)
          in.read(reinterpret_cast<char*>(frame->data[plane] + static_cast<size_t>(y) * frame->linesize[plane]), w);
      }
      frames.push_back(frame);
    }
    perFile.push_back(frames);
  }
  std::shared_ptr<qelrender::Asset> asset = zelvo::test::ParsedVideo(r.clip.Path());
  std::vector<std::shared_ptr<tav::VideoSampleGroup>> groups;
  for (int n = 0; n < kCeilingFrames; n++) {
    std::vector<std::shared_ptr<tav::MediaSample>> samples;
    for (auto& frames : perFile) {
      auto sample = std::make_shared<tav::MediaSample>(frames[n]);
      sample->meta = std::make_shared<tav::MediaSampleMeta>();
      // Whole-number division gives 0, 33, 66, 100 ms and so on.
      sample->meta->mediaTimeMs = n * 1000 / 30;
      sample->meta->srcTimeMs = sample->meta->mediaTimeMs;
      sample->meta->groupSize = static_cast<int32_t>(perFile.size());
      // Only the first sample of a group carries the asset.
      if (samples.empty()) sample->meta->extras["asset"] = asset;
      samples.push_back(sample);
    }
    groups.push_back(std::make_shared<tav::VideoSampleGroup>(samples));
  }
  return groups;
}

void BM_RendererCeiling(benchmark::State& state) {
  if (!zelvo::test::RenderingTestApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  const Recording& r = RecordingOf(static_cast<int>(state.range(0)));
  // Decoding finishes before the renderer exists, so its cost stays out of the measurement.
  const auto groups = DecodedGroups(r);
  QWidget window;
  Lumen::LumenWidget* view = qelrender::test::AddFullView(window, kViewW, kViewH);
  window.show();
  // Atomic because the notifier may set it from another thread than the one waiting in Pump.
  std::atomic<bool> inited{false};
  auto host = std::make_shared<qelrender::HybridRender>(Lumen::PlatformData::Create());
  host->SetNotifier([&](qelrender::HybridRender::NotifyType type, int, int, const qelrender::HybridRender::State&) {
    if (type == qelrender::HybridRender::NOTIFY_INITED) inited = true;
  });
  host->SetFps(30.0);
  auto project = std::make_shared<zelvo::Project>();
  auto delegate = std::make_shared<zelvo::ProjectRenderDelegate>(project, host);
  auto source = std::make_shared<qelrender::SequenceSource>(true);
  // The source gets a bare pointer, so the delegate has to stay alive while the source can still
  // call it.
  source->SetListener(delegate.get());
  host->SetSource(source);
  host->Start();
  view->setRenderer(host.get());
  if (!Pump([&] { return inited.load(); }, 30)) {
    state.SkipWithError("renderer did not start");
    return;
  }
  std::atomic<bool> stop{false};
  // The 2 ms pause limits the feed to 500 groups a second at most; the index wraps, so the 24
  // decoded groups are sent round and round.
  std::thread producer([&] {
    for (size_t i = 0; !stop.load(); i++) {
      source->PutSample(groups[i % groups.size()]);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  RunFor(std::chrono::seconds(1));
  for (auto _ : state) {
    const int64_t presented = source->PresentedGroups();
    RunFor(std::chrono::seconds(kSeconds));
    state.counters["presented_per_s"] = double(source->PresentedGroups() - presented) / kSeconds;
  }
  // The thread uses groups, source and stop by reference, and destroying a std::thread that was
  // not joined ends the process, so it is stopped and joined before anything is taken down.
  stop = true;
  producer.join();
  // The view lets go of the renderer first, then the renderer quits, and only then is the delegate
  // released, because the source still holds its bare pointer.
  view->removeRenderer();
  host->Quit();
  delegate.reset();
}

// One iteration is enough, as the body times its own window. Real time is reported because the
// main thread's CPU time would say little about a run of fixed length.
BENCHMARK(BM_CanvasPreview)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RendererCeiling)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
