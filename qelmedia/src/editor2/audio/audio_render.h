// PCM sound output: signed 16-bit interleaved buffers at one rate.
#pragma once

namespace tav {

class AudioRender {
 public:
  virtual void Configure(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Pause() = 0;
  // Drops everything queued.
  virtual void Flush() = 0;
  virtual void Release() = 0;
  virtual void Play(unsigned char* data, int size) = 0;
  // Microseconds of queued sound not yet played.
  virtual int GetLantencyUs() = 0;
  virtual void SetVolume(double volume) = 0;
  virtual double GetVolume() = 0;
  virtual ~AudioRender() = default;
};

}  // namespace tav
