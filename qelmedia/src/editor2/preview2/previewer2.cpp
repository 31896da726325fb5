/*
 * Runs a preview as a small state machine: calls from the controlling thread record what is
 * wanted, nudge the video queue or the audio player directly, and post events that HandleEvent
 * works off on the dispatcher's loop. Preparation builds the queue, the readers and the player and
 * shows the first picture; from then on kEventNextSample reposts itself, reading one picture group
 * and topping up the sound per turn. A seek flushes the queue from the caller's thread and is
 * finished on the loop. videoLock_ and audioLock_ guard the queue and player pointers and are not
 * held together. Source, render callback, notifier and options belong before PrepareAsync, and
 * Release before the last owner goes.
 */
#include "editor2/preview2/previewer2.h"

#include <cmath>
#include <future>
#include <ostream>
#include <tuple>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/audio/audio_mixer.h"
#include "editor2/preview2/audio_track_reader.h"
#include "editor2/preview2/cs_video_track_reader.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/preview_audio_player.h"
#include "editor2/preview2/render_track.h"
#include "editor2/preview2/video_queue.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "eventloop/event.h"
#include "eventloop/event_dispatcher.h"
#include "llog/llog.h"

namespace tav {

namespace {

// kEventNextSample is the one event the loop posts to itself; the others start from a public call.
enum EventId : uint32_t {
  kEventPrepare = 1,
  kEventPlay = 2,
  kEventRelease = 4,
  kEventSeek = 5,
  kEventNextSample = 20,
};

// Has to match the initial value of pendingSeekMs_, which the class writes as a plain -1.
constexpr int64_t kNoSeek = -1;
// Stands for "no time yet". As the smallest int64 it also lies below every sound target, so a
// lastAudioMs_ reset to it makes the feeding loop read at once.
constexpr int64_t kUnsetMs = std::numeric_limits<int64_t>::min();
// Sound is fed this far ahead of the newest queued picture.
constexpr int64_t kAudioAheadMs = 150;

// Shared by every engine of the process: prepare and seek events are told
// apart by it across engines too.
std::atomic<int> gSerialCounter{0};

// -1 is the "no seek pending" mark and any other negative target would send
// the readers past the end, so a time before the start means the start.
int64_t ClampedStart(int64_t ms, const char* what) {
  if (ms >= 0) return ms;
  LLOGW << what << " negative time: " << ms << ", use 0";
  return 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, PreviewerNotifyType type) {
  switch (type) {
    case PreviewerNotifyType::PREPARE:
      return os << "PREPARE";
    case PreviewerNotifyType::COMPLETE:
      return os << "COMPLETE";
    case PreviewerNotifyType::SEEK:
      return os << "SEEK";
    case PreviewerNotifyType::FAIL:
      return os << "FAIL";
  }
  // Reached only by a value cast from outside the enumeration, since every named case returns.
  return os << "Unknown";
}

Previewer2::Previewer2() {
  LLOGI << "Previewer2: " << this;
  InitFFmpeg();
  // Both callbacks start as functions that do nothing, and the setters put the same in place of an
  // empty one. The loop can therefore call them untested; calling an empty std::function would
  // throw.
  videoRender_ = [](const std::shared_ptr<VideoSampleGroup>&) {};
  notifier_ = [](Previewer2*, PreviewerNotifyType, int, int, const std::string&, const std::string&, const any&) {};
  dispatcher_ = std::make_shared<EventDispatcher>();
  dispatcher_->name = "Previewer2";
  dispatcher_->Run();
  serialId_ = gSerialCounter.fetch_add(1);
}

// Tearing down needs an event made with shared_from_this, which can't be had once destruction has
// begun. So the destructor can only check that Release was called.
Previewer2::~Previewer2() { LLOG_CHECK(released_.load()) << "Previewer2 MUST release before destruct: " << this; }

// Copies the pointers, not the tracks: preparation rebuilds the clip lists inside the caller's own
// track objects.
void Previewer2::SetSource(const std::vector<std::shared_ptr<RenderTrack>>& tracks) {
  if (prepared_) {
    LLOGE << "set source after prepare";
    return;
  }
  LLOGI << "set source: " << this;
  tracks_ = tracks;
}

void Previewer2::SetVideoRender(const VideoRender& render) {
  if (prepared_) {
    LLOGW << "set video render after prepare";
    return;
  }
  LLOGI << "set video render: " << this;
  if (render) {
    videoRender_ = render;
  } else {
    videoRender_ = [](const std::shared_ptr<VideoSampleGroup>&) {};
  }
}

void Previewer2::SetNotifier(const Notifier& notifier) {
  if (prepared_) {
    LLOGW << "set notifier after prepare";
    return;
  }
  LLOGI << "set notifier: " << this;
  if (notifier) {
    notifier_ = notifier;
  } else {
    notifier_ = [](Previewer2*, PreviewerNotifyType, int, int, const std::string&, const std::string&, const any&) {};
  }
}

// Handed to the readers when preparation builds them, so the options must be set before
// PrepareAsync.
void Previewer2::SetOptions(const PreviewerOptions& options) { options_ = options; }

void Previewer2::SetTimeSourceForTesting(std::shared_ptr<TimeSource> time) { timeSource_ = std::move(time); }

std::shared_ptr<PlayClock> Previewer2::GetClockForTesting() {
  std::lock_guard<std::mutex> lock(videoLock_);
  return videoQueue_;
}

void Previewer2::PostEvent(uint32_t id) { NewEvent(id, shared_from_this(), dispatcher_)->Post(); }

void Previewer2::PrepareAsync(int64_t startMs) {
  LLOG_CHECK(!prepared_) << "prepare multiple times";
  LLOGI << "prepare async: " << this << ", start time: " << startMs;
  startMs = ClampedStart(startMs, "prepare async,");
  // Set at the call, not when the work is done: from here on the setters refuse, and Play and Seek
  // are accepted. prepareFinished_ marks the real end of the preparation, on the loop.
  prepared_ = true;
  NewEvent(kEventPrepare, shared_from_this(), dispatcher_)
      ->SetData("mediaTimeMs", startMs)
      ->SetData("serialId", serialId_)
      ->Post();
}

void Previewer2::Play() {
  LLOGI << "play: " << this;
  if (released_) {
    LLOGE << "play on bad state, released: " << this;
    return;
  }
  if (!prepared_) {
    LLOGE << "play on bad state, not prepare: " << this;
    return;
  }
  std::lock_guard<std::mutex> lock(videoLock_);
  // Starts the clock only on the change from paused to playing. Before the preparation is finished
  // it just clears paused_, and PerformPrepareAsync starts the clock when it sets
  // prepareFinished_. Both sides test and set under videoLock_, so whichever comes second does the
  // start and it is neither lost nor doubled.
  if (paused_.exchange(false) && prepareFinished_ == 1 && videoQueue_) videoQueue_->Start(0);
  // Posted even when playback is already running, because PerformPlay is what delivers a held-back
  // COMPLETE.
  PostEvent(kEventPlay);
}

void Previewer2::Pause() {
  if (released_) {
    LLOGE << "pause on bad state, released: " << this;
    return;
  }
  LLOGI << "pause: " << this;
  std::lock_guard<std::mutex> lock(videoLock_);
  // paused_ starts out true, so a Pause before the first Play, or a second one in a row, leaves
  // the queue alone.
  if (!paused_.exchange(true) && videoQueue_) videoQueue_->Pause();
}

int Previewer2::Seek(int64_t mediaTimeMs) {
  if (released_) {
    LLOGE << "seek on bad state, released: " << this;
    return -1;
  }
  if (!prepared_) {
    LLOGE << "seek on bad state, not prepare: " << this;
    return -1;
  }
  LLOGI << "seek to: " << mediaTimeMs;
  mediaTimeMs = ClampedStart(mediaTimeMs, "seek,");
  const int serialId = gSerialCounter.fetch_add(1) + 1;
  serialId_ = serialId;
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    // The target and the flush go together under the lock, because PerformSeek clears the target
    // and ends the flush under the same lock; a new seek can't fall between those two steps.
    // Flushing here, not on the loop, frees a loop thread that is waiting in the queue and could
    // not reach the seek event otherwise.
    pendingSeekMs_.exchange(mediaTimeMs);
    if (videoQueue_) videoQueue_->Flush();
  }
  NewEvent(kEventSeek, shared_from_this(), dispatcher_)->SetData("serialId", serialId)->Post();
  return serialId;
}

void Previewer2::SetPlayRate(double rate) {
  LLOGI << "set play rate: " << this << " " << rate;
  // A zero rate would divide the pacing waits by zero and a negative one runs
  // the clock backwards.
  if (!std::isfinite(rate) || rate <= 0) {
    LLOGE << "invalid play rate: " << rate << ", keep rate: " << playRate_;
    return;
  }
  std::lock_guard<std::mutex> lock(videoLock_);
  playRate_ = rate;
  if (videoQueue_) videoQueue_->SetRate(rate);
}

void Previewer2::SetVolume(double volume) {
  std::lock_guard<std::mutex> lock(audioLock_);
  // Kept here as well, so that a volume set before the player exists is applied when preparation
  // creates it.
  volume_ = volume;
  if (audioPlayer_) audioPlayer_->SetVolume(volume);
}

double Previewer2::GetVolume() {
  std::lock_guard<std::mutex> lock(audioLock_);
  return audioPlayer_ ? audioPlayer_->GetVolume() : volume_;
}

PlayPosition Previewer2::GetPlayPosition() {
  PlayPosition position;
  // While a seek is pending its target is reported, with no track entries, so the position does
  // not fall back to the old picture. After Seek(5000) with the picture at 1200, the caller reads
  // 5000 straight away.
  const int64_t pending = pendingSeekMs_.load();
  if (pending != kNoSeek) {
    position.positionMs = pending;
    return position;
  }
  int64_t videoMs = kUnsetMs;
  PlayTrackPosition videoTrack;
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    if (videoQueue_) std::tie(videoMs, videoTrack) = videoQueue_->GetVideoPosition();
  }
  bool hasAudio = false;
  PreviewAudioPlayer::AudioPosition audio;
  {
    std::lock_guard<std::mutex> lock(audioLock_);
    if (audioPlayer_) {
      audio = audioPlayer_->GetAudioPosition();
      hasAudio = true;
    }
  }
  // The picture's time wins over the sound's; with neither known, the position stays 0.
  if (videoMs != kUnsetMs) {
    position.positionMs = videoMs;
  } else if (hasAudio && audio.positionMs != kUnsetMs) {
    position.positionMs = audio.positionMs;
  }
  if (!videoTrack.trackName.empty()) position.tracks[videoTrack.trackName] = videoTrack;
  if (hasAudio) {
    for (const auto& entry : audio.tracks) {
      if (entry.first.empty()) continue;
      PlayTrackPosition track;
      track.trackName = entry.first;
      track.clipIndex = entry.second.clipIndex;
      track.srcTimeMs = entry.second.srcTimeMs;
      track.repeatOffsetMs = kUnsetMs;
      position.tracks[entry.first] = track;
    }
  }
  return position;
}

void Previewer2::Release() {
  LLOGI << "Previewer2 release: " << this;
  // A second call returns at once, without waiting for the first to finish. The flag also feeds
  // the check given to the video reader's Prepare, so a preparation under way can see it.
  if (released_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    // The loop may be waiting inside the queue; without this the release event would not get its
    // turn and the wait below would not end.
    if (videoQueue_) videoQueue_->Cancel();
  }
  std::promise<void> reply;
  std::future<void> done = reply.get_future();
  // The event carries a pointer to a promise on this stack frame, which stays valid because the
  // call waits for the reply. Made from the notifier, on the loop's thread, the call would wait
  // for an event only that thread can handle.
  NewEvent(kEventRelease, shared_from_this(), dispatcher_)->SetData("reply", &reply)->Post();
  done.wait();
  dispatcher_->Release();
  prepared_ = false;
  LLOGI << "Previewer2 released: " << this;
}

void Previewer2::HandleEvent(const std::shared_ptr<Event>& event) {
  switch (event->id()) {
    case kEventPrepare:
      PerformPrepareAsync(event);
      break;
    case kEventPlay:
      PerformPlay(event);
      break;
    case kEventRelease:
      PerformRelease(event);
      break;
    case kEventSeek:
      PerformSeek(event);
      break;
    case kEventNextSample:
      PerformNextSample(event);
      break;
    default:
      LLOGE << "unknown event: " << event->id();
      break;
  }
}

void Previewer2::PerformPrepareAsync(const std::shared_ptr<Event>& event) {
  int64_t startMs = 0;
  int serialId = 0;
  LLOG_CHECK(event->GetDataCopy("mediaTimeMs", startMs));
  LLOG_CHECK(event->GetDataCopy("serialId", serialId));
  if (prepareFinished_ == 1) {
    LLOGI << "no need prepare";
    return;
  }
  sourceManager_ = std::make_shared<SourceManager>();
  {
    // Only the loop's thread replaces videoQueue_, so it may read the pointer elsewhere without
    // the lock. Other threads read it under the lock, and so it is replaced under the lock.
    std::lock_guard<std::mutex> lock(videoLock_);
    videoQueue_ = std::make_shared<VideoQueue>(videoRender_, startMs, playRate_, PlayClock::SYNC_TO_VIDEO,
                                               timeSource_);
    if (paused_) videoQueue_->Pause();
  }

  std::vector<std::shared_ptr<RenderTrack>> videoTracks;
  std::vector<std::shared_ptr<RenderTrack>> audioTracks;
  bool invalid = false;
  for (const auto& track : tracks_) {
    track->DumpDesc();
    track->BuildVideoRenderTrack();
    // Does not end the loop: the remaining tracks are still logged and sorted by type, and a wrong
    // number of video tracks is reported ahead of an invalid one.
    if (!track->IsValid()) invalid = true;
    if (track->GetType() == AVType::VIDEO) {
      videoTracks.push_back(track);
    } else if (track->GetType() == AVType::AUDIO) {
      audioTracks.push_back(track);
    }
  }
  if (videoTracks.size() != 1) {
    Notify(PreviewerNotifyType::PREPARE, -2, 0, kPreview2ErrorDomain,
           StringPrintf("unsupported video render track count: %d", static_cast<int>(videoTracks.size())), any());
    return;
  }
  if (invalid) {
    Notify(PreviewerNotifyType::PREPARE, -2, 0, kPreview2ErrorDomain, "some track is invalid", any());
    return;
  }
  LLOGI << "audo track count: " << audioTracks.size() << ", video track count: " << videoTracks.size();
  const std::shared_ptr<RenderTrack>& videoTrack = videoTracks.front();
  durationMs_ = videoTrack->GetAccurateTotalDurationMs();
  videoReader_ = std::make_shared<CSVideoTrackReader>(sourceManager_.get(), videoTrack, cacheRoot_, options_);

  if (!audioTracks.empty()) {
    for (const auto& track : audioTracks) {
      // Loop clips are cut to the video's length, so the duration has to be known first. The
      // expansion can itself make a track invalid, which is why validity is tested again after it.
      track->BuildAudoTrack(durationMs_);
      if (!track->IsValid()) {
        // Going on would report a failure and then start playing anyway.
        Notify(PreviewerNotifyType::PREPARE, -2, 0, kPreview2ErrorDomain, "audio loop track is invalid", any());
        return;
      }
    }
    audioReader_ = std::make_shared<AudioTrackReader>(sourceManager_.get(), audioTracks, options_);
    PlayClock* clock = videoQueue_.get();
    std::lock_guard<std::mutex> lock(audioLock_);
    audioPlayer_ = std::make_shared<PreviewAudioPlayer>(clock);
    audioPlayer_->StartPlay();
    if (volume_ != 1.0) audioPlayer_->SetVolume(volume_);
  }

  auto error = videoReader_->Prepare([this] { return released_.load(); });
  if (error) {
    NotifyError(PreviewerNotifyType::PREPARE, error, 0);
    return;
  }
  videoReader_->Seek(static_cast<double>(startMs));
  if (audioReader_) audioReader_->Seek(startMs);
  currentSerialId_ = serialId;
  // Shows the picture at the start time and waits until the queue is done with it, without feeding
  // sound.
  error = NextSampleGroup(false);
  if (error) {
    NotifyError(PreviewerNotifyType::PREPARE, error, 0);
    return;
  }
  if (audioReader_) {
    // Reading the first sound now turns an audio failure into a failed preparation. The sample is
    // kept in pendingAudio_, and the feeding loop takes it before reading further.
    error = audioReader_->NextSample(&pendingAudio_);
    if (error) {
      NotifyError(PreviewerNotifyType::PREPARE, error, 0);
      return;
    }
  }
  // The pump's first group is read and queued before the preparation is
  // reported: Play, which follows at once, then finds a group due and the
  // decoder past its start instead of an empty queue.
  std::shared_ptr<Error> readAhead;
  if (!videoEnded_) readAhead = NextSampleGroup(true);
  // A failure of the read-ahead does not fail the preparation: PREPARE still reports 0, then FAIL
  // follows, and the pump is not started.
  if (readAhead) videoEnded_ = true;
  if (!videoEnded_) PostEvent(kEventNextSample);
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    prepareFinished_ = 1;
    if (!paused_) videoQueue_->Start(0);
  }
  Notify(PreviewerNotifyType::PREPARE, 0, 0, "", "", any());
  if (readAhead) NotifyError(PreviewerNotifyType::FAIL, readAhead, 0);
}

// Reads one picture group and queues it. With feedAudio false, as for the first picture after a
// prepare or seek, it waits for the queue to finish and leaves the sound alone; with true it then
// feeds sound up to the group's time plus kAudioAheadMs. The end of the video is not an error: it
// sets videoEnded_ and returns null, so callers must look at both.
std::shared_ptr<Error> Previewer2::NextSampleGroup(bool feedAudio) {
  // Without a reader, as after a preparation refused for its tracks, there is nothing to read and
  // a seek still reports success.
  if (!videoReader_) return nullptr;
  std::shared_ptr<VideoSampleGroup> group;
  auto error = videoReader_->NextSampleGroup(&group);
  if (error) return error;
  if (!group) {
    LLOGI << "wait video render finish: " << this;
    // Pictures may still be queued when the reader runs out; waiting keeps COMPLETE behind the
    // last of them.
    videoQueue_->WaitFinish();
    LLOGI << "video render finished: " << this;
    videoEnded_ = true;
    // Reached while preparing, the end is reported after the preparation.
    if (videoQueue_->IsRunning() && prepareFinished_ == 1) {
      Notify(PreviewerNotifyType::COMPLETE, 0, 0, "", "", any());
    } else {
      // With the clock not running, or the preparation unfinished, the end is held until
      // PerformPlay handles a play event.
      completePending_ = true;
    }
    return nullptr;
  }
  int64_t groupMs = 0;
  if (!group->samples.empty() && group->samples.front()) groupMs = group->samples.front()->GetMeta()->mediaTimeMs;
  // Marks the samples with the id of the prepare or seek they were read for, so the render
  // callback can tell them from earlier ones.
  for (const auto& sample : group->samples) {
    if (sample && sample->GetMeta()) sample->GetMeta()->serialId = currentSerialId_;
  }
  for (const auto& sample : group->cutsceneSamples) {
    if (sample && sample->GetMeta()) sample->GetMeta()->serialId = currentSerialId_;
  }
  // No lock here: Seek and Release reach the queue from the caller's thread to
  // let this call go.
  videoQueue_->QueueSampleGroup(group, !feedAudio);
  if (!feedAudio) {
    videoQueue_->WaitFinish();
    return nullptr;
  }
  if (groupMs == kUnsetMs || !audioReader_ || audioEnded_) return nullptr;
  // lastAudioMs_ is the start time of the last sample queued. For a group at 1000 the target is
  // 1150: with lastAudioMs_ at 1100 and samples at 1120, 1140 and 1160, all three are queued and
  // the loop stops at 1160.
  const int64_t target = groupMs + kAudioAheadMs;
  while (lastAudioMs_ < target) {
    std::shared_ptr<MixedAudioSample> mixed;
    if (pendingAudio_) {
      mixed = std::move(pendingAudio_);
    } else {
      error = audioReader_->NextSample(&mixed);
      if (error) {
        // A sound error is returned like a picture error, and the callers that feed sound then
        // stop the whole pump.
        audioEnded_ = true;
        return error;
      }
    }
    if (!mixed) {
      // The end of the sound does not end playback: pictures go on, and the flag keeps the audio
      // reader from being asked again until a seek clears it.
      audioEnded_ = true;
      LLOGI << "audio tracks end";
      break;
    }
    {
      std::lock_guard<std::mutex> lock(audioLock_);
      if (audioPlayer_) audioPlayer_->EnqueueSample(mixed);
    }
    lastAudioMs_ = mixed->sample->GetMeta()->mediaTimeMs;
  }
  return nullptr;
}

void Previewer2::PerformNextSample(const std::shared_ptr<Event>& /*event*/) {
  if (videoEnded_) return;
  // Reading now would fetch groups from the old position. Reposting keeps the pump alive and lets
  // the waiting seek event go first.
  if (pendingSeekMs_.load() != kNoSeek) {
    PostEvent(kEventNextSample);
    return;
  }
  auto error = NextSampleGroup(true);
  if (error) {
    videoEnded_ = true;
    NotifyError(PreviewerNotifyType::FAIL, error, 0);
    return;
  }
  if (!videoEnded_) PostEvent(kEventNextSample);
}

void Previewer2::PerformPlay(const std::shared_ptr<Event>& /*event*/) {
  // A seek clears the flag, so an end held back before it is dropped and not reported at the next
  // Play.
  if (completePending_) {
    completePending_ = false;
    Notify(PreviewerNotifyType::COMPLETE, 0, 0, "", "", any());
  }
}

void Previewer2::PerformSeek(const std::shared_ptr<Event>& event) {
  int serialId = 0;
  event->GetDataCopy("serialId", serialId);
  // Takes the newest target, not the one its own call was made with. After Seek(1000) and
  // Seek(3000) in quick succession, the first event goes to 3000 and clears the mark; the second
  // finds no target and only reports success, so each handled seek event still gets its SEEK.
  const int64_t target = pendingSeekMs_.load();
  if (target == kNoSeek) {
    notifier_(this, PreviewerNotifyType::SEEK, 0, serialId, "", "", any());
    return;
  }
  // Without this, a seek back from 9000 to 2000 would feed no sound: the target 2150 would lie
  // below the old lastAudioMs_.
  lastAudioMs_ = kUnsetMs;
  audioEnded_ = false;
  completePending_ = false;
  pendingAudio_.reset();
  {
    std::lock_guard<std::mutex> lock(audioLock_);
    if (audioPlayer_) {
      // The feeding thread loses its old buffers and its clock while the queue is reset, and gets
      // the clock back once it stands at the target.
      audioPlayer_->Flush();
      audioPlayer_->SetClock(nullptr);
    }
  }
  PlayClock* clock = nullptr;
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    if (videoQueue_) {
      videoQueue_->Reset();
      videoQueue_->Start(target);
      // The queue is started in either state, so a seek made in pause is paused again within the
      // same lock, where no Play or Pause can come between.
      if (paused_) videoQueue_->Pause();
      clock = videoQueue_.get();
    }
  }
  {
    std::lock_guard<std::mutex> lock(audioLock_);
    if (audioPlayer_) audioPlayer_->SetClock(clock);
  }
  // After an end or a read failure PerformNextSample no longer reposts itself, so the seek
  // restarts the pump. Clearing the flag comes before the read below, which may set it again when
  // the target lies at the end; the posted event then does nothing.
  if (videoEnded_) {
    videoEnded_ = false;
    PostEvent(kEventNextSample);
  }
  if (videoReader_) videoReader_->Seek(static_cast<double>(target));
  if (audioReader_) audioReader_->Seek(target);
  currentSerialId_ = serialId;
  auto error = NextSampleGroup(false);
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    // If a newer Seek changed the target during the read, the exchange fails, the flush stays on,
    // and that seek's own event finishes the work.
    int64_t expected = target;
    if (pendingSeekMs_.compare_exchange_strong(expected, kNoSeek) && videoQueue_) videoQueue_->StopFlush();
  }
  if (!error) {
    notifier_(this, PreviewerNotifyType::SEEK, 0, serialId, "", "", any());
    return;
  }
  // A failed seek is reported twice, as the answer to the call and as a read failure, both with
  // its serial id.
  notifier_(this, PreviewerNotifyType::SEEK, error->code, serialId, error->domain ? error->domain : "", error->desc,
            any());
  NotifyError(PreviewerNotifyType::FAIL, error, serialId);
}

void Previewer2::PerformRelease(const std::shared_ptr<Event>& event) {
  {
    // The player holds a raw pointer to the queue as its clock, so it has to go before the queue
    // does.
    std::lock_guard<std::mutex> lock(audioLock_);
    audioPlayer_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(videoLock_);
    videoQueue_.reset();
  }
  // The readers were given a raw pointer to sourceManager_ and therefore go before it.
  videoReader_.reset();
  audioReader_.reset();
  pendingAudio_.reset();
  sourceManager_.reset();
  dispatcher_->Stop();
  std::promise<void>* reply = nullptr;
  LLOG_CHECK(event->GetDataCopy("reply", reply));
  // Comes last because Release may return at once and take the promise with it.
  reply->set_value();
}

void Previewer2::Notify(PreviewerNotifyType type, int value, int extra, const std::string& domain,
                        const std::string& desc, const any& data) {
  if (type != PreviewerNotifyType::SEEK) {
    LLOGI << "previewer notify: " << type << ", value: " << value << ", extra: " << extra << ", domian: " << domain
          << ", desc: " << desc;
  }
  notifier_(this, type, value, extra, domain, desc, data);
}

void Previewer2::NotifyError(PreviewerNotifyType type, const std::shared_ptr<Error>& error, int extra) {
  // The domain may be null, and building a std::string from a null pointer is undefined.
  Notify(type, error->code, extra, error->domain ? error->domain : "", error->desc, any());
}

}  // namespace tav
