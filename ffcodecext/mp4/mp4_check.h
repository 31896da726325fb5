// The codec library's MP4/QuickTime reader sizes a track's sample index by
// the counts its tables declare, and its decoders allocate the picture a
// sample entry or parameter set declares, before a single sample is read: a
// file of a few hundred bytes can cost gigabytes. These checks read the boxes
// themselves, in bounded reads, and allocate nothing by a declared count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ffcodecext/mp4/refusal.h"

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

// The most samples a file's index may take one by one, its tables counted
// in: a day at 60 frames a second with its sound and every table. The
// library keeps 24 bytes a sample in its index, and more in the tables.
constexpr uint64_t kMaxIndexedSamples = uint64_t{1} << 24;

// Random access to the bytes checked, wherever they are.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes in all; negative when unknown.
  virtual int64_t Size() = 0;
  // Exactly `n` bytes at `offset`; false on any failure.
  virtual bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) = 0;
  // The reads that follow stay before `end` until the next call: a source
  // that fetches ahead fetches no further.
  virtual void ReadsEndBy(uint64_t end) { (void)end; }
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

// Walks the boxes the library reads as it opens a file the way it walks
// them: every box it takes as a container at any depth (a sound entry's
// 'wave' and a metadata list among them), every form of movie box it takes
// (a `moov`, or a `free` or `hoov` box starting with a movie header or a
// compressed movie), the tables of a track wherever under it they sit, the
// boxes behind a video or sound sample entry, movie fragments wherever their
// runs sit, random-access and segment indexes. What the library keeps for
// all of them (every table's entries, every track's index, every fragment's
// samples and the entry it keeps for each track with each fragment it lists)
// is summed for the whole file and held to what kMaxIndexedSamples samples
// take in the index, and to an index entry for each byte of the file. Sound
// the library indexes a chunk at a time (one duration of one unit) counts
// the pieces it cuts the chunks into, and holds the samples its entry's
// bytes of a sample frame allow (for uncompressed sound of version 0, a byte
// a channel; without bytes given, eight samples a byte). kDamaged, with the
// reason in `failure`, for a table whose entries run past its box, a total
// past those bounds, an H.264 or HEVC sample entry failing
// VideoPictureAllowed, a configuration record over 1 MB, a compressed movie
// box, whose contents nothing can check before the library inflates them,
// or any box of encryption (protected sample entries, protection schemes,
// sample encryption and auxiliary information, protection systems), since
// the editor has no keys. A source of unknown size is walked until its reads
// end, held to the first bound alone. kUnreadable when a read within a known
// size fails. Bytes behind the last box that are no box (a camera's trailer)
// end the walk, as they end the library's. With kDamaged, `kind` tells a
// file past the whole-file bound (kTooLong) and an encrypted one from damage.
Verdict CheckBoxes(ByteSource& source, std::string* failure = nullptr, Refusal* kind = nullptr);

}  // namespace tav::mp4
