// The preview's sound: 48000 Hz stereo (front left and front right).
#pragma once

#include <cstdint>

namespace tav {

constexpr int kAudioSampleRate = 48000;
constexpr uint64_t kAudioChannelLayout = 3;

}  // namespace tav
