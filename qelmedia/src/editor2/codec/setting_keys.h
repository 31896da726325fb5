// Keys of the settings maps that configure encoders and writers (input side)
// and decoders and readers (output side). Each key's value must be stored in
// a tav::any with exactly the type noted beside it.
#pragma once

#include <cstdint>
#include <ostream>

namespace tav {

struct HwaccelContext;

// Both key enumerations are scoped: they share names (kCodecID, kVideoWidth...).
enum class InputSettingKey : int {
  kCodecID = 0,                              // AVCodecID; absent: H.264
  kExtradata = 1,                            // reserved
  kTimebase = 2,                             // AVRational
  kOutStreamTimebase = 3,                    // AVRational
  kVideoFramerate = 4,                       // AVRational
  kVideoPixelFormat = 5,                     // AVPixelFormat
  kVideoWidth = 6,                           // int
  kVideoHeight = 7,                          // int
  kVideoBitrate = 8,                         // int
  kVideoBFrames = 9,                         // int
  kVideoGopSize = 10,                        // int
  kVideoThreads = 11,                        // int
  kVideoPreset = 12,                         // std::string
  kVideoTune = 13,                           // std::string
  kVideoProfile = 14,                        // std::string
  kVideoLevel = 15,                          // int, level x 10
  kVideoCoder = 16,                          // std::string
  kVideoQscale = 17,                         // int
  kVideoToolboxRealtime = 18,                // bool
  kForceVideotoolbox4KAlbumCompatible = 19,  // bool
  kEnableVideoHwaccel = 20,                  // bool; absent: true
  kHwaccelContext = 21,                      // const tav::HwaccelContext*
  kExternalHwaccelContext = 22,              // void*
  kSphericalProjection = 23,                 // std::string
  kStereoType = 24,                          // std::string
  kFramesPerFragment = 25,                   // int; <= 0 or absent: 90
  kAudioSampleFormat = 26,                   // AVSampleFormat
  kAudioSampleRate = 27,                     // int
  kAudioChannelLayout = 28,                  // uint64_t mask
  kAudioBitrate = 29,                        // int
  kMetadata = 30,                            // std::map<std::string, std::string>
  kFragmentedMP4 = 31,                       // bool
  kVideoColor = 32,                          // tav::VideoColor
};

// Numbers 6, 7 and 12 are reserved.
enum class OutputSettingKey : int {
  kCodecID = 0,                 // AVCodecID; absent: H.264
  kEnableHwaccel = 1,           // bool; absent: true
  kCopyHwaccel = 2,             // bool; absent: false
  kThreads = 3,                 // int
  kExtradata = 4,               // tav::Extradata
  kSharedEglContext = 5,        // void*, only logged
  kMaxOutFrameCount = 8,        // int; < 1 ignored
  kVideoWidth = 9,              // int
  kVideoHeight = 10,            // int
  kVideoFramerate = 11,         // AVRational
  kAutoSwitchToSoftware = 13,   // bool; absent: true
  kCodecOutputColorSpace = 14,  // tav::CodecOutputColorSpace; absent: AUTO
  // Sound whose stream carries no configuration of its own (PCM) cannot be
  // decoded without these two.
  kAudioSampleRate = 15,     // int
  kAudioChannelLayout = 16,  // uint64_t channel mask
};

enum CodecOutputColorSpace : int { VIDEO_RANGE = 0, FULL_RANGE = 1, AUTO = 2 };

// Codec extradata that owns its bytes; copies copy them.
struct Extradata {
  Extradata() = default;
  Extradata(const uint8_t* bytes, int count);
  Extradata(const Extradata& other);
  Extradata& operator=(const Extradata& other);
  ~Extradata();

  uint8_t* data = nullptr;
  int size = 0;
};

// The colour a video is written in, as the codec library numbers it
// (AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace,
// AVColorRange); the encoder writes it into the stream's headers and the
// container's colour box.
struct VideoColor {
  int primaries = 2;  // 2: unspecified, in each of the four
  int transfer = 2;
  int matrix = 2;
  int range = 0;  // 0: unspecified
};

// The key's name; "Unknown InputSettingKey" for 17, 22, 25, 31 and numbers without a name.
std::ostream& operator<<(std::ostream& os, InputSettingKey key);

}  // namespace tav
