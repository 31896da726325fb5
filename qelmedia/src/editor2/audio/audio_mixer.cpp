#include "editor2/audio/audio_mixer.h"

#include <algorithm>
#include <sstream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
}

#include "editor2/audio/audio_format_util.h"
#include "editor2/audio/audio_graph_util.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kNoError;
}  // namespace

// amix ends the mix as soon as one track ends (the mix lasts as long as the
// shortest track), and a rate converter inside the mix graph gives its last
// samples only when its track's end reaches it, which is then too late for
// them to be mixed. So such a track is converted in a graph of its own (the
// same conversion: abuffer to a sink locked to the format the mix takes it
// in) and drained into the mix before the mix is told of the end.
struct AudioMixer::RateConverter {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVRational timeBase{1, 1000};
  // What comes out: the format the mix takes the track in.
  int sampleRate = 0;
  uint64_t channelLayout = 0;
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;

  ~RateConverter() { avfilter_graph_free(&graph); }

  std::shared_ptr<Error> Init(const Input& in, int rate, uint64_t layout, AVSampleFormat format) {
    timeBase = in.timeBase;
    sampleRate = rate;
    channelLayout = layout;
    sampleFormat = format;
    graph = avfilter_graph_alloc();
    if (!graph) return NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
    const std::string args = audio_util::AbufferArgs(in.timeBase, in.sampleRate, in.sampleFormat, in.channelLayout);
    int ret =
        avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, graph);
    if (ret < 0) return NewAVError(ret, "AudioMixer create abuffer");
    AVFilterInOut* sinkInOut = nullptr;
    auto error = audio_util::AddLockedSink(graph, "out", rate, layout, format, "AudioMixer", &sink, &sinkInOut);
    AVFilterInOut* sourceOut = error ? nullptr : audio_util::NewInOut("in", source, nullptr);
    if (!error && !sourceOut) error = NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
    if (!error) error = audio_util::ParseAndConfig(graph, "anull", &sinkInOut, &sourceOut, "AudioMixer");
    avfilter_inout_free(&sinkInOut);
    avfilter_inout_free(&sourceOut);
    return error;
  }

  // An empty frame ends the input and drains what the converter holds.
  std::shared_ptr<Error> Convert(AVFrame* frame, std::vector<std::shared_ptr<MediaSample>>& out) {
    const int ret = av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) return NewAVError(ret, "AudioMixer convert");
    return audio_util::DrainSink(sink, timeBase, "AudioMixer convert", out);
  }
};

const char* const AudioMixer::DURATION_SHORTEST = "shortest";

AudioMixer::AudioMixer(int rate, AVSampleFormat format, int64_t layout)
    : outSampleRate(rate), outSampleFormat(format), outChannelLayout(static_cast<uint64_t>(layout)) {}

AudioMixer::~AudioMixer() {
  avfilter_inout_free(&inputsInOut);
  avfilter_inout_free(&sinkInOut);
  avfilter_graph_free(&graph);
}

void AudioMixer::AddTrack(int trackIndex, AVRational timeBase, int sampleRate, AVSampleFormat format,
                          int64_t channelLayout, double weight) {
  if (initialized) {
    // The amix graph has a fixed number of inputs once built.
    LLOGE << "track " << trackIndex << " added after the mix started, not supported";
    if (!lastError) lastError = NewAVError(AVERROR(EINVAL), "AudioMixer add track after start");
    return;
  }
  auto input = std::make_shared<Input>();
  input->trackIndex = trackIndex;
  input->timeBase = timeBase;
  input->sampleRate = sampleRate;
  input->sampleFormat = format;
  input->channelLayout = static_cast<uint64_t>(channelLayout);
  input->weight = static_cast<float>(weight);
  input->name = "in" + std::to_string(inputs_.size());
  input->resampler = std::make_shared<AudioResampler>(AudioResampler::MILLISECONDS);
  input->resampler->SetOutFormat(format);
  input->resampler->SetOutSampleRate(sampleRate);
  input->resampler->SetOutChannel(audio_util::ChannelCount(input->channelLayout), input->channelLayout);
  inputs_.push_back(input);
}

std::shared_ptr<AudioMixer::Input> AudioMixer::GetInputOfTrack(int trackIndex) const {
  auto itr = std::find_if(inputs_.begin(), inputs_.end(),
                          [trackIndex](const std::shared_ptr<Input>& in) { return in->trackIndex == trackIndex; });
  LLOG_CHECK(itr != inputs_.end());
  return *itr;
}

std::string AudioMixer::GenFilterDesc() const {
  std::ostringstream os;
  for (const auto& input : inputs_) os << "[" << input->name << "]";
  os << "amix=inputs=" << inputs_.size() << ":duration=" << duration << ":weights=";
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (i > 0) os << " ";
    os << inputs_[i]->weight;
  }
  os << "[" << outputName << "]";
  return os.str();
}

void AudioMixer::Init() {
  LLOG_CHECK(!inputs_.empty());
  initialized = true;
  lastError = BuildGraph();
  if (lastError) return;
  // The tracks the graph converts to another rate before the mix are
  // converted ahead of it instead, to the very format the mix takes them in,
  // and the graph is built again with them declared so.
  const AVFilterContext* mix = nullptr;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    if (std::string(graph->filters[i]->filter->name) == "amix") mix = graph->filters[i];
  }
  bool converted = false;
  for (size_t i = 0; mix && i < inputs_.size() && i < mix->nb_inputs; ++i) {
    Input& input = *inputs_[i];
    const AVFilterLink* link = mix->inputs[i];
    if (link->sample_rate == input.sampleRate || link->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) continue;
    input.converter = std::make_shared<RateConverter>();
    lastError = input.converter->Init(input, link->sample_rate, link->ch_layout.u.mask,
                                      static_cast<AVSampleFormat>(link->format));
    if (lastError) return;
    converted = true;
  }
  if (converted) {
    avfilter_inout_free(&inputsInOut);
    avfilter_inout_free(&sinkInOut);
    avfilter_graph_free(&graph);
    bufferSink = nullptr;
    lastError = BuildGraph();
    if (lastError) return;
  }
  LLOGI << "filter desc: " << GenFilterDesc();
  LLOGI << "AudioMixer Output: " << audio_util::SinkFormatText(bufferSink);
}

std::shared_ptr<Error> AudioMixer::BuildGraph() {
  graph = avfilter_graph_alloc();
  if (!graph) return NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
  // Built from the last input back so the entries end up in input order.
  AVFilterInOut* next = nullptr;
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    Input& input = **it;
    const RateConverter* c = input.converter.get();
    const std::string args =
        c ? audio_util::AbufferArgs(input.timeBase, c->sampleRate, c->sampleFormat, c->channelLayout)
          : audio_util::AbufferArgs(input.timeBase, input.sampleRate, input.sampleFormat, input.channelLayout);
    int ret = avfilter_graph_create_filter(&input.bufferSrc, avfilter_get_by_name("abuffer"), input.name.c_str(),
                                           args.c_str(), nullptr, graph);
    if (ret < 0) {
      avfilter_inout_free(&next);
      return NewAVError(ret, "AudioMixer create abuffer");
    }
    AVFilterInOut* entry = audio_util::NewInOut(input.name, input.bufferSrc, next);
    if (!entry) {
      avfilter_inout_free(&next);
      return NewAVError(AVERROR(ENOMEM), "AudioMixer create abuffer");
    }
    next = entry;
  }
  inputsInOut = next;

  auto error = audio_util::AddLockedSink(graph, outputName, outSampleRate, outChannelLayout, outSampleFormat,
                                         "AudioMixer", &bufferSink, &sinkInOut);
  if (error) return error;
  return audio_util::ParseAndConfig(graph, GenFilterDesc(), &sinkInOut, &inputsInOut, "AudioMixer");
}

void AudioMixer::SendSample(int trackIndex, const std::shared_ptr<MediaSample>& sample) {
  if (!initialized) Init();
  if (lastError) return;
  std::shared_ptr<Input> input = GetInputOfTrack(trackIndex);

  if (!sample) {
    if (!input->eof && !AddToGraph(*input, nullptr)) return;
    input->eof = true;
  } else if (input->eof) {
    // What the graph answers for a frame after the end.
    lastError = NewAVError(AVERROR_EOF, "AudioMixer add frame");
    return;
  } else {
    std::vector<std::shared_ptr<AVFrame>> converted;
    AVFrame* frame = sample->GetFrame().get();
    // A sample that cannot be converted would be mixed as silence: report it.
    const int convertRet = frame ? input->resampler->Convert(frame, converted) : AVERROR(EINVAL);
    if (convertRet < 0) {
      lastError = NewAVError(convertRet, "AudioMixer convert");
      return;
    }
    for (const auto& f : converted) {
      if (!AddToGraph(*input, f.get())) return;
    }
    input->lastMeta = std::make_shared<MediaSampleMeta>(*sample->GetMeta());
    if (frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
      const int64_t end = av_rescale_q(frame->pts, input->timeBase, AVRational{1, 1000}) +
                          int64_t{frame->nb_samples} * 1000 / frame->sample_rate;
      input->fedEndMs = input->hasData ? std::max(input->fedEndMs, end) : end;
      input->hasData = true;
    }
  }
  std::vector<std::shared_ptr<MediaSample>> mixed;
  ReleaseEnds(mixed);
  if (lastError) return;
  lastError = DoRecvSamples(mixed);
  if (lastError) return;
  for (const auto& m : mixed) {
    std::vector<std::shared_ptr<MediaSampleMeta>> metas;
    bool anyLeft = false;
    for (const auto& in : inputs_) {
      if (in->eof) continue;
      anyLeft = true;
      // A track that has not yet had a sample has no meta to report.
      if (!in->lastMeta) continue;
      auto meta = std::make_shared<MediaSampleMeta>(*in->lastMeta);
      meta->mediaTimeMs = m->GetFrame()->pts;
      metas.push_back(meta);
    }
    if (!anyLeft && input->lastMeta) metas.push_back(std::make_shared<MediaSampleMeta>(*input->lastMeta));
    if (!metas.empty()) *m->meta = *metas.front();
    mixedSamples.push_back(std::make_shared<MixedAudioSample>(m, std::move(metas)));
  }
}

bool AudioMixer::AddToGraph(Input& input, AVFrame* frame) {
  std::vector<std::shared_ptr<MediaSample>> converted;
  if (input.converter) {
    lastError = input.converter->Convert(frame, converted);
    if (lastError) return false;
  } else if (!frame) {
    return true;  // the end itself reaches the graph later, see ReleaseEnds
  }
  auto add = [&](AVFrame* f) {
    const int ret = av_buffersrc_add_frame_flags(input.bufferSrc, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) lastError = NewAVError(ret, "AudioMixer add frame");
    return ret >= 0;
  };
  if (!input.converter) return add(frame);
  for (const auto& s : converted) {
    if (!add(s->GetFrame().get())) return false;
  }
  return true;
}

// The mix drops what the first input still holds when that input ends, and
// the tracks are fed one after another, so one is often ahead of the others.
// So a track's end goes into the graph only once every other track
// has been fed past that end (or has ended too): by then the ended track's
// samples can be mixed, and the mix lasts as long as the shortest track, as
// the ffmpeg tool mixes the same graph.
namespace {
// Beyond one frame of the other tracks and a converter's delay.
constexpr int64_t kFedPastMarginMs = 50;
}  // namespace

bool AudioMixer::OthersFedPast(const Input& input, int64_t endMs) const {
  for (const auto& other : inputs_) {
    if (other.get() == &input || other->eof) continue;
    if (!other->hasData || other->fedEndMs < endMs + kFedPastMarginMs) return false;
  }
  return true;
}

void AudioMixer::ReleaseEnds(std::vector<std::shared_ptr<MediaSample>>& mixed) {
  // Later inputs first: the first input's end stops the mix at once. Ends
  // that reach the graph together are taken in one step in input order, so
  // the first's would stop the mix before a later input's last samples (short
  // of a frame of the first) were mixed: each end is mixed before the next.
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    Input& input = **it;
    if (!input.eof || input.eofSent) continue;
    if (input.hasData && !OthersFedPast(input, input.fedEndMs)) continue;
    input.eofSent = true;
    const int ret = av_buffersrc_add_frame_flags(input.bufferSrc, nullptr, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
      lastError = NewAVError(ret, "AudioMixer add frame");
      return;
    }
    lastError = DoRecvSamples(mixed);
    if (lastError) return;
  }
}

void AudioMixer::SendEOF(int trackIndex) {
  LLOGI << "send eof: " << trackIndex;
  SendSample(trackIndex, nullptr);
}

std::shared_ptr<Error> AudioMixer::RecvSamples(std::vector<std::shared_ptr<MixedAudioSample>>& out) {
  if (lastError) return lastError;
  out.insert(out.end(), mixedSamples.begin(), mixedSamples.end());
  mixedSamples.clear();
  return kNoError;
}

std::shared_ptr<Error> AudioMixer::DoRecvSamples(std::vector<std::shared_ptr<MediaSample>>& out) {
  if (!initialized) Init();
  if (lastError) return lastError;
  lastError = audio_util::DrainSink(bufferSink, outTimeBase, "AudioMixer", out);
  return lastError;
}

}  // namespace tav
