// Sound output on OpenAL: one source fed from a ring of four equally sized
// buffers, so the latency is at most four buffer durations.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "editor2/audio/audio_render.h"

namespace tav {

class ALAudioRender : public AudioRender {
 public:
  static constexpr int kBufferCount = 4;

  ALAudioRender() = default;
  // Must be released first.
  ~ALAudioRender() override;
  ALAudioRender(const ALAudioRender&) = delete;
  ALAudioRender& operator=(const ALAudioRender&) = delete;

  void Configure(int channels, int sampleRate) override;
  void Start() override;
  void Pause() override;
  void Flush() override;
  void Release() override;
  // Configures lazily; a buffer that cannot be played is dropped, and the
  // output is released so the next buffer reopens it.
  void Play(unsigned char* data, int size) override;
  int GetLantencyUs() override;
  void SetVolume(double volume) override;
  double GetVolume() override;

  bool IsConfigured() const { return configured_.load(); }

 private:
  bool DoPlay(unsigned char* data, int size);
  // Queues a filled buffer behind what the source holds and keeps it playing.
  bool Enqueue(ALuint buffer);
  bool QueueBuffer(ALuint buffer);
  // The device time (seconds) at which the queued sound runs out; false when
  // the source is not playing or the device keeps no clock.
  bool PlaysUntil(double* end);
  double DeviceSeconds();
  // Clears OpenAL's error state before a step whose error is tested.
  static void ClearError();
  // Logs "<label> error: <code>" when the last step failed; returns the code.
  static ALenum CheckError(const char* label);
  void LogConfigureFailure(const char* text);

  ALCcontext* context = nullptr;
  ALCdevice* device = nullptr;
  ALuint source = 0;
  ALuint buffers[kBufferCount] = {0, 0, 0, 0};
  std::set<ALuint> freeBuffers;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t bufferSize = 0;
  int32_t bufferDurationUs = 0;
  std::vector<unsigned char> padBuffer;
  // The device's mixing clock and its update period; null or 0 without them.
  LPALCGETINTEGER64VSOFT deviceClock = nullptr;
  LPALGETSOURCEDVSOFT sourceClock = nullptr;
  double updateSeconds = 0;
  std::atomic<bool> configured_{false};
  bool playing = false;
  double volume = 1.0;
  // Set once a configuration failure is logged, so an output that stays
  // unavailable is reported once and not for every buffer.
  bool configureFailureLogged = false;
};

}  // namespace tav
