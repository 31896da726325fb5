/*
 * Reads the track clip by clip, switching lazily. Seek and the end of a clip only set
 * nextClipIndex_; the next NextSampleGroup call sees that it differs from currentClipIndex_ and
 * runs SwitchClip, which closes the old clip, binds the new source and connects its readers. The
 * source manager knows the file clips by track name and clip index and is told which one comes
 * next. Once currentClipIndex_ reaches the clip count the track has ended, and it stays so until a
 * seek.
 */
#include "editor2/preview2/video_track_reader.h"

#include <cstdint>
#include <limits>

#include "editor2/preview2/clip.h"
#include "editor2/preview2/file_clip_frame_reader.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/image_clip_reader.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/track_seek.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace tav {

VideoTrackReader::VideoTrackReader(SourceManager* sourceManager, const std::shared_ptr<RenderTrack>& renderTrack,
                                   const PreviewerOptions& options)
    : sourceManager_(sourceManager), renderTrack_(renderTrack), options_(options) {
  // Seek uses the index from FindClipToRead unchecked, and that would be -1 for an empty track.
  LLOG_CHECK(renderTrack->GetClipCount() > 0);
  trackName_ = renderTrack_->GetUniqueName();
  SourceManager::ClipReaderList registration;
  for (int i = 0; i < renderTrack_->GetClipCount(); ++i) {
    auto state = std::make_shared<ClipState>();
    state->clip = renderTrack_->GetClip(i);
    if (FileClip* file = state->clip->AsFileClip()) {
      // A file clip with no uri ends up with no readers. It is still registered, and SwitchClip
      // reports the error when playback reaches it.
      if (file->IsGroup()) {
        state->fileClips = file->DecompressGroup();
      } else if (!file->GetUriGroup().empty()) {
        state->fileClips.push_back(std::make_shared<FileClip>(*file));
      }
      auto info = std::make_shared<SourceManager::ClipReaderInfo>();
      // This is the index in the track, not in the registration list, which leaves out image
      // clips.
      info->clipIndex = i;
      for (const auto& fileClip : state->fileClips) {
        state->readers.push_back(std::make_shared<FileClipFrameReader>(fileClip, &decoderPool_, options_));
      }
      info->readers = state->readers;
      registration.push_back(info);
    } else if (state->clip->GetClipType() == ClipType::IMAGE) {
      state->imageReader =
          std::make_shared<ImageClipReader>(std::static_pointer_cast<ImageClip>(state->clip));
    } else {
      LLOG_CHECK(false) << "TODO: VideoTrackReader: clip type not suuport";
    }
    clipStates_.push_back(state);
  }
  sourceManager_->AddFileClipReaderList(trackName_, registration);
  // Comes after the registration, because Seek names the next clip to the source manager under
  // trackName_.
  Seek(0);
}

VideoTrackReader::~VideoTrackReader() {
  // The readers point at decoderPool_, which is destroyed before clipStates_, so they are
  // disconnected while the pool still exists.
  for (size_t i = 0; i < clipStates_.size(); ++i) CloseClip(static_cast<int>(i));
  sourceManager_->RemoveFileClipReaderList(trackName_);
}

// Seek and the destructor run this for every clip, opened or not, so both reader calls must be
// harmless on a reader that was never connected.
void VideoTrackReader::CloseClip(int index) {
  for (const auto& reader : clipStates_[static_cast<size_t>(index)]->readers) {
    reader->Disconnect();
    reader->DetachSource();
  }
}

int VideoTrackReader::Seek(double t) {
  for (size_t i = 0; i < clipStates_.size(); ++i) CloseClip(static_cast<int>(i));
  for (const auto& state : clipStates_) {
    // Every clip is cleared, not just the target; otherwise a time set by an earlier seek would
    // still apply when playback runs on into that clip.
    for (const auto& fileClip : state->fileClips) fileClip->ResetSeekTimeMsInSrc();
    if (state->imageReader) state->imageReader->Reset();
  }
  switchError_.reset();

  bool pastEnd = false;
  const int index = FindClipToRead(*renderTrack_, t, &pastEnd);
  const std::shared_ptr<ClipState>& clipState = clipStates_[static_cast<size_t>(index)];

  if (const FileClip* file = clipState->clip->AsFileClip()) {
    const double src = SeekTimeInSource(*file, t, pastEnd);
    for (const auto& fileClip : clipState->fileClips) fileClip->SetSeekTimeMsInSrc(src);
    sourceManager_->SetNextClipReader(trackName_, index);
  } else {
    LLOG_CHECK(clipState->clip->GetClipType() == ClipType::IMAGE)
        << "clip type " << clipState->clip->GetClipType() << "not support currently";
    if (pastEnd) {
      clipState->imageReader->SeekToEnd();
    } else {
      clipState->imageReader->Seek(t);
    }
    // An image clip has no source to prepare, so the manager is pointed at the first file clip
    // after it.
    sourceManager_->SetNextClipReader(trackName_, NextFileClipAfter(*renderTrack_, index));
  }
  nextClipIndex_ = index;
  // Forces a switch on the next read even if the seek landed in the clip that was already current.
  currentClipIndex_ = -1;
  return index;
}

std::shared_ptr<Error> VideoTrackReader::SwitchClip() {
  // The old readers let go before the pool is trimmed and the new ones connect, so a decoder that
  // suits the new clip can be handed on.
  if (currentClipIndex_ != -1) CloseClip(currentClipIndex_);
  currentClipIndex_ = nextClipIndex_;
  // One past the last clip is the end of the track, not an error; NextSampleGroup checks the index
  // again after the switch.
  if (currentClipIndex_ >= static_cast<int>(clipStates_.size())) return nullptr;
  const ClipState& state = *clipStates_[static_cast<size_t>(currentClipIndex_)];
  if (state.clip->GetClipType() != ClipType::FILE) return nullptr;
  if (state.readers.empty()) {
    switchError_ = NewErrorWithDescription(-2, kPreview2ErrorDomain,
                                           "file clip without any uri: " + state.clip->GetClipName());
    return switchError_;
  }
  std::vector<DecoderPool::DecoderItemInfo> infos;
  for (const auto& reader : state.readers) {
    infos.push_back({reader->GetFileClip()->GetUri(), reader->GetFileClip()->GetStreamIdentity()});
  }
  decoderPool_.ClearAllCannotReuseWith(infos);
  auto error = sourceManager_->BindAndPrepareSource(trackName_, currentClipIndex_);
  if (error) {
    // currentClipIndex_ already equals nextClipIndex_ here, so without the stored error the next
    // read would skip the switch and use readers that were never connected.
    switchError_ = error;
    return error;
  }
  for (const auto& reader : state.readers) reader->Connect();
  // The new readers must have taken every decoder left after the trimming.
  LLOG_CHECK(decoderPool_.IsEmpty());
  return nullptr;
}

std::shared_ptr<Error> VideoTrackReader::NextSampleGroup(std::shared_ptr<VideoSampleGroup>* out) {
  const int clipCount = static_cast<int>(clipStates_.size());
  if (currentClipIndex_ >= clipCount) {
    out->reset();
    return nullptr;
  }
  if (switchError_) return switchError_;
  if (currentClipIndex_ != nextClipIndex_) {
    auto error = SwitchClip();
    if (error) return error;
    if (currentClipIndex_ >= clipCount) {
      out->reset();
      return nullptr;
    }
  }
  // Moves the manager on once reading has reached the clip it was told to expect; the comparison
  // keeps later reads of the same clip from moving it again.
  if (sourceManager_->GetNextClipReader(trackName_) == currentClipIndex_) {
    sourceManager_->GoOnNextClipReader(trackName_);
  }

  const ClipState& state = *clipStates_[static_cast<size_t>(currentClipIndex_)];
  const ClipType type = state.clip->GetClipType();
  if (type == ClipType::FILE) {
    constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();
    std::vector<std::shared_ptr<MediaSample>> slots(state.readers.size());
    int64_t expected = kUnset;
    auto matches = [&expected](const std::shared_ptr<MediaSample>& s) {
      return s && s->GetMeta()->srcTimeMs == expected;
    };
    // Reads until all files agree on one source time, the latest seen. If reader 0 gives 0 and
    // reader 1 gives 33, expected rises to 33, slot 0 no longer matches and is read again until it
    // gives 33. A sample earlier than expected is dropped in the next round.
    for (;;) {
      bool complete = true;
      for (const auto& slot : slots) complete = complete && matches(slot);
      if (complete && expected != kUnset) break;
      for (size_t i = 0; i < slots.size(); ++i) {
        if (matches(slots[i])) continue;
        slots[i].reset();
        auto error = state.readers[i]->NextSample(slots[i]);
        if (error) return error;
        if (!slots[i]) {
          // One file running dry ends the clip for all of them, and samples already in the other
          // slots are discarded. The recursion stops at the latest when the index reaches the clip
          // count.
          nextClipIndex_ = currentClipIndex_ + 1;
          return NextSampleGroup(out);
        }
        const int64_t got = slots[i]->GetMeta()->srcTimeMs;
        if (expected == kUnset) {
          expected = got;
        } else if (got > expected) {
          LLOGW << "sample group, sample may lost, expect: " << expected << ", got: " << got;
          expected = got;
        }
      }
    }
    *out = std::make_shared<VideoSampleGroup>(std::move(slots));
    return nullptr;
  }
  if (type == ClipType::IMAGE) {
    std::shared_ptr<MediaSample> sample;
    auto error = state.imageReader->NextSample(sample);
    if (error) return error;
    if (!sample) {
      nextClipIndex_ = currentClipIndex_ + 1;
      return NextSampleGroup(out);
    }
    *out = std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>{sample});
    return nullptr;
  }
  LLOG_CHECK(false) << "TODO. clip type: " << type;
  return nullptr;
}

}  // namespace tav
