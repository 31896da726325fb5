// Frame files of 1920 x 960 transition frames: encode 120 decoded frames
// (NV12 and YUV420P) into frame files, then read and decode them back, next
// to the ffmpeg tool doing the same MJPEG work on the same raw frames.
#include <benchmark/benchmark.h>

#include <fstream>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/reader/media_asset.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Times MJPEG work on one shared set of frames, both through the engine's encoder and decoder and
// through an ffmpeg child process. TheFrames() builds that set on first use, and each benchmark
// draws on the same object. The engine benchmarks share the paths in `files` and the tool
// benchmarks share `mjpegPath`, so each decoding benchmark first encodes its own input outside the
// timed loop and does not depend on which benchmark ran before it. Items are frames, which makes
// the rates comparable.
constexpr int kWidth = 1920;
constexpr int kHeight = 960;
constexpr int kFrames = 120;

// The vectors run in parallel: nv12[i] is yuv420p[i] converted, and its frame file is files[i].
struct Frames {
  zelvo::test::TempDir dir;
  std::vector<std::shared_ptr<tav::MediaSample>> yuv420p, nv12;
  std::string rawPath;
  std::string mjpegPath;
  std::vector<std::string> files;  // frame files written by the encode benchmark
};

// Made once: the fixture clip decoded, in both layouts, and its raw frames.
Frames& TheFrames() {
  static Frames* frames = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogW);
    auto* f = new Frames();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    // 120 / 25.0 gives 4.8 s; the frame rate itself is left at the spec's default.
    spec.seconds = kFrames / 25.0;
    spec.audio = false;
    tav::MediaAsset asset(zelvo::test::MakeMediaFixture(f->dir.path(), "clip", spec));
    asset.Load();
    tav::FFmpegDecoder decoder;
    decoder.Open({{tav::OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
                  {tav::OutputSettingKey::kEnableHwaccel, tav::any(false)}});
    // A non-zero result from NextSample ends the reading. The drain loop then ignores SendEOF's
    // result through the comma operator and stops at the first null sample.
    std::shared_ptr<tav::MediaSample> sample;
    while (!asset.NextSample(sample)) decoder.DecodePacket(sample->GetPacket(), f->yuv420p, 0);
    while (decoder.SendEOF(&sample), sample) f->yuv420p.push_back(sample);
    // The min makes this trim only: growing the vector would append null samples. It also keeps
    // each index within the kFrames entries of `files`.
    f->yuv420p.resize(std::min<size_t>(f->yuv420p.size(), kFrames));
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_NV12, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    f->rawPath = f->dir.File("clip.yuv");
    std::ofstream raw(f->rawPath, std::ios::binary);
    for (auto& s : f->yuv420p) {
      const AVFrame* src = s->GetFrame().get();
      auto nv12 = tav::NewAVFrame(kWidth, kHeight, AV_PIX_FMT_NV12, 32);
      sws_scale(sws, src->data, src->linesize, 0, kHeight, nv12->data, nv12->linesize);
      // sws_scale sees only plane pointers and strides, so the range flag has to be carried over
      // by hand.
      nv12->color_range = src->color_range;
      f->nv12.push_back(std::make_shared<tav::MediaSample>(nv12));
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
        // Rows are written one at a time because linesize may exceed the visible width, and
        // padding would shift the headerless raw data. A frame takes 1920 x 960 + 2 x (960 x 480)
        // = 2,764,800 bytes.
        for (int y = 0; y < h; ++y) raw.write(reinterpret_cast<const char*>(src->data[plane] + y * src->linesize[plane]), w);
      }
    }
    sws_freeContext(sws);
    for (int i = 0; i < kFrames; ++i) f->files.push_back(f->dir.File("frame" + std::to_string(i)));
    f->mjpegPath = f->dir.File("tool.mjpeg");
    return f;
  }();
  return *frames;
}

void EncodeFiles(const std::vector<std::shared_ptr<tav::MediaSample>>& samples, benchmark::State& state) {
  Frames& f = TheFrames();
  for (auto _ : state) {
    // A new encoder for each iteration puts its start and its closing inside the measured time.
    tav::CutscenesEncoder encoder("mjpeg");
    for (size_t i = 0; i < samples.size(); ++i) {
      if (encoder.Encode(samples[i], f.files[i])) state.SkipWithError("encode failed");
    }
    if (encoder.CloseEncoder()) state.SkipWithError("close failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}

void BM_EncodeFrameFilesNV12(benchmark::State& state) { EncodeFiles(TheFrames().nv12, state); }
void BM_EncodeFrameFilesYUV420P(benchmark::State& state) { EncodeFiles(TheFrames().yuv420p, state); }

void BM_ReadDecodeFrameFiles(benchmark::State& state) {
  Frames& f = TheFrames();
  {
    // Rewrites the files from the YUV420P frames, since an earlier benchmark may have left NV12
    // encodes at the same paths.
    tav::CutscenesEncoder encoder("mjpeg");
    for (size_t i = 0; i < f.yuv420p.size(); ++i) encoder.Encode(f.yuv420p[i], f.files[i]);
    encoder.CloseEncoder();
  }
  for (auto _ : state) {
    tav::CutscenesDecoder decoder("mjpeg");
    // Frames are handed on and released as they come, as the playback side
    // does; holding all of them would starve the decoder's buffer pool.
    std::vector<std::shared_ptr<tav::MediaSample>> out;
    size_t decoded = 0;
    for (size_t i = 0; i < f.yuv420p.size(); ++i) {
      tav::MediaSampleMeta meta;
      // Made-up times 33 ms apart, so the last of 120 frames gets 119 x 33 = 3927.
      meta.mediaTimeMs = static_cast<int64_t>(i) * 33;
      std::shared_ptr<tav::MediaSample> packet;
      if (tav::ReadCutscenesFrameFile(f.files[i], meta, &packet)) state.SkipWithError("read failed");
      auto& extras = packet->meta->extras;
      // The local shared pointer keeps the bytes alive while Decode uses the raw pointer.
      auto extradata = tav::any_cast<std::shared_ptr<std::vector<uint8_t>>>(extras["extradata"]);
      decoder.Decode(packet, tav::any_cast<int>(extras["width"]), tav::any_cast<int>(extras["height"]),
                     tav::any_cast<bool>(extras["isFullRange"]), extradata->data(), static_cast<int>(extradata->size()),
                     out);
      decoded += out.size();
      out.clear();
    }
    // Collects frames the decoder still holds; without this the count below could fall short.
    decoder.SendEOF(out);
    decoded += out.size();
    if (decoded != f.yuv420p.size()) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.yuv420p.size()));
}

// Each call starts a new process, so the tool's timings include its start-up. Callers take 0 as
// success.
int RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  return zelvo::test::RunProcess(argv, &output);
}

std::vector<std::string> ToolEncodeArgs(const Frames& f) {
  // Raw video has no header, so format and size must come before the input. yuvj420p has the plane
  // layout of yuv420p but marks the samples as full range.
  return {"-f", "rawvideo", "-pix_fmt", "yuvj420p", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight),
          "-i", f.rawPath, "-c:v", "mjpeg", "-b:v", "60M", "-threads", "4", "-f", "mjpeg", f.mjpegPath};
}

void BM_ToolEncode(benchmark::State& state) {
  Frames& f = TheFrames();
  for (auto _ : state) {
    if (RunTool(ToolEncodeArgs(f)) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.yuv420p.size()));
}

void BM_ToolDecode(benchmark::State& state) {
  Frames& f = TheFrames();
  RunTool(ToolEncodeArgs(f));
  for (auto _ : state) {
    // The null output discards the decoded frames, so no writing is timed.
    if (RunTool({"-threads", "6", "-f", "mjpeg", "-i", f.mjpegPath, "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.yuv420p.size()));
}

// Wall time is used because CPU time of the benchmark thread would miss worker threads and the
// ffmpeg process.
BENCHMARK(BM_EncodeFrameFilesNV12)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_EncodeFrameFilesYUV420P)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ToolEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadDecodeFrameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ToolDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
