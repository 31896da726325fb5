// Encoder front end: frames in, packets out, configured by an InputSettingKey
// map. Fixes the time base and packet durations, applies the private options
// of the chosen encoder, and can cap the level in the H.264 sequence
// parameter set for players limited to level 5.0.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/encoder.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/codec/hwaccel_context.h"
#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "llog/any.h"

namespace tav {

class FFmpegEncoder {
 public:
  static const char* const kFFmpegEncoderErrorDomain;

  // Makes the codec wrapper over an encoder context; tests substitute one that
  // injects codec failures.
  using WrapperFactory = std::function<std::unique_ptr<AbstractEncoder>(std::shared_ptr<AVCodecContext>)>;

  FFmpegEncoder();
  explicit FFmpegEncoder(WrapperFactory wrapperFactory);
  ~FFmpegEncoder();
  FFmpegEncoder(const FFmpegEncoder&) = delete;
  FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;

  std::shared_ptr<Error> Open(const std::map<InputSettingKey, tav::any>& inputSettings);
  std::shared_ptr<Error> EncodeFrame(const std::shared_ptr<AVFrame>& frame,
                                     std::vector<std::shared_ptr<AVPacket>>& packets);
  std::shared_ptr<Error> SendEOF(std::vector<std::shared_ptr<AVPacket>>& packets);
  std::shared_ptr<Error> BindHwaccelContext(const HwaccelContext* context);

  std::shared_ptr<AVCodecContext> GetCodecContext() const { return codecContext_; }
  const std::string& codecName() const { return codecName_; }
  int encoderKind() const { return encoderKind_; }
  // One frame in the time base of kTimebase.
  int64_t frameDuration() const { return frameDuration_; }

 private:
  std::shared_ptr<Error> InitCodecContext(const std::map<InputSettingKey, tav::any>& inputSettings);
  void ParseSetting(InputSettingKey key, const tav::any& value);
  std::shared_ptr<Error> ForceChangeExtradataLevel();

  bool force4KAlbumCompatible_ = false;
  bool videoToolboxFrameInput_ = false;
  bool qscaleSet_ = false;
  std::shared_ptr<AVCodecContext> codecContext_;
  std::shared_ptr<HwaccelContext> hwaccelContext_;
  std::unique_ptr<AbstractEncoder> encoder_;
  int64_t frameDuration_ = 0;
  int encoderKind_ = 7;
  const HwaccelContext* inputHwaccelContext_ = nullptr;
  void* externalHwaccelContext_ = nullptr;
  std::string codecName_;
  std::shared_ptr<Error> lastError_;

  WrapperFactory wrapperFactory_;
};

}  // namespace tav
