#include "project/items/video_clip_item.h"

#include <QString>

#include "QELRender/Media/VideoAsset.h"
#include "ffcodecext/mp4/refusal.h"
#include "llog/llog.h"
#include "utilities/metadata_cache.h"

namespace zelvo {

namespace {
// Trailer metadata, gyro and the other trailer records, and the container.
constexpr qelrender::MetadataOption kVideoParseOptions = 0x1021d;
constexpr double kBulletTimeSlowdown = 4.0;
}  // namespace

VideoClipItem::VideoClipItem(const std::vector<std::string>& paths, int64_t startMs, int64_t endMs)
    : srcStartTimeMs(startMs), srcEndTimeMs(endMs), files(paths) {
  const std::string first = files.empty() ? std::string() : files.front();
  // The asset the file's metadata record was read from, while the file is
  // the one it was read from: it answers without reading the file again and
  // holds no index of its samples. A container that did not open is not
  // opened again until the file changes.
  asset = MetadataCache::singleton()->resolveAsset(QString::fromLocal8Bit(first.c_str()), &openCode);
  if (!asset) {
    asset = std::make_shared<qelrender::VideoAsset>(first);
    if (openCode == 0) asset->Parse(kVideoParseOptions);
  }
  if (srcStartTimeMs < 0) srcStartTimeMs = 0;
  const int64_t fileMs = static_cast<int64_t>(asset->VideoDurationS() * 1000.0);
  if (srcEndTimeMs > fileMs || srcEndTimeMs <= srcStartTimeMs) srcEndTimeMs = fileMs;
  if (asset->IsBulletTimeVideo()) {
    tav::TimeScale scale;
    scale.scaleStartTimeMs = static_cast<double>(srcStartTimeMs);
    scale.scaleEndTimeMs = static_cast<double>(srcEndTimeMs);
    scale.scale = kBulletTimeSlowdown;
    scale.repeatFps = 0.0;
    timeScales.push_back(scale);
  }
}

int64_t VideoClipItem::GetFrameCount() {
  return static_cast<int64_t>(asset->VideoFramerate() *
                              (static_cast<double>(srcEndTimeMs - srcStartTimeMs) * 0.001));
}

int64_t VideoClipItem::GetDurationMs() { return srcEndTimeMs - srcStartTimeMs; }

float VideoClipItem::GetFramerate() { return static_cast<float>(asset->VideoFramerate()); }

int VideoClipItem::GetWidth() { return asset->VideoWidth(); }

int VideoClipItem::GetHeight() { return asset->VideoHeight(); }

std::shared_ptr<tav::Clip> VideoClipItem::CreateMediaClip(tav::AVType type, int* failure) {
  const std::string& first = files.empty() ? std::string() : files.front();
  // The tracks are the asset's answer: the file is not opened here.
  if (!asset->ContainerOpened()) {
    LLOGE << "Failed to load media asset source: " << first;
    if (failure) *failure = openCode != 0 ? openCode : asset->ContainerOpenCode();
    return nullptr;
  }
  const bool audio = type != tav::AVType::VIDEO;
  if (audio && !asset->HasAudioTrack()) return nullptr;
  if (!audio && !asset->HasVideoTrack()) {
    // A whole file of sound or subtitles alone: nothing for the picture.
    LLOGE << "No video track in: " << first;
    if (failure) *failure = tav::mp4::RefusalCode(tav::mp4::Refusal::kNoVideo);
    return nullptr;
  }
  // Sound comes from the first file; the picture from the whole group.
  if (files.size() == 1 || audio) {
    return std::make_shared<tav::FileClip>(first, srcStartTimeMs, srcEndTimeMs, type, timeScales, 0,
                                           0.0, 1.0, 0, 0);
  }
  return std::make_shared<tav::FileClip>(files, srcStartTimeMs, srcEndTimeMs, type, timeScales, 0,
                                         0.0, 1.0, 0, 0);
}

void VideoClipItem::Split(int64_t, std::shared_ptr<ProjectItem>&, std::shared_ptr<ProjectItem>&) {
  LLOGE << "NOT IMPLEMENTED~~~";
}

std::shared_ptr<qelrender::Asset> VideoClipItem::GetSourceInfo() { return asset; }

}  // namespace zelvo
