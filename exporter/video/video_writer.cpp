#include "video/video_writer.h"

#include <string>

#include "av_toolbox/h264_level.h"
#include "editor2/writer/media_asset_writer.h"
#include "llog/llog.h"

namespace tav {

namespace {
const std::shared_ptr<Error> kSuccess;
const char* const kContainerFormat = "mp4";

// The level is the smallest the stream meets, so that players trust the
// label. x264 uses the High profile in every preset but "ultrafast"; the
// hardware encoders' profile is not known here, so their bit rate is held to
// the Main limits. x264's B-pyramid keeps four pictures (it fits its other
// references to the level); the hardware encoders are taken to keep no more.
int ExportLevel(const ExporterInfo& info, bool hwaccel, const AVRational& frameRate) {
  H264StreamShape shape;
  shape.width = info.width;
  shape.height = info.height;
  shape.frameRate = frameRate;
  shape.bitRate = info.bitrate;
  shape.dpbFrames = 4;
  const bool ultrafast = info.softwareEncoding && info.preset && *info.preset == "ultrafast";
  shape.highProfile = !hwaccel && !ultrafast;
  return SmallestH264Level(shape);
}

// The frames of the software path are the renderer's RGB read back through
// libyuv's BT.601 conversion: limited range, full for the JPEG formats. The
// RGB itself is the BT.709 picture the screen shows. The platform encoder
// takes RGB pixel buffers and says itself what it makes of them.
bool SoftwareExportColor(AVPixelFormat pixelFormat, VideoColor* color) {
  switch (pixelFormat) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12:
      color->range = AVCOL_RANGE_MPEG;
      break;
    case AV_PIX_FMT_YUVJ420P:
      color->range = AVCOL_RANGE_JPEG;
      break;
    default:
      return false;
  }
  color->primaries = AVCOL_PRI_BT709;
  color->transfer = AVCOL_TRC_BT709;
  color->matrix = AVCOL_SPC_SMPTE170M;
  return true;
}
}  // namespace

VideoWriter::VideoWriter(const std::shared_ptr<ExporterInfo>& info) : info_(info) {}

VideoWriter::~VideoWriter() {
  // The media writer aborts when destroyed while writing.
  if (writing_) {
    auto error = FinishWriting();
    if (error) {
      LLOGE << "finish writing on release failed: " << *error;
    }
  }
}

void VideoWriter::SetConfigurationVideoEncodeSettingCallBack(const SettingCallBack& callback) {
  encodeSettingCallBack_ = callback;
}

void VideoWriter::SetConfigurationVideoMuxSettingCallBack(const SettingCallBack& callback) {
  muxSettingCallBack_ = callback;
}

VideoWriter::Settings VideoWriter::BuildVideoSettings(const ExporterInfo& info, AVPixelFormat pixelFormat,
                                                      bool hwaccel, const AVRational& timeBase,
                                                      const AVRational& frameRate) {
  Settings s;
  s[InputSettingKey::kCodecID] = AV_CODEC_ID_H264;
  s[InputSettingKey::kVideoWidth] = info.width;
  s[InputSettingKey::kVideoHeight] = info.height;
  s[InputSettingKey::kVideoBitrate] = info.bitrate;
  s[InputSettingKey::kVideoLevel] = ExportLevel(info, hwaccel, frameRate);
  s[InputSettingKey::kVideoGopSize] = info.fps;
  s[InputSettingKey::kEnableVideoHwaccel] = hwaccel;
  s[InputSettingKey::kVideoThreads] = 0;
  s[InputSettingKey::kTimebase] = timeBase;
  s[InputSettingKey::kVideoFramerate] = frameRate;
  s[InputSettingKey::kVideoPixelFormat] = pixelFormat;
  VideoColor color;
  if (SoftwareExportColor(pixelFormat, &color)) s[InputSettingKey::kVideoColor] = color;
  if (info.compatible4K) {
    if (info.softwareEncoding) {
      // This mode labels for players that stop at level 5.0, whatever the
      // stream needs.
      s[InputSettingKey::kVideoProfile] = std::string("high");
      s[InputSettingKey::kVideoLevel] = 50;
    } else {
      s[InputSettingKey::kForceVideotoolbox4KAlbumCompatible] = true;
    }
  }
  if (info.softwareEncoding) {
    s[InputSettingKey::kVideoPreset] = info.preset ? *info.preset : std::string("veryfast");
  }
  if (info.sphericalMetadata) {
    s[InputSettingKey::kSphericalProjection] = std::string("equirectangular");
    s[InputSettingKey::kStereoType] = std::string("mono");
  }
  return s;
}

VideoWriter::Settings VideoWriter::BuildAudioSettings(AVSampleFormat sampleFormat, int sampleRate,
                                                      uint64_t channelLayout, int bitrate,
                                                      const AVRational& timeBase) {
  Settings s;
  s[InputSettingKey::kCodecID] = AV_CODEC_ID_AAC;
  s[InputSettingKey::kAudioSampleFormat] = sampleFormat;
  s[InputSettingKey::kAudioSampleRate] = sampleRate;
  s[InputSettingKey::kAudioChannelLayout] = channelLayout;
  s[InputSettingKey::kAudioBitrate] = bitrate;
  s[InputSettingKey::kTimebase] = timeBase;
  return s;
}

VideoWriter::Settings VideoWriter::BuildMuxSettings(const ExporterInfo& info) {
  std::map<std::string, std::string> metadata;
  if (info.make) metadata["make"] = *info.make;
  if (info.model) metadata["model"] = *info.model;
  if (info.comment) metadata["comment"] = *info.comment;
  Settings s;
  if (!metadata.empty()) s[InputSettingKey::kMetadata] = metadata;
  s[InputSettingKey::kFragmentedMP4] = info.containerMode == 1;
  return s;
}

void VideoWriter::InitVideo(AVPixelFormat pixelFormat, bool hwaccel, const AVRational& timeBase,
                            const AVRational& frameRate) {
  videoSettings_ = BuildVideoSettings(*info_, pixelFormat, hwaccel, timeBase, frameRate);
  if (encodeSettingCallBack_) encodeSettingCallBack_(videoSettings_);
  videoInput_ = std::make_shared<MediaAssetWriterFrameInput>(videoSettings_);
}

void VideoWriter::InitAudio(AVSampleFormat sampleFormat, int sampleRate, uint64_t channelLayout, int bitrate,
                            const AVRational& timeBase) {
  audioSettings_ = BuildAudioSettings(sampleFormat, sampleRate, channelLayout, bitrate, timeBase);
  audioInput_ = std::make_shared<MediaAssetWriterFrameInput>(audioSettings_);
}

std::shared_ptr<Error> VideoWriter::StartWriting() {
  muxSettings_ = BuildMuxSettings(*info_);
  if (muxSettingCallBack_) muxSettingCallBack_(muxSettings_);
  mediaWriter_ = std::make_shared<MediaAssetWriter>(info_->outputPath, kContainerFormat, muxSettings_);
  if (videoInput_) mediaWriter_->AddInput(videoInput_);
  if (audioInput_) mediaWriter_->AddInput(audioInput_);
  auto error = mediaWriter_->StartWriting();
  writing_ = !error;
  return error;
}

std::shared_ptr<Error> VideoWriter::AppendVideoSample(const std::shared_ptr<MediaSample>& sample) {
  LLOG_CHECK(videoInput_ != nullptr) << "InitVideo must come before appending video.";
  return videoInput_->AppendSample(sample);
}

std::shared_ptr<Error> VideoWriter::AppendAudioSample(const std::shared_ptr<MediaSample>& sample) {
  if (!audioInput_) return kSuccess;
  return audioInput_->AppendSample(sample);
}

std::shared_ptr<Error> VideoWriter::FinishWriting() {
  if (!mediaWriter_ || !writing_) return kSuccess;
  writing_ = false;
  return mediaWriter_->FinishWriting();
}

}  // namespace tav
