// The audio track reader and its silence reader on generated files: the
// mixed sound against the ffmpeg tool's volume and fades, channel silencing
// on 16-bit and float sound, the feeding order of two tracks, the mixer
// rebuilt by seeks, the mixed length, a file without sound, and one file
// source shared by a video and an audio track.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <stdexcept>

#include "audio_test_util.h"
#include "av_toolbox/ffmpeg_init.h"
#include "clip_reader_test_util.h"
#include "editor2/audio/audio_mixer.h"
#include "editor2/preview2/audio_track_reader.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"

namespace tav {
namespace audio_track_reader_test {

using audiotest::LogCapture;

// 2 s of a 440 Hz tone at 48 kHz, no picture.
std::string SoundFile(const std::string& name, int channels, const std::string& codec, const std::string& extension) {
  // Dropping the video codec leaves a file with sound only; codec, extension and channel count are
  // the only other things that differ between the helpers below.
  auto spec = cliptest::Spec30();
  spec.videoCodec.clear();
  spec.channels = channels;
  spec.audioCodec = codec;
  spec.extension = extension;
  return frontends_test::Fixture(name, spec);
}
// AAC decodes to planar float, so this file exercises the float path, while FLAC and PCM below
// give 16-bit samples.
std::string StereoAac() { return SoundFile("track_reader_stereo_aac", 2, "aac", "m4a"); }
// 16-bit sound in the containers the editor opens.
std::string StereoS16() { return SoundFile("track_reader_stereo_flac", 2, "flac", "mp4"); }
std::string StereoPcm() { return SoundFile("track_reader_stereo_pcm", 2, "pcm_s16le", "mov"); }
// The one-channel source, for the case where silencing a channel is refused and for a mix of mono
// sound with silence.
std::string MonoAac() { return SoundFile("track_reader_mono_aac", 1, "aac", "m4a"); }

// Times and fades are in milliseconds. The defaults, full volume and no fades, leave the samples
// as decoded, which the bit-exact comparisons below rely on.
std::shared_ptr<FileClip> AudioClip(const std::string& uri, int64_t srcStart, int64_t srcEnd, double volume = 1.0,
                                    int64_t fadeIn = 0, int64_t fadeOut = 0) {
  return std::make_shared<FileClip>(uri, srcStart, srcEnd, AVType::AUDIO, std::vector<TimeScale>{}, 0, 0.0, volume,
                                    fadeIn, fadeOut);
}

// Clips play one after another in the order given, so the first one has clip index 0.
std::shared_ptr<RenderTrack> AudioTrackOf(const std::vector<std::shared_ptr<Clip>>& clips) {
  auto track = std::make_shared<RenderTrack>(AVType::AUDIO);
  for (const auto& clip : clips) track->AddClip(clip);
  return track;
}

// Reads until the reader gives neither error nor sample, which is its end, or until an error or
// `limit` frames. An error is handed out only if the caller passes `error`; without it, a failed
// read looks like a short one. A small limit leaves the reader in mid-stream.
std::vector<std::shared_ptr<MixedAudioSample>> ReadMixed(AudioTrackReader& reader,
                                                         std::shared_ptr<Error>* error = nullptr,
                                                         size_t limit = 100000) {
  std::vector<std::shared_ptr<MixedAudioSample>> out;
  while (out.size() < limit) {
    // A fresh null pointer each round, so the previous frame cannot be taken for a new one when
    // the reader sets nothing.
    std::shared_ptr<MixedAudioSample> mixed;
    auto e = reader.NextSample(&mixed);
    if (e) {
      if (error) *error = e;
      break;
    }
    if (!mixed) break;
    out.push_back(mixed);
  }
  return out;
}

// Interleaved stereo values of the mixed frames, checking their format.
std::vector<double> MixedPcm(const std::vector<std::shared_ptr<MixedAudioSample>>& mixed) {
  std::vector<double> pcm;
  for (const auto& m : mixed) {
    const AVFrame* frame = m->sample->GetFrame().get();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a vector.
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(frame->sample_rate, 48000);
    EXPECT_EQ(frame->ch_layout.nb_channels, 2);
    audiotest::AppendInterleaved(frame, pcm);
  }
  return pcm;
}

// Reads one clip to its end through a reader of its own. The capture starts before the reader is
// made, so lines logged during construction are in `logs` too. The manager is declared before the
// reader, which is given its address, and so outlives it.
std::vector<double> ReadAllPcm(const std::shared_ptr<Clip>& clip, const PreviewerOptions& options,
                               std::string* logs = nullptr) {
  LogCapture capture;
  SourceManager manager;
  AudioTrackReader reader(&manager, {AudioTrackOf({clip})}, options);
  std::shared_ptr<Error> error;
  auto mixed = ReadMixed(reader, &error);
  // Ends the capture before the checks, so that their failure messages reach the real output.
  const std::string text = capture.Stop();
  if (logs) *logs = text;
  // The streamed part runs only when the expectation fails, so a null error is never dereferenced.
  EXPECT_FALSE(error) << *error;
  return MixedPcm(mixed);
}

TEST(AudioEmptyClipReader, SilentFramesUpToTheClipsEnd) {
  InitFFmpeg();
  auto track = AudioTrackOf({std::make_shared<EmptyClip>(100)});
  AudioEmptyClipReader reader(std::static_pointer_cast<EmptyClip>(track->GetClip(0)), 48000, 3);
  // The second pass shows that Reset goes back to time 0 and gives the same frames again, even
  // after the end was reached.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> counts;
    std::vector<int64_t> stamps;
    for (;;) {
      std::shared_ptr<MediaSample> sample;
      ASSERT_FALSE(reader.NextSample(&sample));
      if (!sample) break;
      const AVFrame* frame = sample->GetFrame().get();
      counts.push_back(frame->nb_samples);
      stamps.push_back(frame->pts);
      EXPECT_EQ(sample->GetMeta()->mediaTimeMs, frame->pts);
      EXPECT_EQ(sample->GetMeta()->trackName, track->GetUniqueName());
      EXPECT_EQ(sample->GetMeta()->clipIndex, 0);
      // The lowest int64 marks silence as having no position in any source file; 0 would read as a
      // real time.
      EXPECT_EQ(sample->GetMeta()->srcTimeMs, std::numeric_limits<int64_t>::min());
      EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      EXPECT_EQ(frame->ch_layout.nb_channels, 2);
      for (int c = 0; c < 2; ++c) {
        const float* data = reinterpret_cast<const float*>(frame->extended_data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) ASSERT_EQ(data[i], 0.0f);
      }
    }
    // 100 ms at 48 kHz is 4800 samples: four frames of 1024 make 4096, and the last takes the
    // remaining 704.
    EXPECT_EQ(counts, (std::vector<int>{1024, 1024, 1024, 1024, 704}));
    // Stamps come from the running sample count, rounded to the nearest millisecond: 2048 samples
    // are 42.67 ms, so 43. Adding up a rounded 21 ms per frame would drift to 84 at the fifth
    // frame instead of 85.
    EXPECT_EQ(stamps, (std::vector<int64_t>{0, 21, 43, 64, 85}));
    std::shared_ptr<MediaSample> after;
    EXPECT_FALSE(reader.NextSample(&after));
    EXPECT_FALSE(after);
    reader.Reset();
  }
  // 10 ms are left after 90, that is 480 samples, so the first frame is already the short last
  // one.
  reader.Seek(90);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(reader.NextSample(&sample));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->GetFrame()->nb_samples, 480);
  EXPECT_EQ(sample->GetFrame()->pts, 90);
}

// The clip's chain against the same filters run by the ffmpeg tool on the
// same file, as 16-bit stereo at 48 kHz. The reader stamps samples in whole
// milliseconds, so the tool's chain starts with the same time base.
TEST(AudioTrackReader, MixedSoundMatchesTheToolsVolumeAndFades) {
  InitFFmpeg();
  const std::string uri = StereoAac();
  struct Case {
    const char* what;
    int64_t srcEnd;
    double volume;
    int64_t fadeIn, fadeOut;
    std::string filters;
  };
  // The tool's filters spell out what the reader must derive: a 500 ms fade-out on a 2000 ms clip
  // starts at 1.5 s, and a 300 ms fade-in on a 200 ms clip lasts 0.2 s.
  const Case cases[] = {
      {"volume and both fades", 2000, 0.5, 300, 500, "volume=0.5,afade=t=in:st=0:d=0.3,afade=t=out:st=1.5:d=0.5"},
      {"volume alone", 2000, 0.5, 0, 0, "volume=0.5"},
      {"fade-in clamped to a 200 ms clip", 200, 1.0, 300, 0, "afade=t=in:st=0:d=0.2"},
  };
  // One directory serves all cases; the tool runs with -y, so each case overwrites the previous
  // reference.
  zelvo::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pcm = ReadAllPcm(AudioClip(uri, 0, c.srcEnd, c.volume, c.fadeIn, c.fadeOut), {});
    const std::string out = dir.File("reference.raw");
    ASSERT_TRUE(audiotest::RunFfmpeg({"-i", uri, "-t", std::to_string(c.srcEnd / 1000.0), "-af",
                                      "asettb=1/1000," + c.filters, "-f", "s16le", "-ac", "2", "-ar", "48000", out}));
    const auto reference = audiotest::ReadRaw<int16_t>(out);
    // A reference cut short would make the comparison pass on next to nothing. The bound is in
    // values, 2 channels times 48 samples per millisecond, with 30 ms of slack.
    ASSERT_GT(reference.size(), 2u * 48u * size_t(c.srcEnd - 30));
    // Whole decoded frames: the clip ends with the frame holding its end.
    EXPECT_GE(pcm.size(), reference.size());
    // The excess stays under one AAC frame of 1024 samples, counted here on two channels.
    EXPECT_LT(pcm.size(), reference.size() + 2 * 1024);
    // From the very first sample: the clip's first frame decodes whole.
    const size_t count = std::min(pcm.size(), reference.size());
    // Up to two 16-bit steps are allowed for rounding. MaxAbsDiff does not check bounds, so count
    // must be the shorter length.
    EXPECT_LE(audiotest::MaxAbsDiff(pcm, reference, count), 2.0);
    // Rules out two silent outputs agreeing with each other.
    EXPECT_GT(audiotest::Rms(pcm, count / 2, count), 100.0);
  }
}

TEST(AudioTrackReader, ChannelSilencing) {
  InitFFmpeg();
  using K = PreviewerOptionKey;
  struct Case {
    const char* what;
    std::string uri;
    K key;
    // Index of the channel expected to be zero in each stereo pair; the other one is 1 - silenced.
    int silenced;  // -1: none (mono source)
  };
  const Case cases[] = {
      {"16-bit, right off", StereoS16(), K::kDisableRightChannel, 1},
      {"16-bit, left off", StereoS16(), K::kDisableLeftChannel, 0},
      {"float planar, right off", StereoAac(), K::kDisableRightChannel, 1},
      {"mono, left off", MonoAac(), K::kDisableLeftChannel, -1},
  };
  // Each file is read twice, without and with the option, so the untouched channel can be compared
  // exactly with the plain reading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plain = ReadAllPcm(AudioClip(c.uri, 0, 2000), {});
    std::string logs;
    auto pcm = ReadAllPcm(AudioClip(c.uri, 0, 2000), {{c.key, tav::any(true)}}, &logs);
    const std::string line = c.key == K::kDisableLeftChannel ? "disable left channel? yes" : "disable right channel? yes";
    // The option is logged as on even for the mono source, where it then has no effect.
    EXPECT_NE(logs.find(line), std::string::npos);
    ASSERT_EQ(pcm.size(), plain.size());
    ASSERT_GT(pcm.size(), 2u * 90000u);
    if (c.silenced < 0) {
      EXPECT_NE(logs.find("source has only one channel, can't disalbe any channel"), std::string::npos);
      EXPECT_EQ(pcm, plain);
      continue;
    }
    EXPECT_EQ(logs.find("can't disalbe"), std::string::npos);
    for (size_t i = 0; i < pcm.size(); i += 2) {
      // With silenced = 1, value i + 1 must be zero and value i must equal the plain one; with
      // silenced = 0 it is the other way round.
      const size_t kept = i + size_t(1 - c.silenced);
      ASSERT_EQ(pcm[i + size_t(c.silenced)], 0.0) << i / 2;
      ASSERT_EQ(pcm[kept], plain[kept]) << i / 2;
    }
  }
  // The 16-bit files' own samples come through the mix unchanged: FLAC, and
  // PCM, whose stream has no configuration of its own for the decoder.
  for (const std::string& uri : {StereoS16(), StereoPcm()}) {
    SCOPED_TRACE(uri);
    auto pcm = ReadAllPcm(AudioClip(uri, 0, 2000), {});
    zelvo::test::TempDir dir;
    ASSERT_TRUE(audiotest::RunFfmpeg({"-i", uri, "-f", "s16le", dir.File("source.raw")}));
    const auto source = audiotest::ReadRaw<int16_t>(dir.File("source.raw"));
    // 2 s at 48 kHz are 96000 stereo frames, and the mix may run past them but not fall short.
    // Values must match exactly, since volume 1.0 and no fades leave nothing to round.
    ASSERT_EQ(source.size(), 2u * 96000u);
    ASSERT_GE(pcm.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(pcm[i], source[i]) << i;
  }

  SourceManager manager;
  for (K key : {K::kDisableLeftChannel, K::kDisableRightChannel}) {
    // The option holds an int, not a bool. The stored type must match exactly, with no conversion
    // from 1 to true, and the constructor itself throws.
    EXPECT_THROW(AudioTrackReader(&manager, {AudioTrackOf({AudioClip(StereoAac(), 0, 2000)})}, {{key, tav::any(1)}}),
                 std::bad_cast);
  }
}

// Track 0: 2 s of sound, then 1 s of silence; track 1: 3 s of silence.
TEST(AudioTrackReader, TwoTracksFedFurthestBehindFirstMixToTheirLength) {
  InitFFmpeg();
  SourceManager manager;
  auto first = AudioTrackOf({AudioClip(MonoAac(), 0, 2000), std::make_shared<EmptyClip>(1000)});
  auto second = AudioTrackOf({std::make_shared<EmptyClip>(3000)});
  AudioTrackReader reader(&manager, {first, second}, {});
  std::vector<std::pair<int, int64_t>> reads;
  // Set before the first read, so reads[0] and reads[1] are truly the first of the run.
  reader.SetReadObserver([&reads](int track, int64_t ms) { reads.emplace_back(track, ms); });
  reader.Seek(0);
  std::shared_ptr<Error> error;
  auto mixed = ReadMixed(reader, &error);
  ASSERT_FALSE(error) << *error;

  ASSERT_GT(reads.size(), 4u);
  EXPECT_EQ(reads[0].first, 0);
  EXPECT_EQ(reads[1].first, 1);
  // Until either track's last read, the one further behind goes next (the
  // lower index on a tie).
  size_t lastOf[2] = {0, 0};
  // After a track's last read only the other one can be fed, so the order is checked no further
  // than the earlier of the two last reads.
  for (size_t i = 0; i < reads.size(); ++i) lastOf[reads[i].first] = i;
  // The first two reads, one per track, seed the latest time seen on each.
  int64_t last[2] = {reads[0].second, reads[1].second};
  for (size_t i = 2; i <= std::min(lastOf[0], lastOf[1]); ++i) {
    // The strict comparison gives ties to track 0: at 21/0 track 1 is due, at 21/21 track 0.
    const int expected = last[1] < last[0] ? 1 : 0;
    ASSERT_EQ(reads[i].first, expected) << i << " at " << last[0] << "/" << last[1];
    last[reads[i].first] = reads[i].second;
  }

  int64_t samples = 0;
  int64_t previous = std::numeric_limits<int64_t>::min();
  for (const auto& m : mixed) {
    samples += m->sample->GetFrame()->nb_samples;
    EXPECT_GT(m->sample->GetFrame()->pts, previous);
    previous = m->sample->GetFrame()->pts;
  }
  // Both tracks last 3 s, so the mix holds about 144000 samples; overlapping tracks must not add
  // to its length.
  EXPECT_NEAR(double(samples), 3.0 * 48000, 1024.0);
  EXPECT_EQ(mixed.front()->sample->GetFrame()->pts, 0);
}

// Mixers are told apart by address. A seek before anything was mixed keeps the one made by the
// constructor; a seek after mixing replaces it, whether reading had stopped midway or reached the
// end.
TEST(AudioTrackReader, SeekRebuildsTheMixerOnceItHasMixed) {
  InitFFmpeg();
  SourceManager manager;
  AudioTrackReader reader(&manager, {AudioTrackOf({AudioClip(StereoAac(), 0, 2000)})}, {});
  const AudioMixer* made = reader.GetMixer();
  reader.Seek(0);
  EXPECT_EQ(reader.GetMixer(), made);
  // Three frames are enough to put the mixer in use while leaving the clip unfinished.
  auto some = ReadMixed(reader, nullptr, 3);
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(reader.GetMixer(), made);
  struct Case {
    int64_t t;
    double seconds;
  };
  for (const Case& c : {Case{0, 2.0}, Case{1000, 1.0}, Case{0, 2.0}}) {
    SCOPED_TRACE(c.t);
    const AudioMixer* before = reader.GetMixer();
    reader.Seek(c.t);
    EXPECT_NE(reader.GetMixer(), before);
    std::shared_ptr<Error> error;
    auto mixed = ReadMixed(reader, &error);
    ASSERT_FALSE(error) << *error;
    ASSERT_FALSE(mixed.empty());
    // A seek lands on a whole decoded frame, and 1024 samples at 48 kHz last 21.3 ms, so the first
    // stamp may be off by up to that much.
    EXPECT_NEAR(double(mixed.front()->sample->GetFrame()->pts), double(c.t), 22.0);
    int64_t samples = 0;
    for (const auto& m : mixed) samples += m->sample->GetFrame()->nb_samples;
    EXPECT_NEAR(double(samples), c.seconds * 48000, 1024.0);
  }
}

TEST(AudioTrackReader, FileWithoutSoundAndSharedSourceWithVideo) {
  InitFFmpeg();
  {
    SCOPED_TRACE("no sound");
    SourceManager manager;
    AudioTrackReader reader(&manager, {AudioTrackOf({AudioClip(cliptest::SilentVideo30(), 0, 1000)})}, {});
    std::shared_ptr<MixedAudioSample> mixed;
    auto error = reader.NextSample(&mixed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1);
    EXPECT_STREQ(error->domain, kPreview2ErrorDomain);
    EXPECT_EQ(error->desc, "no audio track in asset: " + cliptest::SilentVideo30());
    // Compares pointers: the reader keeps its first error and returns the same object on later
    // calls.
    EXPECT_EQ(reader.NextSample(&mixed), error);
    EXPECT_FALSE(mixed);
  }
  {
    SCOPED_TRACE("video and sound of one file");
    const std::string uri = cliptest::Video30();
    SourceManager manager;
    auto videoTrack = std::make_shared<RenderTrack>(AVType::VIDEO);
    videoTrack->AddClip(std::make_shared<FileClip>(uri, 0, 1000, AVType::VIDEO, std::vector<TimeScale>{}, 0, 0.0, 1.0,
                                                   0, 0));
    VideoTrackReader video(&manager, videoTrack, cliptest::DecoderOptionMaps()[1].options);
    AudioTrackReader audio(&manager, {AudioTrackOf({AudioClip(uri, 0, 1000)})}, {});
    // Capturing starts after both readers exist, so the single load counted below happens while
    // reading, not in their constructors.
    LogCapture logs;
    size_t groups = 0;
    size_t sounds = 0;
    // Reads alternate, and the loop goes on until both readers are at their end, since one may
    // finish earlier than the other.
    for (;;) {
      std::shared_ptr<VideoSampleGroup> group;
      ASSERT_FALSE(video.NextSampleGroup(&group));
      std::shared_ptr<MixedAudioSample> mixed;
      ASSERT_FALSE(audio.NextSample(&mixed));
      if (group) ++groups;
      if (mixed) ++sounds;
      if (!group && !mixed) break;
      // One source stays active throughout, also while only one of the readers still delivers.
      EXPECT_EQ(manager.ActiveSourceCount(), 1u);
    }
    const std::string text = logs.Stop();
    EXPECT_EQ(groups, 31u);
    // One second at 48 kHz is about 47 frames of 1024 samples, so the bound leaves some slack.
    EXPECT_GT(sounds, 40u);
    // Counts the load messages; searching on from at + 1 keeps the same match from being found
    // again.
    size_t loads = 0;
    for (size_t at = text.find("FileSource prepare: load clip: "); at != std::string::npos;
         at = text.find("FileSource prepare: load clip: ", at + 1)) {
      ++loads;
    }
    EXPECT_EQ(loads, 1u) << text;
  }
}

}  // namespace audio_track_reader_test
}  // namespace tav
