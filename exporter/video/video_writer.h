// The export's writer: fixes every encoder and muxer setting of an exported
// video (H.264 + AAC in MP4, spherical tags, file metadata, fragmented mode)
// and hands frames to the media layer's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "exporter/exporter_info.h"
#include "llog/any.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace tav {

class MediaAssetWriter;
class MediaAssetWriterFrameInput;

class VideoWriter {
 public:
  using Settings = std::map<InputSettingKey, tav::any>;
  using SettingCallBack = std::function<void(Settings&)>;

  explicit VideoWriter(const std::shared_ptr<ExporterInfo>& info);
  // Finishes a started file that nobody finished, so a dropped writer still
  // leaves a closed file behind.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Called once on the finished video encoder settings.
  void SetConfigurationVideoEncodeSettingCallBack(const SettingCallBack& callback);
  // Called once on the muxer settings, before the media writer is made.
  void SetConfigurationVideoMuxSettingCallBack(const SettingCallBack& callback);

  void InitVideo(AVPixelFormat pixelFormat, bool hwaccel, const AVRational& timeBase, const AVRational& frameRate);
  void InitAudio(AVSampleFormat sampleFormat, int sampleRate, uint64_t channelLayout, int bitrate,
                 const AVRational& timeBase);
  std::shared_ptr<Error> StartWriting();
  std::shared_ptr<Error> AppendVideoSample(const std::shared_ptr<MediaSample>& sample);
  // Success without writing when no audio input was made.
  std::shared_ptr<Error> AppendAudioSample(const std::shared_ptr<MediaSample>& sample);
  std::shared_ptr<Error> FinishWriting();

  // The maps as built, for inspection.
  const Settings& videoSettings() const { return videoSettings_; }
  const Settings& audioSettings() const { return audioSettings_; }
  const Settings& muxSettings() const { return muxSettings_; }

  // The maps alone, without making inputs or writers.
  static Settings BuildVideoSettings(const ExporterInfo& info, AVPixelFormat pixelFormat, bool hwaccel,
                                     const AVRational& timeBase, const AVRational& frameRate);
  static Settings BuildAudioSettings(AVSampleFormat sampleFormat, int sampleRate, uint64_t channelLayout,
                                     int bitrate, const AVRational& timeBase);
  static Settings BuildMuxSettings(const ExporterInfo& info);

 private:
  std::shared_ptr<ExporterInfo> info_;
  std::shared_ptr<MediaAssetWriter> mediaWriter_;
  std::shared_ptr<MediaAssetWriterFrameInput> videoInput_;
  std::shared_ptr<MediaAssetWriterFrameInput> audioInput_;
  SettingCallBack encodeSettingCallBack_;
  SettingCallBack muxSettingCallBack_;
  Settings videoSettings_;
  Settings audioSettings_;
  Settings muxSettings_;
  bool writing_ = false;
};

}  // namespace tav
