/*
 * Builds and reads libavfilter audio graphs. A caller adds its sources and a sink from
 * AddLockedSink to a graph, describes their free ends with NewInOut entries, and hands these to
 * ParseAndConfig, which links them to the filter text. Only then do SinkFormatText and DrainSink
 * have a negotiated format and frames to read. Failures come back as an Error prefixed with
 * `owner`; null means success.
 */
#include "editor2/audio/audio_graph_util.h"

#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "av_toolbox/frame_util.h"
#include "editor2/audio/audio_format_util.h"

namespace tav {
namespace audio_util {

// The layout goes in as a hexadecimal mask: stereo at 48000 Hz in fltp with a 1/48000 time base
// gives "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=0x3".
std::string AbufferArgs(AVRational timeBase, int sampleRate, AVSampleFormat format, uint64_t layout) {
  char args[512];
  snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
           timeBase.num, timeBase.den, sampleRate, SampleFormatName(format),
           static_cast<unsigned long long>(layout));
  return args;
}

AVFilterInOut* NewInOut(const std::string& name, AVFilterContext* ctx, AVFilterInOut* next) {
  AVFilterInOut* entry = avfilter_inout_alloc();
  if (!entry) return nullptr;
  // avfilter_inout_free frees the name too, so the entry needs its own av_malloc'd copy.
  entry->name = av_strdup(name.c_str());
  entry->filter_ctx = ctx;
  entry->pad_idx = 0;
  entry->next = next;
  return entry;
}

std::shared_ptr<Error> AddLockedSink(AVFilterGraph* graph, const std::string& name, int sampleRate,
                                     uint64_t layout, AVSampleFormat format, const std::string& owner,
                                     AVFilterContext** sink, AVFilterInOut** sinkInOut) {
  int ret = avfilter_graph_create_filter(sink, avfilter_get_by_name("abuffersink"), name.c_str(), nullptr,
                                         nullptr, graph);
  if (ret < 0) return NewAVError(ret, owner + " create abuffersink");
  // Each list holds one choice, so negotiation must end at exactly this format, converting if
  // needed. AV_SAMPLE_FMT_NONE is -1, the terminator passed below.
  const AVSampleFormat formats[] = {format, AV_SAMPLE_FMT_NONE};
  ret = av_opt_set_int_list(*sink, "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return NewAVError(ret, owner + " set sink sample format");
  // The option is read as raw 64-bit integers, so the element type matters.
  const int64_t layouts[] = {static_cast<int64_t>(layout), -1};
  ret = av_opt_set_int_list(*sink, "channel_layouts", layouts, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return NewAVError(ret, owner + " set sink channel layouts");
  const int rates[] = {sampleRate, -1};
  ret = av_opt_set_int_list(*sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return NewAVError(ret, owner + " set sink sample rate");
  *sinkInOut = NewInOut(name, *sink, nullptr);
  if (!*sinkInOut) return NewAVError(AVERROR(ENOMEM), owner + " create abuffersink");
  return nullptr;
}

std::shared_ptr<Error> ParseAndConfig(AVFilterGraph* graph, const std::string& desc, AVFilterInOut** sinkInOut,
                                      AVFilterInOut** sourceOuts, const std::string& owner) {
  // The sink stands in the inputs place because it takes what the text's open output yields; the
  // entry names must match the labels in `desc`. Both lists are updated to what stays unlinked,
  // which the caller still has to free.
  int ret = avfilter_graph_parse_ptr(graph, desc.c_str(), sinkInOut, sourceOuts, nullptr);
  if (ret < 0) return NewAVError(ret, owner + " graph parse");
  ret = avfilter_graph_config(graph, nullptr);
  if (ret < 0) return NewAVError(ret, owner + " graph config");
  return nullptr;
}

// Reads the sink's input link, so the graph must be configured first.
std::string SinkFormatText(AVFilterContext* sink) {
  AVChannelLayout sinkLayout;
  av_buffersink_get_ch_layout(sink, &sinkLayout);
  char layoutName[128] = {0};
  av_channel_layout_describe(&sinkLayout, layoutName, sizeof(layoutName));
  av_channel_layout_uninit(&sinkLayout);
  return "srate:" + std::to_string(av_buffersink_get_sample_rate(sink)) +
         "Hz fmt: " + SampleFormatName(av_buffersink_get_format(sink)) + " chlayout:" + layoutName;
}

// Appends to `out` without clearing it, so frames read before an error stay there. Needing more
// input and end of stream both return null.
std::shared_ptr<Error> DrainSink(AVFilterContext* sink, AVRational outTimeBase, const std::string& owner,
                                 std::vector<std::shared_ptr<MediaSample>>& out) {
  while (true) {
    // Each sample keeps its frame, so every turn needs a new one.
    std::shared_ptr<AVFrame> frame = NewAVFrame();
    const int ret = av_buffersink_get_frame(sink, frame.get());
    if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) return nullptr;
    if (ret < 0) return NewAVError(ret, owner + " get frame");
    // An unset pts is a sentinel that rescaling would turn into a bogus time. Otherwise 96000 in
    // 1/48000 becomes 2000 in 1/1000.
    if (frame->pts != AV_NOPTS_VALUE)
      frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink), outTimeBase);
    out.push_back(std::make_shared<MediaSample>(frame));
  }
}

}  // namespace audio_util
}  // namespace tav
