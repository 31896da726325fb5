/*
 * Lets clips that play the same stretch of one file, such as a picture and its sound, share one
 * opened asset and one seek. BindAndPrepareSource gathers for each unbound reader of a clip a
 * group that can share, gives it an idle source of that file or a new one, and prepares that
 * source. The readers then connect their outputs, and later disconnect and unbind themselves; a
 * source with nothing bound turns inactive at the next bind. Locks are taken in the order
 * listMutex, then cursorMutex or a source's own mutex.
 */
#include "editor2/preview2/file_source.h"

#include <algorithm>
#include <cmath>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/file_clip_frame_reader.h"
#include "editor2/reader/media_asset.h"
#include "editor2/reader/media_asset_reader.h"
#include "llog/llog.h"

// Fatal check whose logged condition is the given text.
#define SOURCE_CHECK_TEXT(cond, text) \
  if (cond) {                         \
  } else                              \
    ::tav::LLogMessage((text), __FILE__, __func__, __LINE__).stream()

namespace tav {

namespace {

// A difference of exactly 5 ms still shares, as the tests below use a strict comparison.
constexpr double kShareToleranceMs = 5.0;

std::shared_ptr<Error> MissingTrackError(const char* what, const std::string& uri) {
  return NewErrorWithDescription(-1, kPreview2ErrorDomain, StringPrintf("%s: %s", what, uri.c_str()));
}

}  // namespace

// ---------------------------------------------------------------- file source

bool FileSource::CanShare(const ShareGroup& group, FileClipFrameReader* candidate) {
  // A bound reader already gets its samples from another source, so it can't join a new group.
  if (candidate->HasSource()) return false;
  if (group.empty()) return true;
  const FileClip& c = *candidate->GetFileClip();
  // Comparing with the first member alone would not do, because closeness does not carry over:
  // with members starting at 0 and 4 ms, a candidate at 8 ms is near the second but too far from
  // the first.
  for (const FileClipFrameReader* member : group) {
    const FileClip& m = *member->GetFileClip();
    if (m.GetUri() != c.GetUri()) return false;
    if (std::fabs(c.GetAccurateStartTimeInSrc() - m.GetAccurateStartTimeInSrc()) > kShareToleranceMs) return false;
    if (std::fabs(c.mediaStart - m.mediaStart) > kShareToleranceMs) return false;
    // Either way round: a list that is only a prefix of the other differs.
    if (!c.IsTimeScaleListSameWith(m) || !m.IsTimeScaleListSameWith(c)) return false;
    // A group holds each stream once; two readers of the same stream get separate sources.
    if (c.GetStreamIdentity() == m.GetStreamIdentity()) return false;
  }
  return true;
}

// The first reader needs no turn as candidate: the pair conditions are the same both ways round,
// so its pairs are covered when the others are tested.
bool FileSource::GroupCanShare(const ShareGroup& shareGroup) {
  for (size_t i = 1; i < shareGroup.size(); ++i) {
    ShareGroup others = shareGroup;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    if (!CanShare(others, shareGroup[i])) return false;
  }
  return true;
}

// Expects mutex_ to be held. One seek has to serve the whole group, so the earliest read start
// wins: 2000 and 1996 ms give 1996.
std::string FileSource::BindGroupLocked(const ShareGroup& shareGroup) {
  std::string names;
  double start = 0.0;
  for (size_t i = 0; i < shareGroup.size(); ++i) {
    FileClipFrameReader* reader = shareGroup[i];
    reader->SetSource(this);
    const FileClip& clip = *reader->GetFileClip();
    if (i) names += ",  ";
    names += clip.GetClipName();
    const double readStart = clip.GetAccurateReadStartTimeMsInSrc();
    start = i == 0 ? readStart : std::min(start, readStart);
  }
  srcStartTimeMs_ = start;
  bindedClips_ = shareGroup;
  // The asset reader still stands where the previous group left it, so no reader may connect until
  // Prepare has sought to the new start.
  prepared_ = false;
  return names;
}

FileSource::FileSource(const ShareGroup& shareGroup) {
  LLOG_CHECK(!shareGroup.empty());
  LLOG_CHECK(GroupCanShare(shareGroup));
  std::lock_guard<std::mutex> lock(mutex_);
  uri_ = shareGroup.front()->GetFileClip()->GetUri();
  const std::string names = BindGroupLocked(shareGroup);
  LLOGI << "one source init for clips: " << names << ", src start time: " << srcStartTimeMs_;
}

FileSource::~FileSource() {
  if (!bindedClips_.empty()) {
    LLOGW << "destructing file source, still has clip binded";
  }
  if (!connectedClips_.empty()) {
    LLOGW << "destructing file source, still has clip connected";
  }
}

bool FileSource::CanReuseWith(const ShareGroup& shareGroup) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shareGroup.empty() || !asset_) return false;
  // Only the file has to match; the position is set anew by the seek in Prepare.
  return shareGroup.front()->GetFileClip()->GetUri() == uri_;
}

void FileSource::Reuse(const ShareGroup& shareGroup) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The locked variant, because mutex_ is already held and a std::mutex can't be taken twice by
  // one thread.
  LLOG_CHECK(!HasClipBindedLocked());
  LLOG_CHECK(connectedClips_.empty());
  LLOG_CHECK(!shareGroup.empty());
  LLOG_CHECK(GroupCanShare(shareGroup));
  const std::string uri = shareGroup.front()->GetFileClip()->GetUri();
  CHECK_EQ(uri, uri_);
  const std::string names = BindGroupLocked(shareGroup);
  LLOGI << "one source reuse for clips: " << names << ", src start time: " << srcStartTimeMs_;
}

std::shared_ptr<Error> FileSource::Prepare() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (asset_) {
    CHECK_EQ(asset_->GetUrl(), uri_);
  } else {
    PerformanceTrackingObj timer("FileSource prepare: load clip: " + uri_);
    asset_ = std::make_shared<MediaAsset>(uri_);
    auto error = asset_->Load();
    if (error) return error;
    assetReader_ = std::make_shared<MediaAssetReader>(asset_);
  }

  int videoIndex = -1;
  int audioIndex = -1;
  AVRational videoTimeBase{0, 1};
  AVRational audioTimeBase{0, 1};
  int64_t audioPreroll = 0;
  // Only tells whether the group has a reader of this type, so that a file without sound is no
  // error for a group that wants just the picture.
  auto findStream = [this](AVType type) -> const FileClipFrameReader* {
    for (const FileClipFrameReader* reader : bindedClips_) {
      if (reader->GetFileClip()->GetAVType() == type) return reader;
    }
    return nullptr;
  };
  if (findStream(AVType::VIDEO)) {
    // The first track of a type is used, the same choice OnConnect makes for its readers.
    auto tracks = asset_->TrackWithMediaType(AVMEDIA_TYPE_VIDEO);
    if (tracks.empty()) return MissingTrackError("no video track in asset", uri_);
    videoIndex = tracks.front()->index;
    videoTimeBase = tracks.front()->timeBase;
  }
  if (findStream(AVType::AUDIO)) {
    auto tracks = asset_->TrackWithMediaType(AVMEDIA_TYPE_AUDIO);
    if (tracks.empty()) return MissingTrackError("no audio track in asset", uri_);
    audioIndex = tracks.front()->index;
    audioTimeBase = tracks.front()->timeBase;
    audioPreroll = AudioPrerollInTimeBase(*tracks.front());
  }
  // Index and time base must come from the same stream, since the timestamp is counted in that
  // stream's units. Video leads when the group has both.
  const int seekIndex = videoIndex >= 0 ? videoIndex : audioIndex;
  const AVRational timeBase = videoIndex >= 0 ? videoTimeBase : audioTimeBase;
  // Example: a start of 2000 ms is 180000 for video in a 1/90000 time base. For sound alone in
  // 1/48000 it is 96000, and a pre-roll of 1024 would make that 94976.
  int64_t timestamp = av_rescale_q(std::llround(srcStartTimeMs_ * 1000), AVRational{1, 1000000}, timeBase);
  // Sound alone lands a pre-roll early, so its first frame decodes whole (at a
  // file's start: with the encoder's priming frame). A seek on the video
  // stays on the video's key frame.
  if (videoIndex < 0) timestamp -= audioPreroll;
  {
    PerformanceTrackingObj timer("prepare: seek clip: " + uri_ + ", timestamp: " + std::to_string(timestamp));
    // Backward, so that reading begins at or before the start and no wanted frame is missed; the
    // readers skip the surplus.
    auto error = assetReader_->Seek(seekIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (error) return error;
  }
  auto error = assetReader_->StartReading();
  prepared_ = true;
  return error;
}

void FileSource::OnConnect(FileClipFrameReader* reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  LLOG_CHECK(prepared_) << "OnConnect: file source not prepared";
  LLOG_CHECK(std::find(bindedClips_.begin(), bindedClips_.end(), reader) != bindedClips_.end());
  // Whatever is not video is treated as sound.
  const bool audio = reader->GetFileClip()->GetAVType() != AVType::VIDEO;
  auto tracks = asset_->TrackWithMediaType(audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
  reader->SetAssetTrack(tracks.empty() ? nullptr : tracks.front());
}

// The second half of connecting, apart from OnConnect because the reader builds its output from
// the track set there.
void FileSource::OnConnectSetOutput(FileClipFrameReader* reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  LLOG_CHECK(prepared_) << "OnConnectSetOutput: file source not prepared";
  LLOG_CHECK(std::find(bindedClips_.begin(), bindedClips_.end(), reader) != bindedClips_.end()) << "not attached";
  LLOG_CHECK(std::find(connectedClips_.begin(), connectedClips_.end(), reader) == connectedClips_.end())
      << "already connected";
  connectedClips_.push_back(reader);
  assetReader_->AddOutput(reader->GetFrameOutput());
}

void FileSource::OnDisconnect(FileClipFrameReader* reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(connectedClips_.begin(), connectedClips_.end(), reader);
  // A reader that never got as far as OnConnectSetOutput is not in the list and has nothing to
  // undo.
  if (it == connectedClips_.end()) return;
  connectedClips_.erase(it);
  reader->SetAssetTrack(nullptr);
  if (reader->GetFrameOutput()) assetReader_->RemoveOutput(reader->GetFrameOutput());
}

void FileSource::OnUnbind(FileClipFrameReader* reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(bindedClips_.begin(), bindedClips_.end(), reader);
  if (it == bindedClips_.end()) return;
  bindedClips_.erase(it);
  // Called with mutex_ held, which works because SetSource just stores the pointer and does not
  // call back into the source.
  reader->SetSource(nullptr);
}

bool FileSource::HasClipBinded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasClipBindedLocked();
}

// ---------------------------------------------------------------- source manager

SourceManager::~SourceManager() {
  {
    std::lock_guard<std::mutex> listLock(listMutex);
    std::lock_guard<std::mutex> cursorLock(cursorMutex);
    if (!clipReaders.empty() || !nextClipReaders.empty()) {
      LLOGW << "SourceManger destruct: still has track";
    }
  }
  activeSources.clear();
  inactiveSources.clear();
}

// Replaces an existing list of that name but sets no cursor. FindShareList looks up the cursor of
// every listed track with at(), which throws if there is none, so SetNextClipReader has to be
// called for the track before the next bind.
void SourceManager::AddFileClipReaderList(const std::string& trackName, const ClipReaderList& list) {
  std::lock_guard<std::mutex> lock(listMutex);
  clipReaders[trackName] = list;
}

void SourceManager::RemoveFileClipReaderList(const std::string& trackName) {
  // Held until both entries are gone, so a bind, which needs this lock too, can't meet a listed
  // track whose cursor is already erased.
  std::lock_guard<std::mutex> listLock(listMutex);
  clipReaders.erase(trackName);
  std::lock_guard<std::mutex> cursorLock(cursorMutex);
  nextClipReaders.erase(trackName);
}

void SourceManager::SetNextClipReader(const std::string& trackName, int clipIndex) {
  std::lock_guard<std::mutex> lock(cursorMutex);
  nextClipReaders[trackName] = clipIndex;
}

int SourceManager::GetNextClipReader(const std::string& trackName) {
  std::lock_guard<std::mutex> lock(cursorMutex);
  return nextClipReaders.at(trackName);
}

// Steps by place in the list, not by adding one, so clip indexes may have gaps: with clips 0, 2
// and 5 the cursor goes from 2 to 5 and then to kNoClip. A cursor that matches no listed clip
// fails the check at the end.
void SourceManager::GoOnNextClipReader(const std::string& trackName) {
  std::lock_guard<std::mutex> listLock(listMutex);
  std::lock_guard<std::mutex> cursorLock(cursorMutex);
  int& cursor = nextClipReaders[trackName];
  static const ClipReaderList kNone;
  auto track = clipReaders.find(trackName);
  const ClipReaderList& list = track == clipReaders.end() ? kNone : track->second;
  bool found = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->clipIndex != cursor) continue;
    found = true;
    cursor = i + 1 < list.size() ? list[i + 1]->clipIndex : static_cast<int>(kNoClip);
    break;
  }
  LLOG_CHECK(found);
}

// Expects listMutex to be held, as it walks clipReaders. The group grows greedily: each reader
// added is one more that later candidates have to agree with, so the order of tracks and clips can
// decide who gets in.
ShareGroup SourceManager::FindShareList(const std::shared_ptr<FileClipFrameReader>& reader,
                                        const std::string& trackName, size_t position) {
  std::lock_guard<std::mutex> lock(cursorMutex);
  ShareGroup group{reader.get()};
  for (const auto& entry : clipReaders) {
    const int cursor = nextClipReaders.at(entry.first);
    if (cursor == kNoClip) continue;
    const ClipReaderList& list = entry.second;
    auto itr = std::find_if(list.begin(), list.end(),
                            [cursor](const std::shared_ptr<ClipReaderInfo>& info) { return info->clipIndex == cursor; });
    SOURCE_CHECK_TEXT(itr != list.end(), "itr != clipReaders.end()");
    // In the reader's own track only the clip under the cursor is searched, for its other files;
    // later clips of that track wait for their own bind.
    if (entry.first == trackName) {
      const auto& readers = (*itr)->readers;
      for (size_t i = 0; i < readers.size(); ++i) {
        if (i != position && FileSource::CanShare(group, readers[i].get())) group.push_back(readers[i].get());
      }
      continue;
    }
    // Other tracks are searched from their cursor to the end, so a sound clip that lies further on
    // in its list can still join the picture it belongs to.
    for (auto it = itr; it != list.end(); ++it) {
      for (const auto& other : (*it)->readers) {
        if (FileSource::CanShare(group, other.get())) group.push_back(other.get());
      }
    }
  }
  return group;
}

// Expects listMutex to be held. A source set aside here keeps its asset, which spares a later clip
// of the same file the loading.
void SourceManager::UpdateInActiveSources() {
  for (auto it = activeSources.begin(); it != activeSources.end();) {
    if ((*it)->HasClipBinded()) {
      ++it;
      continue;
    }
    inactiveSources.push_back(*it);
    it = activeSources.erase(it);
  }
}

std::shared_ptr<Error> SourceManager::BindAndPrepareSource(const std::string& trackName, int clipIndex) {
  // Held for the whole call, loading and seeking included, so other calls that need the list wait
  // that long.
  std::lock_guard<std::mutex> lock(listMutex);
  // Done before the search, so that sources whose readers have unbound since the last call can be
  // reused right now.
  UpdateInActiveSources();
  auto track = clipReaders.find(trackName);
  SOURCE_CHECK_TEXT(track != clipReaders.end(), "itr != clipReaders.end()");
  const ClipReaderList& list = track->second;
  auto itr = std::find_if(list.begin(), list.end(), [clipIndex](const std::shared_ptr<ClipReaderInfo>& info) {
    return info->clipIndex == clipIndex;
  });
  SOURCE_CHECK_TEXT(itr != list.end(), "itr != clipReaders.end()");
  // A copy: a failed bind may not leave the list half walked if it changes.
  const std::vector<std::shared_ptr<FileClipFrameReader>> readers = (*itr)->readers;
  for (size_t i = 0; i < readers.size(); ++i) {
    // A reader may have been bound through the group of another one: when the picture at 0 brings
    // in the sound at 1, the second round has nothing left to do.
    if (readers[i]->HasSource()) continue;
    const ShareGroup group = FindShareList(readers[i], trackName, i);
    std::shared_ptr<FileSource> source;
    for (auto it = inactiveSources.begin(); it != inactiveSources.end(); ++it) {
      if ((*it)->CanReuseWith(group)) {
        source = *it;
        // The copy in source keeps the object alive once the list lets go of it. The loop has to
        // end after this, because the iterator is no longer valid.
        inactiveSources.erase(it);
        source->Reuse(group);
        break;
      }
    }
    if (!source) source = std::make_shared<FileSource>(group);
    auto error = source->Prepare();
    if (error) {
      // Readers hold a plain pointer to their source, and this one is in neither list, so it goes
      // away on return. The whole group must let go of it first, members from other tracks
      // included; they can then be bound again later.
      for (FileClipFrameReader* member : group) member->DetachSource();
      return error;
    }
    // This list is what keeps the source alive while its readers are bound.
    activeSources.push_back(source);
  }
  return nullptr;
}

size_t SourceManager::ActiveSourceCount() {
  std::lock_guard<std::mutex> lock(listMutex);
  return activeSources.size();
}

size_t SourceManager::InactiveSourceCount() {
  std::lock_guard<std::mutex> lock(listMutex);
  return inactiveSources.size();
}

}  // namespace tav
