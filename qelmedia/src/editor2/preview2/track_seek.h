// Where the preview's track readers start reading after a seek.
#pragma once

namespace tav {

class FileClip;
class RenderTrack;

// The first clip whose main part holds media time t (a time inside a clip's
// end transition belongs to the next clip); when none does, the last clip
// with *pastEnd set.
int FindClipToRead(RenderTrack& track, double t, bool* pastEnd);
// The source time a file clip's readers start at for media time t: t mapped
// through the clip, or past the end the end of its main part, with a
// warning when t lies beyond it.
double SeekTimeInSource(const FileClip& clip, double t, bool pastEnd);
// The first file clip after `index`, or INT_MAX when none follows.
int NextFileClipAfter(RenderTrack& track, int index);

}  // namespace tav
