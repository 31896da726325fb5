#include "editor2/audio/siso_filter.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "av_toolbox/frame_util.h"
#include "editor2/audio/audio_format_util.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kNoError;
}  // namespace

SisoFilter::SisoFilter(AVRational tb) : timeBase(tb) {}

SisoFilter::~SisoFilter() { FreeGraph(); }

void SisoFilter::FreeGraph() {
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  avfilter_graph_free(&graph);
  bufferSrc = nullptr;
  bufferSink = nullptr;
}

void SisoFilter::Init(int rate, int64_t layout, AVSampleFormat format,
                      std::vector<std::shared_ptr<MediaSample>>& out) {
  if (lastError) return;
  const uint64_t newLayout = static_cast<uint64_t>(layout);
  if (initialized) {
    if (rate == sampleRate && newLayout == channelLayout && format == sampleFormat) return;
    // Frames still buffered for the old format belong before the new ones.
    lastError = Filter(nullptr, out);
    if (lastError) return;
    FreeGraph();
    LLOGI << "sample format changed, re-create filtersamplerate: " << sampleRate
          << ", channel layout: " << audio_util::LayoutName(channelLayout)
          << audio_util::SampleFormatName(sampleFormat) << " -> " << "samplerate: " << rate
          << ", channel layout: " << audio_util::LayoutName(newLayout) << audio_util::SampleFormatName(format);
  }
  sampleRate = rate;
  channelLayout = newLayout;
  sampleFormat = format;
  initialized = true;
  BuildGraph();
}

void SisoFilter::BuildGraph() {
  graph = avfilter_graph_alloc();
  if (!graph) {
    lastError = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffer");
    return;
  }
  char args[512];
  snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
           timeBase.num, timeBase.den, sampleRate, audio_util::SampleFormatName(sampleFormat),
           static_cast<unsigned long long>(channelLayout));
  int ret = avfilter_graph_create_filter(&bufferSrc, avfilter_get_by_name("abuffer"), inputName.c_str(), args,
                                         nullptr, graph);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter create abuffer");
    return;
  }
  outputs = avfilter_inout_alloc();
  if (!outputs) {
    lastError = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffer");
    return;
  }
  outputs->name = av_strdup(inputName.c_str());
  outputs->filter_ctx = bufferSrc;
  outputs->pad_idx = 0;
  outputs->next = nullptr;

  ret = avfilter_graph_create_filter(&bufferSink, avfilter_get_by_name("abuffersink"), outputName.c_str(),
                                     nullptr, nullptr, graph);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter create abuffersink");
    return;
  }
  const AVSampleFormat formats[] = {sampleFormat, AV_SAMPLE_FMT_NONE};
  ret = av_opt_set_int_list(bufferSink, "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter set sink sample format");
    return;
  }
  const int64_t layouts[] = {static_cast<int64_t>(channelLayout), -1};
  ret = av_opt_set_int_list(bufferSink, "channel_layouts", layouts, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter set sink channel layouts");
    return;
  }
  const int rates[] = {sampleRate, -1};
  ret = av_opt_set_int_list(bufferSink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter set sink sample rate");
    return;
  }
  inputs = avfilter_inout_alloc();
  if (!inputs) {
    lastError = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffersink");
    return;
  }
  inputs->name = av_strdup(outputName.c_str());
  inputs->filter_ctx = bufferSink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;

  const std::string desc = GenFilterDesc();
  LLOGI << "filter desc: " << desc;
  ret = avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, &outputs, nullptr);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter graph parse");
    return;
  }
  ret = avfilter_graph_config(graph, nullptr);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter graph config");
    return;
  }
  AVChannelLayout sinkLayout;
  av_buffersink_get_ch_layout(bufferSink, &sinkLayout);
  char layoutName[128] = {0};
  av_channel_layout_describe(&sinkLayout, layoutName, sizeof(layoutName));
  av_channel_layout_uninit(&sinkLayout);
  LLOGI << "SisoFilter Output: srate:" << av_buffersink_get_sample_rate(bufferSink)
        << "Hz fmt: " << audio_util::SampleFormatName(av_buffersink_get_format(bufferSink))
        << " chlayout:" << layoutName;
}

std::shared_ptr<Error> SisoFilter::Filter(const std::shared_ptr<MediaSample>& in,
                                          std::vector<std::shared_ptr<MediaSample>>& out) {
  AVFrame* frame = nullptr;
  if (in) {
    frame = in->GetFrame().get();
    if (!frame) {
      // A sample without a decoded frame has nothing to filter.
      if (!lastError) lastError = NewAVError(AVERROR(EINVAL), "SisoFilter send frame");
      return lastError;
    }
    Init(frame->sample_rate, static_cast<int64_t>(audio_util::FrameLayoutMask(frame)),
         static_cast<AVSampleFormat>(frame->format), out);
  } else if (!initialized) {
    return kNoError;
  }
  if (lastError) return lastError;

  if (in) lastMeta = *in->GetMeta();
  int ret = av_buffersrc_add_frame_flags(bufferSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter send frame");
    return lastError;
  }
  const AVRational ms = {1, 1000};
  while (true) {
    std::shared_ptr<AVFrame> filtered = NewAVFrame();
    ret = av_buffersink_get_frame(bufferSink, filtered.get());
    if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) break;
    if (ret < 0) {
      lastError = NewAVError(ret, "SisoFilter get frame");
      return lastError;
    }
    if (filtered->pts != AV_NOPTS_VALUE)
      filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(bufferSink), ms);
    auto sample = std::make_shared<MediaSample>(filtered);
    *sample->meta = lastMeta;
    out.push_back(sample);
  }
  return kNoError;
}

AudioVolume::AudioVolume(double v, AVRational tb) : SisoFilter(tb), volume(v) {}

std::string AudioVolume::GenFilterDesc() {
  std::ostringstream os;
  os << "volume=" << volume;
  return os.str();
}

AFadeFilter::AFadeFilter(int64_t in, int64_t outMs, int64_t start, int64_t end, AVRational tb)
    : SisoFilter(tb), fadeInMs(in), fadeOutMs(outMs), startMs(start), endMs(end) {}

std::string AFadeFilter::GenFilterDesc() {
  LLOGI << "input start time: " << startMs;
  const int64_t span = endMs - startMs;
  const int64_t fadeIn = std::min(fadeInMs, span);
  // The fade-out never overlaps the fade-in.
  const int64_t fadeOut = std::min(fadeOutMs, span - fadeIn);
  if (fadeIn <= 0 && fadeOut <= 0) {
    LLOGW << "both fade in and fade out duration are zero, fallback to acopy filter";
    return "acopy";
  }
  std::ostringstream os;
  if (fadeIn > 0) os << "afade=t=in:st=" << startMs / 1000.0 << ":d=" << fadeIn / 1000.0;
  if (fadeOut > 0) {
    if (fadeIn > 0) os << ",";
    os << "afade=t=out:st=" << (endMs - fadeOut) / 1000.0 << ":d=" << fadeOut / 1000.0;
  }
  return os.str();
}

SisoFilterChain::SisoFilterChain(std::vector<std::shared_ptr<SisoFilter>> f) : filters(std::move(f)) {}

std::shared_ptr<Error> SisoFilterChain::Filter(const std::shared_ptr<MediaSample>& in,
                                               std::vector<std::shared_ptr<MediaSample>>& out) {
  if (lastError) return lastError;
  std::vector<std::shared_ptr<MediaSample>> outSamples{in};
  for (const auto& filter : filters) {
    std::vector<std::shared_ptr<MediaSample>> next;
    lastError = ApplyFilter(filter, std::move(outSamples), next);
    if (lastError) return lastError;
    outSamples = std::move(next);
  }
  if (!in) {
    LLOG_CHECK(!outSamples.empty() && outSamples.back() == nullptr);
    outSamples.pop_back();
  }
  out.insert(out.end(), outSamples.begin(), outSamples.end());
  return kNoError;
}

std::shared_ptr<Error> SisoFilterChain::ApplyFilter(const std::shared_ptr<SisoFilter>& filter,
                                                    std::vector<std::shared_ptr<MediaSample>> inputs,
                                                    std::vector<std::shared_ptr<MediaSample>>& outputs) {
  for (const auto& input : inputs) {
    std::shared_ptr<Error> err = filter->Filter(input, outputs);
    if (err) return err;
    if (!input) outputs.push_back(nullptr);
  }
  return kNoError;
}

}  // namespace tav
