/*
 * Turns a media time into a reading position: FindClipToRead picks the clip, and its pastEnd
 * result goes with the same time into SeekTimeInSource.
 */
#include "editor2/preview2/track_seek.h"

#include <climits>

#include "editor2/preview2/clip.h"
#include "editor2/preview2/render_track.h"
#include "llog/llog.h"

namespace tav {

int FindClipToRead(RenderTrack& track, double t, bool* pastEnd) {
  const int count = track.GetClipCount();
  for (int i = 0; i < count; ++i) {
    const auto clip = track.GetClip(i);
    // The start is included and the end is not: with main parts 0 to 1000 and 1000 to 2000, t =
    // 1000 picks the second clip.
    if (clip->mediaStart <= t && t < clip->GetMainEnd()) {
      *pastEnd = false;
      return i;
    }
  }
  *pastEnd = true;
  // An empty track gives -1.
  return count - 1;
}

double SeekTimeInSource(const FileClip& clip, double t, bool pastEnd) {
  if (pastEnd) {
    const double end = clip.GetMainEnd();
    if (t > end) {
      LLOGW << "seek time: " << t << " greater than track end time: " << end;
    }
    return clip.GetAccurateEndTimeMsExcludeECSInSrc();
  }
  double src = clip.GetAccurateStartTimeInSrc();
  clip.AccurateMapMediaTimeToSrcTime(t, &src);
  return src;
}

int NextFileClipAfter(RenderTrack& track, int index) {
  const int count = track.GetClipCount();
  for (int i = index + 1; i < count; ++i) {
    if (track.GetClip(i)->GetClipType() == ClipType::FILE) return i;
  }
  return INT_MAX;
}

}  // namespace tav
