/*
 * Merges a clip's video and audio into one sequence of units by reading next from the stream whose
 * last time is behind. Init has to succeed first, since it opens the tracks and outputs that
 * NextUnit reads, and a decode setting callback only takes effect if set before it. Each stream
 * has a last time and an ended flag, which Deliver updates as it wraps a sample in a unit. The
 * paired reader drives two single readers through their per-sample calls and keeps its own clocks
 * and end check. The still reader decodes nothing and works out its times from a frame counter.
 */
#include "video/video_reader.h"

#include "av_toolbox/stream_util.h"
#include "editor2/reader/media_asset.h"
#include "editor2/reader/media_asset_reader.h"
#include "llog/llog.h"

namespace tav {

namespace {

// An empty error pointer means success, which is why callers just test `if (error)`.
const std::shared_ptr<Error> kSuccess;
constexpr AVRational kMs{1, 1000};
constexpr int kReaderErrorCode = 222;

// av_rescale_q rounds to the nearest ms, so the way back is not exact: pts 3003 at 1/90000 is
// 33.37 ms and becomes 33, while FromMs(33) gives 2970.
int64_t ToMs(int64_t pts, AVRational timeBase) { return av_rescale_q(pts, timeBase, kMs); }
int64_t FromMs(int64_t ms, AVRational timeBase) { return av_rescale_q(ms, kMs, timeBase); }

// One stream's step of NextUnit: a sample past the end, or none, ends the
// stream (its clock moves just past the other's); otherwise it becomes a unit.
bool Deliver(std::shared_ptr<MediaSample> sample, AVRational timeBase, bool ranged, int64_t endMs,
             MediaUnit::Type type, bool& ended, int64_t& lastMs, int64_t otherLastMs,
             std::shared_ptr<MediaUnit>& unit) {
  int64_t ms = 0;
  if (sample) {
    ms = ToMs(sample->GetFrame()->pts, timeBase);
    // The comparison uses rounded ms: with an end of 1000, a frame at 1000.4 ms still counts as
    // 1000 and is kept.
    if (ranged && ms > endMs) sample.reset();
  }
  if (!sample) {
    ended = true;
    // Moving the clock past the other stream gives that stream the next turn. If audio ends while
    // video is at 33, audio goes to 34; once video reaches 67, audio is polled again, finds
    // nothing and moves to 68.
    lastMs = otherLastMs + 1;
    return false;
  }
  lastMs = ms;
  unit = std::make_shared<MediaUnit>();
  unit->type = type;
  unit->timeMs = ms;
  unit->samples.push_back(sample);
  return true;
}

}  // namespace

VideoReader::~VideoReader() = default;

void VideoReader::SetConfigurationVideoDecodeSettingCallBack(const DecodeSettingCallBack& callback) {
  decodeSettingCallBack_ = callback;
}

// ---------------------------------------------------------------- one file

SingleVideoReader::SingleVideoReader(const std::string& path, bool readAudio)
    : readAudio_(readAudio), ranged_(false), path_(path) {}

// Being ranged changes three things: Init seeks, the first read of each stream decodes forward to
// the start, and Deliver cuts at the end. Without a range the start and end stay 0 and are not
// consulted.
SingleVideoReader::SingleVideoReader(const std::string& path, int64_t startMs, int64_t endMs, bool readAudio)
    : readAudio_(readAudio), ranged_(true), path_(path), startMs_(startMs), endMs_(endMs) {}

SingleVideoReader::~SingleVideoReader() = default;

std::shared_ptr<Error> SingleVideoReader::Init(bool softwareDecoding) {
  asset_ = std::make_shared<MediaAsset>(path_);
  auto error = asset_->Load();
  if (error) {
    LLOGE << "asset load failed ~~~~";
    return error;
  }
  auto videoTracks = asset_->TrackWithMediaType(AVMEDIA_TYPE_VIDEO);
  if (videoTracks.empty()) {
    LLOGE << "asset can not find video track ~~~~";
    return NewErrorWithDescription(kReaderErrorCode, "SingleVideoReader", "no video tracks");
  }
  videoTrack_ = videoTracks.front();
  if (readAudio_) {
    auto audioTracks = asset_->TrackWithMediaType(AVMEDIA_TYPE_AUDIO);
    if (audioTracks.empty()) {
      // A silent file is no error: audioTrack_ and audioOutput_ stay null, and NextUnit ends the
      // audio stream on its first turn.
      LLOGI << "asset can not find audio track ~~~~";
    } else {
      audioTrack_ = audioTracks.front();
    }
  }
  assetReader_ = std::make_shared<MediaAssetReader>(asset_);
  // The backward flag aims for a keyframe at or before the start, because decoding cannot begin in
  // the middle of a group of pictures. NextVideoSample then skips the frames before the start.
  if (ranged_) {
    // A failed seek reads from the file start; the first samples are then
    // decoded forward to the start.
    assetReader_->Seek(videoTrack_->index, FromMs(startMs_, videoTrack_->timeBase), AVSEEK_FLAG_BACKWARD);
  }
  DecodeSettings settings;
  settings[OutputSettingKey::kEnableHwaccel] = !softwareDecoding;
  settings[OutputSettingKey::kCopyHwaccel] = false;
  // Runs after the defaults are filled in, so the callback can override them, and before the
  // output is built from them.
  if (decodeSettingCallBack_) decodeSettingCallBack_(settings);
  videoOutput_ = std::make_shared<MediaAssetReaderFrameOutput>(videoTrack_, settings);
  assetReader_->AddOutput(videoOutput_);
  if (audioTrack_) {
    audioOutput_ = std::make_shared<MediaAssetReaderFrameOutput>(audioTrack_, DecodeSettings());
    assetReader_->AddOutput(audioOutput_);
  }
  error = assetReader_->StartReading();
  if (error) {
    LLOGE << "start reader video failed ~~~~";
    return error;
  }
  return kSuccess;
}

std::shared_ptr<Error> SingleVideoReader::NextVideoSample(std::shared_ptr<MediaSample>& sample) {
  // Video and audio each have their own pending flag, as each stream must be brought forward to
  // the start separately. The flag is cleared before the read, so a failed first read is not tried
  // again as a seek.
  if (ranged_ && videoSeekPending_) {
    videoSeekPending_ = false;
    return videoOutput_->NextSampleToTime(sample, FromMs(startMs_, videoTrack_->timeBase),
                                          MediaAssetReaderFrameOutput::FIRST_AT_OR_AFTER);
  }
  return videoOutput_->NextSample(sample);
}

std::shared_ptr<Error> SingleVideoReader::NextAudioSample(std::shared_ptr<MediaSample>& sample) {
  if (!audioOutput_) return kSuccess;
  if (ranged_ && audioSeekPending_) {
    audioSeekPending_ = false;
    return audioOutput_->NextSampleToTime(sample, FromMs(startMs_, audioTrack_->timeBase),
                                          MediaAssetReaderFrameOutput::FIRST_AT_OR_AFTER);
  }
  return audioOutput_->NextSample(sample);
}

std::shared_ptr<Error> SingleVideoReader::NextUnit(std::shared_ptr<MediaUnit>& unit) {
  while (!(videoEnded_ && audioEnded_)) {
    // On a tie video goes first.
    const bool audioDue = lastVideoMs_ > lastAudioMs_ || videoEnded_;
    // Declared afresh on each pass, so a read that delivers nothing leaves it empty, which Deliver
    // takes as the end of the stream.
    std::shared_ptr<MediaSample> sample;
    auto error = audioDue ? NextAudioSample(sample) : NextVideoSample(sample);
    if (error) return error;
    // Without an audio track the sample is empty and its time base is never used; kMs merely fills
    // the argument. When a stream ends here, the loop goes on to the other one instead of
    // returning.
    const bool delivered =
        audioDue ? Deliver(sample, audioTrack_ ? audioTrack_->timeBase : kMs, ranged_, endMs_, MediaUnit::AUDIO,
                           audioEnded_, lastAudioMs_, lastVideoMs_, unit)
                 : Deliver(sample, videoTrack_->timeBase, ranged_, endMs_, MediaUnit::VIDEO, videoEnded_,
                           lastVideoMs_, lastAudioMs_, unit);
    if (delivered) break;
  }
  return kSuccess;
}

// ---------------------------------------------------------------- a pair

CoupleVideoReader::CoupleVideoReader(const std::string& path1, const std::string& path2, int64_t startMs,
                                     int64_t endMs, bool readAudio)
    : readAudio_(readAudio), startMs_(startMs), endMs_(endMs), path1_(path1), path2_(path2) {}

CoupleVideoReader::~CoupleVideoReader() = default;

std::shared_ptr<MediaAssetTrack> CoupleVideoReader::GetVideoTrack() const {
  return reader1_ ? reader1_->GetVideoTrack() : nullptr;
}

std::shared_ptr<MediaAssetTrack> CoupleVideoReader::GetAudioTrack() const {
  return reader1_ ? reader1_->GetAudioTrack() : nullptr;
}

std::shared_ptr<Error> CoupleVideoReader::Init(bool softwareDecoding) {
  reader1_ = std::make_shared<SingleVideoReader>(path1_, startMs_, endMs_, readAudio_);
  // Reader 2 is opened without audio because sound is taken from reader 1 alone.
  reader2_ = std::make_shared<SingleVideoReader>(path2_, startMs_, endMs_, false);
  if (decodeSettingCallBack_) {
    // The application's callback runs once; both decoders get its result.
    reader1_->SetConfigurationVideoDecodeSettingCallBack([this](DecodeSettings& settings) {
      decodeSettingCallBack_(settings);
      savedDecodeSettings_ = settings;
    });
    // Relies on reader 1 being initialised first, as its callback fills savedDecodeSettings_. The
    // whole map is replaced, including the defaults reader 2 has just set.
    reader2_->SetConfigurationVideoDecodeSettingCallBack(
        [this](DecodeSettings& settings) { settings = savedDecodeSettings_; });
  }
  auto error = reader1_->Init(softwareDecoding);
  if (error) {
    LLOGE << "read 1 Init failed ~~~~";
    return error;
  }
  error = reader2_->Init(softwareDecoding);
  if (error) {
    LLOGE << "read 2 Init failed ~~~~";
    return error;
  }
  return kSuccess;
}

std::shared_ptr<Error> CoupleVideoReader::NextUnit(std::shared_ptr<MediaUnit>& unit) {
  while (!(videoEnded_ && audioEnded_)) {
    if (lastVideoMs_ > lastAudioMs_ || videoEnded_) {
      std::shared_ptr<MediaSample> sample;
      auto error = reader1_->NextAudioSample(sample);
      if (error) return error;
      auto audioTrack = reader1_->GetAudioTrack();
      if (Deliver(sample, audioTrack ? audioTrack->timeBase : kMs, ranged_, endMs_, MediaUnit::AUDIO, audioEnded_,
                  lastAudioMs_, lastVideoMs_, unit)) {
        break;
      }
      continue;
    }
    // At most one of the two is held, left over from an unequal pair. It is taken out of the
    // members here, and only the other file is read to find its partner.
    std::shared_ptr<MediaSample> sample1 = held1_, sample2 = held2_;
    held1_.reset();
    held2_.reset();
    std::shared_ptr<Error> error;
    if (sample1) {
      error = reader2_->NextVideoSample(sample2);
    } else if (sample2) {
      error = reader1_->NextVideoSample(sample1);
    } else {
      error = reader1_->NextVideoSample(sample1);
      if (!error && sample1) error = reader2_->NextVideoSample(sample2);
    }
    if (error) return error;
    // Both times on file 1's clock: a pair matches only at exactly equal ms.
    const AVRational timeBase = reader1_->GetVideoTrack()->timeBase;
    // The zeros only stand in for times that cannot be read; the missing test below comes first,
    // so they are never compared.
    const bool missing = !sample1 || !sample2;
    const int64_t ms1 = missing ? 0 : ToMs(sample1->GetFrame()->pts, timeBase);
    const int64_t ms2 = missing ? 0 : ToMs(sample2->GetFrame()->pts, timeBase);
    if (missing || ms1 > endMs_ || ms2 > endMs_) {
      // Either file running out, or passing the end, finishes video for both. Audio then has every
      // turn until it ends too.
      videoEnded_ = true;
      lastVideoMs_ = lastAudioMs_ + 1;
      continue;
    }
    if (ms1 == ms2) {
      lastVideoMs_ = ms1;
      unit = std::make_shared<MediaUnit>();
      unit->type = MediaUnit::VIDEO;
      unit->timeMs = ms1;
      unit->samples = {sample1, sample2};
      break;
    }
    if (ms1 < ms2) {
      held2_ = sample2;
      // The earlier frame is dropped and the later one held. With 33 in file 1 and 40 in file 2,
      // 40 is held and the video clock moves to 40, so audio catches up to 40 before file 1 is
      // read again.
      lastVideoMs_ = ms2;
    } else {
      held1_ = sample1;
      lastVideoMs_ = ms1;
    }
  }
  return kSuccess;
}

// ---------------------------------------------------------------- a still

ImageToVideoReader::ImageToVideoReader(int width, int height, int frameRate, int64_t durationMs)
    : frameRate_(frameRate), width_(width), height_(height), durationMs_(durationMs) {}

ImageToVideoReader::~ImageToVideoReader() = default;

std::shared_ptr<Error> ImageToVideoReader::Init(bool) {
  // NextUnit divides by the frame rate, so zero must be refused here.
  if (frameRate_ < 1) {
    LLOGE << "invalid frame rate: " << frameRate_ << " ~~~~";
    return NewErrorWithDescription(kReaderErrorCode, "ImageToVideoReader", "invalid frame rate");
  }
  // No file backs a still, so a stream is made up to give GetVideoTrack a track to describe.
  auto stream = NewVideoStream(width_, height_, AVRational{frameRate_, 1}, AVRational{1, 30000}, AV_CODEC_ID_H264,
                               AV_PIX_FMT_VIDEOTOOLBOX);
  videoTrack_ = std::make_shared<MediaAssetTrack>(stream.get());
  return kSuccess;
}

std::shared_ptr<Error> ImageToVideoReader::NextUnit(std::shared_ptr<MediaUnit>& unit) {
  // Computed from the counter rather than by adding a rounded step, so rounding does not build up:
  // at 30 frames per second the times are 0, 33, 66, 100.
  const int64_t ms = static_cast<int64_t>(frameCounter_ * 1000.0 / frameRate_);
  ++frameCounter_;
  // A frame exactly at the duration is still delivered, so 100 ms at 30 frames per second gives
  // four units.
  if (ms > durationMs_) {
    unit.reset();
    return kSuccess;
  }
  unit = std::make_shared<MediaUnit>();
  unit->type = MediaUnit::VIDEO;
  unit->timeMs = ms;
  return kSuccess;
}

}  // namespace tav
