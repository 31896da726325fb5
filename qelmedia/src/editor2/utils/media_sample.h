// Samples shared by every media consumer: one compressed packet or one decoded
// frame with its origin and timing record.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "llog/any.h"

struct AVFrame;
struct AVPacket;

namespace tav {

struct MediaSampleMeta {
  std::string trackName;
  int32_t clipIndex = -1;
  int32_t groupIndex = -1;
  int32_t groupSize = 0;
  int64_t srcTimeMs = std::numeric_limits<int64_t>::min();
  int64_t mediaTimeMs = std::numeric_limits<int64_t>::min();
  int64_t repeatOffsetMs = std::numeric_limits<int64_t>::min();
  int64_t limitedDurationMs = std::numeric_limits<int64_t>::min();
  double rotate = 0.0;
  int32_t serialId = 0;
  std::map<std::string, tav::any> extras;
};

class MediaSample {
 public:
  explicit MediaSample(const std::shared_ptr<AVFrame>& frame);
  explicit MediaSample(const std::shared_ptr<AVPacket>& packet);

  // A frame may only replace one that shares its data[4] (the hardware
  // surface slot); anything else is a fatal check.
  void SetFrame(const std::shared_ptr<AVFrame>& frame);

  const std::shared_ptr<AVPacket>& GetPacket() const { return packet; }
  const std::shared_ptr<AVFrame>& GetFrame() const { return frame_; }
  const std::shared_ptr<MediaSampleMeta>& GetMeta() const { return meta; }

  std::shared_ptr<AVPacket> packet;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<MediaSampleMeta> meta;
};

struct VideoSampleGroup {
  explicit VideoSampleGroup(std::vector<std::shared_ptr<MediaSample>> s) : samples(std::move(s)) {}
  std::vector<std::shared_ptr<MediaSample>> samples;
  std::vector<std::shared_ptr<MediaSample>> cutsceneSamples;
};

struct MediaUnit {
  enum Type { AUDIO = 0, VIDEO = 1 };
  Type type = VIDEO;
  int64_t timeMs = 0;
  std::vector<std::shared_ptr<MediaSample>> samples;
};

}  // namespace tav
