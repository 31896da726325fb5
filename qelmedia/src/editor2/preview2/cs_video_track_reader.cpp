/*
 * Serves a track's sample groups from one of two sources and switches between them at clip ends.
 * Reads start live; when the live position reaches the cached part of a clip that has a successor,
 * the reader seeks ahead to the next clip and fetches its first group on a worker while cached
 * groups are handed out. The worker writes the read-ahead group and error, so this thread waits
 * for the queue before it touches either, or the live reader, again.
 */
#include "editor2/preview2/cs_video_track_reader.h"

#include "editor2/preview2/clip.h"
#include "editor2/preview2/cutscenes/cutscenes_preloader.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"
#include "editor2/utils/media_sample.h"
#include "knife/jobweaver/dispatch_queue.h"
#include "llog/llog.h"

namespace tav {

namespace {

// The meta of a group's first main sample; a default meta (time 0) when it has none.
const MediaSampleMeta& GroupMeta(const VideoSampleGroup& group) {
  // Static, so the returned reference outlives the call; the other branch refers into the group,
  // which the caller must keep alive.
  static const MediaSampleMeta kNone = [] {
    MediaSampleMeta meta;
    meta.mediaTimeMs = 0;
    return meta;
  }();
  return group.samples.empty() ? kNone : *group.samples.front()->GetMeta();
}

}  // namespace

CSVideoTrackReader::CSVideoTrackReader(SourceManager* manager, const std::shared_ptr<RenderTrack>& track,
                                       const std::string& cacheRoot, const PreviewerOptions& options)
    : track_(track),
      reader_(std::make_shared<VideoTrackReader>(manager, track, options)),
      preloader_(std::make_shared<CutscenesPreloader>(track, cacheRoot, options)) {}

CSVideoTrackReader::~CSVideoTrackReader() {
  // The read-ahead task captures this and writes members, so it must finish before they are
  // destroyed.
  if (readAheadQueue_) readAheadQueue_->WaitForAllFinished();
}

std::shared_ptr<Error> CSVideoTrackReader::Prepare(const std::function<bool()>& canceled) {
  return preloader_->Load(canceled);
}

void CSVideoTrackReader::Seek(double mediaTimeMs) {
  LLOGI << "seek to: " << mediaTimeMs;
  if (readAheadQueue_) {
    // Wait first, clear after: a task still running would refill the group or error with data from
    // before the seek.
    readAheadQueue_->WaitForAllFinished();
    readAheadQueue_.reset();
  }
  readAheadError_.reset();
  readAheadGroup_.reset();
  readingPreloaded_ = false;
  const int clipIndex = reader_->Seek(mediaTimeMs);
  preloader_->SetCurrentReadingClip(clipIndex, mediaTimeMs);
}

std::shared_ptr<Error> CSVideoTrackReader::NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out) {
  out->reset();
  // Tested before the read-ahead error, which the worker may still be writing in this mode.
  if (readingPreloaded_) return NextPreloaded(out);
  // A failed read-ahead stays the answer until the next seek.
  if (readAheadError_) return readAheadError_;
  return NextLive(out);
}

void CSVideoTrackReader::LeavePreloaded() {
  // After this wait the read-ahead result is settled. The queue exists here because
  // readingPreloaded_ is set only once it has been made.
  readAheadQueue_->WaitForAllFinished();
  readAheadQueue_.reset();
  readingPreloaded_ = false;
  preloadedClipIndex_ = -1;
}

std::shared_ptr<Error> CSVideoTrackReader::NextPreloaded(std::shared_ptr<VideoSampleGroup>* out) {
  std::shared_ptr<VideoSampleGroup> preloaded;
  if (auto error = preloader_->PeekPreloadSample(&preloaded)) return error;
  if (preloaded) {
    const MediaSampleMeta& meta = GroupMeta(*preloaded);
    const std::shared_ptr<Clip> clip = track_->GetClip(meta.clipIndex);
    // With a main end of 5000, a cached group at 4960 is served and one at 5000 ends the run.
    if (meta.clipIndex == preloadedClipIndex_ && clip->GetMainEnd() > static_cast<double>(meta.mediaTimeMs)) {
      std::shared_ptr<VideoSampleGroup> taken;
      preloader_->NextPreloadSample(&taken);  // the peek already delivered it
      *out = preloaded;
      return nullptr;
    }
    LLOGI << "stop reading from preloaded samples, clip index: " << meta.clipIndex
          << ", media time: " << meta.mediaTimeMs;
  } else {
    LLOGI << "stop reading from preloaded samples as mets end, clip index: " << preloadedClipIndex_;
  }
  LeavePreloaded();
  // NextLive would find no read-ahead group after a failure and read on past it.
  if (readAheadError_) return readAheadError_;
  return NextLive(out);
}

std::shared_ptr<Error> CSVideoTrackReader::NextLive(std::shared_ptr<VideoSampleGroup>* out) {
  std::shared_ptr<VideoSampleGroup> group;
  if (readAheadGroup_) {
    // The live reader already stands behind this group, so it has to go out before another read.
    group.swap(readAheadGroup_);
  } else {
    if (auto error = reader_->NextSampleGroup(&group)) return error;
    if (!group) return nullptr;
  }
  const MediaSampleMeta& meta = GroupMeta(*group);
  const std::shared_ptr<Clip> clip = track_->GetClip(meta.clipIndex);
  const int clipCount = track_->GetClipCount();
  // The last clip has no successor to open, so it stays live to its end.
  if (meta.clipIndex < clipCount - 1) {
    std::shared_ptr<VideoSampleGroup> preloaded;
    if (auto error = preloader_->PeekPreloadSample(&preloaded)) return error;
    if (preloaded) {
      const MediaSampleMeta& cached = GroupMeta(*preloaded);
      const double time = static_cast<double>(meta.mediaTimeMs);
      // With cached groups from 4000 and a main end of 5000, a live group at 3960 stays live; one
      // at 4000 is dropped for the cached group.
      if (cached.clipIndex == meta.clipIndex && meta.mediaTimeMs >= cached.mediaTimeMs && clip->GetMainEnd() > time) {
        // The tail plays from the cache while the next clip opens.
        reader_->Seek(track_->GetClip(meta.clipIndex + 1)->mediaStart);
        readAheadQueue_ = std::make_shared<knife::DispatchQueue>(1);
        readAheadQueue_->AddAsyncTask([this] { readAheadError_ = reader_->NextSampleGroup(&readAheadGroup_); });
        LLOGI << "start reading from preloaded samples, clip index: " << meta.clipIndex
              << ", media time: " << meta.mediaTimeMs;
        readingPreloaded_ = true;
        preloadedClipIndex_ = meta.clipIndex;
        *out = preloaded;
        std::shared_ptr<VideoSampleGroup> taken;
        preloader_->NextPreloadSample(&taken);
        return nullptr;
      }
    }
  }
  return preloader_->MixCutsceneForSample(group, out);
}

}  // namespace tav
