// The export job end to end, through the real readers, mixer, writer and
// x264, with the recording frame renderer: every file is checked with
// ffprobe and by the burnt-in numbers decoded back, against what the
// timestamp rebuild predicts for the source frames ffprobe lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "eventloop/event.h"
#include "export_test_util.h"
#include "testkit/export_runner.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace render_exporter_test {

using export_testkit::ExportOptions;
using export_testkit::ExportOutcome;
using export_testkit::RenderCall;
using Clips = std::vector<std::shared_ptr<tav::ExporterFileClip>>;

// A file name for a case name.
std::string FileFor(const zelvo::test::TempDir& dir, std::string name) {
  // "2.0 range" becomes "2_0_range.mp4". Names that differ only in punctuation would share one
  // file. The cast is needed because isalnum is undefined for negative char values.
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return dir.File(name + ".mp4");
}

constexpr int kWidth = 256;
constexpr int kHeight = 128;

zelvo::test::MediaFixtureSpec Spec(int fps, double seconds, bool audio = true) {
  zelvo::test::MediaFixtureSpec spec = export_test::SmallSpec(seconds);
  spec.fps = fps;
  // A key frame once a second, whatever the frame rate.
  spec.gop = fps;
  spec.audio = audio;
  spec.channels = 2;
  return spec;
}

std::string Source(int fps, double seconds, bool audio = true) {
  // The name carries everything that varies in the spec, so that two different sources do not
  // share a name: 30 fps, 2 s and no sound give "src30_2000_mute".
  return export_test::Fixture("src" + std::to_string(fps) + "_" + std::to_string(static_cast<int>(seconds * 1000)) +
                                  (audio ? "" : "_mute"),
                              Spec(fps, seconds, audio));
}

std::string FlashSource(int fps) {
  zelvo::test::MediaFixtureSpec spec = Spec(fps, 3.0);
  spec.flashFrame = fps;  // at 1000 ms
  return export_test::Fixture("flash" + std::to_string(fps), spec);
}

// An empty path gives a clip without files, which is exported as a blank clip.
std::shared_ptr<tav::ExporterFileClip> Clip(const std::string& path, int64_t startMs, int64_t endMs,
                                            std::vector<tav::ExporterTimeScale> ranges = {}) {
  std::vector<std::string> uris;
  if (!path.empty()) uris.push_back(path);
  return std::make_shared<tav::ExporterFileClip>(uris, startMs, endMs, std::move(ranges));
}

// What every job must show, whatever its end. `endsAgain`: a job that does
// not complete ends its renderer once more (false when it failed after its
// last clip had ended).
void ExpectOneEnd(const ExportOutcome& outcome, tav::Exporter::State state, size_t clipsEnded, bool endsAgain = true) {
  // This leaves only the helper, so the calling test still runs its own checks on an outcome that
  // never ended.
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.stateCalls, 1);
  EXPECT_EQ(outcome.state, state) << (outcome.error ? tav::ToString(*outcome.error) : "");
  // An error comes with FAIL and with nothing else: a canceled job reports none.
  EXPECT_EQ(outcome.error != nullptr, state == tav::Exporter::FAIL);
  // The event thread is known by the state callback it made. The checks below compare the other
  // callbacks with it.
  EXPECT_NE(outcome.stateThread, outcome.callerThread);
  for (size_t i = 1; i < outcome.progress.size(); ++i) EXPECT_GE(outcome.progress[i], outcome.progress[i - 1]) << i;
  for (const auto& thread : outcome.progressThreads) EXPECT_EQ(thread, outcome.stateThread);
  // A job that failed before asking for a renderer has no callback thread to compare.
  if (!outcome.renders.empty()) {
    EXPECT_EQ(outcome.renderCallbackThread, outcome.stateThread);
  }
  for (const auto& thread : outcome.prepareThreads) EXPECT_EQ(thread, outcome.stateThread);
  // Every drawing call on one worker thread, with the end-of-clip calls.
  EXPECT_LE(outcome.renderWorkerThreads.size(), 1u);
  for (const auto& thread : outcome.renderWorkerThreads) {
    EXPECT_NE(thread, outcome.stateThread);
    EXPECT_NE(thread, outcome.callerThread);
  }
  // Each set alone could hold one thread and still differ from the other. Only their union shows
  // that drawing and the end-of-clip calls share one thread.
  std::set<std::thread::id> all = outcome.renderWorkerThreads;
  all.insert(outcome.endRenderThreads.begin(), outcome.endRenderThreads.end());
  EXPECT_LE(all.size(), 1u);
  // Once per finished clip, and once more unless the job completed.
  std::vector<int> endRender;
  // A complete export of two clips expects 0, 1. One canceled during its first clip has finished
  // none and expects just the single closing call for clip 0.
  for (size_t i = 0; i < clipsEnded; ++i) endRender.push_back(static_cast<int>(i));
  if (state != tav::Exporter::COMPLETE && endsAgain && !outcome.endRenderClips.empty()) {
    // The clip number is taken from the outcome itself, so this checks that there is exactly one
    // more call, not which clip it was for.
    endRender.push_back(outcome.endRenderClips.back());
  }
  EXPECT_EQ(outcome.endRenderClips, endRender);
}

// Stays at zero for a track the file does not have, so a file without any tracks reads as zero
// frames and zero seconds.
struct Probe {
  int videoFrames = 0;
  int audioFrames = 0;
  double videoSeconds = 0.0;
  double audioSeconds = 0.0;
  std::string frameRate;
};

Probe ProbeOutput(const std::string& path) {
  // With -count_frames ffprobe decodes the streams and counts, so the numbers do not depend on
  // what the container's header claims.
  auto values = zelvo::test::ProbeFlat(
      {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames,duration,avg_frame_rate", path});
  Probe probe;
  // Streams are numbered without gaps, so the first missing codec type ends the loop.
  for (int i = 0; values.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
    const std::string key = "streams.stream." + std::to_string(i) + ".";
    // Whatever is not video is put down as audio, and a later stream of the same kind would
    // overwrite an earlier one. The exported files hold one of each at most.
    const bool video = values[key + "codec_type"] == "video";
    // stoi throws on an empty string, so a missing count is taken as 0.
    const int frames = values[key + "nb_read_frames"].empty() ? 0 : std::stoi(values[key + "nb_read_frames"]);
    const double seconds = values[key + "duration"] == "N/A" ? 0.0 : std::atof(values[key + "duration"].c_str());
    (video ? probe.videoFrames : probe.audioFrames) = frames;
    (video ? probe.videoSeconds : probe.audioSeconds) = seconds;
    if (video) probe.frameRate = values[key + "avg_frame_rate"];
  }
  return probe;
}

// The numbers the rebuild predicts for one clip of the export.
std::vector<int> Predict(const tav::ExporterFileClip& clip, const tav::ExporterInfo& info, int sourceFps) {
  // The fps is read from this copy after the rates are resolved, because the cases with an exact
  // frameRate start from fps 0.
  tav::ExporterInfo copy = info;
  const tav::ExportVideoRates rates = tav::ResolveExportVideoRates(copy);
  // Rounds to the nearest whole ratio: 50 / 30 = 1.67 gives 2, so such a source is handled like
  // one of 60 fps. A source under half the output rate gives 0, which is replaced by 1 below.
  const int ratio = static_cast<int>(static_cast<double>(sourceFps) / copy.fps + 0.5);
  // The prediction starts from the frame times that ffprobe lists for the source, not from times
  // worked out from its nominal rate.
  return export_testkit::PredictNumbers(export_test::ProbeFrameMs(clip.uris[0], "v:0"), clip, rates.timeBase, copy.fps,
                                        ratio <= 0 ? 1.0 : ratio);
}

std::vector<int> Numbers(const export_testkit::DecodedExport& decoded) {
  std::vector<int> numbers;
  for (const auto& frame : decoded.frames) numbers.push_back(frame.number);
  return numbers;
}

// Runs whole exports and compares the file with a prediction made beforehand: which source frames
// it shows, in which order, at what spacing and with how much sound. Each case also checks the
// threads, the configuration callbacks and the final progress.
TEST(RenderExporter, ExportsKeepTheRebuiltFrames) {
  export_test::InitCodecs();
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> sources;  // fps, seconds per clip; fps 0: a blank clip
    std::vector<tav::ExporterTimeScale> ranges;
    // 0 where frameRate gives the exact rate instead.
    int fps;
    std::shared_ptr<AVRational> frameRate;
    bool audio = true;
    bool mute = false;
  };
  const std::vector<Case> cases = {
      {"30 into 30", {{30, 2.0}}, {}, 30, nullptr},
      {"60 into 30", {{60, 2.0}}, {}, 30, nullptr},
      {"50 into 30", {{50, 2.0}}, {}, 30, nullptr},
      {"2.0 range", {{30, 3.0}}, {{2.0, 1000, 2000}}, 30, nullptr},
      {"0.5 range", {{30, 3.0}}, {{0.5, 500, 1500}}, 30, nullptr},
      {"muted clip", {{30, 2.0}}, {}, 30, nullptr, true, true},
      {"clip without sound", {{30, 2.0}}, {}, 30, nullptr, false},
      {"blank clip", {{0, 3.0}}, {}, 25, nullptr, false},
      {"two clips", {{30, 2.0}, {30, 1.0}}, {}, 30, nullptr},
      {"frameRate 30000/1001", {{30, 2.0}}, {}, 0, std::make_shared<AVRational>(AVRational{30000, 1001})},
      {"frameRate 15000/1000", {{15, 2.0}}, {}, 0, std::make_shared<AVRational>(AVRational{15000, 1000})},
      {"frameRate 40000/1000", {{40, 2.0}}, {}, 0, std::make_shared<AVRational>(AVRational{40000, 1000})},
  };
  zelvo::test::TempDir out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clips clips;
    std::vector<int> expected;
    const std::string output = FileFor(out, c.name);
    // The job gets its own copy of the rate, so the one in the table stays as it is for the
    // comparison with the output below.
    auto info = export_testkit::MakeInfo(output, kWidth, kHeight, c.fps,
                                         c.frameRate ? std::make_shared<AVRational>(*c.frameRate) : nullptr);
    int64_t blankMs = 0;
    double sourceSoundSeconds = 0.0;
    for (const auto& [fps, seconds] : c.sources) {
      const int64_t endMs = static_cast<int64_t>(seconds * 1000);
      auto clip = Clip(fps ? Source(fps, seconds, c.audio) : "", 0, endMs, c.ranges);
      // Measured from the file, because the encoded sound need not be exactly as long as the
      // seconds asked for.
      if (fps && c.audio) sourceSoundSeconds += ProbeOutput(clip->uris[0]).audioSeconds;
      clip->muteAudio = c.mute;
      clips.push_back(clip);
      if (fps) {
        const std::vector<int> numbers = Predict(*clip, *info, fps);
        // The clips' predictions are joined in order. Numbers start again with each clip, because
        // they are those burnt into its own source.
        expected.insert(expected.end(), numbers.begin(), numbers.end());
      } else {
        blankMs = endMs;
      }
    }
    // The configuration callbacks, all on the event thread: the decoder
    // settings once per file clip with the index of the clip being opened.
    std::vector<int> decodeClips;
    std::set<std::thread::id> settingThreads;
    int encodeSettings = 0, muxSettings = 0;
    ExportOptions options;
    // The callbacks write to locals of this loop by reference, which is fine as long as those
    // outlive the export: RunExport returns only with its outcome.
    options.configure = [&](tav::RenderExporter& exporter) {
      exporter.SetConfigurationVideoDecodeSettingCallBack([&](int clipIndex, tav::VideoReader::DecodeSettings&) {
        decodeClips.push_back(clipIndex);
        settingThreads.insert(std::this_thread::get_id());
      });
      exporter.SetConfigurationVideoEncodeSettingCallBack([&](tav::VideoWriter::Settings&) {
        ++encodeSettings;
        settingThreads.insert(std::this_thread::get_id());
      });
      exporter.SetConfigurationVideoMuxSettingCallBack([&](tav::VideoWriter::Settings&) {
        ++muxSettings;
        settingThreads.insert(std::this_thread::get_id());
      });
    };
    const ExportOutcome outcome = export_testkit::RunExport(clips, {}, info, options);
    ExpectOneEnd(outcome, tav::Exporter::COMPLETE, clips.size());
    std::vector<int> fileClips;
    for (size_t i = 0; i < clips.size(); ++i) {
      // A blank clip has no file to decode, so no decoder settings are asked for it.
      if (!clips[i]->uris.empty()) fileClips.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(decodeClips, fileClips);
    EXPECT_EQ(encodeSettings, 1);
    EXPECT_EQ(muxSettings, 1);
    EXPECT_EQ(settingThreads, std::set<std::thread::id>{outcome.stateThread});
    // The next line counts back two from the end, which would wrap around on a shorter list.
    ASSERT_GE(outcome.progress.size(), 2u);
    // The final progress is reported twice: 1.0 is set in the job's last step and comes once more
    // as the job completes.
    EXPECT_EQ(outcome.progress[outcome.progress.size() - 2], 1.0);
    EXPECT_EQ(outcome.progress.back(), 1.0);

    const Probe probe = ProbeOutput(output);
    const auto decoded = export_testkit::DecodeExport(output);
    ASSERT_EQ(decoded.error, nullptr);
    if (blankMs) {
      // One frame per 1000 / fps ms from 0 to the end, each carrying its time.
      expected.clear();
      // The end itself counts: 3000 ms at 40 ms per frame give 75 steps and 76 frames, the last
      // one numbered 3000.
      for (int64_t i = 0; i * 1000 / c.fps <= blankMs; ++i) expected.push_back(static_cast<int>(i * 1000 / c.fps));
      EXPECT_EQ(expected.size(), 76u);
    }
    EXPECT_EQ(probe.videoFrames, static_cast<int>(expected.size()));
    EXPECT_EQ(Numbers(decoded), expected);
    // Every rendered frame is in the file and none was rendered in vain.
    EXPECT_EQ(outcome.renderedSamples, static_cast<int>(expected.size()));
    if (c.frameRate) {
      // Starts as 0/1, so a rate that cannot be parsed compares as different. av_cmp_q compares
      // values, so ffprobe may well print 15/1 for 15000/1000.
      AVRational rate{0, 1};
      std::sscanf(probe.frameRate.c_str(), "%d/%d", &rate.num, &rate.den);
      EXPECT_EQ(av_cmp_q(rate, *c.frameRate), 0) << probe.frameRate;
    }
    // Frames follow each other one output frame apart, clips included.
    const double frameMs = c.frameRate ? 1000.0 * c.frameRate->den / c.frameRate->num : 1000.0 / c.fps;
    for (size_t i = 1; i < decoded.frames.size(); ++i) {
      EXPECT_NEAR(decoded.frames[i].timeMs - decoded.frames[i - 1].timeMs, frameMs, 1.0) << i;
    }
    // The sound lasts as long as the picture: one AAC frame plus one video
    // frame apart at most.
    const double aacFrame = 1024.0 / 48000;
    // A clip without sound gets silence while the audio clock is behind the
    // last frame's start, so it may end up to one video frame early.
    const double slack = aacFrame + frameMs / 1000.0;
    // Holds for the muted clip, the clip without sound and the blank clip too: their files get a
    // track of silence.
    EXPECT_GT(probe.audioFrames, 0);
    // At 30 fps the margin is 21.3 + 33.3 = 54.7 ms.
    EXPECT_NEAR(probe.audioSeconds, probe.videoSeconds, slack + 1e-3);
    // Played through at its own speed, the sound is there to its last sample.
    if (c.audio && !c.mute && c.ranges.empty()) {
      EXPECT_GE(probe.audioSeconds, sourceSoundSeconds - 1e-3);
    }
    if (clips.size() == 2) {
      // The second clip starts one frame after the first clip's last.
      const auto calls = outcome.renders[1]->Calls();
      auto update = std::find_if(calls.begin(), calls.end(),
                                 [](const auto& call) { return call.call == RenderCall::kUpdateUnit; });
      ASSERT_NE(update, calls.end());
      // There is one Render call per output frame, so 60 of them would put the second clip's first
      // update at 2000 ms.
      const int firstClipFrames = outcome.renders[0]->Count(RenderCall::kRender);
      EXPECT_NEAR(update->mediaTimeMs[0], firstClipFrames * frameMs, 1.0);
    }
  }
}

// Onset of the first sound after the leading silence, in seconds.
double BeepOnset(const std::string& path) {
  // Has ffmpeg look for stretches of at least 0.1 s below -30 dB and throws the decoded sound
  // away. The filter's findings come in the log, which is all that is read here.
  std::string text;
  zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-af",
                           "silencedetect=noise=-30dB:duration=0.1", "-f", "null", "-"},
                          &text);
  // The first match is the end of the leading silence, as long as the file does start with silence
  // for 0.1 s or more.
  const auto at = text.find("silence_end: ");
  // A negative onset cannot lie near any flash, so a file without the beep fails the caller's
  // check.
  if (at == std::string::npos) return -1.0;
  // 13 is the length of "silence_end: ", and atof stops at the first character after the number.
  return std::atof(text.c_str() + at + 13);
}

// The fixture flashes and beeps at the same moment. Finding both again in the output shows whether
// picture and sound are still in step after speed changes, dropped frames and a clip in front.
TEST(RenderExporter, FlashAndBeepStayTogether) {
  export_test::InitCodecs();
  struct Case {
    const char* name;
    int sourceFps;
    std::vector<tav::ExporterTimeScale> ranges;
    bool secondClip;
    double flashSeconds;  // where the flash should land in the output
  };
  // The flash is at 1000 ms in the source. Slowing 200 to 700 ms by 2.0 adds 500 ms ahead of it,
  // which makes 1.5 s, and a lead-in clip of 500 ms moves it by the same amount.
  const std::vector<Case> cases = {
      {"plain", 30, {}, false, 1.0},
      {"ratio 2", 60, {}, false, 1.0},
      {"behind a slow-motion range", 30, {{2.0, 200, 700}}, false, 1.5},
      {"as the second clip", 30, {}, true, 1.5},
  };
  zelvo::test::TempDir out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = FileFor(out, c.name);
    Clips clips;
    // A silent lead-in of 500 ms: the flash fixture before its beep.
    if (c.secondClip) clips.push_back(Clip(FlashSource(c.sourceFps), 0, 500 - 1000 / c.sourceFps));
    clips.push_back(Clip(FlashSource(c.sourceFps), 0, 3000, c.ranges));
    const ExportOutcome outcome = export_testkit::RunExport(clips, {}, export_testkit::MakeInfo(output, kWidth, kHeight, 30));
    ExpectOneEnd(outcome, tav::Exporter::COMPLETE, clips.size());
    const auto decoded = export_testkit::DecodeExport(output);
    // The first frame this bright is taken to be the flash.
    auto flash = std::find_if(decoded.frames.begin(), decoded.frames.end(),
                              [](const auto& frame) { return frame.bodyLuma > 200.0; });
    ASSERT_NE(flash, decoded.frames.end());
    const double flashSeconds = flash->timeMs / 1000.0;
    const double beepSeconds = BeepOnset(output);
    // One and a half output frames, 50 ms, against the planned time. Picture and sound are held
    // closer to each other below, within one frame.
    EXPECT_NEAR(flashSeconds, c.flashSeconds, 1.5 / 30);
    // Printed on success as well, so that a drift within the limits can still be seen.
    std::printf("%s: flash at %.3f s, beep at %.3f s\n", c.name, flashSeconds, beepSeconds);
    EXPECT_NEAR(beepSeconds, flashSeconds, 1.0 / 30) << "beep at " << beepSeconds << " s, flash at " << flashSeconds;
  }
}

}  // namespace render_exporter_test

namespace render_exporter_test {

// Only what the constructor works out is looked at: the total duration, the expanded music list
// and the size estimate. No export is started, so the file names need not exist.
TEST(RenderExporter, MusicLoopsAndSizeEstimate) {
  auto info = export_testkit::MakeInfo("unused.mp4", kWidth, kHeight, 30);
  info->bitrate = 8000000;
  auto music = [](int64_t endMs, bool loop) {
    auto clip = Clip("music.m4a", 0, endMs);
    clip->loop = loop;
    return clip;
  };
  struct Case {
    const char* name;
    int64_t totalMs;
    Clips music;
    size_t expanded;
  };
  // A looping clip is repeated until it more than covers the total, and what comes after it is
  // left out: the plain clip of 1000 ms stays first, five entries of the loop follow and the 500
  // ms clip is gone. A loop of zero length could never fill the time, so it must not be repeated,
  // and one entry is left.
  const std::vector<Case> cases = {
      {"3000 ms loop in 10000 ms", 10000, {music(1000, false), music(3000, true), music(500, false)}, 1 + 5},
      {"zero-length loop", 10000, {music(0, true), music(500, false)}, 1},
      {"no loop", 10000, {music(1000, false), music(500, false)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exporter = std::make_shared<tav::RenderExporter>(Clips{Clip("", 0, c.totalMs)}, c.music, 0.0, info);
    EXPECT_EQ(exporter->totalDurationMs(), c.totalMs);
    ASSERT_EQ(exporter->bgmClips().size(), c.expanded);
    // True for the first case only, the one with a repeated loop.
    if (c.expanded > 2) {
      // The entries all point to the same clip object, so a change to it would show in every
      // repetition.
      for (size_t i = 1; i < c.expanded; ++i) EXPECT_EQ(exporter->bgmClips()[i], c.music[1]);
    }
    exporter->Release();
  }
  auto exporter = std::make_shared<tav::RenderExporter>(Clips{Clip("", 0, 60000)}, Clips{}, 0.0, info);
  // 8000000 bits per second over 60 s are 60000000 bytes, and the estimate comes out 6480000 above
  // that.
  EXPECT_EQ(exporter->GetEstimateSize(), 66480000);
  exporter->Release();
}

// Each way for a job to end other than plainly, with what must remain: one final state, the right
// error and log line, and a file that holds exactly the frames written before the end.
TEST(RenderExporter, FailuresAndCancel) {
  export_test::InitCodecs();
  zelvo::test::TempDir out;
  const std::string source = Source(30, 2.0);
  const std::string longSource = Source(30, 6.0);
  // A source cut to its first 40 %: the index at the end is gone.
  const std::string truncated = out.File("truncated.mp4");
  {
    std::ifstream in(source, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream is closed at the end of this statement, so the cut file is complete on
    // disk before the reader opens it.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 2 / 5));
  }
  std::shared_ptr<tav::Error> truncatedError;
  {
    // Opens the cut file with the reader alone to learn its error. The job must later report that
    // same code, domain and text, so none of them has to be written down here.
    tav::SingleVideoReader reader(truncated, 0, 2000, true);
    truncatedError = reader.Init(true);
    // An ASSERT, because the table below dereferences this error. It also has to outlive the
    // table, which keeps pointers to its domain and text.
    ASSERT_NE(truncatedError, nullptr);
  }
  size_t loopedMusic = 0;
  std::string unknownEventLog;

  struct Case {
    const char* name;
    Clips clips;
    Clips music;
    ExportOptions options;
    tav::Exporter::State state;
    int code;            // of the error; 0 for none
    const char* domain;  // nullptr: not checked
    const char* desc;
    const char* line;    // a log line expected; nullptr for none
    bool fileExpected;
    size_t clipsEnded;
    std::string outputDir;
    int unwritten = 0;  // rendered frames the file lacks
  };
  ExportOptions failUpdate;
  failUpdate.setupRender = [](export_testkit::RecordingFrameRender& render, int) {
    // Counted from 0, so updates 0 to 9 succeed and ten frames reach the file.
    render.FailAt(RenderCall::kUpdateUnit, 10);
  };
  ExportOptions wrongSize;
  // The renderer draws frames 128 wide for an output of 256, which the writer refuses at the first
  // one.
  wrongSize.renderWidth = kWidth / 2;
  ExportOptions cancelInPrepare;
  cancelInPrepare.cancelInPrepare = true;
  ExportOptions cancelMidway;
  cancelMidway.cancelAtProgress = 0.3;
  ExportOptions refuse;
  // Refusing and agreeing without handing over a renderer, as in the next option, must end in the
  // same error.
  refuse.renderAnswer = [](int) { return false; };
  ExportOptions withhold;
  withhold.withholdRender = true;
  ExportOptions unknownEvent;
  // Runs before the job starts, so these captures hold what this one event logs and nothing of the
  // export, which then has to complete normally.
  unknownEvent.configure = [&](tav::RenderExporter& exporter) {
    zelvo::test::FdCapture err(2);
    zelvo::test::FdCapture outCapture(1);
    // shared_from_this needs the exporter to be owned by a shared_ptr already, which is the case
    // once it gets here.
    exporter.HandleEvent(tav::NewEvent(7, exporter.shared_from_this(), nullptr));
    unknownEventLog = err.Stop() + outCapture.Stop();
  };
  ExportOptions countMusic;
  countMusic.configure = [&](tav::RenderExporter& exporter) { loopedMusic = exporter.bgmClips().size(); };
  // Starting and ending at 0 makes the clip empty, and marking it as a loop is what would repeat
  // it without end.
  auto zeroLoop = Clip(Source(30, 2.0), 0, 0);
  zeroLoop->loop = true;
  // The last frame fails only after the job's last step looked for errors:
  // the render worker waits in that frame's Render until the event thread
  // has set the final progress, right before it posts the complete step. A
  // clip without sound, so no unit queues behind the held one.
  const std::string mute = Source(30, 2.0, false);
  // Render calls are counted from 0, and at equal rates there is one per source frame, so the last
  // frame has the index count - 1.
  const int lastFrame = static_cast<int>(export_test::ProbeFrameMs(mute, "v:0").size()) - 1;
  // Shared by the event thread, which sets `done`, and the render worker, which waits for it. The
  // mutex guards both flags.
  struct LastStepGate {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
    bool heldTooLong = false;
  } lastStep;
  ExportOptions failAfterLastStep;
  failAfterLastStep.onProgress = [&lastStep](double value) {
    // Earlier reports must not open the gate, or the frame would fail while the job still looks
    // for errors.
    if (value < 1.0) return;
    std::lock_guard<std::mutex> lock(lastStep.mutex);
    // Set under the lock, so the worker cannot miss the change between testing the flag and going
    // to sleep.
    lastStep.done = true;
    lastStep.reached.notify_all();
  };
  failAfterLastStep.setupRender = [&lastStep, lastFrame](export_testkit::RecordingFrameRender& render, int) {
    render.HookAt(RenderCall::kRender, lastFrame, [&lastStep] {
      std::unique_lock<std::mutex> lock(lastStep.mutex);
      // The condition is tested before waiting, so it does not matter if the final progress came
      // first. The limit of 120 s turns a job that never gets there into a failed check instead of
      // a hanging test.
      lastStep.heldTooLong =
          !lastStep.reached.wait_for(lock, std::chrono::seconds(120), [&lastStep] { return lastStep.done; });
    });
    // Same call as the hook: it waits first and then fails.
    render.FailAt(RenderCall::kRender, lastFrame);
  };

  // The count of ended clips is 0 wherever the job breaks off inside its first clip, as that clip
  // is then closed by the extra call at the end and not by finishing. In the last case the clip
  // had finished before the error showed, so it counts as 1.
  const std::vector<Case> cases = {
      {"output folder missing", {Clip(source, 0, 2000)}, {}, {}, tav::Exporter::FAIL, -ENOENT, nullptr, "",
       "start writing failed ~~~~", false, 0, "missing"},
      {"update unit fails at frame 10", {Clip(source, 0, 2000)}, {}, failUpdate, tav::Exporter::FAIL, 225,
       "RenderComponent", "update unit", "update unit failed ~~~~", true, 0, ""},
      {"writer append fails", {Clip(source, 0, 2000)}, {}, wrongSize, tav::Exporter::FAIL, 0, nullptr, "", nullptr,
       true, 0, ""},
      {"truncated source", {Clip(truncated, 0, 2000)}, {}, {}, tav::Exporter::FAIL, truncatedError->code,
       truncatedError->domain, truncatedError->desc.c_str(), nullptr, true, 0, ""},
      {"cancel in prepare", {Clip(source, 0, 2000)}, {}, cancelInPrepare, tav::Exporter::CANCELED, 0, nullptr, "",
       "cancel..", true, 0, ""},
      {"cancel midway", {Clip(longSource, 0, 6000)}, {}, cancelMidway, tav::Exporter::CANCELED, 0, nullptr, "",
       "cancel..", true, 0, ""},
      {"render callback refuses", {Clip(source, 0, 2000)}, {}, refuse, tav::Exporter::FAIL, 224, "RenderComponent",
       "configuration render failed!", "can not configuration render ~~~~", true, 0, ""},
      {"render callback hands over nothing", {Clip(source, 0, 2000)}, {}, withhold, tav::Exporter::FAIL, 224,
       "RenderComponent", "configuration render failed!", "can not configuration render ~~~~", true, 0, ""},
      {"unknown event", {Clip(source, 0, 2000)}, {}, unknownEvent, tav::Exporter::COMPLETE, 0, nullptr, "", nullptr,
       true, 1, ""},
      {"no clips", {}, {}, {}, tav::Exporter::FAIL, 226, "RenderExporter", "no video clips", nullptr, false, 0, ""},
      {"zero-length looping music", {Clip(source, 0, 2000)}, {zeroLoop, Clip(source, 0, 1000)}, countMusic,
       tav::Exporter::COMPLETE, 0, nullptr, "", nullptr, true, 1, ""},
      {"render fails after the last step", {Clip(mute, 0, 2000)}, {}, failAfterLastStep, tav::Exporter::FAIL,
       export_testkit::RecordingFrameRender::kFailCode, "RecordingFrameRender", "render failed", nullptr, true, 1, "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder named here is never created, which is what makes the writer's start fail.
    const std::string output = c.outputDir.empty() ? FileFor(out, c.name) : out.File(c.outputDir + "/out.mp4");
    auto info = export_testkit::MakeInfo(output, kWidth, kHeight, 30);
    // Log lines may go to either stream, so both are captured and searched as one text.
    zelvo::test::FdCapture err(2);
    zelvo::test::FdCapture outCapture(1);
    const ExportOutcome outcome = export_testkit::RunExport(c.clips, c.music, info, c.options);
    const std::string log = err.Stop() + outCapture.Stop();
    const bool lateFailure = c.unwritten > 0;
    // When the late failure shows, the last clip has already been ended, so no further call is
    // expected.
    ExpectOneEnd(outcome, c.state, c.clipsEnded, !lateFailure);
    // Stays false in the cases that do not use the gate.
    EXPECT_FALSE(lastStep.heldTooLong);
    if (c.state == tav::Exporter::FAIL) {
      ASSERT_NE(outcome.error, nullptr);
      // A code of 0, a null domain or an empty text switches its check off. The writer's failure
      // uses all three: any error will do there.
      if (c.code) {
        EXPECT_EQ(outcome.error->code, c.code);
      }
      if (c.domain) {
        EXPECT_STREQ(outcome.error->domain, c.domain);
      }
      if (*c.desc) {
        EXPECT_EQ(outcome.error->desc, c.desc);
      }
    }
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos);
    }
    // A file that ffprobe opens, or none.
    std::ifstream file(output);
    // A job that fails or is canceled midway still finishes its file, so ffprobe must be able to
    // open it. Only a missing folder and an empty clip list leave nothing behind.
    EXPECT_EQ(file.good(), c.fileExpected);
    if (!c.fileExpected) continue;
    std::string probeLog;
    EXPECT_EQ(zelvo::test::RunProcess({"ffprobe", "-v", "error", output}, &probeLog), 0) << probeLog;
    // A file finished without frames holds no tracks.
    const Probe probe = ProbeOutput(output);
    // Every unit rendered before the end is in the file, in order (the
    // failing writer takes none: its first frame fails).
    const bool writerFails = std::string(c.name) == "writer append fails";
    EXPECT_EQ(probe.videoFrames, writerFails ? 0 : outcome.renderedSamples - c.unwritten);
    if (lateFailure) {
      // All frames of the source were counted, the one held back in the gate included. It is the
      // one frame that the file lacks.
      EXPECT_EQ(outcome.renderedSamples, lastFrame + 1);
    }
    const auto decoded = export_testkit::DecodeExport(output);
    // These sources run at 30 fps into 30 at normal speed, so each frame's number equals its
    // position, and a lost or repeated frame would shift the rest.
    for (size_t i = 0; i < decoded.frames.size(); ++i) EXPECT_EQ(decoded.frames[i].number, static_cast<int>(i));
    if (std::string(c.name) == "update unit fails at frame 10") {
      // Nothing is drawn after the failing update.
      const auto calls = outcome.renders[0]->Calls();
      // The failing call is recorded too, so the count reaches 11 with it. From then on neither a
      // further update nor a render may follow.
      int updates = 0;
      for (const auto& call : calls) {
        if (call.call == RenderCall::kUpdateUnit) ++updates;
        if (updates > 11 || (updates == 11 && call.call == RenderCall::kRender)) ADD_FAILURE() << "drawn after the failure";
      }
      // The frames of updates 0 to 9, which were drawn and written before the failure.
      EXPECT_EQ(probe.videoFrames, 10);
    }
    if (std::string(c.name) == "cancel in prepare") {
      EXPECT_EQ(probe.videoFrames, 0);
    }
    if (std::string(c.name) == "cancel midway") {
      EXPECT_GT(probe.videoFrames, 0);
      // The source has 6 s x 30 = 180 frames, so fewer show that the cancel cut the job short.
      EXPECT_LT(probe.videoFrames, 180);
      EXPECT_LT(outcome.progress.back(), 1.0);
    }
    if (std::string(c.name) == "unknown event") {
      EXPECT_NE(unknownEventLog.find("unknown event: 7"), std::string::npos) << unknownEventLog;
      // One newline means the event was logged once and nothing else was.
      EXPECT_EQ(std::count(unknownEventLog.begin(), unknownEventLog.end(), '\n'), 1) << unknownEventLog;
    }
    if (std::string(c.name) == "zero-length looping music") {
      // Read when the exporter was configured: the empty loop was not repeated, and one entry was
      // left in the list.
      EXPECT_EQ(loopedMusic, 1u);
    }
  }
}

}  // namespace render_exporter_test
