/*
 * Checks how Muxer marks panoramas, converts timestamps and shuts down. The metadata tests look
 * only at the stream and its side data on an output that is not opened; the others write files
 * into a temporary directory, many through Remux, and read them back with Demuxer, the box lister
 * or the ffmpeg tool. Where a test drives Muxer itself, the order is: add streams, fill in their
 * codec parameters, set the panorama metadata, Open, write packets, Close.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/muxer.h"
#include "av_toolbox/stream_util.h"
#include "remux_helper.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using testing_helpers::Remux;
using testing_helpers::RemuxOptions;

// One pair of type names given to set_panorama_video_metadata, with the metadata text, side data
// and stderr output expected from it. The stereo name has no expected text of its own because it
// must be stored unchanged.
struct MappingCase {
  const char* spherical;
  const char* stereo;
  const char* metadata;  // "spherical_mapping"
  int projection;        // -1: no spherical side data
  // FFmpeg stores the bounds as fractions of the picture in units of 1/2^32. 0x40000000 is
  // therefore a quarter cut from the left and from the right, which leaves the middle half of the
  // width.
  uint32_t bound;        // left and right bounds
  int stereoType;        // -1: no stereo side data
  const char* errorLine;
};
// GoogleTest finds this overload by argument type and uses it to name the case in its output;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.spherical << "/" << c.stereo; }

class PanoramaMetadata : public ::testing::TestWithParam<MappingCase> {};

TEST_P(PanoramaMetadata, MapsTypesToMetadataAndSideData) {
  const MappingCase& c = GetParam();
  auto ctx = NewOutputAVFormatContext("mp4", "unused.mp4");
  Muxer muxer(ctx);
  auto stream = muxer.AddStream();
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  zelvo::test::FdCapture err(2);
  muxer.set_panorama_video_metadata(stream, c.spherical, c.stereo);
  const std::string errors = err.Stop();

  // FFmpeg's MP4 writer emits its spherical and stereo boxes only when compliance is relaxed to
  // this level, so the call has to change the whole context and not just the stream.
  EXPECT_EQ(ctx->strict_std_compliance, FF_COMPLIANCE_UNOFFICIAL);
  EXPECT_STREQ(av_dict_get(stream->metadata, "spherical_mapping", nullptr, 0)->value, c.metadata);
  EXPECT_STREQ(av_dict_get(stream->metadata, "stereo_3d", nullptr, 0)->value, c.stereo);

  size_t size = 0;
  auto* mapping = reinterpret_cast<const AVSphericalMapping*>(
      av_stream_get_side_data(stream.get(), AV_PKT_DATA_SPHERICAL, &size));
  // An unknown spherical name still gets its metadata text, as checked above, but no side data;
  // fisheye is that case.
  if (c.projection < 0) {
    EXPECT_EQ(mapping, nullptr);
  } else {
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->projection, c.projection);
    EXPECT_EQ(mapping->bound_left, c.bound);
    EXPECT_EQ(mapping->bound_right, c.bound);
    EXPECT_EQ(mapping->bound_top, 0u);
    EXPECT_EQ(mapping->bound_bottom, 0u);
  }
  auto* stereo = reinterpret_cast<const AVStereo3D*>(av_stream_get_side_data(stream.get(), AV_PKT_DATA_STEREO3D, &size));
  // The two kinds of side data are independent: anaglyph yields none here, although the same case
  // has a valid equirectangular mapping.
  if (c.stereoType < 0) {
    EXPECT_EQ(stereo, nullptr);
  } else {
    ASSERT_NE(stereo, nullptr);
    // The second lookup has overwritten size, so this is the length of the stereo data.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(stereo->type, c.stereoType);
  }
  // An empty errorLine demands that nothing at all was printed, while a filled one only has to
  // occur somewhere in the output.
  if (c.errorLine[0]) {
    EXPECT_NE(errors.find(c.errorLine), std::string::npos) << errors;
  } else {
    EXPECT_EQ(errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, PanoramaMetadata,
    ::testing::Values(
        MappingCase{"equirectangular", "mono", "equirectangular", AV_SPHERICAL_EQUIRECTANGULAR, 0, AV_STEREO3D_2D, ""},
        MappingCase{"tiled equirectangular", "left-right", "half_equirectangular",
                    AV_SPHERICAL_EQUIRECTANGULAR_TILE, 0x40000000, AV_STEREO3D_SIDEBYSIDE, ""},
        MappingCase{"cubemap", "top-bottom", "cubemap", AV_SPHERICAL_CUBEMAP, 0, AV_STEREO3D_TOPBOTTOM, ""},
        MappingCase{"fisheye", "mono", "fisheye", -1, 0, AV_STEREO3D_2D, "unknown spherical type: fisheye\n"},
        MappingCase{"equirectangular", "anaglyph", "equirectangular", AV_SPHERICAL_EQUIRECTANGULAR, 0, -1,
                    "unknown stereo type:anaglyph\n"}));

TEST(MuxerDeathTest, PanoramaMarksNeedAVideoStream) {
  auto ctx = NewOutputAVFormatContext("mp4", "unused.mp4");
  Muxer muxer(ctx);
  auto stream = muxer.AddStream();
  // The same call with a video stream succeeds in the tests above, so the codec type alone must
  // trigger the abort.
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  EXPECT_DEATH(muxer.set_panorama_video_metadata(stream, "equirectangular", "mono"),
               "st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO.*panorama video metadata must be injected into "
               "video type stream");
}

TEST(Muxer, RescalesTimeStampsToTheStreamTimeBase) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 1.0;
  spec.audio = false;
  // With B-frames the packets are stored in decoding order and their pts values jump back and
  // forth, so a simple running count of timestamps would not pass.
  spec.bFrames = true;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "src", spec);
  const std::string out = dir.File("out.mp4");
  RemuxOptions options;
  options.outTimeBase = AVRational{1, 90000};
  ASSERT_EQ(Remux(source, out, options), 0);

  Demuxer a(source), b(out);
  ASSERT_EQ(a.Open(nullptr, nullptr), 0);
  ASSERT_EQ(b.Open(nullptr, nullptr), 0);
  EXPECT_EQ(b.video_stream()->time_base.den, 90000);
  std::shared_ptr<QELPacket> pa, pb;
  int n = 0;
  while (a.NextPacket(pa) == 0) {
    // Both files are read in lockstep; a packet missing from the output ends the test here.
    ASSERT_EQ(b.NextPacket(pb), 0);
    // Going through milliseconds loses nothing at 25 frames per second, where frames are 40 ms
    // apart. One 90000th is a ninetieth of a millisecond, so a frame at 40 ms must read 3600 in
    // the output.
    int64_t ms = av_rescale_q(pa->pts, a.video_stream()->time_base, AVRational{1, 1000});
    EXPECT_EQ(pb->pts, ms * 90) << n;
    EXPECT_EQ(pb->size, pa->size);
    ++n;
  }
  EXPECT_EQ(n, 25);
}

TEST(Muxer, CloseIsEffectiveOnce) {
  zelvo::test::TempDir dir;
  auto muxer = std::make_shared<Muxer>(NewOutputAVFormatContext("", dir.File("out.mkv")));
  auto stream = muxer->AddStream();
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  stream->codecpar->sample_rate = 8000;
  av_channel_layout_default(&stream->codecpar->ch_layout, 1);
  stream->time_base = AVRational{1, 8000};
  ASSERT_EQ(muxer->Open(nullptr), 0);
  // 160 bytes are 80 mono 16-bit samples, or 10 ms at 8000 Hz. That is why the packets after it
  // are stamped 10 in a time base of 1/1000.
  const uint8_t silence[160] = {};
  auto packet = NewPacketFromBuf(silence, sizeof(silence), 0, 0, true, 0);
  EXPECT_EQ(muxer->WritePacket(packet, AVRational{1, 1000}), 0);
  zelvo::test::FdCapture out(1);
  EXPECT_EQ(muxer->Close(), 0);
  EXPECT_NE(out.Stop().find("muxer close."), std::string::npos);
  // New captures start after the first Close has printed its line, so they hold only what the
  // second one prints, which must be nothing.
  zelvo::test::FdCapture again(1), againErr(2);
  EXPECT_EQ(muxer->Close(), 0);
  EXPECT_EQ(again.Stop() + againErr.Stop(), "");
  // Writing after Close is refused instead of touching the freed output.
  EXPECT_LT(muxer->WritePacket(NewPacketFromBuf(silence, 160, 10, 10, true, 0), AVRational{1, 1000}), 0);
  // A stream index that was never added is refused too.
  EXPECT_LT(muxer->WritePacket(NewPacketFromBuf(silence, 160, 10, 10, true, 5), AVRational{1, 1000}), 0);
}

// Counts this process's open descriptors, which Linux lists as symbolic links. Listing the
// directory opens a descriptor too, but it does so in each call, so only the difference between
// two counts means anything.
size_t OpenFileCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
  return n;
}

TEST(Muxer, FailedHeaderWritesNoTrailer) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("bad.mp4");
  // Taken before the muxer exists. The inner block below destroys the muxer and the captures
  // before the second count, so a descriptor still open by then has leaked.
  const size_t filesBefore = OpenFileCount();
  {
    auto muxer = std::make_shared<Muxer>(NewOutputAVFormatContext("", path));
    auto stream = muxer->AddStream();
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;  // no size: the MP4 writer refuses it
    zelvo::test::FdCapture err(2);
    EXPECT_LT(muxer->Open(nullptr), 0);
    EXPECT_NE(err.Stop().find("writer header error:"), std::string::npos);
    zelvo::test::FdCapture out(1), err2(2);
    // Closing after a failed header must count as success and print nothing, just like a repeated
    // Close.
    EXPECT_EQ(muxer->Close(), 0);
    EXPECT_EQ(out.Stop() + err2.Stop(), "");
  }
  // For a plain MP4 the moov index is written with the trailer, so its absence shows that no
  // trailer followed the failed header.
  EXPECT_EQ(zelvo::test::ReadFileText(path).find("moov"), std::string::npos);
  // The output file opened for the header is closed again.
  EXPECT_EQ(OpenFileCount(), filesBefore);
}

// The spherical box goes only into video tracks that carry both entries.
TEST(Muxer, SphericalBoxFollowsTheStreamMetadata) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 0.5;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "src", spec);

  struct Case {
    const char* name;
    // Remux takes this as its onStream option; each case uses it to set the metadata entries on
    // the output streams it cares about.
    std::function<void(Muxer&, std::shared_ptr<AVStream>&, const AVStream*)> onStream;
    int uuidBoxes;
  };
  const Case cases[] = {
      {"panorama",
       [](Muxer& m, std::shared_ptr<AVStream>& st, const AVStream*) {
         // Fisheye gets no spherical side data, yet one box is expected: the box depends on the
         // two metadata entries.
         if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) m.set_panorama_video_metadata(st, "fisheye", "mono");
       },
       1},
      {"mapping only",
       [](Muxer&, std::shared_ptr<AVStream>& st, const AVStream*) {
         // Only one of the two entries is set, so the video track must stay without a box.
         if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
           av_dict_set(&st->metadata, "spherical_mapping", "equirectangular", 0);
       },
       0},
      {"audio with both",
       [](Muxer&, std::shared_ptr<AVStream>& st, const AVStream*) {
         // Both entries are present, but on the audio track, where they must have no effect.
         if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
           av_dict_set(&st->metadata, "spherical_mapping", "equirectangular", 0);
           av_dict_set(&st->metadata, "stereo_3d", "mono", 0);
         }
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string(c.name) + ".mp4");
    RemuxOptions options;
    options.onStream = c.onStream;
    // Keeps the complaint about the unknown fisheye type out of the test's own output.
    zelvo::test::FdCapture err(2);
    ASSERT_EQ(Remux(source, out, options), 0);
    err.Stop();
    bool ok = false;
    int uuids = 0;
    // The comparison adds 1 for each uuid box directly inside a track. A uuid box elsewhere in the
    // file would not count.
    for (const auto& box : zelvo::test::ListBoxes(out, &ok)) uuids += box.path == "moov/trak/uuid";
    EXPECT_TRUE(ok);
    EXPECT_EQ(uuids, c.uuidBoxes);
  }
  // Projection text is written verbatim, whatever the side data.
  EXPECT_NE(zelvo::test::ReadFileText(dir.File("panorama.mp4"))
                .find("<GSpherical:ProjectionType>fisheye</GSpherical:ProjectionType>"),
            std::string::npos);
}

// A panorama stopped before its first frame: the MP4 writer leaves the empty
// video track out of the file, and closing must still succeed.
TEST(Muxer, PanoramaWithoutFramesCloses) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 0.5;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "src", spec);
  RemuxOptions options;
  options.spherical = "equirectangular";
  options.stereo = "mono";
  // Stream 0 is the video track in these clips, so the audio still goes through while the panorama
  // track stays empty.
  options.emptyStreams = {0};
  const std::string out = dir.File("stopped.mp4");
  zelvo::test::FdCapture err(2);
  EXPECT_EQ(Remux(source, out, options), 0);
  err.Stop();
  bool ok = false;
  int uuids = 0;
  for (const auto& box : zelvo::test::ListBoxes(out, &ok)) uuids += box.path == "moov/trak/uuid";
  // The box structure must still parse to the end, even though the track meant to carry the
  // spherical box is missing.
  EXPECT_TRUE(ok);
  EXPECT_EQ(uuids, 0);
  // With its frames the same track gets the box.
  options.emptyStreams.clear();
  ASSERT_EQ(Remux(source, dir.File("whole.mp4"), options), 0);
  uuids = 0;
  for (const auto& box : zelvo::test::ListBoxes(dir.File("whole.mp4"), &ok)) uuids += box.path == "moov/trak/uuid";
  EXPECT_EQ(uuids, 1);
}

// Fragments cut on request, with the index in front: adding the spherical box
// moves every fragment, and the file must still play through.
TEST(Muxer, FragmentedPanoramaStaysPlayable) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 1.0;
  // Key frames fall on frames 0, 5, 10, 15 and 20. The loop below skips the first, so it asks for
  // four cuts.
  spec.gop = 5;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "src", spec);
  const std::string out = dir.File("frag.mp4");

  Demuxer demuxer(source);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  auto ctx = NewOutputAVFormatContext("mp4", out);
  // These are options of the MP4 writer itself, so they go to priv_data and must be set before
  // Open writes the header. frag_custom cuts fragments only on request, empty_moov puts an index
  // without samples in front, and delay_moov holds that index back until the first fragment is
  // cut.
  ASSERT_GE(av_opt_set(ctx->priv_data, "movflags", "frag_custom+empty_moov+delay_moov", 0), 0);
  Muxer muxer(ctx);
  muxer.set_fragmented(true);
  for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
    auto st = muxer.AddStream();
    avcodec_parameters_copy(st->codecpar, demuxer.StreamAtIndex(i)->codecpar);
    // Zero lets the MP4 writer choose a tag valid for its own format instead of insisting on the
    // one from the source.
    st->codecpar->codec_tag = 0;
    st->time_base = demuxer.StreamAtIndex(i)->time_base;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) muxer.set_panorama_video_metadata(st, "equirectangular", "mono");
  }
  ASSERT_EQ(muxer.Open(nullptr), 0);
  std::shared_ptr<QELPacket> packet;
  int videoPackets = 0;
  while (demuxer.NextPacket(packet) == 0) {
    const bool video = packet->stream_index == demuxer.video_index();
    // The cut comes before the key frame is written, so the new fragment begins with it. Before
    // the first video packet there is nothing to separate.
    if (video && (packet->flags & AV_PKT_FLAG_KEY) && videoPackets > 0) {
      ASSERT_EQ(muxer.WriteNewFragmentMP4(), 0);
    }
    videoPackets += video;
    // Packets still carry the source's timestamps, so the muxer is told their time base and
    // converts them itself.
    ASSERT_EQ(muxer.WritePacket(packet, demuxer.StreamAtIndex(packet->stream_index)->time_base), 0);
  }
  ASSERT_EQ(muxer.Close(), 0);

  bool ok = false;
  int moofs = 0, uuids = 0;
  for (const auto& box : zelvo::test::ListBoxes(out, &ok)) {
    moofs += box.path == "moof";
    uuids += box.path == "moov/trak/uuid";
  }
  EXPECT_TRUE(ok);
  EXPECT_GE(moofs, 3);  // cut on request (interleaving may merge the first)
  EXPECT_EQ(uuids, 1);
  std::string log;
  ASSERT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0:v", "-f", "framemd5", "-"},
                                    &log),
            0);
  size_t frames = 0;
  // framemd5 prints one line per frame, starting with the stream number, while its header lines
  // start with a hash sign. A line break followed by 0 and a comma therefore marks one decoded
  // frame.
  for (size_t pos = log.find("\n0,"); pos != std::string::npos; pos = log.find("\n0,", pos + 1)) ++frames;
  EXPECT_EQ(frames, 25u) << log;
  // Leaving off the first letter matches both Error and error.
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

}  // namespace
}  // namespace tav
