// Shared by the decoder, encoder, reader and writer tests: fixture files made
// once per test run, frame hashes in the ffmpeg tool's framemd5 form, the
// tool's own answers, the reader's way of driving a decoder, and a small MP4
// box walker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/decoder_registry.h"
#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/reader/media_asset.h"
#include "testsupport/decoder_registry_override.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace frontends_test {

// One folder for the whole test run, so each fixture is encoded once.
inline const std::string& FixtureDir() {
  // Removed at exit, after every test of the process has used it.
  static zelvo::test::TempDir dir;
  return dir.path();
}

inline std::string Fixture(const std::string& name, const zelvo::test::MediaFixtureSpec& spec) {
  static std::map<std::string, std::string>* made = new std::map<std::string, std::string>();
  auto it = made->find(name);
  if (it != made->end()) return it->second;
  std::string path = zelvo::test::MakeMediaFixture(FixtureDir(), name, spec);
  (*made)[name] = path;
  return path;
}

// 640x320 H.264 with sine audio, 2 s at 25 fps, a key frame every 25 frames.
inline std::string PlainH264() { return Fixture("plain_h264", zelvo::test::MediaFixtureSpec()); }

inline std::string BFramesH264() {
  zelvo::test::MediaFixtureSpec spec;
  spec.bFrames = true;
  spec.audio = false;
  return Fixture("bframes_h264", spec);
}

inline std::string Hevc() {
  zelvo::test::MediaFixtureSpec spec;
  spec.videoCodec = "hevc";
  spec.bFrames = true;
  spec.audio = false;
  return Fixture("hevc", spec);
}

// The hash the framemd5 muxer prints for a decoded picture: MD5 of the planes
// packed without padding.
inline std::string FrameMd5(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
  uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), size);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

inline std::string RunTool(const std::vector<std::string>& argv) {
  std::string output;
  int code = zelvo::test::RunProcess(argv, &output);
  if (code != 0) return "FAILED(" + std::to_string(code) + "): " + output;
  return output;
}

// The tool's framemd5 hashes of the first video stream, in output order.
inline std::vector<std::string> ToolFrameMd5(const std::string& path) {
  std::string text = RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                              "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto pos = line.rfind(',');
    if (pos == std::string::npos) continue;
    std::string hash = line.substr(pos + 1);
    while (!hash.empty() && hash[0] == ' ') hash.erase(0, 1);
    hashes.push_back(hash);
  }
  return hashes;
}

// Packets of one stream, in demux order.
inline std::vector<std::shared_ptr<AVPacket>> StreamPackets(const std::string& path, AVMediaType type,
                                                            std::shared_ptr<tav::MediaAssetTrack>* track) {
  tav::MediaAsset asset(path);
  std::vector<std::shared_ptr<AVPacket>> packets;
  if (asset.Load()) return packets;
  auto tracks = asset.TrackWithMediaType(type);
  if (tracks.empty()) return packets;
  if (track) *track = tracks[0];
  std::shared_ptr<tav::MediaSample> sample;
  while (!asset.NextSample(sample)) {
    if (sample->GetPacket()->stream_index == tracks[0]->index) packets.push_back(sample->GetPacket());
  }
  return packets;
}

using zelvo::test::RegistryOverride;

// Drives the decoder the way the reader's frame output does: one frame per
// call from packets[first] on, then drains it; `take` gets every sample in
// order. The first error fails the test and ends the drive.
inline void DriveDecoder(tav::FFmpegDecoder& decoder, const std::vector<std::shared_ptr<AVPacket>>& packets,
                         size_t first, const std::function<void(const std::shared_ptr<tav::MediaSample>&)>& take) {
  size_t next = first;
  while (true) {
    std::vector<std::shared_ptr<tav::MediaSample>> got;
    std::shared_ptr<tav::Error> error;
    if (decoder.NeedSendInput()) {
      if (next == packets.size()) break;
      error = decoder.DecodePacket(packets[next++], got, 1);
    } else {
      error = decoder.DecodePacket(nullptr, got, 1);
    }
    EXPECT_FALSE(error) << *error;
    if (error) return;
    for (const auto& s : got) take(s);
  }
  while (true) {
    std::shared_ptr<tav::MediaSample> sample;
    auto error = decoder.SendEOF(&sample);
    EXPECT_FALSE(error) << *error;
    if (error || !sample) break;
    take(sample);
  }
}

// ---- A scripted decoder registered in place of a hardware one

// What a scripted stand-in decoder saw; shared with the test through its factory.
struct FakeStats {
  int instances = 0;
  int packetsSent = 0;
  std::vector<std::pair<std::string, std::string>> options;
};

struct FakeScript {
  int failOpen = 0;        // Open result
  int failAtPacket = 0;    // 1-based packet count that fails; 0: never
  int framesPerPacket = 0;  // 0: holds every picture back, like a decoder still starting up
  tav::OSType pixelBuffer = 0;  // 0: software frames; else hardware frames carrying such a buffer
  int ptsScale = 10;       // frame time stamp = packet pts x ptsScale + index within the packet
};

// Stand-in for the platform decoder, registered by name like our own decoders.
class FakeHardwareDecoder : public tav::ExternalDecoder {
 public:
  FakeHardwareDecoder(FakeScript script, std::shared_ptr<FakeStats> stats) : script_(script), stats_(stats) {
    ++stats_->instances;
  }
  int Open(AVCodecContext* context) override {
    context->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
    return script_.failOpen;
  }
  int SetOption(const std::string& name, const std::string& value) override {
    stats_->options.emplace_back(name, value);
    return 0;
  }
  int SendPacket(const AVPacket* packet) override {
    if (!packet) {
      draining_ = true;
      return 0;
    }
    ++stats_->packetsSent;
    if (script_.failAtPacket && stats_->packetsSent == script_.failAtPacket) return AVERROR_INVALIDDATA;
    for (int i = 0; i < script_.framesPerPacket; ++i) queued_.push_back(packet->pts * script_.ptsScale + i);
    return 0;
  }
  int ReceiveFrame(AVFrame* frame) override {
    if (queued_.empty()) return draining_ ? AVERROR_EOF : AVERROR(EAGAIN);
    const int64_t pts = queued_.front();
    queued_.erase(queued_.begin());
    std::shared_ptr<AVFrame> made;
    if (script_.pixelBuffer) {
      tav::CVPixelBufferRef buffer = nullptr;
      tav::CVPixelBufferCreate(32, 16, script_.pixelBuffer, &buffer);
      made = tav::RefCVPixelBufferToFrame(buffer);
    } else {
      made = tav::NewAVFrame(32, 16, AV_PIX_FMT_YUV420P, 32);
    }
    av_frame_ref(frame, made.get());
    frame->pts = pts;
    return 0;
  }
  void Flush() override {
    queued_.clear();
    draining_ = false;
  }

 private:
  FakeScript script_;
  std::shared_ptr<FakeStats> stats_;
  std::vector<int64_t> queued_;
  bool draining_ = false;
};

inline tav::ExternalDecoderFactory FakeFactory(FakeScript script, std::shared_ptr<FakeStats> stats) {
  return [script, stats]() -> std::unique_ptr<tav::ExternalDecoder> {
    return std::make_unique<FakeHardwareDecoder>(script, stats);
  };
}

// Registers the fake for the test's lifetime, in place of whatever was there.
class FakeRegistration {
 public:
  FakeRegistration(const std::string& name, FakeScript script)
      : stats_(std::make_shared<FakeStats>()), override_(name, FakeFactory(script, stats_)) {}
  FakeStats& stats() { return *stats_; }

 private:
  std::shared_ptr<FakeStats> stats_;
  RegistryOverride override_;
};

// No hardware decoder at all for the scope: the software fallback is what runs.
struct NoHardwareDecoders {
  RegistryOverride h264{"h264_videotoolboxasync", nullptr};
  RegistryOverride hevc{"hevc_videotoolboxasync", nullptr};
};

// ---- MP4 boxes

struct Box {
  std::string type;
  size_t offset = 0;  // of the header
  size_t size = 0;
  std::vector<Box> children;
};

inline uint32_t Be32(const std::string& d, size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) | (uint32_t(uint8_t(d[at + 2])) << 8) |
         uint32_t(uint8_t(d[at + 3]));
}

inline std::vector<Box> ParseBoxes(const std::string& d, size_t begin, size_t end) {
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "mvex", "udta"};
  std::vector<Box> boxes;
  size_t at = begin;
  while (at + 8 <= end) {
    Box box;
    box.offset = at;
    box.size = Be32(d, at);
    box.type = d.substr(at + 4, 4);
    if (box.size < 8 || at + box.size > end) break;
    for (const char* c : kContainers) {
      if (box.type == c) box.children = ParseBoxes(d, at + 8, at + box.size);
    }
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

inline std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples per fragment of one track (by track id), in file order.
inline std::vector<uint32_t> FragmentSampleCounts(const std::string& data, uint32_t trackId) {
  std::vector<uint32_t> counts;
  for (const Box& top : ParseBoxes(data, 0, data.size())) {
    if (top.type != "moof") continue;
    uint32_t count = 0;
    for (const Box& traf : top.children) {
      if (traf.type != "traf") continue;
      uint32_t id = 0;
      for (const Box& child : traf.children) {
        if (child.type == "tfhd") id = Be32(data, child.offset + 12);
        if (child.type == "trun" && id == trackId) count += Be32(data, child.offset + 12);
      }
    }
    counts.push_back(count);
  }
  return counts;
}

}  // namespace frontends_test
