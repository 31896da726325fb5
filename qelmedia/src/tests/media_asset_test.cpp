/*
 * Checks what MediaAsset reports about a media file and how it reads and seeks, using clips
 * generated into a temporary directory. Load must come first: it fills the track list from which
 * the tests take codec, timing, rotation and spherical data. NextSample and Seek then move through
 * the packets. Load, NextSample and Seek return null on success and an error object otherwise, so
 * the tests compare with nullptr before they look at a code or text.
 */
#include <gtest/gtest.h>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/reader/media_asset.h"
#include "remux_helper.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using zelvo::test::MakeMediaFixture;
using zelvo::test::MediaFixtureSpec;

TEST(MediaAsset, UnopenableFileGivesAnOpenError) {
  zelvo::test::FdCapture err(2);
  MediaAsset asset("/nonexistent/clip.mp4");
  auto error = asset.Load();
  err.Stop();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, AVERROR(ENOENT));
  EXPECT_STREQ(error->domain, kFFmpegErrorDomain);
  // The description is FFmpeg's text for the code followed by the failed stage in brackets; the
  // read and seek failures further down have the same form.
  EXPECT_EQ(error->desc, "No such file or directory(open demuxer)");
  // After a failed Load the queries must still answer: no tracks, and -1 for the bitrate.
  EXPECT_TRUE(asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO).empty());
  EXPECT_EQ(asset.GetBitrate(), -1);
}

TEST(MediaAsset, DescribesTracksAndReadsToTheEnd) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 1.0;
  spec.channels = 2;
  MediaAsset asset(MakeMediaFixture(dir.path(), "clip", spec));
  ASSERT_EQ(asset.Load(), nullptr);
  ASSERT_EQ(asset.Load(), nullptr);  // again: same tracks, not twice as many
  ASSERT_EQ(asset.tracks.size(), 2u);

  auto videos = asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO);
  auto audios = asset.TrackWithMediaType(AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(videos.size(), 1u);
  ASSERT_EQ(audios.size(), 1u);
  const MediaAssetTrack& v = *videos[0];
  EXPECT_EQ(v.index, 0);
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.height, 320);
  EXPECT_EQ(v.codecId, AV_CODEC_ID_H264);
  EXPECT_EQ(av_q2d(v.frameRate), 25.0);
  EXPECT_EQ(v.frameCount, 25);
  EXPECT_EQ(v.format, AV_PIX_FMT_YUV420P);
  ASSERT_GE(v.extradata.size(), 4u);
  EXPECT_EQ(v.extradata[0], 0);  // Annex B parameter sets
  ASSERT_NE(v.codecpar, nullptr);
  EXPECT_EQ(v.codecpar->extradata_size, static_cast<int>(v.extradata.size()));
  // The duration counts ticks of the track's own time base, so it is converted to milliseconds
  // before being compared with the one second asked for.
  EXPECT_EQ(av_rescale_q(v.duration, v.timeBase, AVRational{1, 1000}), 1000);
  EXPECT_EQ(v.rotate, 0.0);
  EXPECT_FALSE(v.hasSpherical);
  EXPECT_FALSE(v.hasStereo3D);
  const MediaAssetTrack& a = *audios[0];
  EXPECT_EQ(a.sampleRate, 48000);
  EXPECT_EQ(a.channelLayout, AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(a.codecId, AV_CODEC_ID_AAC);
  EXPECT_GT(asset.GetBitrate(), 0);

  std::shared_ptr<MediaSample> sample;
  int count = 0;
  std::shared_ptr<Error> error;
  // The assignment keeps the error that ends the loop, so the checks below can tell a normal end
  // of file from a read failure.
  while (!(error = asset.NextSample(sample))) {
    ASSERT_NE(sample->GetPacket(), nullptr);
    EXPECT_EQ(sample->GetFrame(), nullptr);
    EXPECT_EQ(sample->GetMeta()->clipIndex, -1);
    ++count;
  }
  // One second of video gives 25 packets, so a higher count shows that audio packets came through
  // the same call.
  EXPECT_GT(count, 25);
  // Holding the last sample shows that a read at the end leaves the caller's pointer alone. It
  // also keeps the object alive, so the sample read after the seek cannot reuse its address and
  // look equal.
  auto last = sample;
  EXPECT_EQ(error->code, AVERROR_EOF);
  EXPECT_EQ(error->desc, "End of file(read packet)");
  EXPECT_EQ(asset.NextSample(sample)->code, AVERROR_EOF);  // until a seek
  EXPECT_EQ(sample, last);

  EXPECT_EQ(asset.Seek(0, 0, AVSEEK_FLAG_BACKWARD), nullptr);
  EXPECT_EQ(asset.NextSample(sample), nullptr);
  EXPECT_NE(sample, last);
  // The clip has two streams, so index 9 does not exist and the seek must fail.
  auto bad = asset.Seek(9, 0, 0);
  ASSERT_NE(bad, nullptr);
  EXPECT_NE(bad->desc.find("(seek)"), std::string::npos);
}

TEST(MediaAsset, RotationFromTheDisplayMatrix) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.2;
  spec.audio = false;
  for (int rotate : {90, 270, 180}) {
    spec.rotate = rotate;
    // The angle is part of the name, so each round opens its own clip.
    MediaAsset asset(MakeMediaFixture(dir.path(), "rot" + std::to_string(rotate), spec));
    ASSERT_EQ(asset.Load(), nullptr);
    // The angle must come back as a positive number: 270 has to read as 270, not as -90.
    EXPECT_EQ(asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO)[0]->rotate, rotate);
  }
}

TEST(MediaAsset, PanoramaWrittenByTheMuxerReadsBackAsSpherical) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.4;
  const std::string source = MakeMediaFixture(dir.path(), "src", spec);
  const std::string out = dir.File("pano.mp4");
  testing_helpers::RemuxOptions options;
  options.spherical = "equirectangular";
  options.stereo = "mono";
  ASSERT_EQ(testing_helpers::Remux(source, out, options), 0);

  MediaAsset asset(out);
  ASSERT_EQ(asset.Load(), nullptr);
  auto video = asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO)[0];
  EXPECT_TRUE(video->hasSpherical);
  EXPECT_EQ(video->projection, AV_SPHERICAL_EQUIRECTANGULAR);
  EXPECT_TRUE(video->hasStereo3D);
  EXPECT_EQ(video->stereoType, AV_STEREO3D_2D);
  // Starts as a different projection, so the equality below proves that the call wrote its result.
  AVSphericalProjection projection = AV_SPHERICAL_CUBEMAP;
  // A null pointer asks only whether mapping data is present.
  EXPECT_TRUE(asset.demuxer->get_sphere_mapping_data(nullptr));
  EXPECT_TRUE(asset.demuxer->get_sphere_mapping_data(&projection));
  EXPECT_EQ(projection, AV_SPHERICAL_EQUIRECTANGULAR);
  EXPECT_FALSE(asset.TrackWithMediaType(AVMEDIA_TYPE_AUDIO)[0]->hasSpherical);
}

}  // namespace
}  // namespace tav
