// File sources, the source manager and the decoder pool: who shares an opened
// file, that one demuxer serves a clip's video and sound, that the next clip
// of the same file reuses the open file and the decoder, and what a missing
// stream leaves behind.
#include <gtest/gtest.h>

#include <climits>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_init.h"
#include "clip_reader_test_util.h"
#include "editor2/reader/media_asset.h"
#include "editor2/reader/media_asset_reader.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using cliptest::MakeFileClip;
using cliptest::Track;

// Counts by restarting the search one character past each hit, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Turns hardware decoding off; the tracks built in the tests below take these options.
PreviewerOptions SoftwareOptions() { return {{PreviewerOptionKey::kEnableHwaccel, tav::any(false)}}; }

TEST(FileSource, ShareRules) {
  struct Case {
    const char* what;
    const char* uri;
    int64_t srcStart;
    double mediaStart;
    AVType type;
    std::vector<TimeScale> scales;
    bool shares;
  };
  // One segment with a scale of 2.0, enough to make a clip's segment list differ from that of a
  // clip with none.
  const std::vector<TimeScale> slow = {{500, 1000, 2.0, 0}};
  const Case cases[] = {
      {"same start", "a.mp4", 1000, 0, AVType::AUDIO, {}, true},
      {"timeline 5 ms later", "a.mp4", 1000, 5, AVType::AUDIO, {}, true},
      {"timeline 6 ms later", "a.mp4", 1000, 6, AVType::AUDIO, {}, false},
      {"timeline 5 ms earlier", "a.mp4", 1000, -5, AVType::AUDIO, {}, true},
      // The filled segment lists start at the source starts, so any source
      // offset makes them differ even within the 5 ms.
      {"source 5 ms later", "a.mp4", 1005, 0, AVType::AUDIO, {}, false},
      {"source 6 ms later", "a.mp4", 1006, 0, AVType::AUDIO, {}, false},
      {"source 6 ms earlier", "a.mp4", 994, 0, AVType::AUDIO, {}, false},
      {"other speed segments", "a.mp4", 1000, 0, AVType::AUDIO, slow, false},
      {"same stream identity", "a.mp4", 1000, 0, AVType::VIDEO, {}, false},
      {"other file", "b.mp4", 1000, 0, AVType::AUDIO, {}, false},
  };
  // The reader that each row's candidate is compared with: source start 1000, timeline start 0, no
  // speed segments. Nothing in this test starts reading, so the file names are only compared.
  FileClipFrameReader video(MakeFileClip("a.mp4", 1000, 3000, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileClipFrameReader candidate(MakeFileClip(c.uri, c.srcStart, 3000, c.mediaStart, c.type, c.scales, "atrack"));
    // The two checks must agree: CanShare asks whether a candidate may join an existing group,
    // GroupCanShare whether a complete group holds together.
    EXPECT_EQ(FileSource::CanShare({&video}, &candidate), c.shares);
    EXPECT_EQ(FileSource::GroupCanShare({&video, &candidate}), c.shares);
    // An empty group has nothing to conflict with, so every row's unbound candidate is accepted,
    // even those that cannot join the video.
    EXPECT_TRUE(FileSource::CanShare({}, &candidate));
  }
  // A clip with segments never shares with one without them, whichever is asked.
  FileClipFrameReader slowVideo(MakeFileClip("a.mp4", 1000, 3000, 0, AVType::VIDEO, slow));
  FileClipFrameReader plainAudio(MakeFileClip("a.mp4", 1000, 3000, 0, AVType::AUDIO));
  EXPECT_FALSE(FileSource::CanShare({&slowVideo}, &plainAudio));
  // A bound reader joins nothing.
  FileClipFrameReader audio(MakeFileClip("a.mp4", 1000, 3000, 0, AVType::AUDIO));
  {
    // Constructing the source binds its readers at once, before anything is prepared.
    FileSource source({&audio});
    EXPECT_TRUE(audio.HasSource());
    // Unbound, this pair matches the "same start" row and would share, so the refusal comes from
    // the binding alone.
    EXPECT_FALSE(FileSource::CanShare({&video}, &audio));
    EXPECT_FALSE(FileSource::CanShare({}, &audio));
    // The reader outlives this block and its source, so it is detached while the source still
    // exists.
    audio.DetachSource();
  }
  EXPECT_FALSE(audio.HasSource());
}

TEST(DecoderPool, TakeAndClear) {
  MediaAsset asset(cliptest::Video30());
  // Load returns an error, so a false value means success. The track looked up next depends on it.
  ASSERT_FALSE(asset.Load());
  auto track = asset.TrackWithMediaType(AVMEDIA_TYPE_VIDEO).at(0);
  // Each call makes a separate output on the same track, so comparing pointers later tells which
  // pooled decoder came back.
  auto make = [&] { return std::make_shared<MediaAssetReaderFrameOutput>(track, std::map<OutputSettingKey, any>()); };
  auto a1 = make(), a2 = make(), b = make(), c = make();

  DecoderPool pool;
  EXPECT_TRUE(pool.IsEmpty());
  pool.AddDecoder("a", "v:0", a1);
  pool.AddDecoder("b", "v:0", b);
  // Added after b on purpose: the two decoders of one key are not neighbours, yet must come out in
  // the order they went in.
  pool.AddDecoder("a", "v:0", a2);
  pool.AddDecoder("c", "a:0", c);
  // Both parts of the key must match: "a" is pooled only with v:0, and "x" not at all. A take that
  // finds nothing leaves the four entries in place.
  EXPECT_EQ(pool.TakeDecoder("a", "a:0"), nullptr);
  EXPECT_EQ(pool.TakeDecoder("x", "v:0"), nullptr);
  EXPECT_EQ(pool.Size(), 4u);

  // Two equal infos keep both decoders of that key, oldest first; the rest go.
  pool.ClearAllCannotReuseWith({{"a", "v:0"}, {"a", "v:0"}, {"c", "v:0"}});
  // Of four, a1 and a2 stay. b is not named by any info, and c was pooled under a:0 while the info
  // asks for v:0.
  ASSERT_EQ(pool.Size(), 2u);
  EXPECT_EQ(pool.TakeDecoder("a", "v:0"), a1);
  EXPECT_EQ(pool.TakeDecoder("a", "v:0"), a2);
  EXPECT_TRUE(pool.IsEmpty());

  // Pooled as b then a1 but listed as a then b, so finding a1 in front shows that clearing also
  // reorders the pool.
  pool.AddDecoder("b", "v:0", b);
  pool.AddDecoder("a", "v:0", a1);
  pool.ClearAllCannotReuseWith({{"a", "v:0"}, {"b", "v:0"}});
  ASSERT_EQ(pool.Size(), 2u);
  EXPECT_EQ(pool.items.front()->decoder, a1);  // in the order of the infos
  pool.ClearAllCannotReuseWith({});
  EXPECT_TRUE(pool.IsEmpty());
}

TEST(SourceManager, Cursors) {
  SourceManager manager;
  const std::string uri = cliptest::Video30();
  Track track(&manager, "vtrack", {MakeFileClip(uri, 0, 500, 0), MakeFileClip(uri, 500, 1000, 500)},
              SoftwareOptions(), false);
  EXPECT_EQ(manager.GetNextClipReader("vtrack"), 0);
  manager.GoOnNextClipReader("vtrack");
  EXPECT_EQ(manager.GetNextClipReader("vtrack"), 1);
  manager.GoOnNextClipReader("vtrack");
  // With two clips the valid indexes are 0 and 1. Moving on from the last gives INT_MAX, not 2, so
  // callers must check for it before using the value as an index.
  EXPECT_EQ(manager.GetNextClipReader("vtrack"), INT_MAX);
  EXPECT_THROW(manager.GetNextClipReader("nothing"), std::out_of_range);

  // A track past its last clip offers no partners.
  auto audioClip = MakeFileClip(uri, 500, 1000, 500, AVType::AUDIO, {}, "atrack");
  Track audio(&manager, "atrack", {audioClip}, SoftwareOptions(), false);
  // The video cursor stands at INT_MAX here, so the group holds one reader only, although the
  // video's second clip would match.
  ShareGroup group = manager.FindShareList(audio.ReaderPtr(0), "atrack", 0);
  EXPECT_EQ(group.size(), 1u);
  // Cursors can also be set back. Clip 1 starts at 500 in both the source and the timeline, just
  // as the sound does, so it now qualifies as a partner.
  manager.SetNextClipReader("vtrack", 1);
  group = manager.FindShareList(audio.ReaderPtr(0), "atrack", 0);
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[1], &track.Reader(1));
}

TEST(SourceManager, VideoAndSoundShareOneSource) {
  InitFFmpeg();
  const std::string uri = cliptest::Video30();
  SourceManager manager;
  auto videoClip = MakeFileClip(uri, 0, 2000, 0);
  auto audioClip = MakeFileClip(uri, 0, 2000, 0, AVType::AUDIO, {}, "atrack");
  // The two read starts differ on purpose: the shared source has to begin at the earlier one,
  // while each reader still has to deliver from its own.
  videoClip->SetSeekTimeMsInSrc(510);
  audioClip->SetSeekTimeMsInSrc(300);
  Track video(&manager, "vtrack", {videoClip}, SoftwareOptions(), true);
  Track audio(&manager, "atrack", {audioClip}, SoftwareOptions(), false);

  LogCapture logs;
  ASSERT_FALSE(video.Start(0));
  ASSERT_FALSE(audio.Start(0));  // already bound as the video's partner: skipped
  const std::string text = logs.Stop();
  EXPECT_EQ(Count(text, "FileSource prepare: load clip: " + uri), 1u) << text;
  EXPECT_EQ(manager.ActiveSourceCount(), 1u);
  ASSERT_NE(video.Reader(0).GetSource(), nullptr);
  EXPECT_EQ(video.Reader(0).GetSource(), audio.Reader(0).GetSource());
  // The smaller of 510 and 300. Starting at 510 would lose the sound between the two.
  EXPECT_DOUBLE_EQ(video.Reader(0).GetSource()->srcStartTimeMs(), 300.0);

  // Each reader decodes forward to its own read start.
  const auto videoTimes = cliptest::ProbeTimesMs(uri, "v:0");
  const auto audioTimes = cliptest::ProbeTimesMs(uri, "a:0");
  auto firstAtOrAfter = [](const std::vector<int64_t>& times, int64_t ms) {
    for (int64_t t : times) {
      if (t >= ms) return t;
    }
    // No sample has this time, so a probe list that ends too early fails the comparison.
    return int64_t(-1);
  };
  std::shared_ptr<MediaSample> v, a;
  ASSERT_FALSE(video.Reader(0).NextSample(v));
  ASSERT_FALSE(audio.Reader(0).NextSample(a));
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->GetMeta()->srcTimeMs, firstAtOrAfter(videoTimes, 510));
  // Frame 15 is at 500 ms, before the read start of 510; frame 16, at 533 ms, is the first one
  // after it.
  EXPECT_EQ(cliptest::FrameNumber(v->GetFrame().get()), 16);
  EXPECT_EQ(a->GetMeta()->srcTimeMs, firstAtOrAfter(audioTimes, 300));
  // Both go on in step from the one demuxer.
  auto restV = cliptest::ReadAll(video.Reader(0));
  // The video has been read to its end by now, so the sound that the demuxer passed on the way
  // must still reach this reader.
  auto restA = cliptest::ReadAll(audio.Reader(0));
  EXPECT_EQ(restV.size(), 43u);  // frames 17..59
  EXPECT_FALSE(restA.empty());
  EXPECT_GE(restA.back()->GetMeta()->srcTimeMs, 1950);
}

TEST(SourceManager, NextClipOfTheFileReusesSourceAndDecoder) {
  InitFFmpeg();
  const std::string uri = cliptest::Video30();
  SourceManager manager;
  Track track(&manager, "vtrack", {MakeFileClip(uri, 0, 1000, 0, AVType::VIDEO, {}, "vtrack", 0),
                                   MakeFileClip(uri, 1000, 2000, 1000, AVType::VIDEO, {}, "vtrack", 1)},
              SoftwareOptions(), true);
  ASSERT_FALSE(track.Start(0));
  auto first = cliptest::ReadAll(track.Reader(0));
  // Frames 0 to 30: frame 30 lies exactly at 1000 ms, and a frame at the clip's end still belongs
  // to it.
  ASSERT_EQ(first.size(), 31u);
  // Kept before Stop, which hands the decoder to the pool, to compare with the one the second clip
  // gets.
  auto decoder = track.Reader(0).GetFrameOutput();
  track.Stop(0);
  ASSERT_EQ(track.pool().Size(), 1u);
  manager.GoOnNextClipReader("vtrack");

  LogCapture logs;
  ASSERT_FALSE(track.Start(1));
  const std::string text = logs.Stop();
  // No new load, one reuse and one seek: the open file is only moved to the second clip's start.
  EXPECT_EQ(Count(text, "FileSource prepare: load clip: "), 0u) << text;
  EXPECT_EQ(Count(text, "one source reuse for clips: "), 1u) << text;
  EXPECT_EQ(Count(text, "prepare: seek clip: " + uri), 1u) << text;
  EXPECT_EQ(manager.ActiveSourceCount(), 1u);
  EXPECT_EQ(manager.InactiveSourceCount(), 0u);
  // The second clip took the pooled decoder instead of creating one, which the pointer comparison
  // confirms.
  EXPECT_TRUE(track.pool().IsEmpty());
  EXPECT_EQ(track.Reader(1).GetFrameOutput(), decoder);

  auto second = cliptest::ReadAll(track.Reader(1));
  ASSERT_FALSE(second.empty());
  // Frame 30, at 1000 ms, is delivered again: it was the first clip's last frame and is also this
  // clip's first.
  EXPECT_EQ(cliptest::FrameNumber(second.front()->GetFrame().get()), 30);
  EXPECT_EQ(cliptest::FrameNumber(second.back()->GetFrame().get()), 59);
  EXPECT_EQ(second.front()->GetMeta()->clipIndex, 1);
}

TEST(SourceManager, MissingStreamUnbindsAndDropsTheSource) {
  InitFFmpeg();
  const std::string uri = cliptest::SilentVideo30();
  SourceManager manager;
  Track audio(&manager, "atrack", {MakeFileClip(uri, 0, 1000, 0, AVType::AUDIO, {}, "atrack")}, SoftwareOptions(),
              false);
  // The second attempt must fail in the same way, which shows that the first left neither a bound
  // reader nor a source behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto error = audio.Start(0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1);
    EXPECT_STREQ(error->domain, kPreview2ErrorDomain);
    EXPECT_EQ(error->desc, "no audio track in asset: " + uri);
    EXPECT_FALSE(audio.Reader(0).HasSource());
    EXPECT_EQ(manager.ActiveSourceCount(), 0u);
    EXPECT_EQ(manager.InactiveSourceCount(), 0u);
  }

  // A file that cannot be opened: the demuxer's error, and the same clean-up.
  Track broken(&manager, "vtrack", {MakeFileClip(uri + ".missing", 0, 1000, 0)}, SoftwareOptions(), false);
  auto error = broken.Start(0);
  ASSERT_TRUE(error);
  // The domain tells the two failures apart: a missing stream is reported in the preview's own
  // domain, a failed open in FFmpeg's.
  EXPECT_STREQ(error->domain, kFFmpegErrorDomain);
  EXPECT_FALSE(broken.Reader(0).HasSource());
  EXPECT_EQ(manager.ActiveSourceCount(), 0u);
}

}  // namespace
}  // namespace tav
