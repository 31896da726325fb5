// Upload and conversion of one 5760 x 2880 NV12 frame on the GPU (NV12
// loader, converter into a pooled pass, waiting for the GPU), beside
// libswscale converting the same frame to RGBA on the CPU with one thread and
// with all of them. Then a 3840 x 1920 frame of each layout the decoders
// give (8-bit NV12 and planar 4:2:0, 10-bit planar 4:2:0 and 4:2:2, P010)
// uploaded and converted by the loader that takes it, with the process's CPU
// milliseconds a frame ("cpu_ms"), beside the other road for 10 bits:
// libswscale bringing a 10-bit frame down to 8-bit NV12 on the CPU before
// the NV12 loader, with one thread and with all. Run under xvfb-run; on
// Mesa llvmpipe the "GPU" is the CPU.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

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
#include "av_toolbox/frame_util.h"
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

// A scaler keeping the size, running slices on `threads` threads through
// the frame interface; null when it cannot be made.
SwsContext* ThreadedScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int flags, int threads) {
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", width, 0);
  av_opt_set_int(sws, "srch", height, 0);
  av_opt_set_int(sws, "src_format", from, 0);
  av_opt_set_int(sws, "dstw", width, 0);
  av_opt_set_int(sws, "dsth", height, 0);
  av_opt_set_int(sws, "dst_format", to, 0);
  av_opt_set_int(sws, "sws_flags", flags, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

void BM_SwscaleNv12ToRgba(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  SwsContext* sws = ThreadedScaler(kWidth, kHeight, AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, SWS_BILINEAR, threads);
  if (sws == nullptr) {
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

constexpr int kUhdWidth = 3840;
constexpr int kUhdHeight = 1920;

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A 3840 x 1920 picture of `format` made by libswscale from a gradient.
std::shared_ptr<AVFrame> UhdFrame(AVPixelFormat format) {
  auto rgb = tav::NewAVFrame(kUhdWidth, kUhdHeight, AV_PIX_FMT_RGB24, 32);
  for (int y = 0; y < kUhdHeight; ++y) {
    for (int x = 0; x < kUhdWidth * 3; ++x) rgb->data[0][y * rgb->linesize[0] + x] = static_cast<uint8_t>((x + 3 * y) >> 4);
  }
  auto out = tav::NewAVFrame(kUhdWidth, kUhdHeight, format, 32);
  SwsContext* sws = sws_getContext(kUhdWidth, kUhdHeight, AV_PIX_FMT_RGB24, kUhdWidth, kUhdHeight, format,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  sws_scale(sws, rgb->data, rgb->linesize, 0, kUhdHeight, out->data, out->linesize);
  sws_freeContext(sws);
  out->colorspace = AVCOL_SPC_BT709;
  out->color_range = AVCOL_RANGE_MPEG;
  return out;
}

// Upload and conversion as the frame renderer does it, waiting for the GPU.
class UploadAndConvert {
 public:
  explicit UploadAndConvert(Lumen::OffscreenEnv& env)
      : env_(env), loaders_(qelrender::MakeTextureLoaders(env.appContext)), cache_(env.appContext),
        passes_(env.appContext, 2) {}
  bool operator()(const std::shared_ptr<tav::MediaSample>& sample) {
    if (!texture_) {
      for (const auto& loader : loaders_) {
        if (!loader->CanLoadFrame(sample)) continue;
        loader_ = loader;
        texture_ = loader->CreateTextureFrame(sample);
        break;
      }
      if (!texture_) return false;
    }
    Lumen::Gfx& gfx = env_.gfx();
    loader_->LoadFrame(sample, texture_);
    std::shared_ptr<qelrender::ColorConverter> converter = cache_.FetchColorConverter(texture_.get());
    gfx.PushResourceLabel();
    texture_->ConfigConverter(converter.get());
    const Lumen::ResourceLabel wrappers = gfx.PopResourceLabel();
    Lumen::RenderPassItem item = passes_.FetchRenderPass(texture_->GetWidth(), texture_->GetHeight(), false, false);
    gfx.BeginPass(item.pass);
    converter->Draw();
    gfx.EndPass();
    uint8_t pixel[4];
    gfx.ReadFrame(0, 0, 1, 1, Lumen::PixelFormat::RGBA8, pixel, item.pass, 0);
    passes_.ReturnRenderPass(item);
    cache_.ReturnColorConvert(converter);
    gfx.DestroyResources(wrappers);
    gfx.CommitFrame();
    return true;
  }

 private:
  Lumen::OffscreenEnv& env_;
  qelrender::TextureLoaderList loaders_;
  qelrender::ColorConvertCache cache_;
  Lumen::RenderPassPool passes_;
  std::shared_ptr<qelrender::TextureLoader> loader_;
  std::shared_ptr<qelrender::TextureFrame> texture_;
};

void BM_GpuUploadAndConvertUhd(benchmark::State& state) {
  const auto format = static_cast<AVPixelFormat>(state.range(0));
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  Lumen::OffscreenEnv env(nullptr);
  UploadAndConvert draw(env);
  auto sample = std::make_shared<tav::MediaSample>(UhdFrame(format));
  if (!draw(sample)) {
    state.SkipWithError("no loader");
    return;
  }
  const double cpuStart = CpuMs();
  for (auto _ : state) draw(sample);
  state.counters["cpu_ms"] = (CpuMs() - cpuStart) / static_cast<double>(state.iterations());
  state.SetLabel(av_get_pix_fmt_name(format));
}
BENCHMARK(BM_GpuUploadAndConvertUhd)
    ->ArgName("format")
    ->Arg(AV_PIX_FMT_NV12)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUV420P10LE)
    ->Arg(AV_PIX_FMT_P010LE)
    ->Arg(AV_PIX_FMT_YUV422P10LE)
    ->Arg(AV_PIX_FMT_YUV422P)
    ->Arg(AV_PIX_FMT_YUV420P16LE)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The other road: a 10-bit frame brought down to NV12 on the CPU (as a
// conversion at the decoder's output would), then the NV12 loader.
void BM_SwscaleTenBitToNv12ThenGpu(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  if (!qelrender::test::EnsureQtApp()) {
    state.SkipWithError("needs a display (xvfb-run)");
    return;
  }
  Lumen::OffscreenEnv env(nullptr);
  UploadAndConvert draw(env);
  const std::shared_ptr<AVFrame> tenBit = UhdFrame(AV_PIX_FMT_YUV420P10LE);
  SwsContext* sws =
      ThreadedScaler(kUhdWidth, kUhdHeight, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12, SWS_POINT, threads);
  if (sws == nullptr) {
    state.SkipWithError("swscale context");
    return;
  }
  auto nv12 = tav::NewAVFrame(kUhdWidth, kUhdHeight, AV_PIX_FMT_NV12, 32);
  auto sample = std::make_shared<tav::MediaSample>(nv12);
  const double cpuStart = CpuMs();
  for (auto _ : state) {
    sws_scale_frame(sws, nv12.get(), tenBit.get());
    draw(sample);
  }
  state.counters["cpu_ms"] = (CpuMs() - cpuStart) / static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleTenBitToNv12ThenGpu)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
