// Filter-graph steps shared by the audio graphs (mixer and single-input
// filters): abuffer sources, an abuffersink locked to one PCM format, parsing
// and draining. Error contexts begin with the caller's `owner` name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFilterInOut;

namespace tav {
namespace audio_util {

// The argument string of an abuffer source for this PCM format.
std::string AbufferArgs(AVRational timeBase, int sampleRate, AVSampleFormat format, uint64_t layout);

// An open end on pad 0 of `ctx`, chained before `next`; empty when allocation fails.
AVFilterInOut* NewInOut(const std::string& name, AVFilterContext* ctx, AVFilterInOut* next);

// Adds an abuffersink named `name` that accepts only this format, and the open
// input that leads to it.
std::shared_ptr<Error> AddLockedSink(AVFilterGraph* graph, const std::string& name, int sampleRate,
                                     uint64_t layout, AVSampleFormat format, const std::string& owner,
                                     AVFilterContext** sink, AVFilterInOut** sinkInOut);

// Links `desc` between the open ends and configures the graph.
std::shared_ptr<Error> ParseAndConfig(AVFilterGraph* graph, const std::string& desc, AVFilterInOut** sinkInOut,
                                      AVFilterInOut** sourceOuts, const std::string& owner);

// "srate:<rate>Hz fmt: <format> chlayout:<layout>" of a configured sink.
std::string SinkFormatText(AVFilterContext* sink);

// Appends every frame the sink has now, times rescaled to `outTimeBase`.
std::shared_ptr<Error> DrainSink(AVFilterContext* sink, AVRational outTimeBase, const std::string& owner,
                                 std::vector<std::shared_ptr<MediaSample>>& out);

}  // namespace audio_util
}  // namespace tav
