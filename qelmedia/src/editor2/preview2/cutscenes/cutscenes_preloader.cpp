// The loading side of the transition preloader: the caches of every clip but
// the last, produced from the clip's files or found in the cache store.
#include "editor2/preview2/cutscenes/cutscenes_preloader.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/cutscenes/cutscenes_cacher.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_track_reader.h"
#include "knife/jobweaver/stream.h"
#include "knife/knifebase/file_util.h"
#include "knife/knifebase/uuid.h"
#include "llog/llog.h"

namespace tav {

namespace {

// The files and source range under which a file clip's span is stored.
void FillFileSpan(const FileClip& file, double spanStartMs, CacheItem* item) {
  double src = 0.0;
  file.AccurateMapMediaTimeToSrcTime(spanStartMs, &src);
  item->srcStartTimeMs = std::llround(src);
  item->uriGroup = file.GetUriGroup();
  item->srcEndTimeMs = std::llround(file.GetAccurateEndTimeMsIncludeECSInSrc());
}

double SpanStart(const Clip& clip, double spanMs) { return clip.mediaStart + clip.duration - spanMs; }

}  // namespace

CutscenesPreloader::CutscenesPreloader(const std::shared_ptr<RenderTrack>& track, const std::string& cacheRoot,
                                       const PreviewerOptions& options)
    : track_(track), cacheRoot_(cacheRoot), options_(options), loadQueue_(2) {
  cacher_ = CutscenesCacher::Instance(cacheRoot_);
  const auto it = options_.find(PreviewerOptionKey::kSmoothSwitchCachingDuration);
  if (it != options_.end()) {
    const int ms = any_cast<int>(it->second);
    smoothSwitchCacheMs_ = ms < 0 ? 0 : ms;
    LLOGI << "smooth switch caching duration: " << smoothSwitchCacheMs_ << "ms";
  } else {
    LLOGI << "use default smooth switch caching duration: " << smoothSwitchCacheMs_ << "ms";
  }
}

CutscenesPreloader::~CutscenesPreloader() {
  stream_.reset();
  // The task uses members declared after the queue.
  loadQueue_.WaitForAllFinished();
}

std::shared_ptr<Error> CutscenesPreloader::Load(const std::function<bool()>& canceled) {
  loadQueue_.AddAsyncTask([this] { LoadTask(); });
  for (;;) {
    // Asked before the queue: a cancel that meets the task's end still wins.
    if (canceled()) {
      canceled_.store(true);
      loadQueue_.WaitForAllFinished();
      return nullptr;
    }
    if (loadQueue_.IsFinished()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CutscenesPreloader::LoadTask() {
  auto encoder = std::make_unique<CutscenesEncoder>("mjpeg", false);
  sourceManager_ = std::make_shared<SourceManager>();
  const int clipCount = track_->GetClipCount();
  for (int i = 0; i + 1 < clipCount; ++i) {
    if (canceled_.load()) {
      LLOGI << "CutscenesPreloader: load canceled";
      return;
    }
    const std::shared_ptr<Clip> clip = track_->GetClip(i);
    const double transition = clip->endCutscenesDuration;
    const double duration = clip->duration;
    if (transition > duration) {
      std::ostringstream text;
      text << "CutscenesPreloader: clip cutscenes too long, cutscenes: " << transition << "ms, "
           << "clip duration: " << duration;
      LLOGE << text.str();
      status_ = NewErrorWithDescription(-2, kPreview2ErrorDomain, text.str());
      return;
    }
    double span = static_cast<double>(smoothSwitchCacheMs_) + transition;
    if (duration < span) {
      LLOGW << "smooth switch cache too long, clip duration: " << duration << ", cutscenes end duration: "
            << transition << ", smooth switch cache duration: " << smoothSwitchCacheMs_;
      span = duration;
    }
    auto clipCache = std::make_shared<ClipCache>();
    clipCache->clipIndex = i;
    clipCache->cacheDurationMs = span;
    clipCaches_.push_back(clipCache);
    if (span <= 0) continue;
    if (LoadClipCache(clipCache)) {
      LLOGI << "load clip " << i << " cs samples from cache";
      clipCache->fromCache = true;
      continue;
    }
    if (!ProduceClipCache(i, span, clipCache, encoder.get())) return;
  }

  // Spans are registered only once every frame file is on disk: a span whose
  // last files were never written would be found and fail every later read.
  status_ = encoder->CloseEncoder();
  if (!status_) {
    for (const auto& clipCache : clipCaches_) {
      if (!clipCache->fromCache && !clipCache->sampleGroups.empty()) AddClipCache(clipCache);
    }
    if (!clipCaches_.empty()) cacher_->SyncWrite();
  }
  encoder.reset();
  sourceManager_.reset();
}

bool CutscenesPreloader::ProduceClipCache(int clipIndex, double spanMs, const std::shared_ptr<ClipCache>& clipCache,
                                          CutscenesEncoder* encoder) {
  const std::shared_ptr<Clip> originClip = track_->GetClip(clipIndex);
  std::shared_ptr<Clip> copy;
  bool isImage = false;
  if (const FileClip* file = originClip->AsFileClip()) {
    copy = std::make_shared<FileClip>(*file);
  } else {
    // A video track holds file and image clips only.
    LLOG_CHECK(originClip->GetClipType() == ClipType::IMAGE);
    copy = std::make_shared<ImageClip>(*originClip->AsImageClip());
    isImage = true;
  }
  copy->SetName(originClip->GetClipName());
  copy->endCutscenesDuration = 0;

  const std::string trackName = track_->GetUniqueName();
  auto track = std::make_shared<RenderTrack>(AVType::VIDEO, trackName);
  track->AddClip(copy);
  track->BuildVideoRenderTrack();
  const PreviewerOptions options = {{PreviewerOptionKey::kEnableHwaccel, any(true)},
                                    {PreviewerOptionKey::kCopyHwaccel, any(true)}};
  VideoTrackReader reader(sourceManager_.get(), track, options);
  reader.Seek(SpanStart(*copy, spanMs));
  const int64_t offset = std::llround(originClip->mediaStart - copy->mediaStart);

  std::string imagePath;
  for (;;) {
    std::shared_ptr<VideoSampleGroup> group;
    status_ = reader.NextSampleGroup(&group);
    if (status_) return false;
    if (!group) return true;
    if (canceled_.load()) return false;

    for (const auto& sample : group->samples) {
      if (sample->GetFrame()) sample->GetFrame()->pts += offset;
      MediaSampleMeta& meta = *sample->GetMeta();
      meta.mediaTimeMs += offset;
      meta.clipIndex = clipIndex;
      meta.trackName = trackName;
    }
    auto cached = std::make_shared<CacheSampleGroup>();
    clipCache->sampleGroups.push_back(cached);
    for (const auto& sample : group->samples) {
      std::string path;
      if (isImage && !imagePath.empty()) {
        // A still is the same picture at every instant: one file serves all.
        path = imagePath;
      } else {
        path = knife::AppendPath(cacher_->GetCacheFileDiretory(), knife::GenerateUUID());
        status_ = encoder->Encode(sample, path);
        if (status_) return false;
        if (isImage) {
          imagePath = path;
          LLOGI << "image sample cache: " << path;
        }
      }
      auto meta = std::make_shared<CacheSampleMeta>();
      static_cast<MediaSampleMeta&>(*meta) = *sample->GetMeta();
      meta->path = path;
      cached->metas.push_back(meta);
    }
  }
}

bool CutscenesPreloader::LoadClipCache(const std::shared_ptr<ClipCache>& clipCache) {
  const std::shared_ptr<Clip> clip = track_->GetClip(clipCache->clipIndex);
  const double spanStart = SpanStart(*clip, clipCache->cacheDurationMs);
  auto probe = std::make_shared<CacheItem>();
  const FileClip* file = clip->AsFileClip();
  const ImageClip* image = clip->AsImageClip();
  if (file) {
    FillFileSpan(*file, spanStart, probe.get());
  } else if (image && !image->IsRawBufClip()) {
    probe->uriGroup = {image->GetUri()};
    probe->srcStartTimeMs = 0;
    probe->srcEndTimeMs = 0;
  } else {
    return false;
  }
  if (!cacher_->LockItem(probe)) return false;

  auto newMeta = [&clip](const std::string& path, double rotate, int groupIndex, int groupSize) {
    auto meta = std::make_shared<CacheSampleMeta>();
    meta->path = path;
    meta->clipIndex = clip->index;
    meta->trackName = clip->trackName;
    meta->groupIndex = groupIndex;
    meta->groupSize = groupSize;
    meta->rotate = rotate;
    return meta;
  };
  if (file) {
    for (const CacheSampleGroupMeta& entry : probe->sampleGroupList) {
      auto group = std::make_shared<CacheSampleGroup>();
      const int size = static_cast<int>(entry.pathList.size());
      for (int k = 0; k < size; ++k) {
        auto meta = newMeta(entry.pathList[static_cast<size_t>(k)], entry.rotate, k, size);
        meta->srcTimeMs = entry.srcTimeMs;
        double media = 0.0;
        file->AccurateMapSrcTimeToMediaTime(static_cast<double>(entry.srcTimeMs), &media);
        meta->mediaTimeMs = std::llround(media);
        group->metas.push_back(meta);
      }
      clipCache->sampleGroups.push_back(group);
    }
    return true;
  }
  // A still is stored once; its instants follow from the clip's frame rate.
  const int count = static_cast<int>(clipCache->cacheDurationMs * image->GetFps() / 1000);
  if (probe->sampleGroupList.empty() || probe->sampleGroupList.front().pathList.empty()) return true;
  const CacheSampleGroupMeta& stored = probe->sampleGroupList.front();
  for (int g = 0; g < count; ++g) {
    const double t = g * 1000 / image->GetFps() + spanStart;
    auto meta = newMeta(stored.pathList.front(), stored.rotate, 0, 1);
    meta->mediaTimeMs = std::llround(t);
    double src = 0.0;
    image->AccurateMapMediaTimeToSrcTime(t, &src);
    meta->srcTimeMs = std::llround(src);
    auto group = std::make_shared<CacheSampleGroup>();
    group->metas.push_back(meta);
    clipCache->sampleGroups.push_back(group);
  }
  return true;
}

void CutscenesPreloader::AddClipCache(const std::shared_ptr<ClipCache>& clipCache) {
  const std::shared_ptr<Clip> clip = track_->GetClip(clipCache->clipIndex);
  auto item = std::make_shared<CacheItem>();
  if (const FileClip* file = clip->AsFileClip()) {
    FillFileSpan(*file, SpanStart(*clip, clipCache->cacheDurationMs), item.get());
    for (const auto& group : clipCache->sampleGroups) {
      CacheSampleGroupMeta entry;
      for (const auto& meta : group->metas) entry.pathList.push_back(meta->path);
      if (!group->metas.empty()) {
        entry.srcTimeMs = group->metas.back()->srcTimeMs;
        entry.rotate = group->metas.back()->rotate;
      }
      item->sampleGroupList.push_back(entry);
    }
  } else if (const ImageClip* image = clip->AsImageClip()) {
    if (clipCache->sampleGroups.empty() || clipCache->sampleGroups.front()->metas.empty() || image->IsRawBufClip()) {
      return;
    }
    const auto& first = clipCache->sampleGroups.front()->metas.front();
    item->uriGroup = {image->GetUri()};
    item->srcStartTimeMs = 0;
    item->srcEndTimeMs = 0;
    CacheSampleGroupMeta entry;
    entry.srcTimeMs = 0;
    entry.rotate = first->rotate;
    entry.pathList = {first->path};
    item->sampleGroupList.push_back(entry);
  } else {
    LLOGE << "clip type cache not support: " << clip->GetClipType();
    return;
  }
  cacher_->AddItem(item);
}

}  // namespace tav
