/*
 * Turns source times in milliseconds into evenly spaced output pts, repeating or dropping frames
 * where a range changes the speed. Ranges are added first; RebuildPtsTime then finds the range for
 * a frame, and a range change sets the anchor from which OwedMs measures the output still due. A
 * scale above 1 slows the material down, one below 1 speeds it up. Both rebuilders take their pts
 * from HandOut, so each answer depends on the calls before it. PtsManager is separate and only
 * counts steps.
 */
#include "util/pts_rebuild.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tav {

namespace {
constexpr AVRational kMsTimeBase{1, 1000};

std::shared_ptr<RebuildTime> Answer(float rate, float scale) {
  auto answer = std::make_shared<RebuildTime>();
  answer->rate = rate;
  answer->scale = scale;
  return answer;
}
}  // namespace

// ---------------------------------------------------------------- shared

void PtsRebuildBase::AddRange(float scale, int64_t startMs, int64_t endMs) {
  PtsRange range;
  range.index = static_cast<int>(ranges.size());
  range.scale = scale;
  range.startMs = startMs;
  range.endMs = endMs;
  ranges.push_back(range);
}

// The pts depends on count and step alone, so dropped source frames leave no gap. The step must be
// settled before the first call: after ten frames at 1000, a step of 500 would give 5000, below
// the 9000 just handed out.
int64_t PtsRebuildBase::HandOut() {
  const int64_t pts = static_cast<int64_t>(ptsStep) * count;
  lastPts = pts;
  ++count;
  return pts;
}

void PtsRebuildBase::StartRange(const PtsRange& range, int64_t srcMs, int64_t pts) {
  rangeStartPtsMs = Ms(pts);
  rangeStartSrcMs = srcMs;
  currentRange = range;
}

// Output time due since the range began, less what was handed out. At scale 2, a frame 40 ms into
// the range, with only the range's first frame handed out, is owed 80 ms.
double PtsRebuildBase::OwedMs(float scale, int64_t srcMs) const {
  return static_cast<double>(scale) * static_cast<double>(srcMs - rangeStartSrcMs) -
         static_cast<double>(Ms(lastPts) - rangeStartPtsMs);
}

int64_t PtsRebuildBase::Ms(int64_t pts) const { return av_rescale_q(pts, timebase, kMsTimeBase); }

// ---------------------------------------------------------------- video

VideoPtsRebuild::VideoPtsRebuild() : PtsRebuildBase({1, 30000}) { ptsStep = 1000; }

void VideoPtsRebuild::SetTimebase(const AVRational& timeBase) {
  timebase = timeBase;
  UpdateStep();
}

void VideoPtsRebuild::SetFps(float value) {
  fps = value;
  UpdateStep();
}

void VideoPtsRebuild::UpdateStep() {
  // Truncates to whole ticks: 30000 / 29.97 gives 1001. Neither the numerator nor fps may be zero.
  ptsStep = static_cast<int>(static_cast<float>(timebase.den / timebase.num) / fps);
}

std::shared_ptr<RebuildTime> VideoPtsRebuild::RebuildPtsTime(int64_t srcMs) {
  auto range = std::find_if(ranges.begin(), ranges.end(), [&](const PtsRange& r) { return r.Contains(srcMs); });
  // Null means that no range holds the time; a dropped frame gets an answer with an empty pts list
  // instead.
  if (range == ranges.end()) return nullptr;
  const float rate = static_cast<float>(static_cast<double>(range->scale) / exporterScale);
  auto answer = Answer(rate, range->scale);
  if (IsRangeChange(*range)) {
    const int64_t pts = HandOut();
    StartRange(*range, srcMs, pts);
    answer->pts.push_back(pts);
    return answer;
  }
  if (rate == 1.0f) {
    answer->pts.push_back(HandOut());
    return answer;
  }
  // Adding 0.3 before truncating grants a frame once about 0.7 of it is owed: at 25 fps, 80 ms
  // gives 2.3, so two frames, and 20 ms gives 0.8, so none.
  const int n = static_cast<int>(fps * OwedMs(range->scale, srcMs) / 1000.0 + 0.3);
  if (rate > 1.0f) {
    for (int i = 0; i < std::max(n, 1); ++i) answer->pts.push_back(HandOut());
  } else if (n >= 1) {
    // A sped-up range never repeats a frame, however far behind it is.
    answer->pts.push_back(HandOut());
  }
  return answer;
}

// ---------------------------------------------------------------- audio

AudioPtsRebuild::AudioPtsRebuild() : PtsRebuildBase({1, 48000}) { ptsStep = 1024; }

void AudioPtsRebuild::SetTimebase(const AVRational& timeBase) {
  timebase = timeBase;
  UpdateStep();
}

void AudioPtsRebuild::SetValue(int frameSize, int sampleRate) {
  // Zero or negative values leave the previous setting, which keeps a zero sample rate passed here
  // out of the division in UpdateStep.
  if (frameSize > 0) frameSize_ = frameSize;
  if (sampleRate > 0) sampleRate_ = sampleRate;
  UpdateStep();
}

void AudioPtsRebuild::UpdateStep() {
  const double frameSeconds = static_cast<double>(frameSize_) / sampleRate_;
  ptsStep = static_cast<int>(timebase.den * frameSeconds / timebase.num);
  frameDurationMs = frameSize_ * 1000.0 / sampleRate_;
}

std::shared_ptr<RebuildTime> AudioPtsRebuild::RebuildPtsTime(int64_t srcMs) {
  for (const PtsRange& range : ranges) {
    if (!range.Contains(srcMs)) continue;
    auto answer = Answer(range.scale, range.scale);
    if (IsRangeChange(range)) {
      const int64_t pts = HandOut();
      StartRange(range, srcMs, pts);
      answer->pts.push_back(pts);
      return answer;
    }
    if (range.scale == 1.0f) {
      answer->pts.push_back(HandOut());
      return answer;
    }
    const int n = static_cast<int>(OwedMs(range.scale, srcMs) / frameDurationMs + 0.3);
    if (range.scale > 1.0f) {
      for (int i = 0; i < std::max(n, 1); ++i) answer->pts.push_back(HandOut());
      return answer;
    }
    if (n >= 1) {
      answer->pts.push_back(HandOut());
      return answer;
    }
    // This range would drop the frame: a later range holding the same time
    // (the next range on a shared border) may take it.
  }
  // Unlike video, a dropped frame also ends here, so null covers both that and a time outside the
  // ranges.
  return nullptr;
}

// ---------------------------------------------------------------- counters

PtsManager::PtsManager(int videoStep, const AVRational& videoTimeBase, int audioStep,
                       const AVRational& audioTimeBase)
    : videoStep_(videoStep), audioStep_(audioStep), audioTimeBase_(audioTimeBase), videoTimeBase_(videoTimeBase) {}

int64_t PtsManager::NewCurrentVideoPts() {
  const int64_t pts = videoCount_++ * videoStep_;
  currentVideoMs_ = av_rescale_q(pts, videoTimeBase_, kMsTimeBase);
  return pts;
}

int64_t PtsManager::NewCurrentAudioPts() {
  const int64_t pts = audioCount_++ * audioStep_;
  currentAudioMs_ = av_rescale_q(pts, audioTimeBase_, kMsTimeBase);
  return pts;
}

// Rounded to whole milliseconds, so 1001 ticks of 1/30000 second give 33; adding this up frame by
// frame would drift.
int64_t PtsManager::GetVideoDurationMs() const { return av_rescale_q(videoStep_, videoTimeBase_, kMsTimeBase); }

}  // namespace tav
