// Decoder front end: compressed packets in, decoded samples out, configured by
// an OutputSettingKey map. H.264/HEVC video goes to the hardware decoder first
// and falls back to software when it cannot open or fails before its first
// frame; the packets it saw are replayed into the software decoder.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/decoder.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/codec/decoder_registry.h"
#include "editor2/codec/hwaccel_context.h"
#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/any.h"

namespace tav {

class FFmpegDecoder {
 public:
  static const char* const kFFmpegDecoderErrorDomain;

  FFmpegDecoder();
  ~FFmpegDecoder();
  FFmpegDecoder(const FFmpegDecoder&) = delete;
  FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

  std::shared_ptr<Error> Open(const std::map<OutputSettingKey, tav::any>& settings);
  // Appends samples until `out` holds `maxCount` (0: the configured limit);
  // an empty packet only collects what is queued.
  std::shared_ptr<Error> DecodePacket(const std::shared_ptr<AVPacket>& packet,
                                      std::vector<std::shared_ptr<MediaSample>>& out, int maxCount);
  // One remaining sample per call; empty when drained.
  std::shared_ptr<Error> SendEOF(std::shared_ptr<MediaSample>* sample);
  bool NeedSendInput() const;
  void FlushBuffer();
  // AVPixelFormat of the context; -1 after a failed open.
  int Format() const;

  // Read-only views for diagnostics and tests.
  const std::map<OutputSettingKey, tav::any>& settings() const { return settings_; }
  bool hardware() const { return enableHwaccel_; }
  bool hardwareDetecting() const { return hwDecodeDetecting_; }
  const std::string& codecName() const { return codecName_; }

 private:
  std::shared_ptr<Error> InitCodecContext(const std::map<OutputSettingKey, tav::any>& settings);
  void ParseSetting(OutputSettingKey key, const tav::any& value);
  std::shared_ptr<Error> DoOpen(const std::map<OutputSettingKey, tav::any>& settings);
  void Reset();
  std::shared_ptr<Error> DoDecodePacket(const std::shared_ptr<AVPacket>& packet,
                                        std::vector<std::shared_ptr<MediaSample>>& out, int maxCount);
  std::shared_ptr<Error> PostProcessFrame(std::shared_ptr<AVFrame>& frame);
  // Reopens in software and queues the packets the hardware decoder was watched on.
  std::shared_ptr<Error> SwitchToSoftware();
  std::shared_ptr<Error> DoSendEOF(std::shared_ptr<MediaSample>* sample);

  // The opened codec is either a library codec behind decoder_ or a registered one.
  int CodecSendPacket(const std::shared_ptr<AVPacket>& packet);
  int CodecSendEOF();
  int CodecReceiveFrame(std::shared_ptr<AVFrame>& frame);
  void CodecFlush();

  std::map<OutputSettingKey, tav::any> settings_;
  std::shared_ptr<AVCodecContext> codecContext_;
  std::unique_ptr<Decoder> decoder_;
  std::list<std::shared_ptr<AVPacket>> pendingPackets_;
  bool receivePending_ = false;
  bool enableHwaccel_ = true;
  bool copyHwaccel_ = false;
  bool eofSent_ = false;
  int maxOutFrameCount_ = 2147483647;
  bool autoSwitchToSoftware_ = true;
  bool hwDecodeDetecting_ = false;
  std::vector<std::shared_ptr<AVPacket>> detectingPackets_;
  std::shared_ptr<Error> lastError_;
  std::shared_ptr<HwaccelContext> hwaccelContext_;

  std::unique_ptr<ExternalDecoder> externalDecoder_;
  std::string codecName_;
};

}  // namespace tav
