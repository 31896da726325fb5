// Caller-supplied byte source or sink for the demuxer and the muxer.
#pragma once

#include <cstdint>

namespace tav {

class IOSource {
 public:
  virtual ~IOSource() = default;
  virtual bool IsSeekable() = 0;
  virtual bool IsWritable() = 0;
  // Bytes read, or a negative codec-library code (AVERROR_EOF at the end).
  virtual int Read(uint8_t* buffer, int size) = 0;
  virtual int Write(const uint8_t* buffer, int size) = 0;
  // New position, the total size for AVSEEK_SIZE, or a negative code.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
};

// Codec-library I/O callbacks; opaque is the IOSource*.
int IOSourceReadWrap(void* opaque, uint8_t* buffer, int size);
int IOSourceWriteWrap(void* opaque, uint8_t* buffer, int size);
int64_t IOSourceSeekWrap(void* opaque, int64_t offset, int whence);

}  // namespace tav
