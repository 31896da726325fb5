// The records that describe one video export to the pipeline: the output
// configuration, the source clips and their speed ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace tav {

// One speed range of a clip: inside [startMs, endMs] (both ends included) a
// source millisecond lasts `scale` output milliseconds.
struct ExporterTimeScale {
  double scale = 1.0;
  int64_t startMs = 0;
  int64_t endMs = 0;

  bool operator<(const ExporterTimeScale& other) const { return startMs < other.startMs; }
};

class ExporterFileClip {
 public:
  // Stores the ranges completed by GetAllTimeScales.
  ExporterFileClip(std::vector<std::string> uris, int64_t srcStartMs, int64_t srcEndMs,
                   std::vector<ExporterTimeScale> timeScales);

  // The given ranges sorted by start, with every gap of the source range
  // filled at 1.0. Ranges are neither clipped nor merged: one reaching past
  // the clip end stays as it is and no trailing gap follows it.
  std::vector<ExporterTimeScale> GetAllTimeScales(std::vector<ExporterTimeScale> timeScales) const;
  std::vector<ExporterTimeScale> GetAllTimeScales() const { return timeScales; }
  // Length in the output, ms. Fractions are dropped range by range; a range
  // ending before it starts adds nothing.
  int64_t GetDuration() const;

  bool muteAudio = false;
  bool loop = false;
  int64_t srcStartMs = 0;
  int64_t srcEndMs = 0;
  std::vector<ExporterTimeScale> timeScales;
  // None: a blank clip lasting srcEndMs; one: a file; two or more: the first
  // two files of a dual-file recording.
  std::vector<std::string> uris;
};

struct ExporterInfo {
  std::string outputPath;
  int width = 0;
  int height = 0;
  int bitrate = 0;  // bit/s
  // Output frames per second; rewritten from frameRate when that is set.
  int fps = 0;
  bool sphericalMetadata = false;
  bool softwareDecoding = false;
  bool softwareEncoding = false;
  int renderQueueSize = 2;
  int writerQueueSize = 2;
  int containerMode = 0;  // 1: fragmented MP4
  std::shared_ptr<std::string> preset;
  std::shared_ptr<std::string> make;
  std::shared_ptr<std::string> model;
  std::shared_ptr<std::string> comment;
  std::shared_ptr<AVRational> frameRate;
  bool compatible4K = false;
};

// Time base and frame rate of the output video. From fps f: time base
// 1/(f*1000) and rate (f*1000)/1001, or /1000 for 25 and 30. A set frameRate
// wins: it is the rate, 1/num the time base, and fps becomes its rounded value
// (written into info). One frame lasts frameRate.den time-base units.
struct ExportVideoRates {
  AVRational timeBase{1, 30000};
  AVRational frameRate{30000, 1000};
};
ExportVideoRates ResolveExportVideoRates(ExporterInfo& info);

}  // namespace tav
