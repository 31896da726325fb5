#include "ffcodecext/mp4/mp4_check.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "ffcodecext/mp4/box.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

namespace tav::mp4 {

namespace {

constexpr uint64_t kMaxConfigRecord = 1 << 20;
constexpr size_t kTableChunk = 64 * 1024;
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
// The library refuses boxes nested past ten levels.
constexpr int kMaxDepth = 16;

uint64_t SatAdd(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
uint64_t SatMul(uint64_t a, uint64_t b) { return b != 0 && a > kSaturated / b ? kSaturated : a * b; }

std::string TypeName(uint32_t type) {
  return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
          static_cast<char>(type)};
}

enum class Media { kOther, kVideo, kSound };

// What one track's tables add up to. The library applies a table to the
// track last begun wherever it sits, so a track is judged when the next one
// begins or the walk ends.
struct Track {
  Media media = Media::kOther;
  bool sizes = false;
  uint32_t sampleSize = 0;  // stsz: one size for every sample, 0 when listed
  uint64_t sampleCount = 0;
  uint64_t chunkCount = 0;
  uint64_t timed = 0;       // stts
  uint64_t timeEntries = 0;
  uint32_t firstDuration = 0;
  uint64_t reordered = 0;   // ctts
  uint64_t chunked = 0;     // stsc runs before the last
  uint64_t lastFirstChunk = 0, lastPerChunk = 0;
  uint64_t edits = 0;       // elst entries that show media
};

class Checker {
 public:
  Checker(ByteSource& source, int64_t size, std::string* failure)
      : source_(source), sized_(size >= 0), fileSize_(size >= 0 ? static_cast<uint64_t>(size) : kSaturated),
        failure_(failure) {}

  Verdict Run() {
    Walk(0, fileSize_, 0, [&](const BoxHeader& box, uint64_t begin, uint64_t end) { return Visit(box, begin, end, 0); });
    if (!damaged_ && !unreadable_ && track_) Judge(*track_);
    if (unreadable_) return Verdict::kUnreadable;
    return damaged_ ? Verdict::kDamaged : Verdict::kAllowed;
  }

 private:
  bool Damaged(const std::string& why) {
    damaged_ = true;
    if (failure_) *failure_ = why;
    return false;
  }

  // What the file's bytes can hold, at one a sample: all it has, up to the
  // index's limit.
  uint64_t Limit() const { return std::min(fileSize_, kMaxIndexedSamples); }
  std::string Holding() const {
    return sized_ ? "more than its " + std::to_string(fileSize_) + " bytes can hold"
                  : "more than a file indexes";
  }

  bool Read(uint64_t offset, uint8_t* dst, size_t n) {
    if (n == 0) return true;
    if (source_.ReadAt(offset, dst, n)) return true;
    // A source of unknown size ends where its reads do.
    if (sized_) {
      unreadable_ = true;
      if (failure_) *failure_ = "cannot read the file";
    }
    return false;
  }

  // The children of [begin, end), each cut to its parent as the library cuts
  // them; a header that cannot be one ends the walk. `visit` returns false to
  // stop. Reads stay within the parent, or within each header at the top.
  template <class Visit>
  bool Walk(uint64_t begin, uint64_t end, int depth, Visit&& visit) {
    uint64_t pos = begin;
    while (end - pos >= 8) {
      uint8_t h[16];
      source_.ReadsEndBy(depth == 0 ? pos + sizeof(h) : end);
      if (!Read(pos, h, 8)) return false;
      size_t available = 8;
      if (Get32(h) == 1 && end - pos >= 16) {
        if (!Read(pos + 8, h + 8, 8)) return false;
        available = 16;
      }
      BoxHeader box;
      if (!ParseBoxHeader(h, available, end - pos, &box)) break;
      const uint64_t size = std::min(box.size, end - pos);
      if (!visit(box, pos + box.header, pos + size)) return false;
      pos += size;
    }
    return true;
  }

  bool Children(uint64_t begin, uint64_t end, int depth) {
    if (depth > kMaxDepth) return true;
    return Walk(begin, end, depth, [&](const BoxHeader& box, uint64_t b, uint64_t e) { return Visit(box, b, e, depth); });
  }

  // Every box the library reads where it finds it, whatever its parent.
  bool Visit(const BoxHeader& box, uint64_t begin, uint64_t end, int depth) {
    switch (box.type) {
      case Tag("trak"):
        if (track_ && !Judge(*track_)) return false;
        track_.emplace();
        return Children(begin, end, depth + 1);
      case Tag("moov"): case Tag("mdia"): case Tag("minf"): case Tag("stbl"): case Tag("edts"):
      case Tag("udta"): case Tag("dinf"): case Tag("mvex"): case Tag("tref"): case Tag("sinf"):
      case Tag("schi"): case Tag("moof"): case Tag("traf"): case Tag("mfra"):
        return Children(begin, end, depth + 1);
      case Tag("free"): case Tag("hoov"): {
        // Taken as the movie box when it starts with a movie header.
        uint8_t h[8];
        if (end - begin < 8) return true;
        if (!Read(begin, h, 8)) return false;
        const uint32_t first = Get32(h + 4);
        return (first != Tag("mvhd") && first != Tag("cmov")) || Children(begin, end, depth + 1);
      }
      case Tag("meta"): return Meta(begin, end, depth);
      case Tag("cmov"): return Damaged("its movie box is compressed");
      case Tag("trun"): return FragmentRun(begin, end);
      case Tag("tfra"): return RandomAccess(begin, end);
      case Tag("sidx"): return SegmentIndex(begin, end);
      default:
        // Tables before any track are dropped by the library.
        return !track_ || Table(box, begin, end, depth, &*track_);
    }
  }

  // The library looks for the handler four bytes at a time and reads on
  // from its header.
  bool Meta(uint64_t begin, uint64_t end, int depth) {
    for (uint64_t at = begin; end - at > 8;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kTableChunk, (end - at - 8 + 3) / 4 * 4));
      buffer_.resize(n);
      if (!Read(at, buffer_.data(), n)) return false;
      for (size_t i = 0; i + 4 <= n; i += 4) {
        if (Get32(buffer_.data() + i) == Tag("hdlr")) return Children(at + i - 4, end, depth + 1);
      }
      at += n;
    }
    return true;
  }

  // A box of `name` must hold `n` bytes of fields.
  bool Room(uint64_t begin, uint64_t end, uint64_t n, const std::string& name) {
    return end - begin >= n || Damaged("a '" + name + "' box is cut short");
  }
  // Those fields after its header, read into `dst`.
  bool Fields(uint64_t begin, uint64_t end, uint8_t* dst, size_t n, const std::string& name) {
    return Room(begin, end, n, name) && Read(begin, dst, n);
  }

  // `count` entries of `entrySize` bytes from `at` on must lie before `end`.
  bool Fits(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, const std::string& name) {
    if (at <= end && count <= (end - at) / entrySize) return true;
    return Damaged("its '" + name + "' table declares " + std::to_string(count) + " entries, more than its box holds");
  }
  // The same, handing every entry to `each`, read a chunk at a time.
  template <class Each>
  bool FitsEach(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, const std::string& name, Each&& each) {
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

  bool Judge(const Track& t) {
    // QuickTime's sound counted sample by sample (a constant size of 1, one
    // duration of 1) is indexed a chunk at a time: several samples a byte.
    const bool byChunk = t.media == Media::kSound && t.sizes && t.sampleSize == 1 && t.timeEntries == 1 &&
                         t.firstDuration == 1;
    const uint64_t limit = byChunk ? SatMul(std::min(fileSize_, kMaxIndexedSamples << 7), 8) : Limit();
    const uint64_t lastRun = t.chunkCount + 1 > t.lastFirstChunk && t.lastFirstChunk > 0
                                 ? SatMul(t.chunkCount + 1 - t.lastFirstChunk, t.lastPerChunk)
                                 : 0;
    const uint64_t chunked = SatAdd(t.chunked, lastRun);
    const uint64_t declared = std::max({t.sampleCount, t.timed, t.reordered, chunked});
    if (declared > limit) return Damaged("a track declares " + std::to_string(declared) + " samples, " + Holding());
    if (sized_ && t.sampleSize > 1 && SatMul(t.sampleCount, t.sampleSize) > fileSize_) {
      return Damaged("a track declares " + std::to_string(t.sampleCount) + " samples of " +
                     std::to_string(t.sampleSize) + " bytes, " + Holding());
    }
    // Each edit that shows media indexes again the samples it spans, up to
    // all of them from the key frame before it.
    if (t.edits > 1) {
      const uint64_t entries = byChunk ? SatAdd(t.chunkCount, declared / 1024) : declared;
      const uint64_t made = SatMul(t.edits, entries);
      if (made > Limit()) {
        return Damaged("its edit list of " + std::to_string(t.edits) + " edits makes up to " + std::to_string(made) +
                       " samples, " + Holding());
      }
    }
    return true;
  }

  bool Table(const BoxHeader& box, uint64_t begin, uint64_t end, int depth, Track* t) {
    uint8_t f[20];
    const std::string name = TypeName(box.type);
    switch (box.type) {
      case Tag("hdlr"): {
        if (end - begin < 12) return true;
        if (!Read(begin, f, 12)) return false;
        const uint32_t handler = Get32(f + 8);
        if (handler == Tag("vide")) t->media = Media::kVideo;
        if (handler == Tag("soun")) t->media = Media::kSound;
        if (handler == Tag("m1a ") || handler == Tag("subp") || handler == Tag("clcp")) t->media = Media::kOther;
        return true;
      }
      case Tag("stsd"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return Walk(begin + 8, end, depth + 1, [&](const BoxHeader& entry, uint64_t b, uint64_t e) {
          return SampleEntry(entry, b, e, depth + 1, t->media);
        });
      case Tag("stts"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 8, name, [&](const uint8_t* entry) {
          if (t->timeEntries++ == 0) t->firstDuration = Get32(entry + 4);
          t->timed = SatAdd(t->timed, Get32(entry));
        });
      case Tag("ctts"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 8, name,
                        [&](const uint8_t* entry) { t->reordered = SatAdd(t->reordered, Get32(entry)); });
      case Tag("stss"):
      case Tag("stps"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return Fits(begin + 8, end, Get32(f + 4), 4, name);
      case Tag("stsc"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 12, name, [&](const uint8_t* entry) {
          const uint64_t first = Get32(entry);
          if (t->lastFirstChunk > 0 && first > t->lastFirstChunk) {
            t->chunked = SatAdd(t->chunked, SatMul(first - t->lastFirstChunk, t->lastPerChunk));
          }
          t->lastFirstChunk = first;
          t->lastPerChunk = Get32(entry + 4);
        });
      case Tag("stsz"):
        if (!Fields(begin, end, f, 12, name)) return false;
        t->sizes = true;
        t->sampleSize = Get32(f + 4);
        t->sampleCount = std::max<uint64_t>(t->sampleCount, Get32(f + 8));
        return t->sampleSize != 0 || Fits(begin + 12, end, Get32(f + 8), 4, name);
      case Tag("stz2"): {
        if (!Fields(begin, end, f, 12, name)) return false;
        const uint64_t bits = f[7];
        const uint64_t count = Get32(f + 8);
        t->sizes = true;
        t->sampleSize = 0;
        t->sampleCount = std::max(t->sampleCount, count);
        if (bits != 4 && bits != 8 && bits != 16) return Damaged("its 'stz2' table has entries of " + std::to_string(bits) + " bits");
        return Fits(begin + 12, end, (count * bits + 7) / 8, 1, name);
      }
      case Tag("stco"):
      case Tag("co64"):
        if (!Fields(begin, end, f, 8, name)) return false;
        t->chunkCount = Get32(f + 4);
        return Fits(begin + 8, end, t->chunkCount, box.type == Tag("co64") ? 8 : 4, name);
      case Tag("sbgp"): {
        if (!Fields(begin, end, f, 12, name)) return false;
        const bool parameter = f[0] == 1;
        if (parameter && !Fields(begin, end, f, 16, name)) return false;
        const uint64_t at = begin + (parameter ? 16 : 12);
        return Fits(at, end, Get32(f + (parameter ? 12 : 8)), 8, name);
      }
      case Tag("sgpd"): {
        // Version, grouping type, a default length from version 1, a default
        // index from version 2, then the count; an entry takes a byte at least.
        if (!Fields(begin, end, f, 1, name)) return false;
        const size_t head = f[0] == 0 ? 12 : f[0] == 1 ? 16 : 20;
        if (!Fields(begin, end, f, head, name)) return false;
        return Fits(begin + head, end, Get32(f + head - 4), 1, name);
      }
      case Tag("elst"): {
        // The library takes as many edits as the box holds, whatever the count.
        if (!Fields(begin, end, f, 8, name)) return false;
        const bool wide = f[0] == 1;
        const size_t entrySize = wide ? 20 : 12;
        return FitsEach(begin + 8, end, (end - begin - 8) / entrySize, entrySize, name, [&](const uint8_t* entry) {
          const bool empty = wide ? Get64(entry + 8) == kSaturated : Get32(entry + 4) == 0xffffffffu;
          if (!empty) ++t->edits;
        });
      }
      default:
        return true;
    }
  }

  bool SampleEntry(const BoxHeader& entry, uint64_t begin, uint64_t end, int depth, Media media) {
    bool hevc = false;
    bool coded = true;
    switch (entry.type) {
      case Tag("avc1"): case Tag("avc3"):
        break;
      case Tag("hvc1"): case Tag("hev1"): case Tag("dvh1"): case Tag("dvhe"):
        hevc = true;
        break;
      default:
        coded = false;
    }
    // The library reads the boxes behind a video or sound entry's fields
    // (24 bytes, width and height, 50 bytes; or QuickTime's sound fields of
    // 20, 36 or 56 bytes by their version) as it reads any box.
    constexpr uint64_t kVisualFields = 78;
    uint64_t fields = 0;
    if (coded || media == Media::kVideo) {
      fields = kVisualFields;
    } else if (media == Media::kSound) {
      uint8_t version[2];
      if (end - begin < 28) return true;
      if (!Read(begin + 8, version, 2)) return false;
      const uint16_t v = Get16(version);
      fields = v == 0 ? 28 : v == 1 ? 44 : 64;
    }
    if (fields == 0 || end - begin < fields) {
      return !coded || Room(begin, end, kVisualFields, "visual sample entry");
    }
    if (!Children(begin + fields, end, depth + 1)) return false;
    if (!coded) return true;
    uint8_t size[4];
    if (!Read(begin + 24, size, 4)) return false;
    std::vector<uint8_t> config;
    const bool walked = Walk(begin + kVisualFields, end, depth + 1, [&](const BoxHeader& box, uint64_t b, uint64_t e) {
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

  // A run of a movie fragment, wherever the library finds it.
  bool FragmentRun(uint64_t begin, uint64_t end) {
    uint8_t f[8];
    if (!Fields(begin, end, f, 8, "trun")) return false;
    const uint32_t flags = Get32(f) & 0xffffff;
    const uint64_t count = Get32(f + 4);
    const uint64_t fixed = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
    size_t perSample = 0;
    for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) perSample += flags & bit ? 4 : 0;
    if (perSample && !Fits(begin + fixed, end, count, perSample, "trun")) return false;
    fragmentSamples_ = SatAdd(fragmentSamples_, count);
    if (fragmentSamples_ > Limit()) {
      return Damaged("its fragments declare " + std::to_string(fragmentSamples_) + " samples, " + Holding());
    }
    return true;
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
  const bool sized_;
  const uint64_t fileSize_;
  std::string* failure_;
  std::vector<uint8_t> buffer_;
  std::optional<Track> track_;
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
  return Checker(source, source.Size(), failure).Run();
}

}  // namespace tav::mp4
