// Single-input, single-output audio filter graphs: abuffer -> description ->
// abuffersink, the sink locked to the input's own format so a filter changes
// samples but never their format. Times are in the constructor's time base in,
// milliseconds out.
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

class SisoFilter {
 public:
  explicit SisoFilter(AVRational timeBase);
  virtual ~SisoFilter();
  SisoFilter(const SisoFilter&) = delete;
  SisoFilter& operator=(const SisoFilter&) = delete;

  // Feeds one PCM sample (empty = end of stream) and appends every frame the
  // graph gives now. Errors are sticky.
  virtual std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& in,
                                        std::vector<std::shared_ptr<MediaSample>>& out);
  virtual std::string GenFilterDesc() = 0;

  // (Re)builds the graph for this format; frames flushed from the previous
  // graph go to `out`. The result is kept in the sticky error.
  void Init(int sampleRate, int64_t channelLayout, AVSampleFormat format,
            std::vector<std::shared_ptr<MediaSample>>& out);

 protected:
  AVRational timeBase;
  const std::string inputName = "in";
  const std::string outputName = "out";
  AVFilterGraph* graph = nullptr;
  AVFilterContext* bufferSrc = nullptr;
  AVFilterContext* bufferSink = nullptr;
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
  std::shared_ptr<Error> lastError;
  int32_t sampleRate = 0;
  uint64_t channelLayout = 0;
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
  bool initialized = false;
  MediaSampleMeta lastMeta;

 private:
  void FreeGraph();
  void BuildGraph();
};

class AudioVolume : public SisoFilter {
 public:
  AudioVolume(double volume, AVRational timeBase);
  std::string GenFilterDesc() override;

 private:
  double volume;
};

// Fade-in from the start and fade-out before the end of a clip's span in
// media time (the times the frames' pts carry).
class AFadeFilter : public SisoFilter {
 public:
  AFadeFilter(int64_t fadeInMs, int64_t fadeOutMs, int64_t startMs, int64_t endMs, AVRational timeBase);
  std::string GenFilterDesc() override;

 private:
  int64_t fadeInMs;
  int64_t fadeOutMs;
  int64_t startMs;
  int64_t endMs;
};

// Runs samples through the filters in order; an empty sample flushes each
// filter and reaches the next one after the frames drained from it.
class SisoFilterChain {
 public:
  explicit SisoFilterChain(std::vector<std::shared_ptr<SisoFilter>> filters);

  std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& in,
                                std::vector<std::shared_ptr<MediaSample>>& out);
  std::shared_ptr<Error> ApplyFilter(const std::shared_ptr<SisoFilter>& filter,
                                     std::vector<std::shared_ptr<MediaSample>> inputs,
                                     std::vector<std::shared_ptr<MediaSample>>& outputs);

 private:
  std::vector<std::shared_ptr<SisoFilter>> filters;
  std::shared_ptr<Error> lastError;
};

}  // namespace tav
