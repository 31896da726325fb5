// NAL unit helpers shared by the H.264 and HEVC readers: start-code splitting,
// emulation-prevention removal and an Exp-Golomb bit reader over the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ffvt {

struct NalSpan {
  const uint8_t* data = nullptr;  // first byte of the NAL header
  size_t size = 0;                // without trailing zero bytes of the next start code
};

// NAL units of an Annex B byte stream in order. Bytes before the first start
// code are ignored.
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size);

// The RBSP of a NAL unit payload: every 0x03 that follows two zero bytes removed.
std::vector<uint8_t> ExtractRbsp(const uint8_t* data, size_t size);

// Hands `count` NAL units, each after a 16-bit big-endian size as in the
// decoder configuration records, from `*pos` on to `handle` and moves `*pos`
// past them; false when one runs past `size`.
bool ForEachSizedNal(const uint8_t* data, size_t size, size_t* pos, int count,
                     const std::function<void(const uint8_t*, size_t)>& handle);

// Reads MSB first. Reads past the end yield zero bits and set overrun(), so a
// caller checks once after a group of reads instead of after each one.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit BitReader(const std::vector<uint8_t>& bytes) : BitReader(bytes.data(), bytes.size()) {}

  uint32_t u(int bits);
  bool flag() { return u(1) != 0; }
  uint64_t u64(int bits);
  // ue(v) and se(v); codes longer than 32 bits set invalid() and yield 0.
  uint32_t ue();
  int32_t se();
  void skip(size_t bits) { pos_ += bits; }
  void alignByte() { pos_ = (pos_ + 7) & ~size_t(7); }
  size_t position() const { return pos_; }
  size_t bitsLeft() const { return pos_ >= size_ * 8 ? 0 : size_ * 8 - pos_; }
  bool overrun() const { return pos_ > size_ * 8; }
  bool invalid() const { return invalid_; }
  // Whether RBSP data remains before the stop bit.
  bool moreRbspData() const;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool invalid_ = false;
};

// Writes MSB first; used by the configuration record builders.
class BitWriter {
 public:
  void put(uint64_t value, int bits);
  void putBytes(const uint8_t* data, size_t size);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bitPos_ = 0;  // bits used in the last byte, 0 when aligned
};

}  // namespace ffvt
