// Timestamp rebuilding for speed ranges: per clip, which source frames are
// dropped, kept or repeated, and the export-wide output counters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace tav {

struct PtsRange {
  int index = 0;
  float scale = 0.f;
  int64_t startMs = 0;
  int64_t endMs = 0;

  bool Contains(int64_t ms) const { return startMs <= ms && ms <= endMs; }
};

struct RebuildTime {
  float rate = 0.f;   // video: range scale / exporter scale; audio: the range scale
  float scale = 0.f;  // scale of the matching range
  std::vector<int64_t> pts;  // empty: drop the frame
};

// Shared bookkeeping of both rebuilders: pts handed out in steps, and the
// output time a range still owes since its start.
class PtsRebuildBase {
 public:
  void AddRange(float scale, int64_t startMs, int64_t endMs);

 protected:
  explicit PtsRebuildBase(AVRational timeBase) : timebase(timeBase) {}
  int64_t HandOut();
  bool IsRangeChange(const PtsRange& range) const { return count == 0 || range.index != currentRange.index; }
  void StartRange(const PtsRange& range, int64_t srcMs, int64_t pts);
  // Output ms the current range owes at source time srcMs.
  double OwedMs(float scale, int64_t srcMs) const;
  int64_t Ms(int64_t pts) const;

 public:
  int count = 0;
  int ptsStep = 0;
  int64_t lastPts = 0;
  int64_t rangeStartPtsMs = 0;
  int64_t rangeStartSrcMs = 0;

 protected:
  AVRational timebase;
  PtsRange currentRange;
  std::vector<PtsRange> ranges;
};

class VideoPtsRebuild : public PtsRebuildBase {
 public:
  VideoPtsRebuild();
  void SetTimebase(const AVRational& timeBase);
  void SetFps(float fps);
  void SetExporterScale(double scale) { exporterScale = scale; }
  // Empty when the time lies in no range.
  std::shared_ptr<RebuildTime> RebuildPtsTime(int64_t srcMs);

  float fps = 30.f;
  double exporterScale = 1.0;  // source frames per output frame

 private:
  void UpdateStep();
};

class AudioPtsRebuild : public PtsRebuildBase {
 public:
  AudioPtsRebuild();
  void SetTimebase(const AVRational& timeBase);
  // Values of 0 or less keep the current ones.
  void SetValue(int frameSize, int sampleRate);
  // Empty when no range takes the time: the frame's sound is dropped.
  std::shared_ptr<RebuildTime> RebuildPtsTime(int64_t srcMs);

  double frameDurationMs = 1024 * 1000.0 / 48000;

 private:
  void UpdateStep();

  int frameSize_ = 1024;
  int sampleRate_ = 48000;
};

// Export-wide output stamps: the k-th video (audio) frame gets k x step.
// Never reset, so the next clip starts where the last ended.
class PtsManager {
 public:
  PtsManager(int videoStep, const AVRational& videoTimeBase, int audioStep, const AVRational& audioTimeBase);
  int64_t NewCurrentVideoPts();
  int64_t NewCurrentAudioPts();
  // Ms of the last pts handed out; 0 before the first.
  int64_t GetCurrentVideoPtsMs() const { return currentVideoMs_; }
  int64_t GetCurrentAudioPtsMs() const { return currentAudioMs_; }
  int64_t GetVideoDurationMs() const;

 private:
  int64_t currentVideoMs_ = 0;
  int64_t currentAudioMs_ = 0;
  int64_t videoCount_ = 0;
  int64_t audioCount_ = 0;
  int videoStep_;
  int audioStep_;
  AVRational audioTimeBase_;
  AVRational videoTimeBase_;
};

}  // namespace tav
