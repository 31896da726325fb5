// Keeps the tail of every clip but the last of a video track as compressed
// frames in the transition cache: before playback it decodes each clip's
// smooth-switch lead-in and end transition once (or finds them in the cache
// store), and during playback it streams them back decoded from a seek
// position, for clip switches without a stall and for transitions, where the
// previous clip's frames are attached to the next clip's pictures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "knife/jobweaver/dispatch_queue.h"

namespace knife {
template <typename T>
class Stream;
}  // namespace knife

namespace tav {

class CutscenesCacher;
class CutscenesEncoder;
class RenderTrack;
class SourceManager;

class CutscenesPreloader {
 public:
  // One cached frame: its sample's meta on the previewed track, and the
  // frame file that holds it.
  struct CacheSampleMeta : MediaSampleMeta {
    std::string path;
  };
  // One presentation instant: a frame per file of the clip, in file order.
  struct CacheSampleGroup {
    std::vector<std::shared_ptr<CacheSampleMeta>> metas;
  };
  struct ClipCache {
    int clipIndex = -1;
    double cacheDurationMs = 0.0;  // the span ending at the clip's end; <= 0: nothing cached
    bool fromCache = false;        // found in the store during this load
    std::vector<std::shared_ptr<CacheSampleGroup>> sampleGroups;
  };
  // An item of the read pipeline: a group, an error (the last item), or
  // neither (the end of the cached frames).
  struct Data {
    std::shared_ptr<VideoSampleGroup> group;
    std::shared_ptr<Error> error;
  };

  // Option 6 of another type than int throws std::bad_cast.
  CutscenesPreloader(const std::shared_ptr<RenderTrack>& track, const std::string& cacheRoot,
                     const PreviewerOptions& options);
  ~CutscenesPreloader();
  CutscenesPreloader(const CutscenesPreloader&) = delete;
  CutscenesPreloader& operator=(const CutscenesPreloader&) = delete;

  // Builds or finds the caches of all clips; blocks until that work ended or
  // `canceled` answered true (asked every 10 ms; a cancel returns no error).
  std::shared_ptr<Error> Load(const std::function<bool()>& canceled);

  // Reading side, after Load. Replaces the read pipeline so that reading
  // starts at that clip and media time; returns once the old one stopped.
  void SetCurrentReadingClip(int clipIndex, double mediaTimeMs);
  // The front cached group (empty at the end), without taking it.
  std::shared_ptr<Error> PeekPreloadSample(std::shared_ptr<VideoSampleGroup>* group);
  std::shared_ptr<Error> NextPreloadSample(std::shared_ptr<VideoSampleGroup>* group);
  // `in` itself, or inside its clip's head transition a copy carrying the
  // previous clip's cached frame at or after its time.
  std::shared_ptr<Error> MixCutsceneForSample(const std::shared_ptr<VideoSampleGroup>& in,
                                              std::shared_ptr<VideoSampleGroup>* out);

  // For tests and diagnostics; stable once Load has returned.
  const std::vector<std::shared_ptr<ClipCache>>& GetClipCaches() const { return clipCaches_; }
  int64_t GetSmoothSwitchCacheMs() const { return smoothSwitchCacheMs_; }

 private:
  void LoadTask();
  // False when the task must end early (status_ says why).
  bool ProduceClipCache(int clipIndex, double spanMs, const std::shared_ptr<ClipCache>& clipCache,
                        CutscenesEncoder* encoder);
  void AddClipCache(const std::shared_ptr<ClipCache>& clipCache);
  bool LoadClipCache(const std::shared_ptr<ClipCache>& clipCache);
  void ReadCacheFiles(knife::Stream<Data>* stream, int clipIndex, double mediaTimeMs);

  std::shared_ptr<RenderTrack> track_;
  std::string cacheRoot_;
  PreviewerOptions options_;
  knife::DispatchQueue loadQueue_;
  int64_t smoothSwitchCacheMs_ = 1000;
  std::vector<std::shared_ptr<ClipCache>> clipCaches_;
  std::shared_ptr<SourceManager> sourceManager_;
  std::shared_ptr<Error> status_;
  std::atomic<bool> canceled_{false};
  CutscenesCacher* cacher_ = nullptr;
  std::shared_ptr<knife::Stream<Data>> stream_;
};

// Moves the whole instants at the front of `pending` (decoded cached samples
// in file order, each instant ending with the sample whose groupIndex is
// groupSize - 1) into `groups`. Samples that cannot form an instant give a
// -6 error; leftovers do only once `ended` is set.
std::shared_ptr<Error> RegroupCutsceneSamples(std::vector<std::shared_ptr<MediaSample>>* pending, bool ended,
                                              std::vector<std::shared_ptr<VideoSampleGroup>>* groups);

}  // namespace tav
