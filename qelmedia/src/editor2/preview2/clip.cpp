/*
 * Turns a source span and its speed segments into a media length, and converts times between the
 * track and the source in both directions. For a file clip, Init checks the settings and fills the
 * gaps between the given segments; the resulting list drives the mappings, sample durations and
 * repeat times. An image clip maps by a plain offset from its start. The mappings rest on
 * mediaStart, which the track sets after construction, so a clip must be placed before it is asked
 * to map. Code that changes the source range or segments directly must run Init again, or the list
 * and duration go stale.
 */
#include "editor2/preview2/clip.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>

#include "llog/llog.h"

namespace tav {

namespace {

// Times this far outside a clip are pulled to its edge instead of failing.
constexpr double kEdgeToleranceMs = 100.0;

}  // namespace

std::ostream& operator<<(std::ostream& os, ClipType type) {
  static const std::map<ClipType, const char*> kNames = {
      {ClipType::FILE, "FILE"}, {ClipType::EMPTY, "EMPTY"}, {ClipType::IMAGE, "IMAGE"}, {ClipType::MOTION, "MOTION"}};
  return os << kNames.at(type);
}

Clip::~Clip() = default;

std::string Clip::GetClipName() const {
  // The fallback is built at each call, so it follows trackName and index once the clip joins a
  // track; before that it shows index -1.
  if (!name.empty()) return name;
  std::ostringstream os;
  os << trackName << "[" << index << "][" << GetClipType() << "]";
  return os.str();
}

std::string Clip::GetDesc() const {
  std::ostringstream os;
  os << GetClipName() << "{media: " << mediaStart << "~" << GetMediaEnd() << "}";
  return os.str();
}

// Reads duration, so duration must be set first. A transition longer than the clip is dropped, not
// shortened: on a 2000 ms clip, 500 is kept and puts the main end at 1500 after the start, while
// 2500 becomes 0. Init does not come back here, so code that shortens a clip must call this again.
void Clip::AddCutscenesAtEnd(double ms) {
  endCutscenesDuration = ms;
  if (ms <= 0) {
    endCutscenesDuration = 0;
  } else if (ms > duration) {
    LLOGE << std::fixed << "end cutscene time great than duration, clamp to 0. "
          << "cs time: " << ms << ", duration: " << duration;
    endCutscenesDuration = 0;
  }
}

// The type tag takes the place of a dynamic_cast: a class that returns FILE must derive from
// FileClip, or the static_cast is undefined behaviour. The same holds for IMAGE and ImageClip
// below.
FileClip* Clip::AsFileClip() { return GetClipType() == ClipType::FILE ? static_cast<FileClip*>(this) : nullptr; }
const FileClip* Clip::AsFileClip() const {
  return GetClipType() == ClipType::FILE ? static_cast<const FileClip*>(this) : nullptr;
}
ImageClip* Clip::AsImageClip() { return GetClipType() == ClipType::IMAGE ? static_cast<ImageClip*>(this) : nullptr; }
const ImageClip* Clip::AsImageClip() const {
  return GetClipType() == ClipType::IMAGE ? static_cast<const ImageClip*>(this) : nullptr;
}

// ---------------------------------------------------------------- FileClip

FileClip::FileClip(const std::vector<std::string>& uriList, int64_t srcStart, int64_t srcEnd, AVType type,
                   const std::vector<TimeScale>& scales, int64_t endCutscenesMs, double minScaleFactor,
                   double gain, int64_t fadeIn, int64_t fadeOut)
    : uris(uriList),
      srcStartMs(static_cast<double>(srcStart)),
      srcEndMs(static_cast<double>(srcEnd)),
      avType(type),
      groupSize(static_cast<int32_t>(uriList.size())),
      timeScales(scales),
      minScale(minScaleFactor),
      volume(gain),
      fadeInMs(static_cast<double>(fadeIn)),
      fadeOutMs(static_cast<double>(fadeOut)) {
  // Init comes first because AddCutscenesAtEnd compares against the duration computed there; with
  // duration still 0, any positive transition would be dropped.
  Init();
  AddCutscenesAtEnd(static_cast<double>(endCutscenesMs));
}

FileClip::FileClip(const std::string& uri, int64_t srcStart, int64_t srcEnd, AVType type,
                   const std::vector<TimeScale>& scales, int64_t endCutscenesMs, double minScaleFactor,
                   double gain, int64_t fadeIn, int64_t fadeOut)
    : FileClip(std::vector<std::string>{uri}, srcStart, srcEnd, type, scales, endCutscenesMs, minScaleFactor, gain,
               fadeIn, fadeOut) {}

void FileClip::Init() {
  valid = true;
  fullTimeScales.clear();
  if (loopAudio) {
    if (endCutscenesDuration > 0) {
      LLOGE << "loop audio clip can't have set cutscenes";
      valid = false;
    }
    if (!timeScales.empty()) {
      LLOGE << "loop audio clip can't have timesacles";
      valid = false;
    }
    // The offset counts from srcStartMs, not from the start of the file: with source 1000~5000,
    // offsets 0 to 4000 pass.
    if (firstClipTimeOffsetMs < 0 || firstClipTimeOffsetMs + srcStartMs > srcEndMs) {
      LLOGE << "loop audio clip, first clip time offset invalid";
      valid = false;
    }
  }

  // Holds the end of the previous segment. The next one may start exactly there but not earlier,
  // so the list must be given in time order without overlap. Writing the scale test as !(scale >
  // 0) makes NaN fail too.
  double bound = srcStartMs;
  for (const TimeScale& ts : timeScales) {
    // A scale that is not above 0 would divide by zero or run time backwards.
    if (bound > ts.scaleStartTimeMs || bound > ts.scaleEndTimeMs || ts.scaleEndTimeMs > srcEndMs ||
        !(ts.scale > 0)) {
      LLOGE << "time scales invalid";
      valid = false;
      break;
    }
    bound = ts.scaleEndTimeMs;
  }

  // Gaps before, between and after the given segments become segments at scale 1.0 with repeatFps
  // 0, so their samples are not repeated. The strict comparisons keep out zero-length fillers.
  double cursor = srcStartMs;
  for (const TimeScale& ts : timeScales) {
    if (ts.scaleStartTimeMs > cursor) fullTimeScales.push_back({cursor, ts.scaleStartTimeMs, 1.0, 0.0});
    fullTimeScales.push_back(ts);
    cursor = ts.scaleEndTimeMs;
  }
  if (srcEndMs > cursor) fullTimeScales.push_back({cursor, srcEndMs, 1.0, 0.0});

  duration = 0;
  for (const TimeScale& ts : fullTimeScales) duration += (ts.scaleEndTimeMs - ts.scaleStartTimeMs) * ts.scale;
  // The list is empty when there are no segments and srcEndMs is not above srcStartMs. Marking the
  // clip invalid here is what lets AccurateMapMediaTimeToSrcTime call back() after testing valid
  // alone.
  if (fullTimeScales.empty()) {
    valid = false;
    duration = 0;
  }
}

// The offset is checked only while looping is on, and Init judges everything afresh, so this and
// SetFirstClipTimeOffsetMs may be called in either order.
void FileClip::SetLoopAudio(bool loop) {
  loopAudio = loop;
  Init();
}

void FileClip::SetFirstClipTimeOffsetMs(double ms) {
  firstClipTimeOffsetMs = ms;
  Init();
}

// The segment number counts in timeScales, the list as given, not in the filled one. Init then
// carries the new rate into fullTimeScales, where GetRepeatedSamplesMediaTime reads it.
bool FileClip::SetRepeatFps(size_t segment, double fps) {
  if (segment >= timeScales.size()) return false;
  timeScales[segment].repeatFps = fps;
  Init();
  return true;
}

std::vector<std::shared_ptr<FileClip>> FileClip::DecompressGroup() const {
  std::vector<std::shared_ptr<FileClip>> clips;
  for (size_t i = 0; i < uris.size(); ++i) {
    // The copy keeps the track position, times and segments. It also keeps groupSize, so a
    // single-file copy still knows how large its group was, although IsGroup() is now false for
    // it.
    auto clip = std::make_shared<FileClip>(*this);
    clip->uris = {uris[i]};
    clip->groupIndex = static_cast<int32_t>(i);
    clips.push_back(std::move(clip));
  }
  return clips;
}

std::string FileClip::GetStreamIdentity() const { return avType == AVType::VIDEO ? "v:0" : "a:0"; }

// The time is stored without a range check and replaces srcStartMs as the read start until it is
// reset. The flag decides that, not the value.
void FileClip::SetSeekTimeMsInSrc(double ms) {
  seekTimeMsInSrc = ms;
  hasSeekTime = true;
}

void FileClip::ResetSeekTimeMsInSrc() {
  seekTimeMsInSrc = std::numeric_limits<double>::lowest();
  hasSeekTime = false;
}

// Without an end transition no mapping is needed, so this works before the clip is placed.
// Otherwise the main end is mapped back: source 0~10000 at normal speed, placed at 3000 with a
// 1000 ms transition, has its main end at 12000 and returns 9000.
double FileClip::GetAccurateEndTimeMsExcludeECSInSrc() const {
  if (endCutscenesDuration <= 0) return srcEndMs;
  double src = 0;
  if (!AccurateMapMediaTimeToSrcTime(GetMainEnd(), &src)) {
    LLOGE << "GetAccurateEndTimeMsExcludeECSInSrc failed, end cutscene time: " << endCutscenesDuration
          << ", duration beside end cut scenes: " << duration;
    return std::numeric_limits<double>::lowest();
  }
  return src;
}

// Walks the segments, adding up their media lengths until one reaches mediaMs, then divides the
// rest by its scale. With the clip from the Init example placed at 1000, the half-scale segment
// covers media 3000~4000, so 3500 gives 2000 + 500 / 0.5 = 3000. On false, *srcMs is left as it
// was.
bool FileClip::AccurateMapMediaTimeToSrcTime(double mediaMs, double* srcMs) const {
  if (!valid) return false;
  LLOG_CHECK(!FloatEqual(mediaStart, -1.0));
  const double mediaEnd = GetMediaEnd();
  if (mediaMs < mediaStart) {
    // With mediaStart 1000, 900 to 1000 map to srcStartMs and anything below 900 fails.
    if (mediaMs < mediaStart - kEdgeToleranceMs) {
      LLOGE << "FileClip: map media time " << mediaMs << " failed, clip media time range: " << mediaStart << "~"
            << mediaEnd;
      return false;
    }
    LLOGI << "file clip: map media time to src time, round media time to file clip start time: " << mediaMs << " -> "
          << mediaStart;
    *srcMs = srcStartMs;
    return true;
  }
  if (mediaMs > mediaEnd) {
    if (mediaMs > mediaEnd + kEdgeToleranceMs) {
      LLOGE << "FileClip: map media time " << mediaMs << " failed, clip media time range: " << mediaStart << "~"
            << mediaEnd;
      return false;
    }
    LLOGI << "file clip: map media time to src time, round media time to file clip end time: " << mediaMs << " -> "
          << mediaEnd;
    *srcMs = srcEndMs;
    return true;
  }

  // The fallback for when rounding leaves the summed segments just short of mediaMs; the clamp
  // after the loop likewise keeps rounding from pushing the result out of the source range.
  double src = fullTimeScales.back().scaleEndTimeMs;
  double cursor = mediaStart;
  for (const TimeScale& ts : fullTimeScales) {
    const double segMediaEnd = cursor + (ts.scaleEndTimeMs - ts.scaleStartTimeMs) * ts.scale;
    if (segMediaEnd >= mediaMs) {
      src = ts.scaleStartTimeMs + (mediaMs - cursor) / ts.scale;
      break;
    }
    cursor = segMediaEnd;
  }
  *srcMs = std::min(std::max(src, srcStartMs), srcEndMs);
  return true;
}

// The inverse walk: source 3000 in the same example gives 1000 + 2000 + 1000 * 0.5 = 3500. Unlike
// the other direction, a source time outside the clip is clamped however far off it is, so false
// means an invalid clip. mediaStart must already be set; it is not checked here.
bool FileClip::AccurateMapSrcTimeToMediaTime(double srcMs, double* mediaMs) const {
  if (!valid) return false;
  const double mediaEnd = GetMediaEnd();
  if (srcMs < srcStartMs) {
    LLOGI << std::fixed << "FileClip: map src time to media time " << srcMs << ", clip start time in src: " << srcStartMs
          << ", clamp to use clip start src time to map, mapped to: " << mediaStart;
    *mediaMs = mediaStart;
    return true;
  }
  if (srcMs > srcEndMs) {
    LLOGI << std::fixed << "FileClip: map src time to media time " << srcMs << ", clip end time in src: " << srcEndMs
          << ", clamp to clip end src time to map, mapped to: " << mediaEnd;
    *mediaMs = mediaEnd;
    return true;
  }
  double media = mediaStart;
  for (const TimeScale& ts : fullTimeScales) {
    if (ts.scaleEndTimeMs >= srcMs) {
      media += (srcMs - ts.scaleStartTimeMs) * ts.scale;
      break;
    }
    media += (ts.scaleEndTimeMs - ts.scaleStartTimeMs) * ts.scale;
  }
  *mediaMs = std::min(std::max(media, mediaStart), mediaEnd);
  return true;
}

bool FileClip::IsTimeScaleListSameWith(const FileClip& other) const {
  const auto& mine = fullTimeScales;
  const auto& theirs = other.fullTimeScales;
  if (theirs.size() > mine.size()) return false;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (!FloatEqual(mine[i].scaleStartTimeMs, theirs[i].scaleStartTimeMs) ||
        !FloatEqual(mine[i].scaleEndTimeMs, theirs[i].scaleEndTimeMs) || !FloatEqual(mine[i].scale, theirs[i].scale)) {
      return false;
    }
  }
  return true;
}

// Segments are half-open: a sample exactly at a segment's end belongs to what follows. The given
// list is enough, since the fillers all have scale 1.0.
bool FileClip::IsSampleTimeScaled(int64_t srcMs) const {
  const double t = static_cast<double>(srcMs);
  for (const TimeScale& ts : timeScales) {
    if (ts.scaleStartTimeMs <= t && t < ts.scaleEndTimeMs && !FloatEqual(ts.scale, 1.0)) return true;
  }
  return false;
}

// Cuts the span at segment borders and scales each piece. With 2000~4000 at 0.5, a 200 ms sample
// at 1900 lasts 100 + 100 * 0.5 = 150. A span that only partly leaves the clip also yields 0.
double FileClip::GetScaledSampleDuration(double srcMs, double durationMs) const {
  const double end = srcMs + durationMs;
  if (srcMs < srcStartMs || durationMs <= 0 || end > srcEndMs || fullTimeScales.empty()) return 0;
  double cursor = srcMs;
  double sum = 0;
  for (const TimeScale& ts : fullTimeScales) {
    if (ts.scaleEndTimeMs <= cursor) continue;
    sum += (std::min(ts.scaleEndTimeMs, end) - cursor) * ts.scale;
    if (ts.scaleEndTimeMs >= end) return sum;
    cursor = ts.scaleEndTimeMs;
  }
  // Reached when the last segment ends before the span does; the remainder counts at normal speed.
  return sum + (end - cursor);
}

// Returns true only where the segment's scale is below minScale, with the frame interval at
// minScale: fps 30 and minScale 0.5 give 1000 / 60, cut to 16. A minScale of 0 turns the limit
// off. A time on a border takes the earlier segment, and *ms is untouched on false.
bool FileClip::GetLimitedPlayDuration(int64_t srcMs, double fps, int64_t* ms) const {
  const double t = static_cast<double>(srcMs);
  if (minScale == 0 || t < srcStartMs || t > srcEndMs) return false;
  for (const TimeScale& ts : fullTimeScales) {
    if (ts.scaleEndTimeMs < t) continue;
    if (minScale <= ts.scale) return false;
    *ms = static_cast<int64_t>(1000 / (fps / minScale));
    return true;
  }
  return false;
}

// Example: repeatFps 40 means a step of 25 ms. A sample at media 1000 with the next at 1090 spans
// 90 ms, so count is ceil(3.6) = 4 and the repeats fall at 1025, 1050 and 1075.
std::vector<int64_t> FileClip::GetRepeatedSamplesMediaTime(int64_t srcMs, int64_t mediaMs, int64_t nextSrcMs,
                                                           int64_t nextMediaTimeMs) const {
  std::vector<int64_t> repeatedMediaTimes;
  if (nextSrcMs <= srcMs || fullTimeScales.empty()) return repeatedMediaTimes;
  const double t = static_cast<double>(srcMs);
  auto found = std::find_if(fullTimeScales.begin(), fullTimeScales.end(), [t](const TimeScale& ts) {
    return ts.scaleStartTimeMs <= t && t < ts.scaleEndTimeMs;
  });
  if (found == fullTimeScales.end() || found->repeatFps <= 0) return repeatedMediaTimes;
  const TimeScale& scale = *found;

  double scaleEndMediaTimeMs = 0;
  LLOG_CHECK(AccurateMapSrcTimeToMediaTime(scale.scaleEndTimeMs, &scaleEndMediaTimeMs))
      << "map scale end time: " << scale.scaleEndTimeMs;

  // Kept in this order of operations: callers compare the exact values.
  const double interval = 1 / scale.repeatFps;
  // The segment's end also bounds the span, so its repeat rate does not carry on into the
  // following segment.
  const double span = std::min(scaleEndMediaTimeMs, static_cast<double>(nextMediaTimeMs)) - static_cast<double>(mediaMs);
  const int32_t count = static_cast<int32_t>(std::ceil(span / 1000 / interval));
  // The count includes the original sample, so 1 means no extra ones; a zero or negative span ends
  // here too.
  if (count <= 1) return repeatedMediaTimes;
  for (int32_t k = 1; k < count; ++k) {
    const int64_t value = std::llround(k * interval * 1000 + static_cast<double>(mediaMs));
    // Rounding could land a repeat on the next sample's time; the cap keeps it at least 1 ms
    // earlier, which the check below relies on.
    repeatedMediaTimes.push_back(std::min(value, nextMediaTimeMs - 1));
  }
  CHECK_OP(repeatedMediaTimes.back(), nextMediaTimeMs, <);
  return repeatedMediaTimes;
}

std::string FileClip::GetDesc() const {
  std::ostringstream os;
  os << std::fixed << std::setprecision(6);
  os << GetClipName() << "{media: " << mediaStart << "~" << GetMediaEnd() << "},"
     << "{media excluded end cutscenes: " << mediaStart << "~" << GetMainEnd() << "},"
     << "{src: " << srcStartMs << "~" << srcEndMs << "},"
     << "{scale: ";
  // Prints the segments as given, without the fillers.
  for (const TimeScale& ts : timeScales) os << ts.scaleStartTimeMs << "~" << ts.scaleEndTimeMs << "@" << ts.scale << "x, ";
  os << "},"
     << "{end cutscenes duration: " << endCutscenesDuration << "},"
     << "{min scale: " << minScale << "},";
  if (avType != AVType::VIDEO) {
    os << "{volume: " << volume << "},"
       << "{afade in: " << fadeInMs << ", out: " << fadeOutMs << "},"
       << "{loop: " << (loopAudio ? 1 : 0) << "}";
  }
  os << "{uri: ";
  for (size_t i = 0; i < uris.size(); ++i) os << (i ? ", " : "") << uris[i];
  os << " }";
  return os.str();
}

// --------------------------------------------------------------- ImageClip

ImageClip::ImageClip(const std::string& imageUri, int64_t durationMs, double frameRate, int64_t endCutscenesMs)
    : uri(imageUri), fps(frameRate) {
  // Set before the transition is added, as AddCutscenesAtEnd checks against it.
  duration = static_cast<double>(durationMs);
  AddCutscenesAtEnd(static_cast<double>(endCutscenesMs));
}

// Shares ownership of the frame and leaves uri empty; rawBufClip tells the two kinds of image clip
// apart.
ImageClip::ImageClip(const std::shared_ptr<AVFrame>& frame, int64_t durationMs, double frameRate,
                     int64_t endCutscenesMs)
    : fps(frameRate), rawFrame(frame), rawBufClip(true) {
  duration = static_cast<double>(durationMs);
  AddCutscenesAtEnd(static_cast<double>(endCutscenesMs));
}

// No segments are involved, and valid is not consulted. For a clip at 2000 lasting 3000, media
// 2500 gives 500, 1950 gives 0 and 5100 gives 3000, while 5101 fails.
bool ImageClip::AccurateMapMediaTimeToSrcTime(double mediaMs, double* srcMs) const {
  LLOG_CHECK(!FloatEqual(mediaStart, -1.0));
  const double mediaEnd = GetMediaEnd();
  if (mediaMs < mediaStart - kEdgeToleranceMs || mediaMs > mediaEnd + kEdgeToleranceMs) {
    LLOGE << std::fixed << "ImageClip: map media time " << mediaMs << " failed, clip media time range: " << mediaStart
          << "~" << mediaEnd;
    return false;
  }
  if (mediaMs < mediaStart) {
    *srcMs = 0;
    LLOGI << std::fixed << "ImageClip: map media time, round input media time " << mediaMs
          << " to media start time: " << mediaStart << ", mapped src time: 0";
    return true;
  }
  if (mediaMs > mediaEnd) {
    *srcMs = duration;
    LLOGI << std::fixed << "ImageClip: map media time, round input media time " << mediaMs
          << " to media end time: " << mediaEnd << ", mapped src time: " << *srcMs;
    return true;
  }
  *srcMs = mediaMs - mediaStart;
  return true;
}

// Here the 100 ms tolerance applies to source times too, unlike in FileClip: -100 maps to
// mediaStart, -101 fails and leaves *mediaMs alone.
bool ImageClip::AccurateMapSrcTimeToMediaTime(double srcMs, double* mediaMs) const {
  if (srcMs < -kEdgeToleranceMs || srcMs > duration + kEdgeToleranceMs) {
    LLOGE << std::fixed << "ImageClip: map src time" << srcMs << " to media time failed";
    return false;
  }
  if (srcMs < 0) {
    *mediaMs = mediaStart;
  } else if (srcMs > duration) {
    *mediaMs = GetMediaEnd();
  } else {
    *mediaMs = mediaStart + srcMs;
  }
  return true;
}

std::string ImageClip::GetDesc() const {
  std::ostringstream os;
  os << std::fixed << std::setprecision(6);
  os << GetClipName() << "{media: " << mediaStart << "~" << GetMediaEnd() << "},"
     << "{media excluded end cutscenes: " << mediaStart << "~" << GetMainEnd() << "},"
     << "{end cutscenes duration: " << endCutscenesDuration << "},"
     << "{fps: " << fps << "}";
  return os.str();
}

}  // namespace tav
