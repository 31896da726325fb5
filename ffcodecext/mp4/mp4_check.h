// The codec library's MP4/QuickTime reader sizes a track's sample index by
// the counts its tables declare, and its decoders allocate the picture a
// sample entry or parameter set declares, before a single sample is read: a
// file of a few hundred bytes can cost gigabytes. These checks read the boxes
// themselves, in bounded reads, and allocate nothing by a declared count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::mp4 {

// The largest picture the editor reads, in luma samples: its own largest
// export (10000 x 10000) with the rows a decoder pads to its alignment
// (64), within 10240 x 10240. Every decoder context is held to it too
// (max_pixels), whatever carries the parameter sets. The codecs' highest
// level stops at 35651584, below the editor's own exports; a few hundred
// bytes can declare 268 million. A side stays within the highest level's,
// Sqrt(8 x 35651584).
constexpr int64_t kMaxLumaSamples = int64_t{10240} * 10240;
constexpr int kMaxPictureSide = 16888;

// Random access to the bytes checked, wherever they are.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes in all; negative when unknown.
  virtual int64_t Size() = 0;
  // Exactly `n` bytes at `offset`; false on any failure.
  virtual bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) = 0;
};

// Bytes in memory; a read outside them fails.
class MemoryBytes : public ByteSource {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() override { return static_cast<int64_t>(size_); }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Whether an H.264 (`hevc` false) or HEVC picture of `width` x `height`
// (0: not given) with the decoder configuration `config` (an avcC or hvcC
// record, or Annex B parameter sets; may be empty) is within that limit,
// a record holds every parameter set it declares, and every sequence
// parameter set in it is one the codec's ranges allow, its picture within
// the limit. False with the reason in `failure` otherwise.
bool VideoPictureAllowed(bool hevc, int width, int height, const uint8_t* config, size_t size,
                         std::string* failure = nullptr);

enum class Verdict { kAllowed, kDamaged, kUnreadable };

// Walks the boxes the library reads as it opens a file (the movie box, movie
// fragments, their random-access and segment indexes) the way it walks them.
// kDamaged, with the reason in `failure`, for a table whose entries run past
// its box, sample counts the file's bytes cannot hold (at least a byte a
// sample; a bit for the sound samples QuickTime counts one by one with a
// constant size of 1), an H.264 or HEVC sample entry failing
// VideoPictureAllowed, a configuration record over 1 MB, or a compressed movie
// box, whose contents nothing can check before the library inflates them.
// kUnreadable when the source's size is unknown or a read fails. Bytes behind
// the last box that are no box (a camera's trailer) end the walk, as they end
// the library's.
Verdict CheckBoxes(ByteSource& source, std::string* failure = nullptr);

}  // namespace tav::mp4
