// The preview engine's options map, handed unchanged to every reader, and
// the position records it reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "editor2/audio/audio_constants.h"
#include "llog/any.h"

namespace tav {

// Keys 21 and 22 have no name: they pass through to decoder settings 6 and 7.
enum class PreviewerOptionKey : int {
  kEnableHwaccel = 1,                // bool, copied into decoder setting 1
  kCopyHwaccel = 2,                  // bool, decoder setting 2
  kThreads = 3,                      // int, decoder thread count (setting 3)
  kDisableLeftChannel = 4,           // bool, silence the left output channel
  kDisableRightChannel = 5,          // bool, silence the right output channel
  kSmoothSwitchCachingDuration = 6,  // int ms of clip tail preloaded; 1000 when absent
  kSharedEglContext = 20,            // pointer, decoder setting 5
  kCodecOutputColorSpace = 23,       // tav::CodecOutputColorSpace, decoder setting 14
};

using PreviewerOptions = std::map<PreviewerOptionKey, any>;

struct PlayTrackPosition {
  std::string trackName;
  int clipIndex = 0;
  int64_t srcTimeMs = 0;
  // Offset of a repeated sample from the one it repeats; the smallest int64
  // for audio tracks.
  int64_t repeatOffsetMs = 0;
};

struct PlayPosition {
  std::map<std::string, PlayTrackPosition> tracks;  // by track unique name
  int64_t positionMs = 0;                           // timeline time
};

}  // namespace tav
