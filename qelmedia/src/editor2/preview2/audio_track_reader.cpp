/*
 * Reads the sound of several tracks clip by clip and mixes it into one stream. NextSample picks a
 * track, NextSampleOfTrack takes a sample from its current clip, either decoded and filtered or
 * generated as silence, and the mixer's output waits in pendingMixed_. Seek drops everything
 * queued and has SeekTrack choose a clip per track, which the next read opens through SwitchClip.
 * The clip indexes given to the SourceManager are positions in the track, the same numbering
 * TrackState uses.
 */
#include "editor2/preview2/audio_track_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/audio/audio_constants.h"
#include "editor2/audio/audio_mixer.h"
#include "editor2/audio/siso_filter.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/file_clip_frame_reader.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/track_seek.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace tav {

namespace {

// Lower than any real time, so a track not yet read since a seek is picked before those that have
// been.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
constexpr AVRational kMilliseconds{1, 1000};
constexpr int kMaxSilentSamples = 1024;

// An absent key counts as false and is not logged. The value must be stored as exactly bool, or
// the cast fails.
bool ReadChannelOption(const PreviewerOptions& options, PreviewerOptionKey key, const char* text) {
  auto it = options.find(key);
  if (it == options.end()) return false;
  const bool value = any_cast<bool>(it->second);
  LLOGI << text << (value ? "yes" : "no");
  return value;
}

}  // namespace

// ---------------------------------------------------------------- silence

AudioEmptyClipReader::AudioEmptyClipReader(const std::shared_ptr<EmptyClip>& clip, int sampleRate,
                                           uint64_t channelLayout)
    : clip_(clip), sampleRate_(sampleRate), channelLayout_(channelLayout), positionMs_(clip->mediaStart) {}

void AudioEmptyClipReader::Reset() { positionMs_ = clip_->mediaStart; }

// Hands out silence in blocks of at most kMaxSilentSamples and a null sample at the clip's end.
// The count is truncated, so a remainder shorter than one sample also counts as the end.
std::shared_ptr<Error> AudioEmptyClipReader::NextSample(std::shared_ptr<MediaSample>* out) {
  const double remaining = clip_->GetMainEnd() - positionMs_;
  const int64_t count =
      remaining > 0 ? std::min<int64_t>(kMaxSilentSamples, static_cast<int64_t>(remaining * sampleRate_ / 1000)) : 0;
  if (count <= 0) {
    out->reset();
    return nullptr;
  }
  auto frame = NewAudioFrame(channelLayout_, sampleRate_, static_cast<int>(count), AV_SAMPLE_FMT_FLTP);
  // Only the timestamp is rounded; the position keeps its fraction so that errors don't add up. At
  // 48000 Hz a full block lasts 21.33 ms, so blocks from 0 are stamped 0, 21, 43 and 64.
  const int64_t pts = std::llround(positionMs_);
  frame->pts = pts;
  auto sample = std::make_shared<MediaSample>(frame);
  sample->meta->trackName = clip_->trackName;
  sample->meta->clipIndex = clip_->index;
  sample->meta->mediaTimeMs = pts;
  positionMs_ += static_cast<double>(count) * 1000 / sampleRate_;
  *out = std::move(sample);
  return nullptr;
}

// ---------------------------------------------------------------- track reader

AudioTrackReader::AudioTrackReader(SourceManager* sourceManager, const std::vector<std::shared_ptr<RenderTrack>>& tracks,
                                   const PreviewerOptions& options)
    : sourceManager_(sourceManager), options_(options) {
  disableLeftChannel_ =
      ReadChannelOption(options_, PreviewerOptionKey::kDisableLeftChannel, "disable left channel? ");
  disableRightChannel_ =
      ReadChannelOption(options_, PreviewerOptionKey::kDisableRightChannel, "disable right channel? ");
  LLOG_CHECK(!tracks.empty());
  for (size_t t = 0; t < tracks.size(); ++t) {
    auto track = std::make_shared<TrackState>();
    track->index = static_cast<int>(t);
    track->uniqueName = tracks[t]->GetUniqueName();
    track->renderTrack = tracks[t];
    // Lists file clips only. Each entry carries its clip index because gaps are left out, so a
    // place in this list is not a place in the track.
    SourceManager::ClipReaderList registration;
    for (int i = 0; i < tracks[t]->GetClipCount(); ++i) {
      std::shared_ptr<Clip> clip = tracks[t]->GetClip(i);
      auto state = std::make_shared<ClipState>();
      if (const FileClip* file = clip->AsFileClip()) {
        // SeekTrack writes a seek position into the clip, so the reader gets a private copy and
        // the render track's own clip stays unchanged. State and reader must hold the same copy.
        auto copy = std::make_shared<FileClip>(*file);
        state->clip = copy;
        // Sound decoders are not pooled and take no preview options.
        state->fileReader = std::make_shared<FileClipFrameReader>(copy);
        auto info = std::make_shared<SourceManager::ClipReaderInfo>();
        info->clipIndex = i;
        info->readers.push_back(state->fileReader);
        registration.push_back(info);
      } else if (clip->GetClipType() == ClipType::EMPTY) {
        state->clip = clip;
        state->emptyReader = std::make_shared<AudioEmptyClipReader>(std::static_pointer_cast<EmptyClip>(clip),
                                                                    kAudioSampleRate, kAudioChannelLayout);
      } else {
        LLOG_CHECK(false) << "TODO";
      }
      track->clipStates.push_back(state);
    }
    track->lastMediaTimeMs = kNoTime;
    trackStates_.push_back(track);
    sourceManager_->AddFileClipReaderList(track->uniqueName, registration);
  }
  // Needs trackStates_ filled, since it adds one mixer input per track. The seek after it builds
  // the filter chains and chooses the first clips, without which nothing could be read.
  InitAudioMixer();
  Seek(0);
}

// Readers let go of their sources before their lists are removed from the manager.
AudioTrackReader::~AudioTrackReader() {
  for (const auto& track : trackStates_) {
    for (const auto& clip : track->clipStates) CloseClip(*clip);
  }
  for (const auto& track : trackStates_) sourceManager_->RemoveFileClipReaderList(track->uniqueName);
}

// Does nothing for silent clips, which have no file reader. Seek and the destructor call it on all
// clips, including ones that were never connected.
void AudioTrackReader::CloseClip(ClipState& clip) {
  if (!clip.fileReader) return;
  clip.fileReader->Disconnect();
  clip.fileReader->DetachSource();
}

// Builds a mixer with no history. The track index serves as the input's id, and SendSample and
// SendEOF must use the same one. Weights are read here, so a changed weight is picked up when the
// mixer is next rebuilt.
void AudioTrackReader::InitAudioMixer() {
  mixer_ = std::make_shared<AudioMixer>(kAudioSampleRate, AV_SAMPLE_FMT_S16, kAudioChannelLayout);
  for (const auto& track : trackStates_) {
    mixer_->AddTrack(track->index, kMilliseconds, kAudioSampleRate, AV_SAMPLE_FMT_FLTP, kAudioChannelLayout,
                     track->renderTrack->GetAudioWeight());
  }
}

// Repositions all tracks. Once anything has been read the mixer is replaced, because it may hold
// sound from the old position and has perhaps been told that some tracks ended. All readers are
// closed before any track chooses its new clip.
void AudioTrackReader::Seek(int64_t mediaMs) {
  // The mixer made by the constructor serves a seek to 0 before any read.
  if (mediaMs != 0 || mixerUsed_) InitAudioMixer();
  for (const auto& track : trackStates_) {
    for (const auto& clip : track->clipStates) {
      CloseClip(*clip);
      if (clip->emptyReader) clip->emptyReader->Reset();
    }
  }
  pendingMixed_.clear();
  for (const auto& track : trackStates_) {
    track->lastMediaTimeMs = kNoTime;
    track->ended = false;
    // A failed clip switch is remembered until here, so a seek is what lets the track try again.
    track->switchError.reset();
  }
  for (const auto& track : trackStates_) SeekTrack(track->index, mediaMs);
}

// Prepares every clip, not just the one landed in, because playback runs on into later clips and
// they need empty queues and fresh filter state.
void AudioTrackReader::SeekTrack(int index, int64_t mediaMs) {
  TrackState& track = *trackStates_[static_cast<size_t>(index)];
  for (const auto& state : track.clipStates) {
    state->pendingSamples.clear();
    state->drained = false;
    FileClip* file = state->clip->AsFileClip();
    if (!file) continue;
    // Clears what an earlier seek left behind. Only the clip chosen below gets a seek position, so
    // a later clip doesn't start at a stale one.
    file->ResetSeekTimeMsInSrc();
    std::vector<std::shared_ptr<SisoFilter>> filters{std::make_shared<AudioVolume>(file->volume, kMilliseconds)};
    const int64_t fadeIn = std::llround(file->fadeInMs);
    const int64_t fadeOut = std::llround(file->fadeOutMs);
    if (fadeIn > 0 || fadeOut > 0) {
      // The fades are placed by the clip's start and end on the track's timeline in milliseconds,
      // not by time within the source.
      filters.push_back(std::make_shared<AFadeFilter>(fadeIn, fadeOut, std::llround(file->mediaStart),
                                                      std::llround(file->GetMainEnd()), kMilliseconds));
    }
    state->filterChain = std::make_shared<SisoFilterChain>(std::move(filters));
  }

  bool pastEnd = false;
  const int i = FindClipToRead(*track.renderTrack, static_cast<double>(mediaMs), &pastEnd);
  ClipState& state = *track.clipStates[static_cast<size_t>(i)];

  if (FileClip* file = state.clip->AsFileClip()) {
    file->SetSeekTimeMsInSrc(SeekTimeInSource(*file, static_cast<double>(mediaMs), pastEnd));
    sourceManager_->SetNextClipReader(track.uniqueName, i);
  } else if (state.emptyReader) {
    state.emptyReader->Seek(mediaMs);
    // A gap has no source of its own, so the manager is pointed at the file clip that follows it.
    sourceManager_->SetNextClipReader(track.uniqueName, NextFileClipAfter(*track.renderTrack, i));
  } else {
    LLOG_CHECK(false) << "Clip type: " << state.clip->GetClipType() << " in audio track not support currently";
  }
  // The -1 differs from any clip index, so the next read goes through SwitchClip even when the
  // seek lands in the clip that was already playing. It also tells SwitchClip that there is no
  // previous clip to close.
  track.nextClipIndex = i;
  track.currentClipIndex = -1;
}

// Feeds the mixer one track sample at a time until it yields output. With tracks at 100 ms and 80
// ms the second is read until it passes 100, which keeps the inputs close together in time.
std::shared_ptr<Error> AudioTrackReader::NextSample(std::shared_ptr<MixedAudioSample>* out) {
  mixerUsed_ = true;
  for (;;) {
    if (!pendingMixed_.empty()) {
      *out = pendingMixed_.front();
      pendingMixed_.pop_front();
      return nullptr;
    }
    // The track furthest behind is fed first; the lowest index on a tie.
    TrackState* next = nullptr;
    for (const auto& track : trackStates_) {
      if (track->ended) continue;
      if (!next || track->lastMediaTimeMs < next->lastMediaTimeMs) next = track.get();
    }
    if (!next) return nullptr;

    std::shared_ptr<MediaSample> sample;
    auto error = NextSampleOfTrack(next->index, &sample);
    if (error) return error;
    if (!sample) {
      next->ended = true;
      // The ended track is no longer considered, so it can't hold back the choice of the next one.
      // The mixer is still asked for output below, and anything it releases is returned before the
      // loop finds that no track is left.
      mixer_->SendEOF(next->index);
    } else {
      sample = PostFilter(sample);
      next->lastMediaTimeMs = sample->GetMeta()->mediaTimeMs;
      if (readObserver_) readObserver_(next->index, next->lastMediaTimeMs);
      mixer_->SendSample(next->index, sample);
    }
    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    error = mixer_->RecvSamples(mixed);
    if (error) return error;
    pendingMixed_.insert(pendingMixed_.end(), mixed.begin(), mixed.end());
  }
}

// Closes the clip being left, then binds and connects the next. An index equal to the number of
// clips is a valid target and means the end of the track; a silent clip needs no source.
std::shared_ptr<Error> AudioTrackReader::SwitchClip(TrackState& track) {
  if (track.currentClipIndex != -1) CloseClip(*track.clipStates[static_cast<size_t>(track.currentClipIndex)]);
  track.currentClipIndex = track.nextClipIndex;
  if (track.currentClipIndex >= static_cast<int>(track.clipStates.size())) return nullptr;
  ClipState& state = *track.clipStates[static_cast<size_t>(track.currentClipIndex)];
  if (!state.fileReader) return nullptr;
  auto error = sourceManager_->BindAndPrepareSource(track.uniqueName, track.currentClipIndex);
  if (error) {
    // The current index has already moved to the new clip, so without this record the next call
    // would see no switch to make and read from a reader that was never connected.
    track.switchError = error;
    return error;
  }
  state.fileReader->Connect();
  return nullptr;
}

// Returns one sample of the track, moving over clip boundaries as needed, or null once the last
// clip is done. After that the current index stays at the clip count, and further calls return
// null until a seek.
std::shared_ptr<Error> AudioTrackReader::NextSampleOfTrack(int index, std::shared_ptr<MediaSample>* out) {
  TrackState& track = *trackStates_[static_cast<size_t>(index)];
  const int count = static_cast<int>(track.clipStates.size());
  if (track.currentClipIndex >= count) {
    out->reset();
    return nullptr;
  }
  if (track.switchError) return track.switchError;
  if (track.currentClipIndex != track.nextClipIndex) {
    auto error = SwitchClip(track);
    if (error) return error;
    if (track.currentClipIndex >= count) {
      out->reset();
      return nullptr;
    }
  }
  // The clip now being read no longer needs to be the manager's next one, so the manager is moved
  // on. The comparison keeps this from being repeated for each sample.
  if (sourceManager_->GetNextClipReader(track.uniqueName) == track.currentClipIndex) {
    sourceManager_->GoOnNextClipReader(track.uniqueName);
  }

  ClipState& state = *track.clipStates[static_cast<size_t>(track.currentClipIndex)];
  if (state.emptyReader) {
    // The returned error is always null here, so an empty sample alone marks the end of the gap.
    state.emptyReader->NextSample(out);
    if (*out) return nullptr;
    track.nextClipIndex = track.currentClipIndex + 1;
    // Calling itself runs the switch and end checks again, which also covers several clips in a
    // row that give no samples.
    return NextSampleOfTrack(index, out);
  }
  // A chain that holds an input back gives nothing for it: read on. At the
  // clip's end the chain is flushed and what it held goes out first.
  for (;;) {
    if (!state.pendingSamples.empty()) {
      *out = state.pendingSamples.front();
      state.pendingSamples.pop_front();
      return nullptr;
    }
    if (state.drained) {
      track.nextClipIndex = track.currentClipIndex + 1;
      return NextSampleOfTrack(index, out);
    }
    std::shared_ptr<MediaSample> sample;
    auto error = state.fileReader->NextSample(sample);
    if (error) return error;
    // The null sample is still passed to the chain, as its signal to flush. If that releases two
    // samples, this call returns the first, the next call the second, and the one after moves to
    // the following clip.
    if (!sample) state.drained = true;
    std::vector<std::shared_ptr<MediaSample>> filtered;
    error = state.filterChain->Filter(sample, filtered);
    if (error) return error;
    state.pendingSamples.insert(state.pendingSamples.end(), filtered.begin(), filtered.end());
  }
}

// Silences a channel in a new frame, leaving the input frame untouched. Sound that isn't
// two-channel, or is in another sample format, passes through unchanged with a warning.
std::shared_ptr<MediaSample> AudioTrackReader::PostFilter(const std::shared_ptr<MediaSample>& sample) {
  if (!disableLeftChannel_ && !disableRightChannel_) return sample;
  const AVFrame* source = sample->GetFrame().get();
  if (source->ch_layout.nb_channels != 2) {
    LLOGW << "source has only one channel, can't disalbe any channel";
    return sample;
  }
  const auto format = static_cast<AVSampleFormat>(source->format);
  if (format != AV_SAMPLE_FMT_S16 && format != AV_SAMPLE_FMT_FLTP) {
    LLOGW << "sample format not support to select channel: " << source->format;
    return sample;
  }
  auto frame = NewAudioFrame(kAudioChannelLayout, source->sample_rate, source->nb_samples, format);
  av_frame_copy_props(frame.get(), source);
  // Each flag keeps the other channel; the silenced one stays zero.
  std::vector<int> kept;
  if (disableRightChannel_) kept.push_back(0);
  if (disableLeftChannel_) kept.push_back(1);
  for (int channel : kept) {
    if (format == AV_SAMPLE_FMT_S16) {
      const auto* from = reinterpret_cast<const int16_t*>(source->data[0]);
      auto* to = reinterpret_cast<int16_t*>(frame->data[0]);
      // Packed samples alternate between channels in one plane: sample 3 of channel 1 is at index
      // 7. Planar float has a plane per channel, so there a whole plane is copied at once.
      for (int i = 0; i < source->nb_samples; ++i) to[i * 2 + channel] = from[i * 2 + channel];
    } else {
      std::memcpy(frame->extended_data[channel], source->extended_data[channel],
                  static_cast<size_t>(source->nb_samples) * sizeof(float));
    }
  }
  // NextSample reads the media time from the sample returned here, so the metadata has to be
  // carried over with the sound.
  auto filtered = std::make_shared<MediaSample>(frame);
  *filtered->meta = *sample->GetMeta();
  return filtered;
}

}  // namespace tav
