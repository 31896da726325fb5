// Upload and conversion of one 5760 x 2880 NV12 frame on the GPU (NV12
// loader, converter into a pooled pass, waiting for the GPU), beside
// libswscale converting the same frame to RGBA on the CPU with one thread and
// with all of them. Run under xvfb-run; on Mesa llvmpipe the "GPU" is the CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/ColorConvert/ColorConverter.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/tests/gpu_test_support.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/utils/media_sample.h"

namespace {

constexpr int kWidth = 5760;
constexpr int kHeight = 2880;

std::shared_ptr<AVFrame> Nv12Frame() {
  static std::shared_ptr<AVFrame> frame = [] {
    auto f = qelrender::test::NewFrame(kWidth, kHeight, AV_PIX_FMT_NV12, {kWidth, kWidth});
    qelrender::test::FillPattern(f.get(), false);
    return f;
  }();
  return frame;
}

void BM_GpuUploadAndConvertNv12(benchmark::State& state) {
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  Lumen::OffscreenEnv env(nullptr);
  if (!env.IsValid()) {
    state.SkipWithError("no GL environment");
    return;
  }
  Lumen::Gfx& gfx = env.gfx();
  qelrender::Nv12TextureLoader loader(env.appContext);
  auto sample = std::make_shared<tav::MediaSample>(Nv12Frame());
  auto texture = loader.CreateTextureFrame(sample);
  qelrender::ColorConvertCache cache(env.appContext);
  Lumen::RenderPassPool passes(env.appContext, 2);
  uint8_t pixel[4];
  for (auto _ : state) {
    loader.LoadFrame(sample, texture);
    std::shared_ptr<qelrender::ColorConverter> converter = cache.FetchColorConverter(texture.get());
    gfx.PushResourceLabel();
    texture->ConfigConverter(converter.get());
    const Lumen::ResourceLabel wrappers = gfx.PopResourceLabel();
    Lumen::RenderPassItem item = passes.FetchRenderPass(kWidth, kHeight, false, false);
    gfx.BeginPass(item.pass);
    converter->Draw();
    gfx.EndPass();
    // Reading one pixel waits for the conversion to finish.
    gfx.ReadFrame(0, 0, 1, 1, Lumen::PixelFormat::RGBA8, pixel, item.pass, 0);
    passes.ReturnRenderPass(item);
    cache.ReturnColorConvert(converter);
    gfx.DestroyResources(wrappers);
    gfx.CommitFrame();
  }
  benchmark::DoNotOptimize(pixel);
}
BENCHMARK(BM_GpuUploadAndConvertNv12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The upload alone (ends with glFinish), to tell the two steps apart.
void BM_GpuUploadNv12(benchmark::State& state) {
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  Lumen::OffscreenEnv env(nullptr);
  qelrender::Nv12TextureLoader loader(env.appContext);
  auto sample = std::make_shared<tav::MediaSample>(Nv12Frame());
  auto texture = loader.CreateTextureFrame(sample);
  for (auto _ : state) loader.LoadFrame(sample, texture);
}
BENCHMARK(BM_GpuUploadNv12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwscaleNv12ToRgba(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", kWidth, 0);
  av_opt_set_int(sws, "srch", kHeight, 0);
  av_opt_set_int(sws, "src_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(sws, "dstw", kWidth, 0);
  av_opt_set_int(sws, "dsth", kHeight, 0);
  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    state.SkipWithError("swscale context");
    return;
  }
  const AVFrame* src = Nv12Frame().get();
  AVFrame* dst = av_frame_alloc();
  dst->width = kWidth;
  dst->height = kHeight;
  dst->format = AV_PIX_FMT_RGBA;
  av_frame_get_buffer(dst, 64);
  // The frame interface is the one that runs slices on the context's threads.
  for (auto _ : state) {
    sws_scale_frame(sws, dst, src);
    benchmark::DoNotOptimize(dst->data[0]);
  }
  av_frame_free(&dst);
  sws_freeContext(sws);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SwscaleNv12ToRgba)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
