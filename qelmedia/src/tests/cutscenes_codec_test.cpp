// Transition frame files: the header on disk, the conversion and range
// relabelling on the way in and out, timestamps across geometry changes, and
// every rejected write and read.
#include <gtest/gtest.h>
#include <libyuv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <opencv2/core.hpp>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/utils/fps_logger.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "knife/knifebase/file_util.h"
#include "testsupport/dual_fisheye.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tav {
namespace {

using audiotest::LogCapture;
using zelvo::test::TempDir;

// The smooth test panorama, w x h, in `format` and `range`, with `number`
// burnt into its luma band (when the format has a luma plane).
std::shared_ptr<MediaSample> PanoramaSample(AVPixelFormat format, int w, int h, AVColorRange range, int number = 0) {
  // Rendered panoramas are kept per size, because the BGR picture does not depend on the format,
  // range or number asked for. The map is filled without a lock, so calls must come from one
  // thread.
  static std::map<std::pair<int, int>, cv::Mat> cache;
  // Indexing creates an empty Mat for a new size, which is what marks it as not yet rendered.
  cv::Mat& bgr = cache[{w, h}];
  if (bgr.empty()) bgr = zelvo::test::RenderEquirect(zelvo::test::SmoothPattern, w, h);
  auto frame = NewAVFrame(w, h, format, 32);
  // Source and target have the same size, so swscale changes the pixel format and does no scaling.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, format, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[1] = {bgr.data};
  const int stride[1] = {static_cast<int>(bgr.step)};
  sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
  sws_freeContext(sws);
  // The range is a label put on after the conversion; the sample values are not rescaled to fit
  // it. NV12 marked full range therefore holds the same values as NV12 marked limited.
  frame->color_range = range;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  // In the RGB formats used here plane 0 holds packed colour, so writing digits there as luma
  // would spoil the picture; such samples carry no number.
  if (!(desc->flags & AV_PIX_FMT_FLAG_RGB)) zelvo::test::BurnInFrameNumber(frame->data[0], frame->linesize[0], w, number);
  return std::make_shared<MediaSample>(frame);
}

// Calls `visit(difference)` for every sample of the three planes.
template <typename Visit>
void ForEachPlaneDiff(const AVFrame* a, const AVFrame* b, Visit visit) {
  // The plane layout is taken from `a` alone, so `b` must have the same size and subsampling.
  // Comparing YUV420P with YUVJ420P works, as they differ in label only. Both need three separate
  // 8-bit planes, which rules out NV12.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up, so an odd width keeps its last column: 5 pixels at half width give 3
    // chroma samples.
    const int w = p ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width;
    const int h = p ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) visit(a->data[p][y * a->linesize[p] + x] - b->data[p][y * b->linesize[p] + x]);
    }
  }
}

// Gives the largest absolute difference over the three planes together; 0 means the visible
// samples are identical, whatever the row padding holds.
int MaxPlaneDiff(const AVFrame* a, const AVFrame* b) {
  int worst = 0;
  ForEachPlaneDiff(a, b, [&](int d) { worst = std::max(worst, std::abs(d)); });
  return worst;
}

// Pools the squared error of the three planes, so at 4:2:0 luma has two thirds of the weight:
// 320x160 gives 51200 luma and 2 x 12800 chroma samples. A mean squared error of 1 comes out at
// about 48.1 dB.
double PlanePsnr(const AVFrame* a, const AVFrame* b) {
  double sum = 0;
  int64_t count = 0;
  ForEachPlaneDiff(a, b, [&](int d) {
    sum += static_cast<double>(d) * d;
    ++count;
  });
  // Identical frames have no error to divide by, so they get a fixed 99 dB.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string text = zelvo::test::ReadFileText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  zelvo::test::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is made unsigned before the shift, since a value of 0x80 or more would not fit an
  // int after 24 bits. Four 0xFF bytes come out as -1. There is no bounds check: the caller must
  // know that `at + 3` lies inside the buffer.
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// Reads and decodes one frame file as the playback side does.
std::shared_ptr<MediaSample> ReadBack(CutscenesDecoder& decoder, const std::string& path, int64_t mediaMs = 0) {
  MediaSampleMeta meta;
  meta.mediaTimeMs = mediaMs;
  meta.trackName = "vtrack_0";
  std::shared_ptr<MediaSample> packet;
  // A function that returns a value cannot use the ASSERT macros, so a failed read is recorded
  // here and the null check below ends the call.
  EXPECT_EQ(ReadCutscenesFrameFile(path, meta, &packet), nullptr) << path;
  if (!packet) return nullptr;
  auto& extras = packet->meta->extras;
  // This copy of the shared pointer keeps the extradata bytes alive while Decode works on the raw
  // pointer taken from it.
  auto extradata = tav::any_cast<std::shared_ptr<std::vector<uint8_t>>>(extras["extradata"]);
  std::vector<std::shared_ptr<MediaSample>> out;
  // Size, range flag and extradata come from the extras that the file reader attached to the
  // packet, so the header values are what configures the decoder.
  EXPECT_EQ(decoder.Decode(packet, tav::any_cast<int>(extras["width"]), tav::any_cast<int>(extras["height"]),
                           tav::any_cast<bool>(extras["isFullRange"]), extradata->data(),
                           static_cast<int>(extradata->size()), out),
            nullptr);
  // The decoder may still hold the frame after Decode; the end-of-stream call makes it append what
  // is left to `out`.
  EXPECT_EQ(decoder.SendEOF(out), nullptr);
  return out.empty() ? nullptr : out.back();
}

TEST(CutscenesFile, HeaderLayoutAndRoundTrip) {
  TempDir dir;
  const std::string path = dir.File("frame");
  auto source = PanoramaSample(AV_PIX_FMT_YUV420P, 320, 160, AVCOL_RANGE_MPEG, 7);
  {
    CutscenesEncoder encoder("mjpeg");
    ASSERT_EQ(encoder.Encode(source, path), nullptr);
    // The packet may still be inside the encoder when Encode returns. Closing drains it, and only
    // then can the test count on the file being there.
    ASSERT_EQ(encoder.CloseEncoder(), nullptr);
  }
  // A frame is first written under the name with ".temp" added, and that name must be gone once
  // the frame is complete.
  EXPECT_FALSE(knife::IsFile(path + ".temp"));
  const std::vector<uint8_t> bytes = FileBytes(path);
  // The header takes 1045 bytes: version at 0, width at 4, height at 8, one range byte at 12, file
  // size at 13, 1024 bytes of extradata space from 17, and the extradata's used size at 1041. This
  // check comes first because the header reads below do not test bounds.
  ASSERT_GT(bytes.size(), 1045u);
  EXPECT_EQ(Le32(bytes, 0), 1);
  EXPECT_EQ(Le32(bytes, 4), 320);
  EXPECT_EQ(Le32(bytes, 8), 160);
  EXPECT_EQ(bytes[12], 0);
  // The stored size counts the whole file, header included. The reader compares it with what it
  // got, which is how it notices cut or extended files.
  EXPECT_EQ(Le32(bytes, 13), static_cast<int32_t>(bytes.size()));
  const int32_t extradataSize = Le32(bytes, 1041);
  EXPECT_GE(extradataSize, 0);
  EXPECT_LE(extradataSize, 1024);
  EXPECT_EQ(bytes[1045], 0xFF);  // the JPEG's start-of-image marker
  EXPECT_EQ(bytes[1046], 0xD8);

  // What follows the header is a JPEG of the header's size.
  const std::string jpeg = dir.File("frame.jpg");
  // Cutting off the header leaves the bare payload, so an independent tool can judge it without
  // knowing the frame file format.
  PutBytes(jpeg, std::vector<uint8_t>(bytes.begin() + 1045, bytes.end()));
  auto probe = zelvo::test::ProbeFlat({"-show_streams", jpeg});
  EXPECT_EQ(probe["streams.stream.0.width"], "320");
  EXPECT_EQ(probe["streams.stream.0.height"], "160");

  CutscenesDecoder decoder("mjpeg");
  MediaSampleMeta meta;
  meta.mediaTimeMs = 4321;
  meta.clipIndex = 2;
  std::shared_ptr<MediaSample> packet;
  ASSERT_EQ(ReadCutscenesFrameFile(path, meta, &packet), nullptr);
  // The header has no field for time: the packet's pts is the media time from the meta that the
  // caller passes in.
  EXPECT_EQ(packet->GetPacket()->pts, 4321);
  EXPECT_EQ(packet->GetPacket()->size, static_cast<int>(bytes.size()) - 1045);
  EXPECT_TRUE(packet->GetPacket()->flags & AV_PKT_FLAG_KEY);
  EXPECT_EQ(tav::any_cast<int>(packet->meta->extras["width"]), 320);
  EXPECT_FALSE(tav::any_cast<bool>(packet->meta->extras["isFullRange"]));

  auto back = ReadBack(decoder, path, 4321);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->meta->mediaTimeMs, 4321);
  EXPECT_EQ(back->meta->trackName, "vtrack_0");
  const AVFrame* frame = back->GetFrame().get();
  EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
  // JPEG is lossy, so the picture is held to a quality floor instead of equality. 35 dB over 8-bit
  // samples corresponds to a mean squared error of about 20.6.
  const double psnr = PlanePsnr(source->GetFrame().get(), frame);
  EXPECT_GT(psnr, 35.0);
  EXPECT_EQ(zelvo::test::ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], 320), 7);
  RecordProperty("psnr_db", std::to_string(psnr));
}

TEST(CutscenesEncoder, ConversionAndRangeTable) {
  struct Case {
    AVPixelFormat in;
    AVColorRange range;
    AVPixelFormat converted;
    // The range byte expected in the header. It has to be stored separately because the encoder's
    // input is labelled with a YUVJ format even when the values are limited range; on reading, the
    // flag decides which label the decoded frame gets back.
    bool flag;
    AVPixelFormat decoded;
    AVColorRange decodedRange;
  };
  // Planar YUV keeps its values and changes its label. NV12 has no YUVJ twin, so its `color_range`
  // alone decides the flag. RGB gives a false flag even when marked full range, since its
  // conversion produces limited-range YUV.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, true, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
      {AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ422P, false, AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG},
      {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ444P, true, AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, true, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
      {AV_PIX_FMT_RGBA, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
      {AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, false, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
      // This encoder has no 4:1:1 or 4:4:0 input: they become 4:4:4.
      {AV_PIX_FMT_YUV411P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ444P, false, AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG},
      {AV_PIX_FMT_YUV440P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ444P, false, AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.in));
    auto source = PanoramaSample(c.in, 320, 160, c.range, 5);
    source->meta->srcTimeMs = 777;
    CutscenesEncoder encoder("mjpeg");
    // Starting from the opposite value makes the check below fail if ConvertSample leaves the flag
    // untouched.
    bool flag = !c.flag;
    auto converted = encoder.ConvertSample(source, "mjpeg", &flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(converted->GetFrame()->format, c.converted);
    EXPECT_EQ(converted->meta->srcTimeMs, 777);
    const AVFrame* in = source->GetFrame().get();
    const AVFrame* out = converted->GetFrame().get();
    if (c.in == AV_PIX_FMT_RGBA || c.in == AV_PIX_FMT_BGRA) {
      // Against libyuv's own conversion of the same pixels.
      auto ref = NewAVFrame(320, 160, AV_PIX_FMT_YUV420P, 32);
      // libyuv names formats by little-endian word, FFmpeg by byte order in memory. Bytes R, G, B,
      // A are therefore RGBA for FFmpeg and ABGR for libyuv, and BGRA is libyuv's ARGB.
      auto convert = c.in == AV_PIX_FMT_RGBA ? libyuv::ABGRToI420 : libyuv::ARGBToI420;
      convert(in->data[0], in->linesize[0], ref->data[0], ref->linesize[0], ref->data[1], ref->linesize[1],
              ref->data[2], ref->linesize[2], 320, 160);
      EXPECT_LE(MaxPlaneDiff(ref.get(), out), 3);
    } else if (c.in != AV_PIX_FMT_NV12) {
      // Relabelled or copied, values unchanged.
      for (int y = 0; y < 160; ++y) ASSERT_EQ(std::memcmp(in->data[0] + y * in->linesize[0], out->data[0] + y * out->linesize[0], 320), 0);
    }
    // NV12 occurs twice in the table, so the range number is part of the name to keep the two
    // files apart.
    const std::string path = dir.File(std::string("f_") + av_get_pix_fmt_name(c.in) + std::to_string(c.range));
    // Encode gets the original sample, not `converted`, so its own conversion step is covered as
    // well.
    ASSERT_EQ(encoder.Encode(source, path), nullptr);
    ASSERT_EQ(encoder.CloseEncoder(), nullptr);
    EXPECT_EQ(FileBytes(path)[12], c.flag ? 1 : 0);
    CutscenesDecoder decoder("mjpeg");
    auto back = ReadBack(decoder, path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetFrame()->format, c.decoded);
    EXPECT_EQ(back->GetFrame()->color_range, c.decodedRange);
  }

  // Another codec takes every frame as it is.
  CutscenesEncoder other("mjpeg");
  auto yuv = PanoramaSample(AV_PIX_FMT_YUV420P, 64, 32, AVCOL_RANGE_MPEG);
  bool flag = true;
  // This compares pointers: the very same sample must come back, not a copy. The codec name given
  // in the call decides, not the "mjpeg" the encoder was built with.
  EXPECT_EQ(other.ConvertSample(yuv, "libx264", &flag), yuv);
  EXPECT_FALSE(flag);

  // A format outside the table is warned about and cannot open the codec;
  // that failure is not kept.
  auto gray = PanoramaSample(AV_PIX_FMT_GRAY8, 64, 32, AVCOL_RANGE_MPEG);
  LogCapture logs;
  auto error = other.Encode(gray, dir.File("gray"));
  const std::string text = logs.Stop();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -3);
  EXPECT_EQ(error->desc, "CutscenesPreloader, failed open codec mjpeg, size: 64x32");
  EXPECT_NE(text.find("frame format may not support by mjpeg: gray"), std::string::npos) << text;
  // The same encoder object is used on purpose: after the failed open, a supported frame must open
  // the codec normally.
  EXPECT_EQ(other.Encode(yuv, dir.File("after")), nullptr);
  EXPECT_EQ(other.CloseEncoder(), nullptr);
  EXPECT_TRUE(knife::IsFile(dir.File("after")));
}

// Collects the number after each occurrence of the key, in log order; `stoll` stops at the first
// character that is not a digit. A log without the key gives an empty list.
std::vector<int64_t> DrainedPts(const std::string& log) {
  std::vector<int64_t> pts;
  const std::string key = "output packet pts: ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    pts.push_back(std::stoll(log.substr(at + key.size())));
  }
  return pts;
}

// The size test must come first, or the iterator would start before `all` begins. An empty tail
// passes, which covers a drain that found nothing left: {100, 133} and {} are tails of {0, 33, 66,
// 100, 133}, {66, 133} is not.
bool IsTailOf(const std::vector<int64_t>& tail, const std::vector<int64_t>& all) {
  return tail.size() <= all.size() && std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
}

// The frame files the encoders write while alive, in order: name, the pts of
// the packet, and whether a close's drain wrote it.
class WriteLog {
 public:
  struct File {
    std::string name;
    int64_t pts;
    bool closing;
  };
  // The hook captures `this` and the encoders get the address of a member, so the object must stay
  // where it is. The hooks are one global setting, so just one WriteLog may be alive at a time.
  WriteLog() {
    hooks_.onWrite = [this](const std::string& path, int64_t pts, bool closing) -> std::shared_ptr<Error> {
      // Keeps the part after the last slash. Without a slash, `npos + 1` wraps to 0 and the whole
      // path is kept.
      files_.push_back({path.substr(path.rfind('/') + 1), pts, closing});
      return nullptr;
    };
    SetCutscenesEncoderHooksForTesting(&hooks_);
  }
  // Encoders must not call into a destroyed log, so the hooks are removed here. In the test below
  // the encoder is declared after the log and is thus destroyed first.
  ~WriteLog() { SetCutscenesEncoderHooksForTesting(nullptr); }
  // From the `from`th file on.
  std::vector<std::string> Names(size_t from) const {
    std::vector<std::string> names;
    for (size_t i = from; i < files_.size(); ++i) names.push_back(files_[i].name);
    return names;
  }
  // With `closingOnly` set, returns just the packets written by a drain, which can be matched with
  // the pts values found in the log.
  std::vector<int64_t> Pts(size_t from, bool closingOnly) const {
    std::vector<int64_t> pts;
    for (size_t i = from; i < files_.size(); ++i) {
      if (!closingOnly || files_[i].closing) pts.push_back(files_[i].pts);
    }
    return pts;
  }
  size_t Count() const { return files_.size(); }

 private:
  CutscenesEncoderHooks hooks_;
  std::vector<File> files_;
};

// The encoder's threads hand a frame's packet out in the call that took the
// frame or in a later one, the close's drain included, as they happen to
// finish: every file is judged whichever call wrote it.
TEST(CutscenesEncoder, TimestampsFilesAndGeometryChanges) {
  TempDir dir;
  WriteLog written;
  CutscenesEncoder encoder("mjpeg");
  LogCapture logs;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(encoder.Encode(PanoramaSample(AV_PIX_FMT_YUV420P, 320, 160, AVCOL_RANGE_MPEG, i), dir.File("a" + std::to_string(i))),
              nullptr);
  }
  // A new size drains the old encoder first: all five files are complete.
  ASSERT_EQ(encoder.Encode(PanoramaSample(AV_PIX_FMT_YUV420P, 160, 80, AVCOL_RANGE_MPEG, 10), dir.File("b0")), nullptr);
  const std::string first = logs.Stop();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(knife::IsFile(dir.File("a" + std::to_string(i)))) << i;
  // The packet of b0 may or may not be written by now, so there can be five or six entries. The
  // comparisons below take the first five, and this check keeps `begin() + 5` inside the vector.
  ASSERT_GE(written.Count(), 5u);
  const std::vector<std::string> names = written.Names(0);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
  const std::vector<int64_t> pts = written.Pts(0, false);
  // The steps match whole milliseconds at 30 frames per second, rounded down: frame 2 is 2000 / 30
  // = 66 and frame 4 is 4000 / 30 = 133.
  EXPECT_EQ(std::vector<int64_t>(pts.begin(), pts.begin() + 5), (std::vector<int64_t>{0, 33, 66, 100, 133}));
  // The drain logs what it wrote, at the pts the encoder gave the packets.
  EXPECT_EQ(DrainedPts(first), written.Pts(0, true)) << first;
  // How many packets were left for the drain depends on thread timing, but packets leave in order,
  // so the drained ones must be the last of the five.
  EXPECT_TRUE(IsTailOf(DrainedPts(first), {0, 33, 66, 100, 133})) << first;
  LogCapture logs2;
  ASSERT_EQ(encoder.Encode(PanoramaSample(AV_PIX_FMT_YUV420P, 160, 80, AVCOL_RANGE_MPEG, 11), dir.File("b1")), nullptr);
  ASSERT_EQ(encoder.CloseEncoder(), nullptr);
  const std::string second = logs2.Stop();
  // Entries 0 to 4 belong to the first size, so the second encoder's files start at index 5.
  EXPECT_EQ(written.Names(5), (std::vector<std::string>{"b0", "b1"}));
  EXPECT_EQ(written.Pts(5, false), (std::vector<int64_t>{0, 33}));  // counted again from 0
  EXPECT_EQ(DrainedPts(second), written.Pts(5, true)) << second;
  EXPECT_TRUE(IsTailOf(DrainedPts(second), {0, 33})) << second;

  // Each file holds its own frame; the decoder reopens for sizes only.
  CutscenesDecoder decoder("mjpeg");
  LogCapture logs3;
  std::vector<std::string> order = {"a0", "a1", "a2", "a3", "a4", "b0", "b1"};
  std::vector<int> numbers = {0, 1, 2, 3, 4, 10, 11};
  std::vector<std::shared_ptr<MediaSample>> out;
  for (size_t i = 0; i < order.size(); ++i) {
    MediaSampleMeta meta;
    // The index serves as media time, so the loop after decoding can tell that each frame kept its
    // own meta and its place.
    meta.mediaTimeMs = static_cast<int64_t>(i);
    std::shared_ptr<MediaSample> packet;
    ASSERT_EQ(ReadCutscenesFrameFile(dir.File(order[i]), meta, &packet), nullptr);
    auto extradata = tav::any_cast<std::shared_ptr<std::vector<uint8_t>>>(packet->meta->extras["extradata"]);
    // The range flag alternates: it never reopens the decoder.
    ASSERT_EQ(decoder.Decode(packet, tav::any_cast<int>(packet->meta->extras["width"]),
                             tav::any_cast<int>(packet->meta->extras["height"]), i % 2 == 1, extradata->data(),
                             static_cast<int>(extradata->size()), out),
              nullptr);
  }
  ASSERT_EQ(decoder.SendEOF(out), nullptr);
  const std::string decodeLog = logs3.Stop();
  // The frames may come out later than the call that took them, so the count is checked after the
  // end of stream. Seven frames also show that reopening for the new size lost none of the old
  // decoder's. The check protects the index into `numbers` too.
  ASSERT_EQ(out.size(), order.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const AVFrame* f = out[i]->GetFrame().get();
    EXPECT_EQ(out[i]->meta->mediaTimeMs, static_cast<int64_t>(i));
    EXPECT_EQ(zelvo::test::ReadBurntInFrameNumber(f->data[0], f->linesize[0], f->width), numbers[i]) << i;
    EXPECT_EQ(f->color_range, i % 2 == 1 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) << i;
  }
  size_t reopened = 0;
  for (size_t at = decodeLog.find("cutscenes sample codec info changed: "); at != std::string::npos;
       at = decodeLog.find("cutscenes sample codec info changed: ", at + 1)) {
    ++reopened;
  }
  // The size changes once in this sequence, so the second message belongs to the first frame,
  // which opens the decoder.
  EXPECT_EQ(reopened, 2u);
  EXPECT_NE(decodeLog.find("cutscenes sample codec info changed: 320x160, es: 0 -> 160x80, es: 0"), std::string::npos);

  CutscenesDecoder h264("libx264");
  std::vector<std::shared_ptr<MediaSample>> none;
  EXPECT_EQ(h264.SendEOF(none), nullptr);  // found as "h264"
  // The constructor cannot report an unknown codec; the error appears at the first call that needs
  // it, here an end of stream without any packet.
  CutscenesDecoder missing("no-such-codec");
  auto error = missing.SendEOF(none);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->desc, "CutscenesDecoder: codec no-such-codec not found");
  CutscenesEncoder noEncoder("no-such-codec");
  error = noEncoder.Encode(PanoramaSample(AV_PIX_FMT_YUV420P, 64, 32, AVCOL_RANGE_MPEG), dir.File("x"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->desc, "CutscenesPreloader: no codec no-such-codec");
}

TEST(CutscenesFile, RejectedWritesAndReads) {
  TempDir dir;
  CutscenesEncoder encoder("mjpeg");
  // Seven bytes: the two marker bytes and " jpeg". The space also ends the hex escape.
  // WritePacketToFile stores the payload as it is, so it need not be a decodable picture.
  std::shared_ptr<AVPacket> packet = NewPacketFromBuf(reinterpret_cast<const uint8_t*>("\xFF\xD8 jpeg"), 7, 0, 0, true, 0);
  struct Write {
    std::string path;
    int code;
    std::string text;
  };
  ASSERT_EQ(::mkdir(dir.File("taken").c_str(), 0700), 0);
  zelvo::test::WriteFileText(dir.File("taken/keep"), "x");  // a non-empty folder cannot be renamed over
  // The three cases fail at different stages: before any file is touched, when the temporary file
  // cannot be created, and when the finished one cannot take its final name.
  for (const Write& w : {Write{"", -6, "cache filename empty"},
                         Write{dir.File("missing/f"), -4, "can't open file for writing: " + dir.File("missing/f") + " "},
                         Write{dir.File("taken"), -4, "error write file: " + dir.File("taken")}}) {
    auto error = encoder.WritePacketToFile(packet, nullptr, 0, w.path, false);
    ASSERT_NE(error, nullptr) << w.path;
    EXPECT_EQ(error->code, w.code);
    // Only the beginning is compared, because the message may go on with a reason for the failure
    // that the test does not fix.
    EXPECT_EQ(error->desc.compare(0, w.text.size(), w.text), 0) << error->desc;
    EXPECT_FALSE(knife::IsFile(w.path + ".temp"));
  }

  const std::string good = dir.File("good");
  // Exactly 1024 bytes fill the header's extradata space, so this shows that the limit itself is
  // accepted; 1025 is the death test's case.
  std::vector<uint8_t> extradata(1024, 0x5A);
  ASSERT_EQ(encoder.WritePacketToFile(packet, extradata.data(), 1024, good, true), nullptr);
  const std::vector<uint8_t> bytes = FileBytes(good);
  // 1045 + 7 = 1052, the expected size that appears in the error texts below.
  ASSERT_EQ(bytes.size(), 1045u + 7);
  EXPECT_EQ(Le32(bytes, 1041), 1024);
  EXPECT_EQ(bytes[17 + 1023], 0x5A);

  struct Read {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string text;
  };
  // The reverse of Le32. Going through unsigned keeps the shifts well defined for negative values:
  // -1 is written as four 0xFF bytes.
  auto setLe32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  const std::string bad = dir.File("bad");
  // Adding or cutting a byte leaves the stored size at 1052, so the two disagree. The extradata
  // cases step just outside the valid range of 0 to 1024 on either side, while the file size stays
  // right.
  const Read reads[] = {
      {"version 2", [&](std::vector<uint8_t>& b) { setLe32(b, 0, 2); }, "bad version cutsenes cache file: " + bad + " ver: 2"},
      {"byte added", [](std::vector<uint8_t>& b) { b.push_back(0); },
       "bad cutscens cache size: " + bad + " expect size: 1052, got: 1053"},
      {"byte cut", [](std::vector<uint8_t>& b) { b.pop_back(); },
       "bad cutscens cache size: " + bad + " expect size: 1052, got: 1051"},
      {"1044 bytes", [](std::vector<uint8_t>& b) { b.resize(1044); }, "bad cutscens cache header: " + bad},
      {"extradata 1025", [&](std::vector<uint8_t>& b) { setLe32(b, 1041, 1025); }, "bad cutscens cache header: " + bad},
      {"extradata -1", [&](std::vector<uint8_t>& b) { setLe32(b, 1041, -1); }, "bad cutscens cache header: " + bad},
  };
  for (const Read& r : reads) {
    // Each case damages a fresh copy of the good file, so one fault cannot hide another.
    std::vector<uint8_t> damaged = bytes;
    r.damage(damaged);
    PutBytes(bad, damaged);
    std::shared_ptr<MediaSample> sample;
    auto error = ReadCutscenesFrameFile(bad, MediaSampleMeta(), &sample);
    ASSERT_NE(error, nullptr) << r.what;
    EXPECT_EQ(error->code, -5) << r.what;
    EXPECT_EQ(error->desc, r.text) << r.what;
    EXPECT_EQ(sample, nullptr);
  }
  std::shared_ptr<MediaSample> sample;
  auto error = ReadCutscenesFrameFile(dir.File("nothing"), MediaSampleMeta(), &sample);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->desc, "failed read file: " + dir.File("nothing"));

  // Intact but above the read limit: only the limit is read.
  std::vector<uint8_t> huge = bytes;
  // The limit is 20 x 1024 x 1024 = 20971520 bytes; this is one more. The stored size is raised to
  // match the real one, so the limit is the one thing that can make the sizes differ.
  setLe32(huge, 13, 20971521);
  PutBytes(bad, huge);
  // Extending with truncate fills the file with zeros up to the wanted size, without building 20
  // MB in memory.
  ASSERT_EQ(::truncate(bad.c_str(), 20971521), 0);
  error = ReadCutscenesFrameFile(bad, MediaSampleMeta(), &sample);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->desc, "bad cutscens cache size: " + bad + " expect size: 20971521, got: 20971520");
}

TEST(CutscenesFileDeathTest, ExtradataAboveCapacity) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork, which matters when threads may already exist.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  TempDir dir;
  std::shared_ptr<AVPacket> packet = NewPacketFromBuf(reinterpret_cast<const uint8_t*>("jpeg"), 4, 0, 0, true, 0);
  std::vector<uint8_t> extradata(1025, 1);
  // Too much extradata counts as a programming error: the process aborts on a check, where the
  // write failures above return an Error. The encoder is created inside the statement, so it
  // exists in the child process alone.
  EXPECT_DEATH(
      {
        CutscenesEncoder encoder("mjpeg");
        encoder.WritePacketToFile(packet, extradata.data(), 1025, dir.File("f"), false);
      },
      R"(CHECK_OP\(extradataSize, static_cast<int>\(sizeof\(head\.extradata\)\), <=\) failed<1025, 1024>)");
}

TEST(FPSLogger, LogsItsRateEachInterval) {
  FPSLogger logger("unit-test", 0.05);
  LogCapture logs;
  // Each sleep lasts at least 10 ms, so the loop takes 120 ms or more.
  for (int i = 0; i < 12; ++i) {
    logger.Inc();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The capture ends while the logger is still alive, so the line must come from the Inc calls and
  // not from its destruction.
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("FPSCounter:unit-test fps:"), std::string::npos) << text;
  EXPECT_NE(text.find(" I "), std::string::npos);
}

}  // namespace
}  // namespace tav
