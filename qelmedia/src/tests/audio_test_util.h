// PCM fixtures for the audio tests: sine frames with known frequency and
// amplitude, and the ffmpeg tool run on the same samples as a reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace audiotest {

// Captures what both log streams receive while alive.
class LogCapture {
 public:
  LogCapture() : out_(1), err_(2) {}
  std::string Stop() { return err_.Stop() + out_.Stop(); }

 private:
  zelvo::test::FdCapture out_;
  zelvo::test::FdCapture err_;
};

// Runs a disabled child test ("Suite.DISABLED_Name") in a new process whose
// OpenAL uses the given drivers (and configuration file): OpenAL reads them
// once per process.
inline std::string RunChild(const std::string& test, const std::string& drivers, const std::string& conf, int* code) {
  setenv("ZELVO_TEST_ALSOFT_DRIVERS", drivers.c_str(), 1);
  if (!conf.empty()) setenv("ALSOFT_CONF", conf.c_str(), 1);
  std::string output;
  *code = zelvo::test::RunProcess(
      {"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + test}, &output);
  unsetenv("ZELVO_TEST_ALSOFT_DRIVERS");
  unsetenv("ALSOFT_CONF");
  return output;
}

// Runs a child that plays into OpenAL's wave backend. The output gives up on
// a source that has played nothing for half a second of real time and starts
// over, which a starved machine can cause: such a recording is of the
// machine's timing, so it is reported and the child runs again (three runs at
// most; the last one is judged). `timeouts` counts the runs given up.
inline std::string RunPlayingChild(const std::string& test, const std::string& conf, int* code,
                                   int* timeouts = nullptr) {
  std::string output;
  int given = 0;
  for (int run = 0; run < 3; ++run) {
    output = RunChild(test, "wave", conf, code);
    if (output.find("timed out to wait processed buffer") == std::string::npos) break;
    ++given;
    std::printf("the output timed out waiting for a played buffer; playing again\n");
  }
  if (timeouts) *timeouts = given;
  return output;
}

// The interleaved 16-bit samples of a canonical WAV file (the layout OpenAL's
// wave backend writes); empty when the file or its data chunk is missing.
inline std::vector<int16_t> ReadWavPcm16(const std::string& path) {
  std::string bytes = zelvo::test::ReadFileText(path);
  size_t data = 12;
  uint32_t size = 0;
  while (data + 8 <= bytes.size()) {
    std::memcpy(&size, &bytes[data + 4], 4);
    if (bytes.compare(data, 4, "data") == 0) break;
    data += 8 + size;
  }
  if (bytes.size() < 44 || data + 8 > bytes.size()) return {};
  std::vector<int16_t> pcm((bytes.size() - data - 8) / 2);
  std::memcpy(pcm.data(), &bytes[data + 8], pcm.size() * 2);
  return pcm;
}

// Writes an OpenAL configuration that records the output to `wav` as 48 kHz
// stereo 16-bit samples as mixed: no dither, and no limiter, whose look-ahead
// holds the last millisecond back until more is mixed. `general` adds lines
// to the general section.
inline void WriteWaveConf(const std::string& conf, const std::string& wav, const std::string& general = "") {
  zelvo::test::WriteFileText(conf, "[general]\nfrequency=48000\nchannels=stereo\nsample-type=int16\ndither=false\n"
                                   "output-limiter=false\n" + general + "[wave]\nfile=" + wav + "\n");
}

// A stereo wave recorded from OpenAL's output, which mixes in real time: a
// starved feeder leaves it without a buffer now and then, and it plays
// silence there (an underrun). Such a gap says when the sound came, not what
// it was; with the gaps cut out, what was played can be judged on its own.
struct RecordedSound {
  std::vector<int16_t> pcm;  // from the first to the last sounding frame, gaps cut out
  int gaps = 0;              // silent runs inside the sound
  size_t gapFrames = 0;      // their length
  size_t spanFrames = 0;     // first to last sounding frame, gaps included
};

// A gap is at least a millisecond of silence on both channels: far longer
// than a zero crossing of a tone lasts, far shorter than any underrun.
inline RecordedSound CutOutUnderruns(const std::vector<int16_t>& stereo, size_t gapFrames = 48) {
  RecordedSound sound;
  const size_t frames = stereo.size() / 2;
  auto quiet = [&](size_t f) { return std::abs(stereo[2 * f]) <= 8 && std::abs(stereo[2 * f + 1]) <= 8; };
  size_t first = 0, last = frames;
  while (first < frames && quiet(first)) ++first;
  while (last > first && quiet(last - 1)) --last;
  sound.spanFrames = last - first;
  for (size_t f = first; f < last;) {
    size_t end = f;
    while (end < last && quiet(end)) ++end;
    if (end - f >= gapFrames) {
      ++sound.gaps;
      sound.gapFrames += end - f;
      f = end;
    } else {
      end = std::max(end, f + 1);  // a short quiet run, or one sounding frame
      sound.pcm.insert(sound.pcm.end(), stereo.begin() + static_cast<long>(2 * f),
                       stereo.begin() + static_cast<long>(2 * end));
      f = end;
    }
  }
  return sound;
}

// The 1 ms blocks of a 48 kHz stereo wave whose peak is over 1000.
inline int SoundingMs(const std::vector<int16_t>& stereo) {
  int ms = 0;
  for (size_t b = 0; b < stereo.size() / 96; ++b) {
    int peak = 0;
    for (size_t i = b * 96; i < (b + 1) * 96; ++i) peak = std::max(peak, std::abs(static_cast<int>(stereo[i])));
    ms += peak > 1000;
  }
  return ms;
}

struct Tone {
  int sampleRate = 48000;
  int channels = 2;
  double hz = 440.0;  // channel c plays hz * (c + 1), so swapped channels show
  double amplitude = 0.5;
};

// Sample i (from the stream's start) of channel c.
inline float ToneValue(const Tone& tone, int64_t i, int c) {
  return static_cast<float>(tone.amplitude * std::sin(2.0 * M_PI * tone.hz * (c + 1) * i / tone.sampleRate));
}

// `count` samples from `first` on, as a frame of `format` (float or s16,
// packed or planar) with pts in milliseconds.
inline std::shared_ptr<AVFrame> ToneFrame(const Tone& tone, AVSampleFormat format, int64_t first, int count,
                                          int64_t ptsMs) {
  auto frame = NewAVFrame();
  frame->format = format;
  frame->sample_rate = tone.sampleRate;
  frame->nb_samples = count;
  av_channel_layout_default(&frame->ch_layout, tone.channels);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const bool planar = av_sample_fmt_is_planar(format);
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < tone.channels; ++c) {
      const float v = ToneValue(tone, first + i, c);
      const int plane = planar ? c : 0;
      const int index = planar ? i : i * tone.channels + c;
      if (packed == AV_SAMPLE_FMT_FLT) {
        reinterpret_cast<float*>(frame->extended_data[plane])[index] = v;
      } else {
        reinterpret_cast<int16_t*>(frame->extended_data[plane])[index] =
            static_cast<int16_t>(std::lrint(v * 32767.0));
      }
    }
  }
  frame->pts = ptsMs;
  return frame;
}

// Splits `seconds` of the tone into frames of `frameSamples` starting at `startMs`.
inline std::vector<std::shared_ptr<MediaSample>> ToneSamples(const Tone& tone, double seconds, int frameSamples,
                                                             int64_t startMs = 0) {
  std::vector<std::shared_ptr<MediaSample>> samples;
  const int64_t total = static_cast<int64_t>(seconds * tone.sampleRate);
  for (int64_t first = 0; first < total; first += frameSamples) {
    const int count = static_cast<int>(std::min<int64_t>(frameSamples, total - first));
    samples.push_back(std::make_shared<MediaSample>(
        ToneFrame(tone, AV_SAMPLE_FMT_FLTP, first, count, startMs + first * 1000 / tone.sampleRate)));
  }
  return samples;
}

// Interleaved float values of a float or s16 frame (s16 scaled to [-1, 1) is
// not done: s16 values are returned as they are).
inline void AppendInterleaved(const AVFrame* frame, std::vector<double>& out) {
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
  for (int i = 0; i < frame->nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int plane = planar ? c : 0;
      const int index = planar ? i : i * channels + c;
      if (packed == AV_SAMPLE_FMT_FLT)
        out.push_back(reinterpret_cast<const float*>(frame->extended_data[plane])[index]);
      else
        out.push_back(reinterpret_cast<const int16_t*>(frame->extended_data[plane])[index]);
    }
  }
}

inline std::vector<double> Interleaved(const std::vector<std::shared_ptr<MediaSample>>& samples) {
  std::vector<double> out;
  for (const auto& s : samples) AppendInterleaved(s->GetFrame().get(), out);
  return out;
}

// Writes the tone's samples as raw interleaved f32le for the tool.
inline void WriteRawF32(const std::string& path, const std::vector<std::shared_ptr<MediaSample>>& samples) {
  std::vector<double> values = Interleaved(samples);
  std::vector<float> f(values.begin(), values.end());
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(f.data(), sizeof(float), f.size(), file);
  std::fclose(file);
}

template <typename T>
std::vector<double> ReadRaw(const std::string& path) {
  std::vector<double> out;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  T v;
  while (std::fread(&v, sizeof(T), 1, file) == 1) out.push_back(v);
  std::fclose(file);
  return out;
}

// Runs the ffmpeg tool quietly with the given arguments after the common
// ones; fails the test with the tool's output when it fails.
inline bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  const int code = zelvo::test::RunProcess(argv, &output);
  EXPECT_EQ(code, 0) << output;
  return code == 0;
}

// Input arguments for a raw f32le file of the tone's rate and channels.
inline std::vector<std::string> RawF32Input(const Tone& tone, const std::string& path) {
  return {"-f", "f32le", "-ar", std::to_string(tone.sampleRate), "-ac", std::to_string(tone.channels), "-i", path};
}

inline double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b, size_t count) {
  double worst = 0.0;
  for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

inline double Rms(const std::vector<double>& v, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
  return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

}  // namespace audiotest
}  // namespace tav
