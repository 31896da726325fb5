/*
 * Turns the decoder output of one file into samples stamped with timeline times. Connect takes or
 * creates a frame output, registers it with the source and starts a queue whose callback runs
 * DoNextSample; NextSample only collects what that queue has ready. DoNextSample stays one sample
 * ahead, because the repeats of a sample depend on its successor, and gets its input from
 * ReadNextSampleFromSource, which applies the clip's range and has SetMetaForSample do the
 * stamping. A source must be bound and prepared before Connect, and Disconnect must come before
 * DetachSource.
 */
#include "editor2/preview2/file_clip_frame_reader.h"

#include <algorithm>
#include <cmath>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/setting_keys.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/decoder_pool.h"
#include "editor2/preview2/file_source.h"
#include "editor2/reader/media_asset_reader.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
constexpr AVRational kMilliseconds{1, 1000};

// Goes through whole microseconds so that fractions of a millisecond survive: 33.367 ms becomes
// 33367 us, which is 3003 in a 1/90000 time base.
int64_t MsToStreamTime(double ms, AVRational timeBase) {
  return av_rescale_q(std::llround(ms * 1000), kMicroseconds, timeBase);
}

// Preview options the decoder understands, and the setting each becomes.
const std::pair<PreviewerOptionKey, OutputSettingKey> kDecoderOptions[] = {
    {PreviewerOptionKey::kEnableHwaccel, OutputSettingKey::kEnableHwaccel},
    {PreviewerOptionKey::kCopyHwaccel, OutputSettingKey::kCopyHwaccel},
    {PreviewerOptionKey::kSharedEglContext, OutputSettingKey::kSharedEglContext},
    {static_cast<PreviewerOptionKey>(21), static_cast<OutputSettingKey>(6)},
    {static_cast<PreviewerOptionKey>(22), static_cast<OutputSettingKey>(7)},
    {PreviewerOptionKey::kCodecOutputColorSpace, OutputSettingKey::kCodecOutputColorSpace},
    {PreviewerOptionKey::kThreads, OutputSettingKey::kThreads},
};

// The mask field is only meaningful for a layout in native order. For another order the default
// layout of the same channel count stands in, and 0 is returned if that one is not native either.
uint64_t FrameChannelMask(const AVFrame* frame) {
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) return frame->ch_layout.u.mask;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

}  // namespace

FileClipFrameReader::FileClipFrameReader(const std::shared_ptr<FileClip>& clip, DecoderPool* decoderPool,
                                         const PreviewerOptions& options)
    : clip_(clip), decoderPool_(decoderPool), options_(options) {}

FileClipFrameReader::~FileClipFrameReader() {
  Disconnect();
  DetachSource();
}

// A bound reader has to be cleared with null before it can take another source.
void FileClipFrameReader::SetSource(FileSource* source) {
  if (source) {
    LLOG_CHECK(source_ == nullptr);
  }
  source_ = source;
}

void FileClipFrameReader::SetAssetTrack(const std::shared_ptr<MediaAssetTrack>& track) { assetTrack_ = track; }

void FileClipFrameReader::Connect() {
  LLOG_CHECK(source_ != nullptr);
  LLOG_CHECK(connected_ == false);
  // Sets assetTrack_ through SetAssetTrack; a new output below is built from it, so this has to
  // come first.
  source_->OnConnect(this);

  std::map<OutputSettingKey, tav::any> settings;
  for (const auto& option : kDecoderOptions) {
    auto it = options_.find(option.first);
    if (it != options_.end()) settings[option.second] = it->second;
  }
  auto hwaccel = options_.find(PreviewerOptionKey::kEnableHwaccel);
  if (hwaccel != options_.end()) tav::any_cast<bool>(hwaccel->second);  // a non-bool value throws here

  std::shared_ptr<MediaAssetReaderFrameOutput> output;
  // A pooled decoder goes on with the settings it was opened with; those collected above reach
  // only a newly made one.
  if (decoderPool_) output = decoderPool_->TakeDecoder(clip_->GetUri(), clip_->GetStreamIdentity());
  if (!output) output = std::make_shared<MediaAssetReaderFrameOutput>(assetTrack_, settings);
  frameOutput_ = output;
  source_->OnConnectSetOutput(this);
  // Set before the queue exists, because its callback can run at once on the pre-read thread and
  // ReadNextSampleFromSource checks this flag.
  connected_ = true;
  // Only an error marks the last item. If the callback is asked again after the clip's end, it
  // gives an empty sample each time, since reachedEnd_ stays set.
  queue_ = std::make_shared<knife::AutoQueue<Data>>(1, [this](bool* last) {
    Data data;
    data.error = DoNextSample(data.sample);
    if (data.error) {
      *last = true;
      errorOccurred_ = true;
    }
    return data;
  });
}

// error_ and endDelivered_ belong to the caller's side and are set when the item is handed out;
// the pre-read side, which may be one step further, keeps errorOccurred_ and reachedEnd_ for
// itself.
std::shared_ptr<Error> FileClipFrameReader::NextSample(std::shared_ptr<MediaSample>& out) {
  if (error_) return error_;
  if (endDelivered_) {
    out.reset();
    return nullptr;
  }
  LLOG_CHECK(connected_) << "NextSample: not connected";
  Data data = queue_->Next();
  out = data.sample;
  if (data.error) {
    error_ = data.error;
  } else if (!out) {
    endDelivered_ = true;
  }
  return data.error;
}

// Example: samples at media times 0 and 100 follow each other and the clip asks for repeats at 33
// and 67. The call returns the sample at 0 and queues two copies with repeatOffsetMs 33 and 67;
// the next two calls return those, and the one after them the sample at 100.
std::shared_ptr<Error> FileClipFrameReader::DoNextSample(std::shared_ptr<MediaSample>& out) {
  if (!repeatedSamples_.empty()) {
    out = repeatedSamples_.front();
    repeatedSamples_.pop_front();
    return nullptr;
  }
  // The sample read ahead by the previous call becomes the current one, so only the first call has
  // to read two.
  currentSample_ = nextSample_;
  nextSample_.reset();
  if (!currentSample_ && !reachedEnd_) {
    auto error = ReadNextSampleFromSource(currentSample_);
    if (error) return error;
    if (!currentSample_) {
      reachedEnd_ = true;
      out.reset();
      return nullptr;
    }
  }
  if (!reachedEnd_) {
    auto error = ReadNextSampleFromSource(nextSample_);
    if (error) return error;
    if (!nextSample_) reachedEnd_ = true;
  }
  // Without a successor there is no gap to fill, so the clip's last sample gets no repeats.
  if (!reachedEnd_) {
    const MediaSampleMeta& cur = *currentSample_->GetMeta();
    const MediaSampleMeta& next = *nextSample_->GetMeta();
    for (int64_t t : clip_->GetRepeatedSamplesMediaTime(cur.srcTimeMs, cur.mediaTimeMs, next.srcTimeMs,
                                                        next.mediaTimeMs)) {
      auto copy = std::make_shared<MediaSample>(currentSample_->GetFrame());
      *copy->meta = cur;
      copy->meta->mediaTimeMs = t;
      copy->meta->repeatOffsetMs = t - cur.mediaTimeMs;
      repeatedSamples_.push_back(copy);
    }
  }
  out = currentSample_;
  currentSample_.reset();
  return nullptr;
}

std::shared_ptr<Error> FileClipFrameReader::ReadNextSampleFromSource(std::shared_ptr<MediaSample>& out) {
  LLOG_CHECK(connected_) << "NextSample: not connected";
  const AVRational tb = frameOutput_->GetTrack()->timeBase;
  for (;;) {
    if (!startSought_) {
      const int64_t target = MsToStreamTime(clip_->GetAccurateReadStartTimeMsInSrc(), tb);
      // The source seeks backwards, and to the earliest start among the clips sharing it, so the
      // output may begin well before this clip's own start; those frames are passed over here.
      auto error =
          frameOutput_->NextSampleToTime(out, target, MediaAssetReaderFrameOutput::FIRST_AT_OR_AFTER_ELSE_LAST_BEFORE);
      if (error) return error;
      startSought_ = true;
      if (!out) return nullptr;
    } else {
      const int64_t end = MsToStreamTime(clip_->GetAccurateEndTimeMsExcludeECSInSrc(), tb);
      auto error = frameOutput_->NextSample(out);
      if (error) return error;
      if (!out) {
        LLOGI << "reached clip asset end";
        return nullptr;
      }
      // A frame exactly at the end still belongs to the clip. The test has to come before
      // SetMetaForSample, which overwrites pts with the timeline time.
      if (out->GetFrame()->pts > end) {
        LLOGI << "reached clip end time";
        out.reset();
        return nullptr;
      }
    }
    auto error = SetMetaForSample(out, clip_->groupIndex, clip_->groupSize);
    if (error || out) return error;
    // Slowed sound of which nothing lies inside the clip: the next one.
  }
}

std::shared_ptr<Error> FileClipFrameReader::SetMetaForSample(std::shared_ptr<MediaSample>& sample, int fileIndex,
                                                             int fileCount) {
  const double fps = assetTrack_->frameRate.den ? av_q2d(assetTrack_->frameRate) : 0.0;
  const AVRational tb = frameOutput_->GetTrack()->timeBase;
  AVFrame* frame = sample->GetFrame().get();
  const int64_t src = av_rescale_q(frame->pts, tb, kMilliseconds);
  double media = 0.0;
  clip_->AccurateMapSrcTimeToMediaTime(static_cast<double>(src), &media);

  // Sound in a speed-changed part is not stretched here: a new frame as long as the played time
  // takes its place, and only the frame properties are carried over.
  if (clip_->GetAVType() == AVType::AUDIO && clip_->IsSampleTimeScaled(src) && frame->sample_rate > 0) {
    // The last frame of a clip's sound usually runs past the clip's end:
    // only its part inside the clip is played.
    const double startMs = static_cast<double>(frame->pts) * av_q2d(tb) * 1000;
    const double duration = std::min(frame->nb_samples * 1000.0 / frame->sample_rate, clip_->srcEndMs - startMs);
    const double played = clip_->GetScaledSampleDuration(static_cast<double>(src), duration);
    // Example: 1024 samples at 48000 Hz last 21.33 ms, but with 10 ms left before srcEndMs only
    // those 10 count; if they play for 20 ms, the new frame gets 960 samples.
    const int count = static_cast<int>(std::lround(played * frame->sample_rate / 1000));
    if (count <= 0) {  // nothing of it inside the clip
      sample.reset();
      return nullptr;
    }
    auto silent = NewAudioFrame(FrameChannelMask(frame), frame->sample_rate, count,
                                static_cast<AVSampleFormat>(frame->format));
    if (!silent || !silent->data[0]) return NewAVError(AVERROR(ENOMEM), "slowed sound");
    av_frame_copy_props(silent.get(), frame);
    if (silent->data[4] == frame->data[4]) {
      sample->SetFrame(silent);
    } else {
      // More than four planes: the frame slot of a sample only takes a
      // frame with the same fifth plane, so the silence gets a sample of its own.
      auto replaced = std::make_shared<MediaSample>(silent);
      *replaced->meta = *sample->GetMeta();
      sample = replaced;
    }
    // The pts below must go to the frame the sample now holds, not to the replaced one.
    frame = silent.get();
  }
  // From here on pts is in timeline milliseconds and no longer in the stream's time base.
  frame->pts = std::llround(media);

  MediaSampleMeta& meta = *sample->meta;
  meta.mediaTimeMs = std::llround(media);
  meta.srcTimeMs = src;
  meta.rotate = assetTrack_->rotate;
  meta.trackName = clip_->trackName;
  meta.clipIndex = clip_->index;
  meta.groupIndex = fileIndex;
  meta.groupSize = fileCount;
  // An unknown frame rate (0, or a zero denominator above) counts as 30 frames a second.
  const double rate = fps == 0.0 ? 30.0 : fps;
  int64_t limited = 0;
  if (clip_->GetLimitedPlayDuration(src, rate, &limited)) meta.limitedDurationMs = limited;
  return nullptr;
}

void FileClipFrameReader::Disconnect() {
  if (!connected_) return;
  // The queue goes first: its callback uses frameOutput_ and the flags reset below, and must not
  // run while they change.
  queue_.reset();
  source_->OnDisconnect(this);
  if (decoderPool_ && frameOutput_ && !errorOccurred_) {
    // Leaves the decoder without this clip's remaining frames and without a reader, so that the
    // next clip can add it to its own source.
    frameOutput_->Flush();
    frameOutput_->RemoveReader();
    decoderPool_->AddDecoder(clip_->GetUri(), clip_->GetStreamIdentity(), frameOutput_);
  }
  frameOutput_.reset();
  // Back to the state before the first Connect, so the reader can be connected again; source_
  // stays bound.
  startSought_ = false;
  error_.reset();
  connected_ = false;
  endDelivered_ = false;
  repeatedSamples_.clear();
  currentSample_.reset();
  nextSample_.reset();
  reachedEnd_ = false;
  errorOccurred_ = false;
}

void FileClipFrameReader::DetachSource() {
  if (!source_) return;
  LLOG_CHECK(!connected_) << "DetachSource: clip conncted";
  // The source answers with SetSource(nullptr), which clears source_ and turns a second call into
  // a no-op.
  source_->OnUnbind(this);
}

}  // namespace tav
