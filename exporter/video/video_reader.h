// Clip video readers: each export clip becomes a stream of work units in
// presentation order, stamped with SOURCE times in ms. One file, the two files
// of a dual-file recording paired frame by frame, or a still that the frame
// renderer draws itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/any.h"

namespace tav {

class MediaAsset;
class MediaAssetReader;
class MediaAssetReaderFrameOutput;
struct MediaAssetTrack;

class VideoReader {
 public:
  using DecodeSettings = std::map<OutputSettingKey, tav::any>;
  using DecodeSettingCallBack = std::function<void(DecodeSettings&)>;

  virtual ~VideoReader();
  virtual std::shared_ptr<Error> Init(bool softwareDecoding) = 0;
  // Success without a unit at the end of the stream (see each reader for
  // what happens to `unit` then); pass an empty reference on every call.
  virtual std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit) = 0;
  virtual std::shared_ptr<MediaAssetTrack> GetVideoTrack() const = 0;
  virtual std::shared_ptr<MediaAssetTrack> GetAudioTrack() const = 0;

  // Called once in Init on the video decoder settings, which it may edit.
  void SetConfigurationVideoDecodeSettingCallBack(const DecodeSettingCallBack& callback);

 protected:
  DecodeSettingCallBack decodeSettingCallBack_;
};

// One file, whole or between start and end (a frame exactly at the end is
// delivered). At the end `unit` is left untouched.
class SingleVideoReader : public VideoReader {
 public:
  SingleVideoReader(const std::string& path, bool readAudio);
  SingleVideoReader(const std::string& path, int64_t startMs, int64_t endMs, bool readAudio);
  ~SingleVideoReader() override;

  std::shared_ptr<Error> Init(bool softwareDecoding) override;
  std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit) override;
  std::shared_ptr<MediaAssetTrack> GetVideoTrack() const override { return videoTrack_; }
  std::shared_ptr<MediaAssetTrack> GetAudioTrack() const override { return audioTrack_; }

  // The next decoded sample of that stream, empty at its end; the first one
  // of a ranged reader is the first at or after the start.
  std::shared_ptr<Error> NextVideoSample(std::shared_ptr<MediaSample>& sample);
  std::shared_ptr<Error> NextAudioSample(std::shared_ptr<MediaSample>& sample);

 private:
  bool readAudio_;
  bool ranged_;
  std::string path_;
  int64_t startMs_ = 0;
  int64_t endMs_ = 0;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  bool videoSeekPending_ = true;
  bool audioSeekPending_ = true;
  int64_t lastVideoMs_ = 0;
  int64_t lastAudioMs_ = 0;
  std::shared_ptr<MediaAsset> asset_;
  std::shared_ptr<MediaAssetReader> assetReader_;
  std::shared_ptr<MediaAssetTrack> videoTrack_;
  std::shared_ptr<MediaAssetReaderFrameOutput> videoOutput_;
  std::shared_ptr<MediaAssetTrack> audioTrack_;
  std::shared_ptr<MediaAssetReaderFrameOutput> audioOutput_;
};

// The two files of a dual-file recording: a video unit holds the frames of
// both files at exactly the same time (file 1 first); frames without a
// partner are skipped. Sound comes from file 1. At the end `unit` is left
// untouched.
class CoupleVideoReader : public VideoReader {
 public:
  CoupleVideoReader(const std::string& path1, const std::string& path2, int64_t startMs, int64_t endMs,
                    bool readAudio);
  ~CoupleVideoReader() override;

  std::shared_ptr<Error> Init(bool softwareDecoding) override;
  std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit) override;
  // Reader 1's tracks.
  std::shared_ptr<MediaAssetTrack> GetVideoTrack() const override;
  std::shared_ptr<MediaAssetTrack> GetAudioTrack() const override;

 private:
  bool readAudio_;
  bool ranged_ = true;
  int64_t startMs_;
  int64_t endMs_;
  std::string path1_;
  std::string path2_;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  int64_t lastVideoMs_ = 0;
  int64_t lastAudioMs_ = 0;
  std::shared_ptr<MediaSample> held1_;
  std::shared_ptr<MediaSample> held2_;
  std::shared_ptr<SingleVideoReader> reader1_;
  std::shared_ptr<SingleVideoReader> reader2_;
  DecodeSettings savedDecodeSettings_;
};

// Empty video units for a still that the frame renderer draws: one per frame
// at frame rate r from 0 to the duration, no sound. At the end `unit` is
// emptied.
class ImageToVideoReader : public VideoReader {
 public:
  ImageToVideoReader(int width, int height, int frameRate, int64_t durationMs);
  ~ImageToVideoReader() override;

  // Fails on a frame rate below 1.
  std::shared_ptr<Error> Init(bool softwareDecoding) override;
  std::shared_ptr<Error> NextUnit(std::shared_ptr<MediaUnit>& unit) override;
  std::shared_ptr<MediaAssetTrack> GetVideoTrack() const override { return videoTrack_; }
  std::shared_ptr<MediaAssetTrack> GetAudioTrack() const override { return nullptr; }

 private:
  int frameRate_;
  int width_;
  int height_;
  int64_t durationMs_;
  int frameCounter_ = 0;
  std::shared_ptr<MediaAssetTrack> videoTrack_;
};

}  // namespace tav
