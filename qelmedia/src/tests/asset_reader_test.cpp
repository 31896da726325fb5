/*
 * Runs the asset reader over fixture clips and compares what its outputs hand out with packet
 * timestamps read separately and with the frame numbers burnt into the pictures. A reader is built
 * on a loaded asset, outputs are attached per track, and samples are pulled until one comes back
 * null without an error, which marks the end. Packet outputs cover routing and buffering between
 * tracks; frame outputs cover decoder start-up, refused picture formats and positioning by time.
 */
#include "editor2/reader/media_asset_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/picture_format.h"
#include "frontends_test_util.h"
#include "testsupport/decoder_registry_override.h"

namespace {

using tav::MediaAssetReader;
using tav::MediaAssetReaderFrameOutput;
using tav::MediaAssetReaderOutput;
using tav::OutputSettingKey;
using Option = MediaAssetReaderFrameOutput::NextSampleToTimeOption;

// A null error from Load means success. The check is non-fatal because ASSERT cannot be used in a
// function that returns a value, so the test runs on after a failed load.
std::shared_ptr<MediaAssetReader> OpenReader(const std::string& path) {
  auto asset = std::make_shared<tav::MediaAsset>(path);
  EXPECT_FALSE(asset->Load());
  return std::make_shared<MediaAssetReader>(asset);
}

std::shared_ptr<tav::MediaAssetTrack> Track(const std::shared_ptr<MediaAssetReader>& reader, AVMediaType type) {
  return reader->asset()->TrackWithMediaType(type).at(0);
}

// Keeps packet order, which is decode order: with B frames the values do not ascend, so a test
// that wants display order sorts them.
std::vector<int64_t> Pts(const std::vector<std::shared_ptr<AVPacket>>& packets) {
  std::vector<int64_t> pts;
  for (const auto& p : packets) pts.push_back(p->pts);
  return pts;
}

// Reads the luma plane through its data pointer, so the sample must hold a software frame.
int FrameNumber(const std::shared_ptr<tav::MediaSample>& sample) {
  const AVFrame* f = sample->GetFrame().get();
  return zelvo::test::ReadBurntInFrameNumber(f->data[0], f->linesize[0], f->width);
}

TEST(MediaAssetReader, OutputsReadAlternatelyGetTheirOwnPacketsInOrder) {
  const std::string path = frontends_test::PlainH264();
  auto reader = OpenReader(path);
  auto video = std::make_shared<MediaAssetReaderOutput>(Track(reader, AVMEDIA_TYPE_VIDEO));
  auto audio = std::make_shared<MediaAssetReaderOutput>(Track(reader, AVMEDIA_TYPE_AUDIO));
  reader->AddOutput(video);
  reader->AddOutput(audio);
  ASSERT_FALSE(reader->StartReading());

  std::vector<int64_t> got[2];
  bool done[2] = {false, false};
  MediaAssetReaderOutput* outputs[2] = {video.get(), audio.get()};
  while (!done[0] || !done[1]) {
    for (int i = 0; i < 2; ++i) {
      // One stream can end before the other; the one that still has packets is then read on alone.
      if (done[i]) continue;
      std::shared_ptr<tav::MediaSample> sample;
      ASSERT_FALSE(outputs[i]->NextSample(sample));
      if (!sample) {
        done[i] = true;
        EXPECT_TRUE(outputs[i]->Completed());
        continue;
      }
      EXPECT_EQ(outputs[i]->GetTrack()->index, sample->GetPacket()->stream_index);
      got[i].push_back(sample->GetPacket()->pts);
    }
  }
  EXPECT_EQ(Pts(frontends_test::StreamPackets(path, AVMEDIA_TYPE_VIDEO, nullptr)), got[0]);
  EXPECT_EQ(Pts(frontends_test::StreamPackets(path, AVMEDIA_TYPE_AUDIO, nullptr)), got[1]);
}

TEST(MediaAssetReader, DetachedTrackKeepsTheNewest99Packets) {
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 160;
  spec.height = 80;
  spec.seconds = 12;  // some 560 audio packets
  const std::string path = frontends_test::Fixture("long_small", spec);
  // The reference list: with 560 packets, the newest 99 are those from index 461 on. The size
  // check also keeps end() - 99 inside the vector.
  const auto allAudio = Pts(frontends_test::StreamPackets(path, AVMEDIA_TYPE_AUDIO, nullptr));
  ASSERT_GT(allAudio.size(), 500u);

  auto reader = OpenReader(path);
  auto video = std::make_shared<MediaAssetReaderOutput>(Track(reader, AVMEDIA_TYPE_VIDEO));
  reader->AddOutput(video);
  zelvo::test::FdCapture out(1);
  std::shared_ptr<tav::MediaSample> sample;
  int videoPackets = 0;
  do {
    ASSERT_FALSE(video->NextSample(sample));
    videoPackets += sample ? 1 : 0;
  } while (sample);
  std::string log = out.Stop();
  // 300 packets over 12 seconds are 25 per second; the null sample that ends the loop is not
  // counted.
  EXPECT_EQ(300, videoPackets);
  const int audioIndex = Track(reader, AVMEDIA_TYPE_AUDIO)->index;
  EXPECT_NE(std::string::npos, log.find("add sink which has no ouput yet, id: " + std::to_string(audioIndex)));
  EXPECT_FALSE(reader->IsPacketEOF(audioIndex));  // the asset ended but the sink still holds packets

  // Attached after the asset has been read through, this output is served from the packets kept
  // for its track; draining them is what turns IsPacketEOF true.
  auto audio = std::make_shared<MediaAssetReaderOutput>(Track(reader, AVMEDIA_TYPE_AUDIO));
  reader->AddOutput(audio);
  std::vector<int64_t> got;
  do {
    ASSERT_FALSE(audio->NextSample(sample));
    if (sample) got.push_back(sample->GetPacket()->pts);
  } while (sample);
  EXPECT_EQ(std::vector<int64_t>(allAudio.end() - 99, allAudio.end()), got);
  EXPECT_TRUE(reader->IsPacketEOF(audioIndex));
}

TEST(MediaAssetReader, StartReadingReportsTheFirstFailedOutput) {
  auto reader = OpenReader(frontends_test::PlainH264());
  auto audio = std::make_shared<MediaAssetReaderFrameOutput>(Track(reader, AVMEDIA_TYPE_AUDIO),
                                                             std::map<OutputSettingKey, tav::any>());
  reader->AddOutput(audio);
  // The audio output starts without error, so the failure below comes from the video output added
  // next.
  EXPECT_FALSE(reader->StartReading());
  // No hardware decoder and no switch to software: the open fails.
  frontends_test::NoHardwareDecoders noHardware;
  auto video = std::make_shared<MediaAssetReaderFrameOutput>(
      Track(reader, AVMEDIA_TYPE_VIDEO),
      std::map<OutputSettingKey, tav::any>{{OutputSettingKey::kAutoSwitchToSoftware, tav::any(false)}});
  reader->AddOutput(video);
  auto error = reader->StartReading();
  ASSERT_TRUE(error);
  EXPECT_EQ(-1, error->code);
  EXPECT_EQ(-1, video->OutputFormat());
  video->Flush();  // a failed output ignores flushes
  std::shared_ptr<tav::MediaSample> sample;
  // The failed output hands its open error back on a read; an empty sample without an error would
  // look like the end of the track.
  EXPECT_EQ(error, video->NextSample(sample));

  reader->RemoveOutput(video);
  // With the failed output gone the reader starts again: the failure stays with the output, not
  // with the reader.
  EXPECT_FALSE(reader->StartReading());
  reader->RemoveOutput(video);  // not attached any more: nothing happens
}

TEST(MediaAssetReaderDeathTest, SecondOutputForATrackAborts) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto reader = OpenReader(frontends_test::PlainH264());
  auto track = Track(reader, AVMEDIA_TYPE_AUDIO);
  reader->AddOutput(std::make_shared<MediaAssetReaderOutput>(track));
  EXPECT_DEATH(reader->AddOutput(std::make_shared<MediaAssetReaderOutput>(track)), "Check failed");
}

// Pictures the renderer cannot draw would show black and export black: the
// video output refuses the first one with the code that names its format,
// and lets every picture the renderer draws through.
TEST(MediaAssetReaderFrameOutput, PicturesTheRendererCannotDrawAreRefusedByTheirFormat) {
  tav::InitFFmpeg();  // registers the decoders the stand-in replaces
  for (const AVPixelFormat format : {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_GBRP}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    zelvo::test::RegistryOverride repacking("h264_videotoolboxasync", zelvo::test::Repacking(format));
    auto reader = OpenReader(frontends_test::PlainH264());
    auto output = std::make_shared<MediaAssetReaderFrameOutput>(
        Track(reader, AVMEDIA_TYPE_VIDEO),
        std::map<OutputSettingKey, tav::any>{{OutputSettingKey::kEnableHwaccel, tav::any(true)}});
    reader->AddOutput(output);
    // Opening succeeds for the refused format too; the refusal comes with the first picture, from
    // NextSample.
    ASSERT_FALSE(reader->StartReading());
    std::shared_ptr<tav::MediaSample> sample;
    const auto error = output->NextSample(sample);
    if (format == AV_PIX_FMT_UYVY422) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, tav::PictureFormatRefusalCode(format));
      EXPECT_EQ(tav::RefusedPictureFormat(error->code), format);
      EXPECT_FALSE(sample);
    } else {
      ASSERT_FALSE(error) << *error;
      ASSERT_TRUE(sample);
      EXPECT_EQ(sample->GetFrame()->format, format);
    }
  }
}

TEST(MediaAssetReaderFrameOutput, NextSampleToTimeOptions) {
  enum Target { kFrame, kJustAfter, kBeyondEnd, kBeforeStart };
  // The index into expected is the option. In the table, 0 and 1 take the first frame at or after
  // the target, 2 and 3 the last one at or before it. They differ when there is no such frame:
  // past the end 0 falls back to frame 49 and 1 gives nothing; before the start 2 falls back to
  // frame 0 and 3 returns an error.
  struct Case {
    const char* name;
    int seekFrame;  // -1: no seek; else seek (backward) to this frame after reading a few
    Target target;
    int frame;
    int expected[4];  // frame number per option; -1 empty; -2 the "no sample" error
  };
  const Case cases[] = {
      {"exact hit", -1, kFrame, 30, {30, 30, 30, 30}},
      {"between frames", -1, kJustAfter, 30, {31, 31, 30, 30}},
      {"beyond end", -1, kBeyondEnd, 0, {49, -1, 49, 49}},
      {"before start", -1, kBeforeStart, 0, {0, 0, 0, -2}},
      {"after seek, exact", 37, kFrame, 37, {37, 37, 37, 37}},
      {"after seek, between", 37, kJustAfter, 37, {38, 38, 37, 37}},
      // The seek lands on key frame 25: no key frame after the marker is early enough.
      {"after seek, target before the landing key frame", 37, kFrame, 10, {-1, -1, -1, -1}},
  };
  for (const std::string& path : {frontends_test::PlainH264(), frontends_test::BFramesH264()}) {
    auto pts = Pts(frontends_test::StreamPackets(path, AVMEDIA_TYPE_VIDEO, nullptr));
    // Once sorted, pts[n] is the time of display frame n, also in the clip with B frames.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(50u, pts.size());
    for (const Case& c : cases) {
      for (int option = 0; option < 4; ++option) {
        SCOPED_TRACE(testing::Message() << path << ": " << c.name << ", option " << option);
        // A new reader per option, because positioning consumes frames and would move the starting
        // point of the next one.
        auto reader = OpenReader(path);
        auto track = Track(reader, AVMEDIA_TYPE_VIDEO);
        // Frames the test reads on the CPU.
        auto output = std::make_shared<MediaAssetReaderFrameOutput>(
            track, std::map<OutputSettingKey, tav::any>{{OutputSettingKey::kEnableHwaccel, tav::any(false)}});
        reader->AddOutput(output);
        ASSERT_FALSE(reader->StartReading());
        if (c.seekFrame >= 0) {
          std::shared_ptr<tav::MediaSample> sample;
          // Three frames are read first so that the seek meets a decoder already at work, not a
          // fresh one.
          for (int i = 0; i < 3; ++i) ASSERT_FALSE(output->NextSample(sample));
          ASSERT_FALSE(reader->Seek(track->index, pts[c.seekFrame], AVSEEK_FLAG_BACKWARD));
        }
        int64_t target = pts[c.frame];
        // One tick past frame 30 is still before frame 31, so options 0 and 1 give 31 while 2 and
        // 3 stay on 30.
        if (c.target == kJustAfter) target += 1;
        if (c.target == kBeyondEnd) target = pts.back() + 100000;
        if (c.target == kBeforeStart) target = pts.front() - 100000;
        std::shared_ptr<tav::MediaSample> out;
        auto error = output->NextSampleToTime(out, target, static_cast<Option>(option));
        const int want = c.expected[option];
        if (want == -2) {
          ASSERT_TRUE(error);
          EXPECT_EQ(-1, error->code);
          EXPECT_EQ("no sample timestamp smaller than target", error->desc);
          EXPECT_FALSE(out);
          continue;
        }
        ASSERT_FALSE(error) << *error;
        if (want == -1) {
          EXPECT_FALSE(out);
          continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(want, FrameNumber(out));
        EXPECT_EQ(pts[want], out->GetFrame()->pts);
        if (c.seekFrame >= 0 || option != 1) continue;
        // Reading on continues in order to the end.
        int expectedNext = want + 1;
        // After an exact hit on 30 the count starts at 31 and must reach 50; a frame lost while
        // positioning, or an early error, leaves it at another value.
        std::shared_ptr<tav::MediaSample> next;
        while (!output->NextSample(next) && next) EXPECT_EQ(expectedNext++, FrameNumber(next));
        EXPECT_EQ(50, expectedNext);
      }
    }
  }
}

}  // namespace
