// The codec library's MP4/QuickTime reader sizes a track's sample index by
// the counts its tables declare, and its decoders allocate the picture a
// sample entry or parameter set declares, before a single sample is read: a
// file of a few hundred bytes can cost gigabytes. These checks read the boxes
// themselves, in bounded reads, and allocate nothing by a declared count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The most the library may keep for a file's tables and indexes, in bytes,
// counted as it spends them: a day of what recorders write (60 fps of
// variable rate with B-frames, 120 fps, or two sound tracks beside the
// pictures) and no more. The dearest of them, 120 fps with B-frames and its
// sound, counts about 750 MiB (the library's peak for it is about 660 MiB: an
// edit list's index is made again while the first is held); a day at 120 fps
// of variable rate with B-frames counts about 830 MiB. A file also takes no
// more than the index entry of a sample (24 bytes) for each of its bytes.
constexpr uint64_t kMaxIndexBytes = uint64_t{800} << 20;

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

// What a walk that passed learnt for the reader: the tracks another track
// names as its chapters. The library, told to leave chapters unread, keeps
// them as tracks of text or pictures.
struct Findings {
  std::vector<uint32_t> chapterTracks;
};

// Walks the boxes the library reads as it opens a file the way it walks
// them: every box it takes as a container at any depth (a sound entry's
// 'wave' and a metadata list among them), every form of movie box it takes
// (a `moov`, or a `free` or `hoov` box starting with a movie header or a
// compressed movie), the tables of a track wherever under it they sit, the
// boxes behind a video or sound sample entry, metadata keys, movie
// fragments wherever their runs sit, random-access and segment indexes.
// What the library keeps for all of them, as it allocates it (every table's
// entries, every track's index, made again for an edit list, the time
// offsets it spreads to every sample of a track that has any, an HEVC
// track's lists of its sync sample groups, every fragment's samples, and
// each fragment it lists with an entry for each track) is summed for the
// whole file and held to kMaxIndexBytes, and to an index entry for each
// byte of the file; the steps the library takes through its list of
// fragments are held to about a second's, beyond what a file of as many
// fragments under an index reaching its end spends as it plays. Sound the library indexes a
// chunk at a time (one duration of one unit) counts the pieces it cuts the
// chunks into, and holds the samples its entry's bytes of a sample frame
// allow (for uncompressed sound of version 0, a byte a channel; without
// bytes given, eight samples a byte). kDamaged, with the reason in
// `failure`, for a table whose entries run past its box, a total past
// those bounds, fragments beside a track without a header or with an id
// the library reads as negative (its list of fragments stops at it, and
// each run of a fragment then takes a billion steps), fragments listed out
// of the order of their offsets, an H.264 or HEVC sample entry failing VideoPictureAllowed, a
// configuration record over 1 MB, a compressed movie box, whose contents
// nothing can check before the library inflates them, or any box of
// encryption (protected sample entries, protection schemes, sample
// encryption and auxiliary information, protection systems), since the
// editor has no keys. A source of unknown size is walked until its reads
// end, held to the first bound alone. kUnreadable when a read within a known
// size fails. Bytes behind the last box that are no box (a camera's trailer)
// end the walk, as they end the library's. Chapters and a random-access box
// found from the file's end are left to the reader to leave unread (see
// Findings); the tracks of chapters are given in `findings` when the walk
// passes. With kDamaged, `kind` tells a file past the whole-file bound
// (kTooLong) and an encrypted one from damage.
Verdict CheckBoxes(ByteSource& source, std::string* failure = nullptr, Findings* findings = nullptr,
                   Refusal* kind = nullptr);

}  // namespace tav::mp4
