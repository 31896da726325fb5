/*
 * Decodes a clip's sound into units of one frame each between the clip's start and end, then
 * chains such clips into a single re-timed stream. BgmReader holds one AudioReader at a time,
 * pulls units from it and moves to the next clip's reader when a unit comes back empty; once the
 * list is used up it makes silent frames in the format noted from the first clip. Init has to
 * succeed before NextUnit is called on either reader.
 */
#include "audio/audio_reader.h"

#include "av_toolbox/frame_util.h"
#include "editor2/reader/media_asset.h"
#include "editor2/reader/media_asset_reader.h"
#include "llog/llog.h"

namespace tav {

namespace {
// An empty error pointer means success, which is why callers test just `if (error)`.
const std::shared_ptr<Error> kSuccess;
constexpr AVRational kMs{1, 1000};
constexpr int kReaderErrorCode = 222;
}  // namespace

// ---------------------------------------------------------------- one clip

AudioReader::AudioReader(const std::shared_ptr<ExporterFileClip>& clip) : clip_(clip) {}

AudioReader::~AudioReader() = default;

std::shared_ptr<Error> AudioReader::Init() {
  if (clip_->uris.empty()) {
    LLOGE << "music clip has no file ~~~~";
    return NewErrorWithDescription(kReaderErrorCode, "AudioReader", "no file");
  }
  asset_ = std::make_shared<MediaAsset>(clip_->uris.front());
  auto error = asset_->Load();
  if (error) {
    LLOGE << "asset load failed ~~~~";
    return error;
  }
  auto tracks = asset_->TrackWithMediaType(AVMEDIA_TYPE_AUDIO);
  if (tracks.empty()) {
    LLOGI << "asset can not find audio track ~~~~";
    return NewErrorWithDescription(kReaderErrorCode, "AudioReader", "no audio tracks");
  }
  audioTrack_ = tracks.front();
  assetReader_ = std::make_shared<MediaAssetReader>(asset_);
  // A backward seek may land before the start, so the first NextUnit still has to ask for the
  // frame at or after it.
  assetReader_->Seek(audioTrack_->index, av_rescale_q(clip_->srcStartMs, kMs, audioTrack_->timeBase),
                     AVSEEK_FLAG_BACKWARD);
  audioOutput_ = std::make_shared<MediaAssetReaderFrameOutput>(audioTrack_, std::map<OutputSettingKey, tav::any>());
  assetReader_->AddOutput(audioOutput_);
  error = assetReader_->StartReading();
  if (error) {
    LLOGE << "start reader audio failed ~~~~";
    return error;
  }
  return kSuccess;
}

std::shared_ptr<Error> AudioReader::NextUnit(std::shared_ptr<MediaUnit>& unit) {
  std::shared_ptr<MediaSample> sample;
  std::shared_ptr<Error> error;
  if (firstRead_) {
    firstRead_ = false;
    error = audioOutput_->NextSampleToTime(sample, av_rescale_q(clip_->srcStartMs, kMs, audioTrack_->timeBase),
                                           MediaAssetReaderFrameOutput::FIRST_AT_OR_AFTER);
  } else {
    error = audioOutput_->NextSample(sample);
  }
  if (error) return error;
  const int64_t ms = sample ? av_rescale_q(sample->GetFrame()->pts, audioTrack_->timeBase, kMs) : 0;
  // A frame is judged by its start alone: one that starts exactly at srcEndMs, or runs past it, is
  // still handed out whole. Running out of samples and passing the end both report success with an
  // empty unit.
  if (!sample || ms > clip_->srcEndMs) {
    unit.reset();
    return kSuccess;
  }
  unit = std::make_shared<MediaUnit>();
  unit->type = MediaUnit::AUDIO;
  unit->timeMs = ms;
  unit->samples.push_back(sample);
  return kSuccess;
}

// ---------------------------------------------------------------- the list

BgmReader::BgmReader(const std::vector<std::shared_ptr<ExporterFileClip>>& clips) : clips_(clips) {}

BgmReader::~BgmReader() = default;

std::shared_ptr<MediaAssetTrack> BgmReader::GetAudioTrack() const {
  return reader_ ? reader_->GetAudioTrack() : nullptr;
}

std::shared_ptr<Error> BgmReader::Init() {
  currentClip_ = 0;
  // at() throws on an empty list instead of returning an error.
  reader_ = std::make_shared<AudioReader>(clips_.at(0));
  auto error = reader_->Init();
  if (error) return error;
  auto track = reader_->GetAudioTrack();
  // These values outlive the first clip's reader, because GetSilentUnit needs them when no track
  // is left to ask.
  sampleRate_ = track->sampleRate ? track->sampleRate : 48000;
  samplesPerFrame_ = track->codecpar->frame_size ? track->codecpar->frame_size : 1024;
  sampleFormat_ = track->format;
  channelLayout_ = track->channelLayout;
  timeBase_ = track->timeBase;
  return kSuccess;
}

std::shared_ptr<Error> BgmReader::NextUnit(std::shared_ptr<MediaUnit>& unit) {
  if (clipError_) return clipError_;
  while (reader_) {
    auto error = reader_->NextUnit(unit);
    if (error) return error;
    if (unit) {
      // The source timestamp is replaced by the running count: with 1024 samples a frame and a
      // time base of 1/48000, the third unit (n = 2) gets pts 2048, which is 43 ms.
      const int64_t pts = frameCounter_++ * samplesPerFrame_;
      unit->timeMs = av_rescale_q(pts, reader_->GetAudioTrack()->timeBase, kMs);
      for (const auto& sample : unit->samples) sample->GetFrame()->pts = pts;
      return kSuccess;
    }
    // A clip that yields no unit at all is passed over here, as the loop goes straight on to the
    // next one.
    if (++currentClip_ >= clips_.size()) {
      reader_.reset();
      break;
    }
    reader_ = std::make_shared<AudioReader>(clips_[currentClip_]);
    error = reader_->Init();
    if (error) {
      clipError_ = error;
      return error;
    }
  }
  GetSilentUnit(unit);
  return kSuccess;
}

void BgmReader::GetSilentUnit(std::shared_ptr<MediaUnit>& unit) {
  // Silence draws on the same counter as the music, so its timestamps carry on from the last real
  // frame.
  const int64_t pts = frameCounter_++ * samplesPerFrame_;
  auto frame = NewAudioFrame(channelLayout_, sampleRate_, samplesPerFrame_, static_cast<AVSampleFormat>(sampleFormat_));
  frame->pts = pts;
  unit = std::make_shared<MediaUnit>();
  unit->type = MediaUnit::AUDIO;
  unit->timeMs = av_rescale_q(pts, timeBase_, kMs);
  unit->samples.push_back(std::make_shared<MediaSample>(frame));
}

}  // namespace tav
