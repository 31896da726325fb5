/*
 * Turns NAL unit bytes into syntax element values, and packs bit fields the other way. SplitAnnexB
 * or ForEachSizedNal find the units, ExtractRbsp strips their escape bytes, and a BitReader walks
 * the copy; u() fetches the bits for ue(), se() and u64(). Read errors stay behind as state in the
 * reader, so a caller has to ask overrun() and invalid() before it relies on a group of values.
 */
#include "ffcodecext/vtparse/bit_reader.h"

namespace ffvt {

std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalSpan> units;
  if (!data) return units;
  size_t i = 0;
  auto findStart = [&](size_t from) -> size_t {
    for (size_t k = from; k + 3 <= size; ++k) {
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    }
    return size;
  };
  i = findStart(0);
  while (i < size) {
    size_t begin = i + 3;
    size_t next = findStart(begin);
    size_t end = next;
    // Zero bytes in front of the next start code belong to it (4-byte codes,
    // trailing_zero_8bits).
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) units.push_back({data + begin, end - begin});
    i = next;
  }
  return units;
}

std::vector<uint8_t> ExtractRbsp(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    // The count restarts after a dropped 3, so 00 00 03 00 00 03 loses both 3s and leaves four
    // zeros.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

bool ForEachSizedNal(const uint8_t* data, size_t size, size_t* pos, int count,
                     const std::function<void(const uint8_t*, size_t)>& handle) {
  size_t& p = *pos;
  for (int i = 0; i < count; ++i) {
    if (p + 2 > size) return false;
    size_t n = (size_t(data[p]) << 8) | data[p + 1];
    p += 2;
    if (p + n > size) return false;
    // Units ahead of a failing one have already been handed over by the time false is returned.
    handle(data + p, n);
    p += n;
  }
  return true;
}

uint32_t BitReader::u(int bits) {
  uint32_t value = 0;
  for (int k = 0; k < bits; ++k) {
    uint32_t bit = 0;
    if (pos_ < size_ * 8) bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    // Moves on past the end as well, since overrun() compares this position with the size.
    ++pos_;
    value = (value << 1) | bit;
  }
  return value;
}

uint64_t BitReader::u64(int bits) {
  uint64_t value = 0;
  while (bits > 0) {
    int n = bits > 32 ? 32 : bits;
    value = (value << n) | u(n);
    bits -= n;
  }
  return value;
}

uint32_t BitReader::ue() {
  int leading = 0;
  while (u(1) == 0) {
    if (++leading > 31 || overrun()) {
      invalid_ = true;
      return 0;
    }
  }
  if (leading == 0) return 0;
  // Bits 00101: two leading zeros, then 01 read as 1, give 4 - 1 + 1 = 4.
  uint64_t value = (uint64_t(1) << leading) - 1 + u(leading);
  if (value > 0xFFFFFFFEu) {
    invalid_ = true;
    return 0;
  }
  return static_cast<uint32_t>(value);
}

int32_t BitReader::se() {
  uint32_t k = ue();
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
  if (k & 1) return static_cast<int32_t>((k + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

bool BitReader::moreRbspData() const {
  if (pos_ >= size_ * 8) return false;
  // Find the last set bit (the stop bit) of the buffer.
  size_t last = size_;
  while (last > 0 && data_[last - 1] == 0) --last;
  if (last == 0) return false;
  uint8_t byte = data_[last - 1];
  int trailing = 0;
  while (!(byte & (1 << trailing))) ++trailing;
  size_t stopBit = (last - 1) * 8 + (7 - trailing);
  return pos_ < stopBit;
}

void BitWriter::put(uint64_t value, int bits) {
  for (int k = bits - 1; k >= 0; --k) {
    if (bitPos_ == 0) bytes_.push_back(0);
    if ((value >> k) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> bitPos_);
    bitPos_ = (bitPos_ + 1) & 7;
  }
}

void BitWriter::putBytes(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) put(data[i], 8);
}

}  // namespace ffvt
