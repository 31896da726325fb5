// Reads one media asset and routes its packets, by stream index, to per-track
// outputs. Outputs of one reader share one demuxing pass: packets of other
// tracks met on the way are parked in their tracks' queues (sinks). Frame
// outputs decode their packets with an FFmpegDecoder.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "editor2/codec/ffmpeg_decoder.h"
#include "editor2/codec/setting_keys.h"
#include "editor2/reader/media_asset.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/any.h"

namespace tav {

class MediaAssetReaderOutput;

class MediaAssetReader : public std::enable_shared_from_this<MediaAssetReader> {
 public:
  static const char* const kMediaAssetReaderDomain;

  struct Sink {
    bool hasOutput = false;
    bool readStarted = false;
    std::shared_ptr<Error> error;
    std::list<std::shared_ptr<MediaSample>> packets;
    std::mutex mutex;
  };

  explicit MediaAssetReader(std::shared_ptr<MediaAsset> asset);

  // The reader must already be owned by a shared pointer.
  void AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  void RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  // The first Init error in ascending track order.
  std::shared_ptr<Error> StartReading();
  std::shared_ptr<Error> Seek(int streamIndex, int64_t timestamp, int flags);
  // At least one packet of the track, or nothing at the end of the asset.
  std::shared_ptr<Error> AppendOutputSample(int trackId, std::vector<std::shared_ptr<MediaSample>>& out);
  bool IsPacketEOF(int trackId);

  const std::shared_ptr<MediaAsset>& asset() const { return asset_; }

 private:
  std::shared_ptr<MediaAsset> asset_;
  bool eof = false;
  std::map<int, std::shared_ptr<Sink>> sinks_;
  std::mutex sinksMutex;
  std::mutex readMutex;
};

class MediaAssetReaderOutput {
 public:
  static const char* const kMediaAssetReaderOutputDomain;
  // Queued after a seek for every track that was reading; compared by identity.
  static const std::shared_ptr<MediaSample> kDiscontinuitySample;
  static const std::shared_ptr<Error> kErrDiscontinuity;

  explicit MediaAssetReaderOutput(std::shared_ptr<MediaAssetTrack> track);
  virtual ~MediaAssetReaderOutput();

  // The next packet sample; empty with success at the end.
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);
  virtual bool Completed();
  virtual int OutputFormat() const;
  virtual void Flush();
  virtual std::shared_ptr<Error> Init();

  bool IsReaderEnd();
  const std::shared_ptr<MediaAssetTrack>& GetTrack() const { return track; }
  std::shared_ptr<Error> FeedPacket(std::vector<std::shared_ptr<MediaSample>>& out);
  // Drops queued packets up to the last key frame at or before `target`.
  std::shared_ptr<Error> FeedAndDropPacketsForSample(int64_t target, bool* found, bool* dropped);
  void RemoveReader();

 protected:
  std::shared_ptr<MediaAssetTrack> track;
  std::weak_ptr<MediaAssetReader> reader;
  std::list<std::shared_ptr<MediaSample>> packets;
  std::mutex mutex;

 private:
  friend class MediaAssetReader;
  std::shared_ptr<MediaAssetReader> LockReader();
};

class MediaAssetReaderFrameOutput : public MediaAssetReaderOutput {
 public:
  static const char* const kMediaAssetReaderFrameOutputDomain;

  enum NextSampleToTimeOption : int {
    FIRST_AT_OR_AFTER_ELSE_LAST_BEFORE = 0,
    FIRST_AT_OR_AFTER = 1,
    LAST_AT_OR_BEFORE_ELSE_FIRST_AFTER = 2,
    LAST_AT_OR_BEFORE = 3,
  };

  MediaAssetReaderFrameOutput(std::shared_ptr<MediaAssetTrack> track,
                              const std::map<OutputSettingKey, tav::any>& settings);
  ~MediaAssetReaderFrameOutput() override;

  // The next decoded frame; empty with success at the end. A video track that
  // ends before a frame ever came out fails there with the code of
  // mp4::Refusal::kNoPicture instead.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) override;
  std::shared_ptr<Error> NextSampleToTime(std::shared_ptr<MediaSample>& out, int64_t target,
                                          NextSampleToTimeOption option);
  void PostProcessOutSample(std::shared_ptr<MediaSample>& sample);
  int OutputFormat() const override;
  void Flush() override;
  // Opens the decoder once; later calls return the stored result.
  std::shared_ptr<Error> Init() override;

  const std::map<OutputSettingKey, tav::any>& decoderSettings() const { return settings; }

 private:
  std::unique_ptr<FFmpegDecoder> decoder;
  std::deque<std::shared_ptr<MediaSample>> frames;
  std::shared_ptr<Error> Ended() const;

  std::map<OutputSettingKey, tav::any> settings;
  bool drained = false;
  // A frame has come out since the output was made, whatever seeks followed.
  bool pictured = false;
  bool initialized = false;
  std::shared_ptr<Error> initError;
  bool rangeFixLogged = false;
};

}  // namespace tav
