/*
 * Gives codec extradata value semantics and turns input setting keys into text for logs. Every way
 * of making or copying an Extradata ends in the constructor that copies bytes, so each object owns
 * a separate array and frees it alone. The printing operator shares nothing with that but the
 * header.
 */
#include "editor2/codec/setting_keys.h"

#include <cstring>
#include <map>

namespace tav {

// Null bytes or a count of zero or less leave the members at their defaults, null and 0, so a
// non-null data pointer goes with a positive size.
Extradata::Extradata(const uint8_t* bytes, int count) {
  if (bytes && count > 0) {
    data = new uint8_t[count];
    std::memcpy(data, bytes, static_cast<size_t>(count));
    size = count;
  }
}

Extradata::Extradata(const Extradata& other) : Extradata(other.data, other.size) {}

// The copy is complete before anything here changes, so a failed allocation leaves this object as
// it was. After the swaps the local copy holds the old array and frees it on leaving the block.
Extradata& Extradata::operator=(const Extradata& other) {
  if (this != &other) {
    Extradata copy(other);
    std::swap(data, copy.data);
    std::swap(size, copy.size);
  }
  return *this;
}

Extradata::~Extradata() { delete[] data; }

std::ostream& operator<<(std::ostream& os, InputSettingKey key) {
  // 17, 22, 25 and 31 have no printed name.
  static const std::map<InputSettingKey, const char*> kNames = {
      {InputSettingKey::kCodecID, "kCodecID"},
      {InputSettingKey::kExtradata, "kExtradata"},
      {InputSettingKey::kTimebase, "kTimebase"},
      {InputSettingKey::kOutStreamTimebase, "kOutStreamTimebase"},
      {InputSettingKey::kVideoFramerate, "kVideoFramerate"},
      {InputSettingKey::kVideoPixelFormat, "kVideoPixelFormat"},
      {InputSettingKey::kVideoWidth, "kVideoWidth"},
      {InputSettingKey::kVideoHeight, "kVideoHeight"},
      {InputSettingKey::kVideoBitrate, "kVideoBitrate"},
      {InputSettingKey::kVideoBFrames, "kVideoBFrames"},
      {InputSettingKey::kVideoGopSize, "kVideoGopSize"},
      {InputSettingKey::kVideoThreads, "kVideoThreads"},
      {InputSettingKey::kVideoPreset, "kVideoPreset"},
      {InputSettingKey::kVideoTune, "kVideoTune"},
      {InputSettingKey::kVideoProfile, "kVideoProfile"},
      {InputSettingKey::kVideoLevel, "kVideoLevel"},
      {InputSettingKey::kVideoCoder, "kVideoCoder"},
      {InputSettingKey::kVideoToolboxRealtime, "kVideoToolboxRealtime"},
      {InputSettingKey::kForceVideotoolbox4KAlbumCompatible, "kForceVideotoolbox4KAlbumCompatible"},
      {InputSettingKey::kEnableVideoHwaccel, "kEnableVideoHwaccel"},
      {InputSettingKey::kHwaccelContext, "kHwaccelContext"},
      {InputSettingKey::kSphericalProjection, "kSphericalProjection"},
      {InputSettingKey::kStereoType, "kStereoType"},
      {InputSettingKey::kAudioSampleFormat, "kAudioSampleFormat"},
      {InputSettingKey::kAudioSampleRate, "kAudioSampleRate"},
      {InputSettingKey::kAudioChannelLayout, "kAudioChannelLayout"},
      {InputSettingKey::kAudioBitrate, "kAudioBitrate"},
      {InputSettingKey::kMetadata, "kMetadata"},
      {InputSettingKey::kVideoColor, "kVideoColor"},
  };
  // Looked up with find because the map is const and a key may have no entry.
  auto it = kNames.find(key);
  return os << (it == kNames.end() ? "Unknown InputSettingKey" : it->second);
}

}  // namespace tav
