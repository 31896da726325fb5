#include "ffcodecext/mp4/mp4_check.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "ffcodecext/mp4/box.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

namespace tav::mp4 {

namespace {

constexpr uint64_t kMaxConfigRecord = 1 << 20;
constexpr size_t kTableChunk = 64 * 1024;
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t SatAdd(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
uint64_t SatMul(uint64_t a, uint64_t b) { return b != 0 && a > kSaturated / b ? kSaturated : a * b; }

// What one track's sample tables add up to; judged when its table box ends,
// since the tables come in any order.
struct Samples {
  bool sizes = false;
  uint32_t sampleSize = 0;  // stsz: one size for every sample, 0 when listed
  uint64_t sampleCount = 0;
  uint64_t chunkCount = 0;
  uint64_t timed = 0;       // stts
  uint64_t reordered = 0;   // ctts
  uint64_t chunked = 0;     // stsc runs before the last
  uint64_t lastFirstChunk = 0, lastPerChunk = 0;
};

class Checker {
 public:
  Checker(ByteSource& source, uint64_t fileSize, std::string* failure)
      : source_(source), fileSize_(fileSize), failure_(failure) {}

  Verdict Run() {
    Walk(0, fileSize_, [&](const BoxHeader& box, uint64_t begin, uint64_t end) {
      switch (box.type) {
        case Tag("moov"): return Movie(begin, end);
        case Tag("moof"): return Fragment(begin, end);
        case Tag("mfra"):
          return Walk(begin, end, [&](const BoxHeader& child, uint64_t b, uint64_t e) {
            return child.type != Tag("tfra") || RandomAccess(b, e);
          });
        case Tag("sidx"): return SegmentIndex(begin, end);
        default: return true;
      }
    });
    if (unreadable_) return Verdict::kUnreadable;
    return damaged_ ? Verdict::kDamaged : Verdict::kAllowed;
  }

 private:
  bool Damaged(const std::string& why) {
    damaged_ = true;
    if (failure_) *failure_ = why;
    return false;
  }

  bool Read(uint64_t offset, uint8_t* dst, size_t n) {
    if (n == 0) return true;
    if (!source_.ReadAt(offset, dst, n)) {
      unreadable_ = true;
      if (failure_) *failure_ = "cannot read the file";
      return false;
    }
    return true;
  }

  // The children of [begin, end), each cut to its parent as the library cuts
  // them; a header that cannot be one ends the walk. `visit` returns false to stop.
  template <class Visit>
  bool Walk(uint64_t begin, uint64_t end, Visit&& visit) {
    uint64_t pos = begin;
    while (end - pos >= 8) {
      uint8_t h[16];
      const size_t available = static_cast<size_t>(std::min<uint64_t>(sizeof(h), end - pos));
      if (!Read(pos, h, available)) return false;
      BoxHeader box;
      if (!ParseBoxHeader(h, available, end - pos, &box)) break;
      const uint64_t size = std::min(box.size, end - pos);
      if (!visit(box, pos + box.header, pos + size)) return false;
      pos += size;
    }
    return true;
  }

  // A box of `name` must hold `n` bytes of fields.
  bool Room(uint64_t begin, uint64_t end, uint64_t n, const char* name) {
    return end - begin >= n || Damaged(std::string("a '") + name + "' box is cut short");
  }
  // Those fields after its header, read into `dst`.
  bool Fields(uint64_t begin, uint64_t end, uint8_t* dst, size_t n, const char* name) {
    return Room(begin, end, n, name) && Read(begin, dst, n);
  }

  // `count` entries of `entrySize` bytes from `at` on must lie before `end`.
  bool Fits(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, const char* name) {
    if (at <= end && count <= (end - at) / entrySize) return true;
    return Damaged(std::string("its '") + name + "' table declares " + std::to_string(count) +
                   " entries, more than its box holds");
  }
  // The same, handing every entry to `each`, read a chunk at a time.
  template <class Each>
  bool FitsEach(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, const char* name, Each&& each) {
    if (!Fits(at, end, count, entrySize, name)) return false;
    const uint64_t perChunk = kTableChunk / entrySize;
    buffer_.resize(static_cast<size_t>(perChunk * entrySize));
    for (uint64_t done = 0; done < count;) {
      const uint64_t n = std::min(perChunk, count - done);
      if (!Read(at + done * entrySize, buffer_.data(), static_cast<size_t>(n * entrySize))) return false;
      for (uint64_t i = 0; i < n; ++i) each(buffer_.data() + i * entrySize);
      done += n;
    }
    return true;
  }

  bool Movie(uint64_t begin, uint64_t end) {
    return Walk(begin, end, [&](const BoxHeader& box, uint64_t b, uint64_t e) {
      if (box.type == Tag("cmov")) return Damaged("its movie box is compressed");
      return box.type != Tag("trak") || Walk(b, e, [&](const BoxHeader& trackChild, uint64_t tb, uint64_t te) {
               return trackChild.type != Tag("mdia") || Container(tb, te, Tag("minf"), [&](uint64_t mb, uint64_t me) {
                        return Container(mb, me, Tag("stbl"), [&](uint64_t sb, uint64_t se) { return Tables(sb, se); });
                      });
             });
    });
  }

  template <class Inner>
  bool Container(uint64_t begin, uint64_t end, uint32_t type, Inner&& inner) {
    return Walk(begin, end, [&](const BoxHeader& box, uint64_t b, uint64_t e) { return box.type != type || inner(b, e); });
  }

  bool Tables(uint64_t begin, uint64_t end) {
    Samples s;
    const bool walked = Walk(begin, end, [&](const BoxHeader& box, uint64_t b, uint64_t e) { return Table(box, b, e, &s); });
    if (!walked) return false;
    // A sample takes a byte of the file at least; QuickTime's sound counted
    // sample by sample (a constant size of 1) can pack several in a byte.
    const uint64_t limit = s.sizes && s.sampleSize == 1 ? SatMul(fileSize_, 8) : fileSize_;
    const uint64_t lastRun = s.chunkCount + 1 > s.lastFirstChunk && s.lastFirstChunk > 0
                                 ? SatMul(s.chunkCount + 1 - s.lastFirstChunk, s.lastPerChunk)
                                 : 0;
    const uint64_t chunked = SatAdd(s.chunked, lastRun);
    const uint64_t sized = s.sampleSize > 1 ? SatMul(s.sampleCount, s.sampleSize) : s.sampleCount;
    if (sized > limit || s.timed > limit || s.reordered > limit || chunked > limit) {
      const uint64_t declared = std::max({s.sampleCount, s.timed, s.reordered, chunked});
      return Damaged("a track declares " + std::to_string(declared) + " samples, more than its " +
                     std::to_string(fileSize_) + " bytes can hold");
    }
    return true;
  }

  bool Table(const BoxHeader& box, uint64_t begin, uint64_t end, Samples* s) {
    uint8_t f[16];
    const char name[5] = {static_cast<char>(box.type >> 24), static_cast<char>(box.type >> 16),
                          static_cast<char>(box.type >> 8), static_cast<char>(box.type), '\0'};
    switch (box.type) {
      case Tag("stsd"):
        if (!Fields(begin, end, f, 8, "stsd")) return false;
        return Walk(begin + 8, end, [&](const BoxHeader& entry, uint64_t b, uint64_t e) { return SampleEntry(entry, b, e); });
      case Tag("stts"):
      case Tag("ctts"): {
        if (!Fields(begin, end, f, 8, name)) return false;
        uint64_t* sum = box.type == Tag("stts") ? &s->timed : &s->reordered;
        return FitsEach(begin + 8, end, Get32(f + 4), 8, name,
                        [&](const uint8_t* entry) { *sum = SatAdd(*sum, Get32(entry)); });
      }
      case Tag("stss"):
      case Tag("stps"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return Fits(begin + 8, end, Get32(f + 4), 4, name);
      case Tag("stsc"):
        if (!Fields(begin, end, f, 8, "stsc")) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 12, "stsc", [&](const uint8_t* entry) {
          const uint64_t first = Get32(entry);
          if (s->lastFirstChunk > 0 && first > s->lastFirstChunk) {
            s->chunked = SatAdd(s->chunked, SatMul(first - s->lastFirstChunk, s->lastPerChunk));
          }
          s->lastFirstChunk = first;
          s->lastPerChunk = Get32(entry + 4);
        });
      case Tag("stsz"):
        if (!Fields(begin, end, f, 12, "stsz")) return false;
        s->sizes = true;
        s->sampleSize = Get32(f + 4);
        s->sampleCount = Get32(f + 8);
        return s->sampleSize != 0 || Fits(begin + 12, end, s->sampleCount, 4, "stsz");
      case Tag("stz2"): {
        if (!Fields(begin, end, f, 12, "stz2")) return false;
        const uint64_t bits = f[7];
        s->sizes = true;
        s->sampleSize = 0;
        s->sampleCount = Get32(f + 8);
        if (bits != 4 && bits != 8 && bits != 16) return Damaged("its 'stz2' table has entries of " + std::to_string(bits) + " bits");
        return Fits(begin + 12, end, (s->sampleCount * bits + 7) / 8, 1, "stz2");
      }
      case Tag("stco"):
      case Tag("co64"):
        if (!Fields(begin, end, f, 8, name)) return false;
        s->chunkCount = Get32(f + 4);
        return Fits(begin + 8, end, s->chunkCount, box.type == Tag("co64") ? 8 : 4, name);
      case Tag("sbgp"): {
        if (!Fields(begin, end, f, 12, "sbgp")) return false;
        const bool parameter = f[0] == 1;
        if (parameter && !Fields(begin, end, f, 16, "sbgp")) return false;
        const uint64_t at = begin + (parameter ? 16 : 12);
        return Fits(at, end, Get32(f + (parameter ? 12 : 8)), 8, "sbgp");
      }
      default:
        return true;
    }
  }

  bool SampleEntry(const BoxHeader& entry, uint64_t begin, uint64_t end) {
    bool hevc;
    switch (entry.type) {
      case Tag("avc1"): case Tag("avc3"):
        hevc = false;
        break;
      case Tag("hvc1"): case Tag("hev1"): case Tag("dvh1"): case Tag("dvhe"):
        hevc = true;
        break;
      default:
        // Other codecs the library opens are judged by what it makes of them.
        return true;
    }
    // Visual sample entry: 24 bytes, width and height, 50 bytes, then boxes.
    constexpr uint64_t kVisualFields = 78;
    uint8_t size[4];
    if (!Room(begin, end, kVisualFields, "visual sample entry") || !Read(begin + 24, size, 4)) return false;
    std::vector<uint8_t> config;
    const bool walked = Walk(begin + kVisualFields, end, [&](const BoxHeader& box, uint64_t b, uint64_t e) {
      if (box.type != (hevc ? Tag("hvcC") : Tag("avcC"))) return true;
      if (e - b > kMaxConfigRecord) return Damaged("its decoder configuration record takes " + std::to_string(e - b) + " bytes");
      config.resize(static_cast<size_t>(e - b));
      return Read(b, config.data(), config.size());
    });
    if (!walked) return false;
    std::string why;
    if (!VideoPictureAllowed(hevc, Get16(size), Get16(size + 2), config.data(), config.size(), &why)) return Damaged(why);
    return true;
  }

  bool Fragment(uint64_t begin, uint64_t end) {
    return Container(begin, end, Tag("traf"), [&](uint64_t b, uint64_t e) {
      return Container(b, e, Tag("trun"), [&](uint64_t rb, uint64_t re) {
        uint8_t f[8];
        if (!Fields(rb, re, f, 8, "trun")) return false;
        const uint32_t flags = Get32(f) & 0xffffff;
        const uint64_t count = Get32(f + 4);
        const uint64_t fixed = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
        size_t perSample = 0;
        for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) perSample += flags & bit ? 4 : 0;
        if (perSample && !Fits(rb + fixed, re, count, perSample, "trun")) return false;
        fragmentSamples_ = SatAdd(fragmentSamples_, count);
        if (fragmentSamples_ > fileSize_) {
          return Damaged("its fragments declare " + std::to_string(fragmentSamples_) + " samples, more than its " +
                         std::to_string(fileSize_) + " bytes can hold");
        }
        return true;
      });
    });
  }

  bool RandomAccess(uint64_t begin, uint64_t end) {
    uint8_t f[16];
    if (!Fields(begin, end, f, 16, "tfra")) return false;
    const uint32_t lengths = Get32(f + 8);
    const size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
    return Fits(begin + 16, end, Get32(f + 12), (f[0] == 1 ? 16 : 8) + numbers, "tfra");
  }

  bool SegmentIndex(uint64_t begin, uint64_t end) {
    uint8_t f[32];
    if (!Fields(begin, end, f, 1, "sidx")) return false;
    // Reference and time scale, then the earliest time and first offset in
    // 32 or 64 bits, two reserved bytes and the reference count.
    const size_t head = f[0] == 0 ? 24 : 32;
    if (!Fields(begin, end, f, head, "sidx")) return false;
    return Fits(begin + head, end, Get16(f + head - 2), 12, "sidx");
  }

  ByteSource& source_;
  const uint64_t fileSize_;
  std::string* failure_;
  std::vector<uint8_t> buffer_;
  uint64_t fragmentSamples_ = 0;
  bool damaged_ = false;
  bool unreadable_ = false;
};

}  // namespace

bool MemoryBytes::ReadAt(uint64_t offset, uint8_t* dst, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  std::copy(data_ + offset, data_ + offset + n, dst);
  return true;
}

bool VideoPictureAllowed(bool hevc, int width, int height, const uint8_t* config, size_t size, std::string* failure) {
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      int64_t{width} * height > kMaxLumaSamples) {
    if (failure) *failure = "the picture declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return false;
  }
  if (!config || size == 0) return true;
  // The readers refuse a set outside the ranges the standards give; its
  // picture is held to the editor's limit rather than the highest level's.
  int refused = 0;
  bool cut = false;
  const auto limit = static_cast<uint64_t>(kMaxLumaSamples);
  if (hevc) {
    ffvt::HevcParamSets sets;
    ffvt::ParseHevcExtradata(config, size, &sets, &refused, &cut, limit);
  } else {
    ffvt::H264ParamSets sets;
    ffvt::ParseH264Extradata(config, size, &sets, &refused, &cut, limit);
  }
  // The library's filter to start codes would write each set the record
  // declares, read or not: up to 16 million of them.
  if (cut) {
    if (failure) *failure = "its decoder configuration record declares more parameter sets than it holds";
    return false;
  }
  if (refused > 0) {
    if (failure) *failure = "its sequence parameter set is outside the codec's levels";
    return false;
  }
  return true;
}

Verdict CheckBoxes(ByteSource& source, std::string* failure) {
  const int64_t size = source.Size();
  if (size < 0) {
    if (failure) *failure = "the file's size is unknown";
    return Verdict::kUnreadable;
  }
  return Checker(source, static_cast<uint64_t>(size), failure).Run();
}

}  // namespace tav::mp4
