/*
 * Cuts mixed audio into chunks of equal size and feeds them to the renderer from its own thread,
 * in step with a play clock. EnqueueSample fills the queue; FeedingThread takes chunks from it,
 * drops late ones, holds early ones back and records what was played for GetAudioPosition. Flush
 * and SetClock first bring that thread to a standstill through the suspend flag and its
 * acknowledgement, since it reads the clock and plays without the lock. Release ends the thread
 * before it lets go of the renderer.
 */
#include "editor2/preview2/preview_audio_player.h"

#include <bitset>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "editor2/audio/al_audio_render.h"
#include "editor2/audio/audio_constants.h"
#include "editor2/audio/audio_mixer.h"
#include "editor2/preview2/play_clock.h"
#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr int64_t kLateToleranceMs = 100;
constexpr int64_t kEarlyPlayMs = 100;
constexpr int64_t kPollMs = 10;

}  // namespace

PreviewAudioPlayer::PreviewAudioPlayer(PlayClock* clock, std::shared_ptr<AudioRender> render,
                                       std::shared_ptr<TimeSource> time)
    : channels_(static_cast<int>(std::bitset<64>(kAudioChannelLayout).count())),
      sampleRate_(kAudioSampleRate),
      clock_(clock),
      render_(render ? std::move(render) : std::make_shared<ALAudioRender>()),
      lastPlayedMs_(std::numeric_limits<int64_t>::min()),
      time_(time ? std::move(time) : TimeSource::Steady()) {
  // A chunk lasts 1/50 s. At 44100 Hz with two channels that is 882 sample frames of 4 bytes, 3528
  // bytes in all.
  samplesPerChunk_ = sampleRate_ / 50;
  bytesPerSampleFrame_ = channels_ * 2;
  bytesPerChunk_ = samplesPerChunk_ * bytesPerSampleFrame_;
  LLOGI << "audio player create: " << this;
  render_->Configure(channels_, sampleRate_);
  // Started last, because the thread uses the chunk sizes and the configured renderer at once.
  thread_ = std::thread([this] { FeedingThread(); });
}

PreviewAudioPlayer::~PreviewAudioPlayer() { Release(); }

void PreviewAudioPlayer::StartPlay() {
  LLOGI << "start play";
  CHECK_NE(started_, true);
  started_ = true;
  render_->Start();
}

// A remainder too short for a chunk stays in fillingChunk_ until the next sample fills it up; such
// a chunk keeps the time and metas of the sample that began it. fillingChunk_ is filled outside
// the lock, so a call must not overlap with Flush or another enqueue.
std::shared_ptr<Error> PreviewAudioPlayer::EnqueueSample(const std::shared_ptr<MixedAudioSample>& mixed) {
  const AVFrame* frame = mixed->sample->GetFrame().get();
  LLOG_CHECK(frame->sample_rate == sampleRate_);
  LLOG_CHECK(frame->ch_layout.nb_channels == channels_) << "frame->channels == channels_";
  LLOG_CHECK(frame->format == AV_SAMPLE_FMT_S16);
  const int64_t sampleTimeMs = mixed->sample->GetMeta()->mediaTimeMs;
  const int total = frame->nb_samples * channels_ * 2;
  int dataOffset = 0;
  while (dataOffset < total) {
    if (!fillingChunk_) {
      fillingChunk_ = std::make_shared<AudioData>();
      // Turns the byte offset into milliseconds: 1920 bytes at 4 bytes per frame and 48000 Hz are
      // 480 frames, so 10 ms. The product is 64-bit because the factor 1000 could overflow an int.
      fillingChunk_->timeMs =
          sampleTimeMs + (static_cast<int64_t>(dataOffset) * 1000 / bytesPerSampleFrame_) / sampleRate_;
      fillingChunk_->metas = mixed->metas;
      fillingChunk_->data.resize(static_cast<size_t>(bytesPerChunk_));
    }
    AudioData& chunk = *fillingChunk_;
    const int count = std::min(bytesPerChunk_ - chunk.size, total - dataOffset);
    std::memcpy(chunk.data.data() + chunk.size, frame->data[0] + dataOffset, static_cast<size_t>(count));
    chunk.size += count;
    dataOffset += count;
    if (chunk.size == bytesPerChunk_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fillingChunk_));
      }
      cond_.notify_all();
      fillingChunk_.reset();
    }
  }
  LLOG_CHECK(dataOffset == frame->nb_samples * frame->ch_layout.nb_channels * 2)
      << "dataOffset == frame->nb_samples * frame->channels * 2";
  return nullptr;
}

template <typename Step>
void PreviewAudioPlayer::Suspended(Step step) {
  std::unique_lock<std::mutex> lock(mutex_);
  suspended_ = true;
  cond_.notify_all();
  while (!suspendAck_) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  step();
  suspended_ = false;
}

void PreviewAudioPlayer::Flush() {
  Suspended([this] {
    queue_.clear();
    fillingChunk_.reset();
    if (render_) render_->Flush();
  });
}

void PreviewAudioPlayer::SetClock(PlayClock* clock) {
  // Once this returns, the feeding thread no longer uses the old clock, so its owner may destroy
  // it.
  Suspended([this, clock] { clock_ = clock; });
}

void PreviewAudioPlayer::SetVolume(double volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (render_) render_->SetVolume(volume);
}

double PreviewAudioPlayer::GetVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return render_ ? render_->GetVolume() : 0.0;
}

PreviewAudioPlayer::AudioPosition PreviewAudioPlayer::GetAudioPosition() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lastPlayedMs_, trackPositions_};
}

void PreviewAudioPlayer::Release() {
  LLOGI << "audio player release: " << this;
  std::unique_lock<std::mutex> lock(mutex_);
  if (released_) return;
  released_ = true;
  cond_.notify_all();
  // The thread needs the lock to see released_, so joining with it held would never end.
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  lock.lock();
  render_->Release();
  render_.reset();
}

void PreviewAudioPlayer::FeedingThread() {
  LLOGI << "audio player feeding thread start";
  std::shared_ptr<AudioData> current;
  int64_t tolerance = kLateToleranceMs;
  const auto interrupted = [this] { return released_ || suspended_; };
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (released_) {
      // Left set for good, so a Flush or SetClock after the release does not wait for a thread
      // that is gone.
      suspendAck_ = true;
      current.reset();
      break;
    }
    if (suspended_) {
      // The chunk in hand belongs to the time before the suspension and would otherwise still play
      // after a Flush.
      current.reset();
      suspendAck_ = true;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
      continue;
    }
    suspendAck_ = false;
    if (!current) {
      cond_.wait(lock, [this] { return !queue_.empty() || released_ || suspended_; });
      if (released_ || suspended_) continue;
      current = queue_.front();
      queue_.pop_front();
    }

    // The clock is read without the player's lock; it only changes while
    // this thread stands still.
    lock.unlock();
    PlayClock* clock = clock_;
    // The chunk is kept while the clock stands, and the clock is polled again.
    if (!clock || !clock->IsRunning()) {
      lock.lock();
      time_->WaitFor(lock, cond_, kPollMs, interrupted);
      continue;
    }
    const int64_t now = clock->GetMediaTimeMs();
    const double rate = clock->GetRate();
    const int64_t t = current->timeMs;
    // With the tolerance at 100, a chunk for 500 ms still plays at 600 and is dropped at 601. A
    // drop sets the tolerance to 0, so dropping goes on until the audio has caught up fully
    // instead of staying just under the limit.
    if (now > t + tolerance) {
      if (rate <= 1.0) {
        LLOGI << "audio buffer delayed " << (now - t) << "ms, dropped" << ", buffer time: " << t;
      }
      current.reset();
      tolerance = 0;
      lock.lock();
      continue;
    }
    if (t > now) {
      tolerance = kLateToleranceMs;
      if (t - kEarlyPlayMs > now) {
        // Media time becomes real time by dividing by the rate: 150 ms ahead at rate 2 is a wait
        // of 75 ms. It is slept in steps of at most 10 ms, with the clock read afresh after each,
        // so a changed rate or time takes effect quickly.
        const int64_t wait = static_cast<int64_t>(static_cast<double>(t - now) / rate);
        lock.lock();
        const bool disturbed = time_->WaitFor(lock, cond_, std::min(wait, kPollMs), interrupted);
        if (wait > kPollMs || disturbed) continue;
        lock.unlock();
      }
    }

    render_->Play(current->data.data(), current->size);
    lock.lock();
    // Recorded only after playing, so dropped chunks leave the position alone. A track missing
    // from this chunk keeps its last entry.
    lastPlayedMs_ = t;
    for (const auto& meta : current->metas) {
      trackPositions_[meta->trackName] = {meta->trackName, meta->clipIndex, meta->srcTimeMs};
    }
    current.reset();
  }
  LLOGI << "audio player feeding thread end";
}

}  // namespace tav
