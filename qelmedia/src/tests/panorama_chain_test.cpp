// The whole chain of the media base: an MP4 is demuxed, decoded, re-encoded
// through the thin wrappers and muxed as a 2:1 panorama; independent readers
// must then see a spherical video.
#include <gtest/gtest.h>

#include "av_toolbox/codec_util.h"
#include "av_toolbox/decoder.h"
#include "av_toolbox/demuxer.h"
#include "av_toolbox/encoder.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/muxer.h"
#include "av_toolbox/stream_util.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using zelvo::test::RunProcess;
using zelvo::test::ToolAvailable;

// Transcodes the video of `from` into an H.264 equirectangular panorama at
// `to`, copying the audio.
void TranscodeToPanorama(const std::string& from, const std::string& to) {
  Demuxer demuxer(from);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  AVStream* inVideo = demuxer.video_stream();
  ASSERT_NE(inVideo, nullptr);
  const AVStream* inAudio = demuxer.StreamAtIndex(demuxer.audio_index());
  ASSERT_NE(inAudio, nullptr);

  auto decodeCtx = NewAVDecodeContextFromID(inVideo->codecpar->codec_id);
  // Copies the parameter sets that MP4 keeps outside the packets; the H.264 decoder needs them
  // before it is opened.
  ASSERT_EQ(avcodec_parameters_to_context(decodeCtx.get(), inVideo->codecpar), 0);
  Decoder decoder(decodeCtx);
  ASSERT_EQ(decoder.Open(), 0);

  auto encodeCtx = NewAVEncodeContextFromID(AV_CODEC_ID_H264);
  ASSERT_NE(encodeCtx, nullptr);
  encodeCtx->width = inVideo->codecpar->width;
  encodeCtx->height = inVideo->codecpar->height;
  encodeCtx->pix_fmt = AV_PIX_FMT_YUV420P;
  // Using the input's time base lets decoded timestamps go into the encoder without conversion.
  encodeCtx->time_base = inVideo->time_base;
  encodeCtx->framerate = inVideo->avg_frame_rate;
  encodeCtx->gop_size = 25;
  encodeCtx->max_b_frames = 2;
  encodeCtx->bit_rate = 2000000;
  encodeCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps parameter sets in the sample entry
  Encoder encoder(encodeCtx);
  ASSERT_EQ(encoder.Open(), 0);

  Muxer muxer(NewOutputAVFormatContext("mp4", to));
  auto outVideo = muxer.AddStream();
  // Has to follow encoder.Open: with the global header flag, the parameter sets for the sample
  // entry are created when the encoder opens.
  ASSERT_GE(avcodec_parameters_from_context(outVideo->codecpar, encodeCtx.get()), 0);
  outVideo->time_base = AVRational{1, 90000};
  // Needs the codec type copied just above, since the call aborts on a stream that is not video,
  // and must come before Open writes the header.
  muxer.set_panorama_video_metadata(outVideo, "equirectangular", "mono");
  auto outAudio = muxer.AddStream();
  ASSERT_GE(avcodec_parameters_copy(outAudio->codecpar, inAudio->codecpar), 0);
  // Clears the source's tag so that the MP4 writer picks its own.
  outAudio->codecpar->codec_tag = 0;
  outAudio->time_base = inAudio->time_base;
  ASSERT_EQ(muxer.Open(nullptr), 0);

  // Writes out everything the encoder has ready and stops when it wants more input or has ended. A
  // failed ASSERT in these lambdas leaves only the lambda, so the transcoding carries on and the
  // test checks for failures afterwards.
  auto drainEncoder = [&] {
    std::shared_ptr<QELPacket> packet;
    while (encoder.ReceivePacket(packet) == 0) {
      packet->stream_index = outVideo->index;
      // Without a duration the MP4 writer's edit list would end before the last frame.
      if (packet->duration == 0) packet->duration = av_rescale_q(1, av_inv_q(encodeCtx->framerate), encodeCtx->time_base);
      // The packet is still in the encoder's time base, and the muxer converts it to the stream's.
      // With a stream time base of 1/90000, a step of 40 ms becomes 3600.
      ASSERT_EQ(muxer.WritePacket(packet, encodeCtx->time_base), 0);
    }
  };
  auto drainDecoder = [&] {
    std::shared_ptr<AVFrame> frame;
    while (decoder.ReceiveFrame(frame) == 0) {
      // Takes the decoder's best estimate, which can still give a time where a frame has no pts of
      // its own.
      frame->pts = frame->best_effort_timestamp;
      ASSERT_EQ(encoder.SendFrame(frame), 0);
      // Emptying the encoder after each frame keeps its output from filling up, which would make
      // the next SendFrame fail. The decoder is drained after each packet for the same reason.
      drainEncoder();
    }
  };
  std::shared_ptr<QELPacket> packet;
  while (demuxer.NextPacket(packet) == 0) {
    if (packet->stream_index == demuxer.video_index()) {
      ASSERT_EQ(decoder.SendPacket(packet), 0);
      drainDecoder();
    } else if (packet->stream_index == demuxer.audio_index()) {
      // The output numbers its streams in the order they were added, which need not match the
      // input.
      packet->stream_index = outAudio->index;
      ASSERT_EQ(muxer.WritePacket(packet, inAudio->time_base), 0);
    }
  }
  // The order matters. The decoder may hold back frames for reordering; they must reach the
  // encoder before it is told that the input has ended, and only then can its own delayed packets
  // be collected.
  decoder.SendEOF();
  drainDecoder();
  encoder.SendEOF();
  zelvo::test::FdCapture err(2);  // the encoder reports its end as a warning
  drainEncoder();
  err.Stop();
  ASSERT_EQ(muxer.Close(), 0);
}

TEST(PanoramaChain, TranscodedPanoramaIsSphericalForEveryReader) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 960;
  spec.height = 480;
  spec.seconds = 1.0;
  spec.bFrames = true;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "camera", spec);
  const std::string pano = dir.File("pano.mp4");
  TranscodeToPanorama(source, pano);
  // A failed ASSERT in the helper returns only from the helper, so without this check the test
  // would go on with a broken file.
  if (HasFatalFailure()) return;

  // The content survived: every frame, in order, at 2:1.
  Demuxer demuxer(pano);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(demuxer.video_stream()->codecpar->width, 2 * demuxer.video_stream()->codecpar->height);
  auto ctx = NewAVDecodeContextFromID(AV_CODEC_ID_H264);
  avcodec_parameters_to_context(ctx.get(), demuxer.video_stream()->codecpar);
  Decoder decoder(ctx);
  ASSERT_EQ(decoder.Open(), 0);
  std::vector<int> numbers;
  std::shared_ptr<QELPacket> packet;
  std::shared_ptr<AVFrame> frame;
  // Reads the number drawn into each picture from the first plane. It identifies a frame by its
  // content, so a lost, repeated or swapped frame shows even if the timestamps look right.
  auto collect = [&] {
    while (decoder.ReceiveFrame(frame) == 0) {
      numbers.push_back(zelvo::test::ReadBurntInFrameNumber(frame->data[0], frame->linesize[0], frame->width));
    }
  };
  while (demuxer.NextPacket(packet) == 0) {
    if (packet->stream_index != demuxer.video_index()) continue;
    decoder.SendPacket(packet);
    collect();
  }
  // Without this flush the frames held back for reordering would be missing from the 25.
  decoder.SendEOF();
  collect();
  ASSERT_EQ(numbers.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(numbers[i], i);
  EXPECT_TRUE(demuxer.get_sphere_mapping_data(nullptr));

  // The V1 box sits in the video track, before the user data if any.
  bool ok = false;
  auto boxes = zelvo::test::ListBoxes(pano, &ok);
  EXPECT_TRUE(ok);
  size_t uuids = 0, sv3d = 0, st3d = 0;
  for (const auto& box : boxes) {
    // The exact size is part of the check, so a change in the length of the box's contents fails
    // here too.
    uuids += box.path == "moov/trak/uuid" && box.size == 526;
    // The sv3d and st3d boxes sit in the sample entry and come from the stream's side data, apart
    // from the uuid box, which carries XML.
    sv3d += box.path == "moov/trak/mdia/minf/stbl/stsd/avc1/sv3d";
    st3d += box.path == "moov/trak/mdia/minf/stbl/stsd/avc1/st3d";
  }
  EXPECT_EQ(uuids, 1u);
  EXPECT_EQ(sv3d, 1u);
  EXPECT_EQ(st3d, 1u);

  // The skip comes after the checks that need no outside tools, so those still run on a machine
  // without ffprobe or exiftool.
  if (!ToolAvailable("ffprobe") || !ToolAvailable("exiftool")) {
    GTEST_SKIP() << "ffprobe or exiftool missing: the independent readers were not asked";
  }
  std::string probe;
  ASSERT_EQ(RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data",
                        "-of", "default", pano},
                       &probe),
            0)
      << probe;
  EXPECT_NE(probe.find("side_data_type=Spherical Mapping"), std::string::npos) << probe;
  EXPECT_NE(probe.find("projection=equirectangular"), std::string::npos) << probe;
  EXPECT_NE(probe.find("side_data_type=Stereo 3D"), std::string::npos) << probe;
  EXPECT_NE(probe.find("type=2D"), std::string::npos) << probe;

  std::string exif;
  // The -G1 option prints the group each tag came from, which lets the lines below insist on the
  // XMP source.
  ASSERT_EQ(RunProcess({"exiftool", "-G1", "-s", "-Spherical", "-Stitched", "-ProjectionType", "-StereoMode",
                        "-StitchingSoftware", "-SourceCount", pano},
                       &exif),
            0)
      << exif;
  // Read from the XML of our box, not from the codec library's projection boxes.
  for (const char* line : {"[XMP-GSpherical] Spherical                      : true",
                           "[XMP-GSpherical] ProjectionType                 : equirectangular",
                           "[XMP-GSpherical] StereoMode                     : mono",
                           "[XMP-GSpherical] StitchingSoftware              : Tavrolux",
                           "[XMP-GSpherical] SourceCount                    : 2"}) {
    EXPECT_NE(exif.find(line), std::string::npos) << line << "\n" << exif;
  }
  // Printed on success as well, so the log shows what the outside tools saw.
  std::cout << "ffprobe:\n" << probe << "exiftool:\n" << exif;
}

}  // namespace
}  // namespace tav
