// Timeline clips of the preview engine: where a span of track (media) time
// comes from, and the mappings between media time and source time. All clip
// times are milliseconds held as doubles.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct AVFrame;

namespace tav {

enum class ClipType : int { FILE = 1, EMPTY = 2, IMAGE = 3, MOTION = 4 };

// Writes "FILE", "EMPTY", "IMAGE" or "MOTION"; other values throw std::out_of_range.
std::ostream& operator<<(std::ostream& os, ClipType type);

// Any non-zero value counts as audio.
enum class AVType : int { VIDEO = 0, AUDIO = 1 };

// Within 1e-6 ms: the tolerance of every clip and track comparison.
inline bool FloatEqual(double a, double b) { return (a > b ? a - b : b - a) < 1e-6; }

// One speed segment of a file clip, in source time.
struct TimeScale {
  double scaleStartTimeMs = 0.0;
  double scaleEndTimeMs = 0.0;
  double scale = 1.0;      // media ms per source ms
  double repeatFps = 0.0;  // 0: decoded samples are not repeated
};

class FileClip;
class ImageClip;

class Clip {
 public:
  virtual ~Clip();
  virtual ClipType GetClipType() const = 0;
  // "<name>{media: <start>~<end>}"; derived clips print their own details.
  virtual std::string GetDesc() const;

  // The clip's own name, or "<track>[<index>][<type>]" when it has none.
  std::string GetClipName() const;
  void SetName(const std::string& clipName) { name = clipName; }

  // Length of the transition that overlaps the next clip; values outside
  // [0, duration] become 0.
  void AddCutscenesAtEnd(double ms);

  double GetMediaEnd() const { return mediaStart + duration; }
  // Where the next clip of the track starts.
  double GetMainEnd() const { return GetMediaEnd() - endCutscenesDuration; }

  FileClip* AsFileClip();
  const FileClip* AsFileClip() const;
  ImageClip* AsImageClip();
  const ImageClip* AsImageClip() const;

  int32_t index = -1;       // position in the track; -1 until added
  std::string trackName;    // set when the clip joins a track
  std::string name;         // may be empty
  double mediaStart = -1.0; // set by the track
  double duration = 0.0;    // media length, end transition included
  double endCutscenesDuration = 0.0;
  double beginCutscenesDuration = 0.0;
  bool valid = true;
};

// A span of one media file, or of a group of files shown together.
class FileClip : public Clip {
 public:
  FileClip(const std::vector<std::string>& uris, int64_t srcStartMs, int64_t srcEndMs, AVType avType,
           const std::vector<TimeScale>& timeScales, int64_t endCutscenesMs, double minScale, double volume,
           int64_t fadeInMs, int64_t fadeOutMs);
  FileClip(const std::string& uri, int64_t srcStartMs, int64_t srcEndMs, AVType avType,
           const std::vector<TimeScale>& timeScales, int64_t endCutscenesMs, double minScale, double volume,
           int64_t fadeInMs, int64_t fadeOutMs);

  ClipType GetClipType() const override { return ClipType::FILE; }
  std::string GetDesc() const override;

  // Validates and rebuilds fullTimeScales and duration from scratch; may run
  // again after a setter.
  void Init();

  // Setters of what creators may change after construction; those that the
  // validation reads run it again.
  void SetLoopAudio(bool loop);
  void SetFirstClipTimeOffsetMs(double ms);
  void SetMinScale(double scale) { minScale = scale; }
  // repeatFps of given segment `segment`; false when there is no such segment.
  bool SetRepeatFps(size_t segment, double fps);

  std::string GetUri() const { return uris.empty() ? std::string() : uris.front(); }
  std::vector<std::string> GetUriGroup() const { return uris; }
  bool IsGroup() const { return uris.size() > 1; }
  // One clip per file, each remembering its place in the group.
  std::vector<std::shared_ptr<FileClip>> DecompressGroup() const;

  AVType GetAVType() const { return avType; }
  // "v:0" or "a:0": clips with the same identity can share a decoder.
  std::string GetStreamIdentity() const;

  void SetSeekTimeMsInSrc(double ms);
  void ResetSeekTimeMsInSrc();

  double GetAccurateStartTimeInSrc() const { return srcStartMs; }
  double GetAccurateReadStartTimeMsInSrc() const { return hasSeekTime ? seekTimeMsInSrc : srcStartMs; }
  double GetAccurateEndTimeMsIncludeECSInSrc() const { return srcEndMs; }
  // Source time of the main end; the lowest double when it cannot be mapped.
  double GetAccurateEndTimeMsExcludeECSInSrc() const;

  bool AccurateMapMediaTimeToSrcTime(double mediaMs, double* srcMs) const;
  bool AccurateMapSrcTimeToMediaTime(double srcMs, double* mediaMs) const;

  bool IsTimeScaleListSameWith(const FileClip& other) const;
  bool IsSampleTimeScaled(int64_t srcMs) const;
  // Media length of the source span [srcMs, srcMs + durationMs); 0 outside the clip.
  double GetScaledSampleDuration(double srcMs, double durationMs) const;
  bool GetLimitedPlayDuration(int64_t srcMs, double fps, int64_t* ms) const;
  // Extra media times at which the sample at (srcMs, mediaMs) is shown again
  // before the next decoded sample.
  std::vector<int64_t> GetRepeatedSamplesMediaTime(int64_t srcMs, int64_t mediaMs, int64_t nextSrcMs,
                                                   int64_t nextMediaMs) const;

  bool IsLoopAudio() const { return loopAudio; }

  std::vector<std::string> uris;
  double srcStartMs = 0.0;
  double srcEndMs = 0.0;
  double seekTimeMsInSrc = std::numeric_limits<double>::lowest();
  bool hasSeekTime = false;
  AVType avType = AVType::VIDEO;
  int32_t groupIndex = 0;
  int32_t groupSize = 0;
  std::vector<TimeScale> timeScales;
  std::vector<TimeScale> fullTimeScales;
  bool loopAudio = false;
  double firstClipTimeOffsetMs = 0.0;
  double minScale = 0.0;
  double volume = 1.0;
  double fadeInMs = 0.0;
  double fadeOutMs = 0.0;
};

// A still image emitted as video samples for `duration` at `fps`. Its source
// time is the offset from the clip's start.
class ImageClip : public Clip {
 public:
  ImageClip(const std::string& uri, int64_t durationMs, double fps, int64_t endCutscenesMs);
  ImageClip(const std::shared_ptr<AVFrame>& frame, int64_t durationMs, double fps, int64_t endCutscenesMs);

  ClipType GetClipType() const override { return ClipType::IMAGE; }
  std::string GetDesc() const override;

  const std::string& GetUri() const { return uri; }
  bool IsRawBufClip() const { return rawBufClip; }
  std::shared_ptr<AVFrame> GetRawFrame() const { return rawFrame; }
  double GetFps() const { return fps; }

  bool AccurateMapMediaTimeToSrcTime(double mediaMs, double* srcMs) const;
  bool AccurateMapSrcTimeToMediaTime(double srcMs, double* mediaMs) const;

  std::string uri;
  double fps = 0.0;
  std::shared_ptr<AVFrame> rawFrame;
  bool rawBufClip = false;
};

// A gap: silence for audio, nothing for video.
class EmptyClip : public Clip {
 public:
  explicit EmptyClip(int64_t durationMs = 0) { duration = static_cast<double>(durationMs); }
  ClipType GetClipType() const override { return ClipType::EMPTY; }
};

}  // namespace tav
