// Overhead of the decoder front end over a bare send/receive loop, and of the
// asset writer over the ffmpeg tool with the same x264 settings, on a
// 3840x1920 H.264 clip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "av_toolbox/frame_util.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/reader/media_asset.h"
#include "editor2/writer/media_asset_writer.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

// Sets the project's decoder and writer beside plain FFmpeg equivalents on one generated clip.
// TheClip() prepares the shared material on first use: compressed packets for the two decode
// benchmarks, decoded frames for the writer, and the same frames as a raw file for the ffmpeg
// tool. Each iteration opens and closes its own codec or file, so those costs are part of the
// figures. Thread count and bitrate come from the constants here, which keeps the two sides
// comparable.
constexpr int kWidth = 3840;
constexpr int kHeight = 1920;
// Sets the clip length and also the frame count that the decoders must reach and the writer loop
// indexes up to.
constexpr int kFrames = 30;
constexpr int kThreads = 4;
constexpr int kBitrate = 20000000;

// Shared by all four benchmarks, so packets and frames must stay unchanged between runs. The
// encoders also write their output files into this directory.
struct Clip {
  zelvo::test::TempDir dir;
  std::string path;
  std::string rawPath;
  std::shared_ptr<tav::MediaAssetTrack> track;
  std::vector<std::shared_ptr<AVPacket>> packets;
  std::vector<std::shared_ptr<AVFrame>> frames;
};

// Made once: the clip, its packets, its decoded frames and their raw file for the tool.
Clip& TheClip() {
  static Clip* clip = [] {
    auto* c = new Clip();
    zelvo::test::MediaFixtureSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    // 30 / 25.0 gives 1.2 seconds. The divisor must stay a floating-point number, as integer
    // division would give 1 second and, at 25 fps, a clip of 25 frames.
    spec.seconds = kFrames / 25.0;
    spec.audio = false;
    c->path = zelvo::test::MakeMediaFixture(c->dir.path(), "clip", spec);
    tav::MediaAsset asset(c->path);
    asset.Load();
    c->track = asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO).at(0);
    std::shared_ptr<tav::MediaSample> sample;
    while (!asset.NextSample(sample)) c->packets.push_back(sample->GetPacket());

    tav::FFmpegDecoder decoder;
    // Software decoding leaves the pixels in ordinary memory, where the plane loop below can read
    // them.
    decoder.Open({{tav::OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
                  {tav::OutputSettingKey::kEnableHwaccel, tav::any(false)}});
    std::vector<std::shared_ptr<tav::MediaSample>> out;
    // The decoder may hold frames back, so the end-of-stream loop that follows is needed to
    // collect the last ones. That loop ignores the return value and stops at a null sample.
    for (const auto& p : c->packets) decoder.DecodePacket(p, out, 0);
    while (decoder.SendEOF(&sample), sample) out.push_back(sample);
    c->rawPath = c->dir.File("clip.yuv");
    std::ofstream raw(c->rawPath, std::ios::binary);
    for (auto& s : out) {
      AVFrame* f = s->GetFrame().get();
      c->frames.push_back(s->GetFrame());
      for (int plane = 0; plane < 3; ++plane) {
        // In 4:2:0 the two chroma planes are half as wide and half as high: 1920 x 960 here.
        const int w = plane ? kWidth / 2 : kWidth;
        const int h = plane ? kHeight / 2 : kHeight;
        // Rows are written one by one because linesize may include padding, while the tool expects
        // packed rows. A frame takes 7,372,800 x 1.5 = 11,059,200 bytes.
        for (int y = 0; y < h; ++y) raw.write(reinterpret_cast<const char*>(f->data[plane] + y * f->linesize[plane]), w);
      }
    }
    return c;
  }();
  return *clip;
}

void BM_DecodeBareLibavcodec(benchmark::State& state) {
  Clip& clip = TheClip();
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = kThreads;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    auto drain = [&] {
      // Receiving continues until the decoder has nothing ready. Emptying it after each packet
      // leaves room for the next, since a full decoder refuses input.
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    };
    for (const auto& p : clip.packets) {
      avcodec_send_packet(ctx, p.get());
      drain();
    }
    // A null packet marks the end of the stream and makes the decoder release its delayed frames,
    // which the second drain counts.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    // A run that loses frames is reported as an error rather than as a fast result.
    if (frames != kFrames) state.SkipWithError("frame count");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The reader's way: one frame per call, samples wrapped, end drained one at a time.
void BM_DecodeFrontEnd(benchmark::State& state) {
  Clip& clip = TheClip();
  for (auto _ : state) {
    tav::FFmpegDecoder decoder;
    decoder.Open({{tav::OutputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
                  {tav::OutputSettingKey::kThreads, tav::any(kThreads)}});
    int frames = 0;
    size_t next = 0;
    // When the decoder wants input it gets the next packet, and the loop ends if none is left.
    // Otherwise a null packet just asks for output that is already waiting.
    while (true) {
      std::vector<std::shared_ptr<tav::MediaSample>> out;
      if (decoder.NeedSendInput()) {
        if (next == clip.packets.size()) break;
        decoder.DecodePacket(clip.packets[next++], out, 1);
      } else {
        decoder.DecodePacket(nullptr, out, 1);
      }
      frames += static_cast<int>(out.size());
    }
    // Frames still inside the decoder come out one per call. The loop ends on a nonzero return or
    // a null sample.
    std::shared_ptr<tav::MediaSample> sample;
    while (!decoder.SendEOF(&sample) && sample) ++frames;
    if (frames != kFrames) state.SkipWithError("frame count");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_EncodeAssetWriter(benchmark::State& state) {
  Clip& clip = TheClip();
  for (auto _ : state) {
    const std::string out = clip.dir.File("writer.mp4");
    auto writer = std::make_shared<tav::MediaAssetWriter>(out, "mp4", std::map<tav::InputSettingKey, tav::any>());
    auto input = std::make_shared<tav::MediaAssetWriterFrameInput>(std::map<tav::InputSettingKey, tav::any>{
        {tav::InputSettingKey::kCodecID, tav::any(AV_CODEC_ID_H264)},
        {tav::InputSettingKey::kTimebase, tav::any(AVRational{1, 25})},
        {tav::InputSettingKey::kVideoFramerate, tav::any(AVRational{25, 1})},
        {tav::InputSettingKey::kVideoPixelFormat, tav::any(AV_PIX_FMT_YUV420P)},
        {tav::InputSettingKey::kVideoWidth, tav::any(kWidth)},
        {tav::InputSettingKey::kVideoHeight, tav::any(kHeight)},
        {tav::InputSettingKey::kVideoBitrate, tav::any(kBitrate)},
        {tav::InputSettingKey::kVideoPreset, tav::any(std::string("veryfast"))},
        {tav::InputSettingKey::kVideoThreads, tav::any(kThreads)},
        {tav::InputSettingKey::kEnableVideoHwaccel, tav::any(false)},
    });
    writer->AddInput(input);
    // A nonzero return means failure, and the break keeps frames from being sent to a writer that
    // did not start.
    if (writer->StartWriting()) {
      state.SkipWithError("start");
      break;
    }
    for (int i = 0; i < kFrames; ++i) {
      // The timestamp is set on a clone, so the shared frame keeps its own. In the 1/25 time base,
      // frame 29 falls at 1.16 seconds.
      auto frame = tav::CloneAVFrame(clip.frames[i]);
      frame->pts = i;
      input->AppendSample(std::make_shared<tav::MediaSample>(frame));
    }
    // Finishing the file belongs to the timed work, just as the tool's time runs until its process
    // exits.
    if (writer->FinishWriting()) state.SkipWithError("finish");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The tool reads the same frames raw, so neither side decodes.
void BM_EncodeFfmpegTool(benchmark::State& state) {
  Clip& clip = TheClip();
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (auto _ : state) {
    std::string output;
    // Raw video has no header, so pixel format, size and rate must be given and must match what
    // TheClip() wrote. Process start and file reading count towards the time.
    int code = zelvo::test::RunProcess(
        {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", "25", "-i",
         clip.rawPath, "-c:v", "libx264", "-preset", "veryfast", "-b:v", std::to_string(kBitrate), "-x264-params",
         "force-cfr=1", "-threads", std::to_string(kThreads), "-flags", "+global_header", clip.dir.File("tool.mp4")},
        &output);
    if (code != 0) state.SkipWithError(output.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Wall time is used because much of the work runs on codec threads or in a child process, which
// the calling thread's CPU time would miss.
BENCHMARK(BM_DecodeBareLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_EncodeAssetWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_EncodeFfmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
