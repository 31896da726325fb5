// Writes one media file: a muxer for a path and container format, and inputs
// that encode frames of one track each. MP4 output can be fragmented, and a
// video stream can be marked as a panorama.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/muxer.h"
#include "editor2/codec/ffmpeg_encoder.h"
#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/any.h"

namespace tav {

class AbstractMediaAssetWriterInput {
 public:
  // Creates and configures the input's stream in the muxer.
  virtual std::shared_ptr<Error> Init(const std::shared_ptr<Muxer>& muxer) = 0;
  // Pushes out everything still buffered.
  virtual std::shared_ptr<Error> Flush() = 0;
  virtual ~AbstractMediaAssetWriterInput() = default;
};

class MediaAssetWriter {
 public:
  MediaAssetWriter(const std::string& path, const std::string& formatName,
                   const std::map<InputSettingKey, tav::any>& settings);
  // Fatal when writing started and was not finished.
  ~MediaAssetWriter();
  MediaAssetWriter(const MediaAssetWriter&) = delete;
  MediaAssetWriter& operator=(const MediaAssetWriter&) = delete;

  void ParseSetting(InputSettingKey key, const tav::any& value);
  // Before StartWriting.
  void AddInput(const std::shared_ptr<AbstractMediaAssetWriterInput>& input);
  std::shared_ptr<Error> StartWriting();
  // The last input failure or the muxer's close failure; the file is complete
  // only when this succeeds.
  std::shared_ptr<Error> FinishWriting();

  const std::shared_ptr<Muxer>& GetMuxer() const { return muxer; }
  // Empty after FinishWriting.
  const std::shared_ptr<AVFormatContext>& GetFormatContext() const { return formatContext_; }

 private:
  std::map<InputSettingKey, tav::any> settings;
  std::vector<std::shared_ptr<AbstractMediaAssetWriterInput>> inputs;
  bool writingFinished_ = true;
  std::shared_ptr<AVFormatContext> formatContext_;
  std::shared_ptr<Muxer> muxer;
};

class MediaAssetWriterFrameInput : public AbstractMediaAssetWriterInput {
 public:
  // kTimebase is required (fatal otherwise).
  explicit MediaAssetWriterFrameInput(const std::map<InputSettingKey, tav::any>& settings);
  ~MediaAssetWriterFrameInput() override;

  std::shared_ptr<Error> Init(const std::shared_ptr<Muxer>& muxer) override;
  std::shared_ptr<Error> Flush() override;
  void ParseSetting(InputSettingKey key, const tav::any& value);
  // The sample must hold a frame.
  std::shared_ptr<Error> AppendSample(const std::shared_ptr<MediaSample>& sample);

  const std::shared_ptr<FFmpegEncoder>& GetEncoder() const { return encoder; }
  const std::shared_ptr<AVStream>& GetStream() const { return stream; }
  int32_t GetFramesPerFragment() const { return framesPerFragment; }

 private:
  std::shared_ptr<Error> WritePackets(const std::vector<std::shared_ptr<AVPacket>>& packets);

  std::shared_ptr<FFmpegEncoder> encoder;
  std::map<InputSettingKey, tav::any> inputSettings_;
  std::shared_ptr<Muxer> muxer;
  std::shared_ptr<AVStream> stream;
  int32_t streamIndex = -1;
  AVRational timebase{0, 1};
  int64_t frameCount = 0;
  int32_t framesPerFragment = 0;
  std::string sphericalProjection;
  std::string stereoType;
};

}  // namespace tav
