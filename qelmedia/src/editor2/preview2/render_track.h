// A render track: clips of one media kind laid end to end on one timeline,
// each starting where the previous one's transition begins. Maps between
// track time and (clip, source time) both ways.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor2/preview2/clip.h"

namespace tav {

class RenderTrack {
 public:
  // Named "vtrack_<n>" or "atrack_<n>" from one process-wide counter.
  explicit RenderTrack(AVType type);
  RenderTrack(AVType type, const std::string& name);

  // Appends the clip, placing it at the previous clip's main end; returns its index.
  int AddClip(const std::shared_ptr<Clip>& clip);
  std::shared_ptr<Clip> GetClip(int index);
  int GetClipCount();
  AVType GetType();
  std::string GetUniqueName();
  double GetAudioWeight();
  // Sum of every clip's length without its end transition.
  double GetAccurateTotalDurationMs();
  bool IsValid();

  // Renumbers the clips and lays them out again from their current lengths.
  void ReAddAllClip();
  // Drops the last clip's end transition and sets every begin transition.
  void BuildVideoRenderTrack();
  // Expands a looping clip at the end of the track to fill `targetMs`.
  void BuildAudoTrack(double targetMs);

  // The text DumpDesc logs.
  std::string GetDesc();
  void DumpDesc();

  // Whole-millisecond forms: source time limited to the clip, halves rounded
  // away from zero.
  bool MapMediaTimeToSrcTime(int64_t mediaMs, int* clipIndex, int64_t* srcMs);
  bool MapSrcTimeToMediaTime(int clipIndex, int64_t srcMs, int64_t* mediaMs);
  bool AccurateMapMediaTimeToSrcTimeLocked(double mediaMs, int* clipIndex, double* srcMs);
  bool AccurateMapSrcTimeToMediaTimeLocked(int clipIndex, double srcMs, double* mediaMs);

 private:
  bool IsValidLocked() const;
  double TotalDurationLocked() const;

  std::recursive_mutex mutex_;
  AVType type;
  std::vector<std::shared_ptr<Clip>> clips_;
  std::string uniqueName;
  double audioWeight = 1.0;
  bool valid = true;
};

}  // namespace tav
