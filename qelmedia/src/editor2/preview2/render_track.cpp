/*
 * Lays the clips of one track end to end on the timeline and converts times between the timeline
 * and each clip's source. AddClip derives every clip's start from the one before; the two build
 * methods lay the list out again, settle the cutscene overlaps and replace a looping audio clip by
 * plain pieces. Durations, validity and the mappings are worked out from the resulting list, so a
 * build has to come before them whenever clips have changed. One recursive mutex guards the list,
 * which lets the locking methods call each other.
 */
#include "editor2/preview2/render_track.h"

#include <atomic>
#include <cmath>
#include <sstream>

#include "llog/llog.h"

namespace tav {

namespace {

// One counter for both types: the first unnamed tracks may be called vtrack_0 and atrack_1.
std::atomic<uint32_t> g_trackNameCounter{0};

// How far a timeline time may lie outside the track and still be moved to its edge. On a track of
// 5000 ms, 5080 is taken as 5000 and 5101 is refused.
constexpr double kEdgeToleranceMs = 100.0;

}  // namespace

RenderTrack::RenderTrack(AVType avType)
    : type(avType),
      uniqueName((avType == AVType::VIDEO ? "vtrack_" : "atrack_") + std::to_string(g_trackNameCounter++)) {}

RenderTrack::RenderTrack(AVType avType, const std::string& name) : type(avType), uniqueName(name) {}

// Writes index, track name and start into the clip itself, so a clip object can belong to one
// track only. The start is fixed here from the previous clip's main end; a later change to an
// earlier clip leaves it stale until ReAddAllClip runs.
int RenderTrack::AddClip(const std::shared_ptr<Clip>& clip) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int index = static_cast<int>(clips_.size());
  clip->index = index;
  clip->trackName = uniqueName;
  clip->mediaStart = clips_.empty() ? 0.0 : clips_.back()->GetMainEnd();
  clips_.push_back(clip);
  return index;
}

std::shared_ptr<Clip> RenderTrack::GetClip(int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LLOG_CHECK(index < static_cast<int>(clips_.size()))
      << "GetClip, bad index: " << index << ", total clip count: " << clips_.size();
  // A negative index passes the check above, but turns into a huge size_t here and makes at()
  // throw std::out_of_range.
  return clips_.at(static_cast<size_t>(index));
}

int RenderTrack::GetClipCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(clips_.size());
}

AVType RenderTrack::GetType() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return type;
}

std::string RenderTrack::GetUniqueName() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return uniqueName;
}

double RenderTrack::GetAudioWeight() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return audioWeight;
}

// The caller holds mutex_. The end cutscene of a clip overlaps the start of the next and is
// counted once: 5000 ms with a cutscene of 1000, followed by 4000 ms, gives 8000.
double RenderTrack::TotalDurationLocked() const {
  double total = 0;
  for (const auto& clip : clips_) total += clip->duration - clip->endCutscenesDuration;
  return total;
}

double RenderTrack::GetAccurateTotalDurationMs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return TotalDurationLocked();
}

// The caller holds mutex_. An empty track is invalid, and the type test applies to file clips
// alone, so clips of other kinds pass on either type of track.
bool RenderTrack::IsValidLocked() const {
  if (!valid || clips_.empty()) return false;
  for (const auto& clip : clips_) {
    if (!clip->valid) return false;
    const FileClip* file = clip->AsFileClip();
    if (file && file->avType != type) return false;
  }
  return true;
}

bool RenderTrack::IsValid() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return IsValidLocked();
}

void RenderTrack::ReAddAllClip() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::shared_ptr<Clip>> clips;
  // Emptied first, because AddClip appends to clips_ and reads its last entry for the next start.
  clips.swap(clips_);
  for (const auto& clip : clips) AddClip(clip);
}

void RenderTrack::BuildVideoRenderTrack() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReAddAllClip();
  // Cleared on every build, so that a cutscene removed since the last one leaves nothing behind.
  for (const auto& clip : clips_) clip->beginCutscenesDuration = 0;
  if (clips_.empty()) return;
  const auto& last = clips_.back();
  if (last->endCutscenesDuration > 0) {
    LLOGW << "last clip " << last->GetClipName() << " has cutscenes at end, cutscenes removed";
    // There is no next clip to overlap with. The starts set above stay right, since each depends
    // only on the clips before it.
    last->endCutscenesDuration = 0;
  }
  for (size_t i = 1; i < clips_.size(); ++i) {
    const double previous = clips_[i - 1]->endCutscenesDuration;
    // The overlap can't be longer than the clip it reaches into: a cutscene of 800 before a clip
    // of 500 gives 500.
    if (previous > 0) clips_[i]->beginCutscenesDuration = std::min(previous, clips_[i]->duration);
  }
}

// Replaces a looping last clip by plain file clips that fill the track up to targetMs; a track
// without one keeps its length. The loop clip is used up, so a second call with another target
// finds none and only lays the clips out again.
void RenderTrack::BuildAudoTrack(double targetMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ReAddAllClip();
  if (!IsValidLocked()) {
    LLOGW << "invalid track ,can't build, track desc: \n" << GetDesc();
    return;
  }

  double filled = 0;
  size_t loopIndex = clips_.size();
  for (size_t i = 0; i < clips_.size(); ++i) {
    const FileClip* file = clips_[i]->AsFileClip();
    if (file && file->IsLoopAudio()) {
      loopIndex = i;
      break;
    }
    filled += clips_[i]->duration - clips_[i]->endCutscenesDuration;
  }
  if (loopIndex == clips_.size()) return;
  if (loopIndex + 1 != clips_.size()) {
    LLOGE << "the loop clip is not the last one! track info: " << "\n";
    DumpDesc();
    // A loop is repeated up to the target, which leaves no place for a clip after it.
    valid = false;
    return;
  }
  LLOG_CHECK(clips_.back()->AsFileClip() != nullptr && clips_.back()->AsFileClip()->IsLoopAudio());

  // Keeps the clip alive after pop_back, as `loop` refers into it.
  const std::shared_ptr<Clip> loopHolder = clips_.back();
  const FileClip& loop = *loopHolder->AsFileClip();
  clips_.pop_back();
  double remaining = targetMs - filled;
  // The clips before the loop already reach the target, so the loop is dropped. If it was the only
  // clip, the track is now empty and no longer valid.
  if (remaining <= 0) return;

  const double span = loop.duration - loop.endCutscenesDuration;
  const double offset = loop.firstClipTimeOffsetMs;
  const std::string uri = loop.GetUri();
  auto addPiece = [&](double srcStart, double srcEnd, int64_t fadeIn) {
    AddClip(std::make_shared<FileClip>(uri, static_cast<int64_t>(srcStart), static_cast<int64_t>(srcEnd),
                                       AVType::AUDIO, std::vector<TimeScale>{}, 0, 0.0, loop.volume, fadeIn, 0));
  };

  // A loop starting exactly at its own end adds no empty first piece: an
  // empty clip would be invalid and spoil the whole track.
  const double first = std::min(remaining, span - offset);
  if (first > 0) {
    // Only this piece gets the fade-in, so the sound does not fade in again at every repetition.
    addPiece(loop.srcStartMs + offset, loop.srcStartMs + offset + first, std::llround(loop.fadeInMs));
    remaining -= first;
  }
  if (remaining > 0) {
    const int64_t whole = static_cast<int64_t>(remaining / span);
    for (int64_t i = 0; i < whole; ++i) addPiece(loop.srcStartMs, loop.srcStartMs + span, 0);
    const double rest = remaining - static_cast<double>(whole) * span;
    if (rest > 0) addPiece(loop.srcStartMs, loop.srcStartMs + rest, 0);
  }
  if (!clips_.empty() && clips_.back()->AsFileClip()) {
    // Set once the last piece is known, since the pieces are created with no fade-out.
    clips_.back()->AsFileClip()->fadeOutMs = static_cast<double>(std::llround(loop.fadeOutMs));
  }
}

std::string RenderTrack::GetDesc() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::ostringstream os;
  os << uniqueName << ", duration: " << TotalDurationLocked() << ", clip count: " << clips_.size() << "\n";
  for (const auto& clip : clips_) os << "    " << clip->GetDesc() << "\n";
  return os.str();
}

void RenderTrack::DumpDesc() { LLOGI << "\n" << GetDesc() << "\n"; }

// Takes the mutex itself, despite its name, and writes the outputs only on success.
bool RenderTrack::AccurateMapMediaTimeToSrcTimeLocked(double mediaMs, int* clipIndex, double* srcMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsValidLocked()) return false;

  double t = mediaMs;
  const double start = clips_.front()->mediaStart;
  const double end = TotalDurationLocked();
  if (t < start) {
    if (t < start - kEdgeToleranceMs) {
      LLOGW << "failed map media time to src time, media time: " << t << " too small";
      DumpDesc();
      return false;
    }
    LLOGW << "map media time to src time, round media time: " << t << "->" << start;
    t = start;
  }
  if (t > end) {
    if (t > end + kEdgeToleranceMs) {
      LLOGW << "failed map media time to src time, media time: " << t << " too big";
      DumpDesc();
      return false;
    }
    LLOGI << "map media time to src time, round media time: " << t << "->" << end;
    t = end;
  }

  size_t found = clips_.size();
  for (size_t i = 0; i < clips_.size(); ++i) {
    const double mainEnd = clips_[i]->GetMainEnd();
    // A time on the border between two clips belongs to the later one; only the last clip also
    // accepts its own end. With main ends at 4000 and 8000, both 4000 and 8000 map to clip 1.
    if (mainEnd > t || (i + 1 == clips_.size() && FloatEqual(mainEnd, t))) {
      found = i;
      break;
    }
  }
  if (found == clips_.size() || clips_[found]->mediaStart > t) {
    LLOGW << "failed map media time to src time, media time: " << t;
    DumpDesc();
    return false;
  }

  const Clip& clip = *clips_[found];
  double src = 0;
  if (const FileClip* file = clip.AsFileClip()) {
    if (!file->AccurateMapMediaTimeToSrcTime(t, &src)) {
      LLOGE << "file clip map media time: " << t;
      return false;
    }
  } else if (const ImageClip* image = clip.AsImageClip()) {
    if (!image->AccurateMapMediaTimeToSrcTime(t, &src)) {
      LLOGE << "image clip map media time: " << t;
      return false;
    }
  } else {
    // Clips that are neither file nor image still succeed, with source time 0. The opposite
    // mapping refuses them.
    LLOGI << "map media time to clip " << clip.GetClipName() << ", media time: " << t;
  }
  *clipIndex = static_cast<int>(found);
  *srcMs = src;
  return true;
}

bool RenderTrack::AccurateMapSrcTimeToMediaTimeLocked(int clipIndex, double srcMs, double* mediaMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!IsValidLocked()) return false;
  // Only the index is checked here; whether srcMs fits is left to the clip.
  if (clipIndex < 0 || clipIndex >= static_cast<int>(clips_.size())) {
    LLOGW << "failed map src time to media time, clip index out range, clip index: " << clipIndex
          << " src time: " << srcMs;
    DumpDesc();
    return false;
  }
  const Clip& clip = *clips_[static_cast<size_t>(clipIndex)];
  if (const FileClip* file = clip.AsFileClip()) return file->AccurateMapSrcTimeToMediaTime(srcMs, mediaMs);
  if (const ImageClip* image = clip.AsImageClip()) return image->AccurateMapSrcTimeToMediaTime(srcMs, mediaMs);
  LLOGW << "failed map src time to media time, clip type not support map, clip index: " << clipIndex
        << " src time: " << srcMs;
  DumpDesc();
  return false;
}

bool RenderTrack::MapMediaTimeToSrcTime(int64_t mediaMs, int* clipIndex, int64_t* srcMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int index = -1;
  double src = 0;
  if (!AccurateMapMediaTimeToSrcTimeLocked(static_cast<double>(mediaMs), &index, &src)) return false;
  const Clip& clip = *clips_[static_cast<size_t>(index)];
  if (const FileClip* file = clip.AsFileClip()) {
    // The exact mapping may land slightly outside the source, so it is held within the clip's
    // range before rounding: with a source from 1000 to 3000, 3000.6 gives 3000, not 3001.
    src = std::min(std::max(src, file->srcStartMs), file->srcEndMs);
  } else if (clip.AsImageClip()) {
    src = std::min(std::max(src, 0.0), clip.duration);
  }
  *clipIndex = index;
  *srcMs = std::llround(src);
  return true;
}

bool RenderTrack::MapSrcTimeToMediaTime(int clipIndex, int64_t srcMs, int64_t* mediaMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  double media = 0;
  // On failure the output is left untouched. The result is rounded to the nearest millisecond but,
  // unlike the opposite direction, not held within the clip.
  if (!AccurateMapSrcTimeToMediaTimeLocked(clipIndex, static_cast<double>(srcMs), &media)) return false;
  *mediaMs = std::llround(media);
  return true;
}

}  // namespace tav
