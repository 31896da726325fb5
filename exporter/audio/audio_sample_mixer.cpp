/*
 * Mixes audio through a libavfilter graph: one abuffer source per input, amix, an optional fade,
 * and a sink locked to the output format. A sample sent to an input is re-cut by that input's
 * resampler, pushed into its source, and whatever the sink then has ready is collected in mixed_
 * until GetMixedSample takes it. BgmMixer drives such a graph with clip audio and music, reading
 * music just far enough to keep up with the clip's time. Inputs and fade are set first, then Init,
 * then samples, and Finish last, followed by one more GetMixedSample for the tail.
 */
#include "audio/audio_sample_mixer.h"

#include <sstream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "audio/audio_reader.h"
#include "av_toolbox/frame_util.h"
#include "editor2/audio/audio_format_util.h"
#include "editor2/audio/audio_graph_util.h"
#include "editor2/audio/audio_resampler.h"
#include "editor2/reader/media_asset.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kSuccess;
constexpr int kSamplesPerInputFrame = 1024;
constexpr AVRational kMs{1, 1000};
const char* const kOwner = "AudioMixer";
}  // namespace

// ---------------------------------------------------------------- the graph

AudioSampleMixer::AudioSampleMixer(int sampleRate, AVSampleFormat sampleFormat, int64_t channelLayout,
                                   const AVRational& timeBase)
    : outSampleRate_(sampleRate),
      outSampleFormat_(sampleFormat),
      outChannelLayout_(channelLayout),
      outTimeBase_(timeBase) {}

// The free functions accept null and reset the pointers they are given. Freeing the graph also
// frees the source and sink filters, so those are not freed one by one.
AudioSampleMixer::~AudioSampleMixer() {
  avfilter_inout_free(&inputsInOut_);
  avfilter_inout_free(&sinkInOut_);
  avfilter_graph_free(&graph_);
}

// The resampler's output is set to the very format the input's abuffer is declared with, so
// SendSample may be given frames of another format and the graph still receives what it was
// configured for. The returned index is the position in inputs_, and it also forms the name that
// serves as the input's label in the filter description.
int AudioSampleMixer::AddInput(int sampleRate, AVSampleFormat sampleFormat, int64_t channelLayout,
                               const AVRational& timeBase, double weight) {
  auto input = std::make_shared<Input>();
  input->weight = weight;
  input->name = "input" + std::to_string(inputs_.size());
  input->sampleRate = sampleRate;
  input->sampleFormat = sampleFormat;
  input->channelLayout = channelLayout;
  input->timeBase = timeBase;
  input->resampler = std::make_shared<AudioResampler>(AudioResampler::MILLISECONDS);
  input->resampler->SetOutFormat(sampleFormat);
  input->resampler->SetOutSampleRate(sampleRate);
  const uint64_t layout = static_cast<uint64_t>(channelLayout);
  input->resampler->SetOutChannel(audio_util::ChannelCount(layout), layout);
  input->resampler->SetSampleCountEveryOutFrame(kSamplesPerInputFrame);
  inputs_.push_back(input);
  return static_cast<int>(inputs_.size()) - 1;
}

// Only stores the values; GenFilterDesc reads them while Init builds the graph, so a call after
// Init changes nothing.
void AudioSampleMixer::SetAfade(int64_t startSeconds, int64_t lengthSeconds) {
  fadeOut_ = true;
  fadeStartSeconds_ = startSeconds;
  fadeLengthSeconds_ = lengthSeconds;
}

// Two inputs weighted 0.3 and 0.7 with a fade from second 57 over 3 seconds give
// "[input0][input1]amix=inputs=2:duration=shortest:weights=0.3 0.7,
// afade=t=out:st=57:d=3:curve=tri[out]". The weights follow the order of inputs_, as the labels
// do, so each one meets its own input.
std::string AudioSampleMixer::GenFilterDesc() const {
  std::ostringstream os;
  for (const auto& input : inputs_) os << "[" << input->name << "]";
  os << "amix=inputs=" << inputs_.size() << ":duration=" << duration_ << ":weights=";
  for (size_t i = 0; i < inputs_.size(); ++i) os << (i ? " " : "") << inputs_[i]->weight;
  if (fadeOut_) os << ", afade=t=out:st=" << fadeStartSeconds_ << ":d=" << fadeLengthSeconds_ << ":curve=tri";
  os << "[" << outLabel_ << "]";
  return os.str();
}

std::shared_ptr<Error> AudioSampleMixer::Init() {
  graph_ = avfilter_graph_alloc();
  if (!graph_) return NewAVError(AVERROR(ENOMEM), std::string(kOwner) + " create abuffer");
  // From the last input back, so the chain runs input0 -> input1 -> ...
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    Input& input = **it;
    const std::string args = audio_util::AbufferArgs(input.timeBase, input.sampleRate, input.sampleFormat,
                                                     static_cast<uint64_t>(input.channelLayout));
    int ret = avfilter_graph_create_filter(&input.source, avfilter_get_by_name("abuffer"), input.name.c_str(),
                                           args.c_str(), nullptr, graph_);
    if (ret < 0) return NewAVError(ret, std::string(kOwner) + " create abuffer");
    // The list so far is passed along as the tail of the new entry. inputsInOut_ is replaced only
    // on success, so after a failure the destructor still frees the earlier entries.
    AVFilterInOut* entry = audio_util::NewInOut(input.name, input.source, inputsInOut_);
    if (!entry) return NewAVError(AVERROR(ENOMEM), std::string(kOwner) + " create abuffer");
    inputsInOut_ = entry;
  }
  auto error = audio_util::AddLockedSink(graph_, outLabel_, outSampleRate_, static_cast<uint64_t>(outChannelLayout_),
                                         outSampleFormat_, kOwner, &sink_, &sinkInOut_);
  if (error) return error;
  const std::string desc = GenFilterDesc();
  LLOGI << "filter desc: " << desc;
  // The lists go in by address because parsing may use up or replace their entries; what remains
  // is freed below.
  error = audio_util::ParseAndConfig(graph_, desc, &sinkInOut_, &inputsInOut_, kOwner);
  if (error) return error;
  LLOGI << "AudioMixer Output: " << audio_util::SinkFormatText(sink_);
  // The dump is a heap string that must go back through av_free, and it can be null, hence the
  // fallback in the log line.
  char* dump = avfilter_graph_dump(graph_, nullptr);
  LLOGI << "AudioMixer graph dump: \n" << (dump ? dump : "");
  av_free(dump);
  avfilter_inout_free(&inputsInOut_);
  avfilter_inout_free(&sinkInOut_);
  return kSuccess;
}

// An unset sink_ turns away samples sent before Init. One sample can become no frame, one or
// several, depending on how its length fits the 1024-sample cut.
std::shared_ptr<Error> AudioSampleMixer::SendSample(int index, const std::shared_ptr<MediaSample>& sample) {
  if (!sink_ || index < 0 || index >= static_cast<int>(inputs_.size())) {
    return NewAVError(AVERROR(EINVAL), std::string(kOwner) + " add frame");
  }
  Input& input = *inputs_[index];
  if (!sample) {
    // The resampler keeps the input's last frame back for the next input: a
    // frame of silence pushes it on, so the input's end is not lost. What
    // the silence adds fills that frame to its whole length; the silence
    // held back in turn is dropped.
    auto silence = NewAudioFrame(static_cast<uint64_t>(input.channelLayout), input.sampleRate,
                                 kSamplesPerInputFrame, input.sampleFormat);
    if (!silence || !silence->data[0]) return NewAVError(AVERROR(ENOMEM), std::string(kOwner) + " end input");
    silence->pts = AV_NOPTS_VALUE;
    std::vector<std::shared_ptr<AVFrame>> frames;
    const int converted = input.resampler->Convert(silence.get(), frames);
    if (converted < 0) return NewAVError(converted, std::string(kOwner) + " convert");
    for (const auto& f : frames) {
      // KEEP_REF makes the source take its own reference; without it the frame's contents would be
      // moved out from under the shared pointer that owns it.
      const int ret = av_buffersrc_add_frame_flags(input.source, f.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
      if (ret < 0) return NewAVError(ret, std::string(kOwner) + " add frame");
    }
    // A null frame marks the end of this source, so it has to follow the flushed frames, and
    // nothing may be sent to this input afterwards.
    const int ret = av_buffersrc_add_frame_flags(input.source, nullptr, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) return NewAVError(ret, std::string(kOwner) + " add frame");
  } else {
    std::vector<std::shared_ptr<AVFrame>> frames;
    AVFrame* frame = sample->GetFrame().get();
    // A frame that cannot be converted would silently go missing from the mix.
    const int converted = frame ? input.resampler->Convert(frame, frames) : AVERROR(EINVAL);
    if (converted < 0) return NewAVError(converted, std::string(kOwner) + " convert");
    for (const auto& f : frames) {
      const int ret = av_buffersrc_add_frame_flags(input.source, f.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
      if (ret < 0) return NewAVError(ret, std::string(kOwner) + " add frame");
    }
  }
  // The sink is emptied after each send. amix waits for samples from its running inputs, so a send
  // to one of them may add nothing to mixed_ yet.
  return audio_util::DrainSink(sink_, outTimeBase_, kOwner, mixed_);
}

// Appends to the caller's list without clearing it, then empties mixed_ so that no frame is handed
// out twice.
void AudioSampleMixer::GetMixedSample(std::vector<std::shared_ptr<MediaSample>>& samples) {
  samples.insert(samples.end(), mixed_.begin(), mixed_.end());
  mixed_.clear();
}

// ---------------------------------------------------------------- with music

BgmMixer::BgmMixer(AVSampleFormat sampleFormat, int sampleRate, int64_t channelLayout, const AVRational& timeBase)
    : outSampleRate_(sampleRate),
      outSampleFormat_(sampleFormat),
      outChannelLayout_(channelLayout),
      outTimeBase_(timeBase),
      declaredSampleRate_(sampleRate),
      declaredSampleFormat_(sampleFormat),
      declaredChannelLayout_(channelLayout),
      declaredTimeBase_(timeBase),
      mixer_(std::make_shared<AudioSampleMixer>(sampleRate, sampleFormat, channelLayout, timeBase)) {}

BgmMixer::~BgmMixer() = default;

// Music is added first, which makes it input 0 and the clip input 1; without music the clip is
// input 0, musicIndex_ stays -1 and musicWeight is ignored. The reader has to be initialised
// before its track is asked for, as there is none until then.
std::shared_ptr<Error> BgmMixer::Init(const std::vector<std::shared_ptr<ExporterFileClip>>& musicClips,
                                      double musicWeight) {
  const bool music = !musicClips.empty();
  if (music) {
    bgmReader_ = std::make_shared<BgmReader>(musicClips);
    auto error = bgmReader_->Init();
    if (error) return error;
    auto track = bgmReader_->GetAudioTrack();
    musicSampleRate_ = track->sampleRate;
    musicSampleFormat_ = static_cast<AVSampleFormat>(track->format);
    musicChannelLayout_ = static_cast<int64_t>(track->channelLayout);
    musicTimeBase_ = track->timeBase;
    musicIndex_ = mixer_->AddInput(declaredSampleRate_, declaredSampleFormat_, declaredChannelLayout_,
                                   declaredTimeBase_, musicWeight);
  }
  clipIndex_ = mixer_->AddInput(declaredSampleRate_, declaredSampleFormat_, declaredChannelLayout_,
                                declaredTimeBase_, music ? 1.0 - musicWeight : 1.0);
  return mixer_->Init();
}

std::shared_ptr<Error> BgmMixer::MixSample(int64_t timeMs, const std::shared_ptr<MediaSample>& sample) {
  // With music units of 1024 samples at 48000 Hz, stamped 0, 21 and 43 ms, a call at 0 reads the
  // first two and stops at 21; a call at 21 reads the third and stops at 43. The loop relies on
  // BgmReader never running dry: it goes on with silence, so `unit` is filled on each success and
  // its time keeps growing.
  while (bgmReader_ && timeMs >= lastMusicMs_) {
    std::shared_ptr<MediaUnit> unit;
    auto error = bgmReader_->NextUnit(unit);
    if (error) return error;
    for (const auto& music : unit->samples) {
      // Changes the timestamp in the frame itself; unit->timeMs was worked out before and stays in
      // milliseconds for the loop's test.
      music->GetFrame()->pts = av_rescale_q(music->GetFrame()->pts, musicTimeBase_, outTimeBase_);
      error = mixer_->SendSample(musicIndex_, music);
      if (error) return error;
    }
    lastMusicMs_ = unit->timeMs;
  }
  return mixer_->SendSample(clipIndex_, sample);
}

// Goes through MixSample so that the music keeps advancing under a silent clip. One call covers
// 1024 samples, about 21 ms at 48000 Hz, so a longer silence takes repeated calls with a rising
// timeMs.
std::shared_ptr<Error> BgmMixer::MixSilentSample(int64_t timeMs) {
  auto frame = NewAudioFrame(static_cast<uint64_t>(outChannelLayout_), outSampleRate_, kSamplesPerInputFrame,
                             outSampleFormat_);
  // At an output time base of 1/48000, 100 ms becomes pts 4800.
  frame->pts = av_rescale_q(timeMs, kMs, outTimeBase_);
  return MixSample(timeMs, std::make_shared<MediaSample>(frame));
}

// An index of -1 means that input was never added and is skipped. The flushed frames land in the
// mixer's list, so they still have to be fetched with GetMixedSample.
std::shared_ptr<Error> BgmMixer::Finish() {
  // The clip's sound first: the mix lasts as long as the shorter input.
  if (clipIndex_ >= 0) {
    if (auto error = mixer_->SendSample(clipIndex_, nullptr)) return error;
  }
  if (musicIndex_ >= 0) return mixer_->SendSample(musicIndex_, nullptr);
  return kSuccess;
}

void BgmMixer::GetMixedSample(std::vector<std::shared_ptr<MediaSample>>& samples) {
  mixer_->GetMixedSample(samples);
}

}  // namespace tav
