// The preview engine's video reader: the live track reader, plus the
// transition preloader for two things. At the preloaded tail of a clip it
// serves the tail from the cache while the live reader opens the next clip
// in the background; inside a clip's head transition it hands out the live
// groups with the previous clip's cached frames attached.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"

namespace knife {
class DispatchQueue;
}  // namespace knife

namespace tav {

class CutscenesPreloader;
class RenderTrack;
class SourceManager;
class VideoTrackReader;
struct VideoSampleGroup;

// Used on one thread (the engine's event thread); the only other thread is
// the read-ahead worker of a clip switch.
class CSVideoTrackReader {
 public:
  // The source manager must outlive the reader.
  CSVideoTrackReader(SourceManager* manager, const std::shared_ptr<RenderTrack>& track, const std::string& cacheRoot,
                     const PreviewerOptions& options);
  ~CSVideoTrackReader();
  CSVideoTrackReader(const CSVideoTrackReader&) = delete;
  CSVideoTrackReader& operator=(const CSVideoTrackReader&) = delete;

  // Builds or finds the transition caches (the preloader's Load).
  std::shared_ptr<Error> Prepare(const std::function<bool()>& canceled);
  void Seek(double mediaTimeMs);
  // The next group in presentation order; an emptied *out with no error at
  // the end of the track.
  std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out);

  // For tests and diagnostics.
  CutscenesPreloader& preloader() { return *preloader_; }

 private:
  std::shared_ptr<Error> NextPreloaded(std::shared_ptr<VideoSampleGroup>* out);
  std::shared_ptr<Error> NextLive(std::shared_ptr<VideoSampleGroup>* out);
  void LeavePreloaded();

  std::shared_ptr<RenderTrack> track_;
  std::shared_ptr<VideoTrackReader> reader_;
  std::shared_ptr<CutscenesPreloader> preloader_;
  bool readingPreloaded_ = false;
  int preloadedClipIndex_ = -1;
  std::shared_ptr<knife::DispatchQueue> readAheadQueue_;
  std::shared_ptr<VideoSampleGroup> readAheadGroup_;
  std::shared_ptr<Error> readAheadError_;
};

}  // namespace tav
