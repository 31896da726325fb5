/*
 * Passes one audio stream through a graph of a source, the filters a subclass describes in
 * GenFilterDesc, and a sink, and can run several such filters in a row. Filter gives each frame's
 * format to Init, which builds the graph on the first frame and again when the format changes; it
 * then feeds the frame and collects whatever is ready, with times in milliseconds. A null sample
 * marks the end of the stream and flushes what the filters hold. Failures are kept in lastError,
 * so a graph that failed to build is not fed.
 */
#include "editor2/audio/siso_filter.h"

#include <algorithm>
#include <sstream>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
}

#include "editor2/audio/audio_format_util.h"
#include "editor2/audio/audio_graph_util.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kNoError;
}  // namespace

SisoFilter::SisoFilter(AVRational tb) : timeBase(tb) {}

SisoFilter::~SisoFilter() { FreeGraph(); }

// The source and sink contexts belong to the graph and die with it, so their pointers are cleared
// here. The free calls null their own pointers, which lets this run again on an already empty
// object.
void SisoFilter::FreeGraph() {
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  avfilter_graph_free(&graph);
  bufferSrc = nullptr;
  bufferSink = nullptr;
}

// Makes the graph fit the given format, and does nothing if it already does. On a change, the old
// graph's remaining frames go to `out` before it is freed. The nested Filter call passes null and
// so does not come back into Init.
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
  // Set even if the build then fails; lastError is what keeps later samples away from the
  // incomplete graph.
  initialized = true;
  BuildGraph();
}

void SisoFilter::BuildGraph() {
  graph = avfilter_graph_alloc();
  if (!graph) {
    lastError = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffer");
    return;
  }
  const std::string args = audio_util::AbufferArgs(timeBase, sampleRate, sampleFormat, channelLayout);
  const int ret = avfilter_graph_create_filter(&bufferSrc, avfilter_get_by_name("abuffer"), inputName.c_str(),
                                               args.c_str(), nullptr, graph);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter create abuffer");
    return;
  }
  // Seen from outside the description: `outputs` is the source's open end, which feeds the first
  // described filter, and `inputs` is the sink's, which the last one feeds.
  outputs = audio_util::NewInOut(inputName, bufferSrc, nullptr);
  if (!outputs) {
    lastError = NewAVError(AVERROR(ENOMEM), "SisoFilter create abuffer");
    return;
  }

  // The sink is locked to the source's own format, so samples come back with the rate, layout and
  // sample format they went in with, whatever the filters between use.
  lastError = audio_util::AddLockedSink(graph, outputName, sampleRate, channelLayout, sampleFormat, "SisoFilter",
                                        &bufferSink, &inputs);
  if (lastError) return;
  const std::string desc = GenFilterDesc();
  LLOGI << "filter desc: " << desc;
  lastError = audio_util::ParseAndConfig(graph, desc, &inputs, &outputs, "SisoFilter");
  if (lastError) return;
  LLOGI << "SisoFilter Output: " << audio_util::SinkFormatText(bufferSink);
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
    // No frame has come yet, so there is no graph and nothing to flush.
    return kNoError;
  }
  if (lastError) return lastError;

  // Must follow Init: frames flushed there on a format change still belong to the previous sample
  // and take its meta.
  if (in) lastMeta = *in->GetMeta();
  // The source takes its own reference, leaving the caller's sample with its frame intact.
  int ret = av_buffersrc_add_frame_flags(bufferSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) {
    lastError = NewAVError(ret, "SisoFilter send frame");
    return lastError;
  }
  const AVRational ms = {1, 1000};
  // `out` may already hold frames from earlier calls or from the flush in Init; only those drained
  // from here on get the current meta.
  const size_t first = out.size();
  lastError = audio_util::DrainSink(bufferSink, ms, "SisoFilter", out);
  for (size_t i = first; i < out.size(); ++i) *out[i]->meta = lastMeta;
  return lastError;
}

AudioVolume::AudioVolume(double v, AVRational tb) : SisoFilter(tb), volume(v) {}

std::string AudioVolume::GenFilterDesc() {
  std::ostringstream os;
  os << "volume=" << volume;
  return os.str();
}

AFadeFilter::AFadeFilter(int64_t in, int64_t outMs, int64_t start, int64_t end, AVRational tb)
    : SisoFilter(tb), fadeInMs(in), fadeOutMs(outMs), startMs(start), endMs(end) {}

// Both fades lie between startMs and endMs, and the fade-in has priority when they don't fit. With
// start 1000, end 5000, fade-in 3000 and fade-out 2000, the span is 4000, the fade-out shrinks to
// 1000, and the text is "afade=t=in:st=1:d=3,afade=t=out:st=4:d=1".
std::string AFadeFilter::GenFilterDesc() {
  LLOGI << "input start time: " << startMs;
  const int64_t span = endMs - startMs;
  const int64_t fadeIn = std::min(fadeInMs, span);
  // The fade-out never overlaps the fade-in.
  const int64_t fadeOut = std::min(fadeOutMs, span - fadeIn);
  if (fadeIn <= 0 && fadeOut <= 0) {
    LLOGW << "both fade in and fade out duration are zero, fallback to acopy filter";
    // acopy passes frames through unchanged, so the graph still has a filter to link between
    // source and sink.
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

// Each filter takes the complete output of the one before. `out` is touched only after all have
// succeeded, so an error adds nothing to it. With no filters, a sample passes through as it is.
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
    // The end marker has travelled through the whole chain and is still last; it is removed so
    // that callers receive real samples only.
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
    // Passed on after the filter's flushed frames: if the end releases a and b, the next filter
    // gets a, b and then null, so it handles both before its own flush.
    if (!input) outputs.push_back(nullptr);
  }
  return kNoError;
}

}  // namespace tav
