// Reads one video track as sample groups in timeline order: one group per
// presentation instant, holding one decoded sample per file of the current
// clip (two for a dual-stream recording), moving from clip to clip as each
// runs dry. Decoders are kept in the track's pool across clips and seeks.
#pragma once

#include <memory>
#include <vector>

#include "editor2/preview2/decoder_pool.h"
#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"

namespace tav {

class Clip;
class FileClip;
class FileClipFrameReader;
class ImageClipReader;
class RenderTrack;
class SourceManager;
struct VideoSampleGroup;

class VideoTrackReader {
 public:
  struct ClipState {
    std::shared_ptr<Clip> clip;  // as the track holds it
    // Private copies, one per file; only these carry seek times.
    std::vector<std::shared_ptr<FileClip>> fileClips;
    std::vector<std::shared_ptr<FileClipFrameReader>> readers;  // reader i reads file i
    std::shared_ptr<ImageClipReader> imageReader;               // image clips only
  };

  // The source manager must outlive the reader.
  VideoTrackReader(SourceManager* sourceManager, const std::shared_ptr<RenderTrack>& renderTrack,
                   const PreviewerOptions& options);
  ~VideoTrackReader();
  VideoTrackReader(const VideoTrackReader&) = delete;
  VideoTrackReader& operator=(const VideoTrackReader&) = delete;

  // Positions at a media time and returns the index of the clip holding it
  // (the last clip, at its end, when none does). Reads nothing.
  int Seek(double mediaMs);
  // The next group; an emptied *out with no error at the end of the track.
  // On an error *out is left as it was.
  std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out);

  const ClipState& GetClipState(int index) const { return *clipStates_.at(static_cast<size_t>(index)); }

 private:
  std::shared_ptr<Error> SwitchClip();
  void CloseClip(int index);

  SourceManager* sourceManager_;
  std::shared_ptr<RenderTrack> renderTrack_;
  PreviewerOptions options_;
  std::vector<std::shared_ptr<ClipState>> clipStates_;
  int currentClipIndex_ = -1;
  int nextClipIndex_ = -1;
  DecoderPool decoderPool_;
  // A failed clip switch is reported again until the next seek rather than
  // opening the file again on every read.
  std::shared_ptr<Error> switchError_;
  std::string trackName_;
};

}  // namespace tav
