#include "ffcodecext/mp4/mp4_check.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "ffcodecext/mp4/box.h"
#include "ffcodecext/vtparse/h264_ps.h"
#include "ffcodecext/vtparse/hevc_ps.h"

namespace tav::mp4 {

namespace {

constexpr uint64_t kMaxConfigRecord = 1 << 20;
constexpr size_t kTableChunk = 64 * 1024;
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMaxOffset = std::numeric_limits<int64_t>::max();
// The library refuses boxes nested past ten levels.
constexpr int kMaxDepth = 16;

// What the library keeps for each entry it reads or indexes, in bytes, as
// read in its reader. Lists it grows as it goes take a sixteenth more.
constexpr uint64_t kIndexEntry = 24;      // a sample, or a piece of a chunk, in a track's index
constexpr uint64_t kTimeOffset = 8;       // a sample's time offset, once spread one a sample
constexpr uint64_t kFragmentSample = 34;  // a fragment run's sample: its index entry and time offset, grown
constexpr uint64_t kFragmentEntry = 34;   // a fragment it lists (a moof, a segment reference), grown
constexpr uint64_t kFragmentTrack = 56;   // and, with that fragment, each track of the file
constexpr uint64_t kHeapBlock = 16;       // a block's own header and rounding: one a listed fragment
constexpr uint64_t kSmallBlock = 64;      // a small block of the library's, aligned to 64 bytes
constexpr uint64_t kSampleNumber = 4;     // a sample's number or time offset in an HEVC track's open-GOP lists
// The library's list of fragments is kept in order of their offsets: a
// fragment listed before others moves them, and each run of a fragment
// looks through every fragment listed after its own. This many such steps
// take the library about a second.
constexpr uint64_t kMostFragmentSteps = uint64_t{1} << 28;

uint64_t SatAdd(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
uint64_t SatMul(uint64_t a, uint64_t b) { return b != 0 && a > kSaturated / b ? kSaturated : a * b; }
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }
// A list the library grows as it goes ends a sixteenth larger than it holds.
uint64_t Grown(uint64_t bytes) { return SatAdd(bytes, bytes / 16); }

std::string TypeName(uint32_t type) {
  return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
          static_cast<char>(type)};
}

// The table entries the library keeps, in bytes, by the table's type.
uint64_t TableEntryCost(uint32_t type) {
  switch (type) {
    case Tag("stts"): case Tag("ctts"): case Tag("stco"): case Tag("co64"): case Tag("sbgp"):
      return 8;
    case Tag("stss"): case Tag("stps"): case Tag("stsz"): case Tag("stz2"):
      return 4;
    case Tag("stsc"):
      return 12;
    case Tag("elst"):
      return 24;
    default:  // sgpd: a byte an entry
      return 1;
  }
}

// The sound samples the library puts in one index entry when it indexes a
// track a chunk at a time, for `perFrame` samples a coded frame (0: not
// given): a frame of 160 or more alone, smaller ones as many whole frames as
// 1024 samples take.
uint64_t PieceSamples(uint64_t perFrame) {
  return perFrame >= 160 ? perFrame : perFrame > 1 ? 1024 / perFrame * perFrame : 1024;
}

enum class Media { kOther, kVideo, kSound };

// What one track's tables add up to. The library applies a table to the
// track last begun wherever it sits, so a track is judged when the next one
// begins or the walk ends.
struct Track {
  Media media = Media::kOther;
  bool indexed = false;     // its box has ended: the library has indexed it
  uint64_t tables = 0;      // what the library holds of its tables until then
  bool header = false;      // tkhd
  bool hevc = false;        // of an HEVC sample entry
  // Of its last 'sync' sample groups: the samples they name, summed, and
  // whether a description of such groups says what they are.
  uint64_t syncGrouped = 0;
  bool syncGroups = false;
  bool syncDescribed = false;
  uint32_t sampleSize = 0;  // stsz: one size for every sample, 0 when listed
  uint64_t sampleCount = 0;
  uint64_t chunkCount = 0;
  uint64_t timed = 0;       // stts
  uint64_t timeEntries = 0;
  uint32_t firstDuration = 0;
  uint64_t reordered = 0;   // ctts
  uint64_t reorderEntries = 0;
  uint64_t chunked = 0;     // stsc runs before the last
  uint64_t lastFirstChunk = 0, lastPerChunk = 0;
  uint64_t mostPerChunk = 0;
  uint64_t edits = 0;       // elst entries that show media
  // Of its sound sample entries: the fewest samples in a piece of a chunk,
  // and the fewest bytes a sample frame takes (frameBytes / frameSamples,
  // 0 before an entry).
  uint64_t pieceSamples = 1024;
  uint64_t frameBytes = 1, frameSamples = 0;
};

class Checker {
 public:
  Checker(ByteSource& source, int64_t size, std::string* failure, Refusal* kind)
      : source_(source), sized_(size >= 0), fileSize_(size >= 0 ? static_cast<uint64_t>(size) : kSaturated),
        failure_(failure), kind_(kind) {}

  Verdict Run(Findings* findings) {
    Walk(0, fileSize_, 0, [&](const BoxHeader& box, uint64_t begin, uint64_t end) { return Visit(box, begin, end, 0); });
    if (!damaged_ && !unreadable_ && track_) Judge(*track_);
    if (!damaged_ && !unreadable_ && findings) ChapterTracks(findings);
    if (unreadable_) return Verdict::kUnreadable;
    return damaged_ ? Verdict::kDamaged : Verdict::kAllowed;
  }

 private:
  bool Damaged(const std::string& why, Refusal kind = Refusal::kDamaged) {
    damaged_ = true;
    if (failure_) *failure_ = why;
    if (kind_) *kind_ = kind;
    return false;
  }

  // What the library may keep for the whole file: what a file indexes, and
  // within that an index entry for each of its bytes.
  bool SizeBinds() const { return sized_ && fileSize_ < kMaxIndexBytes / kIndexEntry; }
  uint64_t Budget() const { return SizeBinds() ? fileSize_ * kIndexEntry : kMaxIndexBytes; }
  std::string Holding() const { return SizeBinds() ? BytesHolding() : "more than a file indexes"; }
  std::string BytesHolding() const { return "more than its " + std::to_string(fileSize_) + " bytes can hold"; }
  // Past the budget, a file of few bytes claims more than they hold; a
  // larger one is longer than the editor indexes.
  Refusal OverBudget() const { return SizeBinds() ? Refusal::kDamaged : Refusal::kTooLong; }

  // Adds `bytes` to what the library keeps for the file, within the budget.
  bool Spend(uint64_t bytes) {
    kept_ = SatAdd(kept_, bytes);
    return Within();
  }
  // Adds a table of the last track: the library lets go of its tables once
  // it has indexed the track, at the end of its box; one read after that is
  // kept.
  bool SpendTable(uint64_t bytes) {
    if (!track_ || track_->indexed) return Spend(bytes);
    track_->tables = SatAdd(track_->tables, bytes);
    return Within();
  }
  // What the library holds at its most: what it keeps, with the last
  // track's tables, or as much as it held while it indexed a track.
  uint64_t Held() const { return std::max(peak_, HeldNow()); }
  uint64_t HeldNow() const {
    const uint64_t perFragment =
        SatAdd(kFragmentEntry + kHeapBlock, SatMul(kFragmentTrack, std::max<uint64_t>(tracks_, 1)));
    const uint64_t kept = SatAdd(kept_, SatMul(fragmentEntries_, perFragment));
    return SatAdd(kept, track_ ? track_->tables : 0);
  }
  bool Within() {
    const uint64_t held = Held();
    if (held <= Budget()) return true;
    return Damaged("its tables and indexes take the room of " + std::to_string(held / kIndexEntry) + " samples, " +
                       Holding(),
                   OverBudget());
  }

  bool Encrypted(const std::string& what) {
    return Damaged("it is encrypted (" + what + "), and the editor has no keys", Refusal::kEncrypted);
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
        ++tracks_;
        if (!Within() || !Children(begin, end, depth + 1)) return false;
        track_->indexed = true;
        return true;
      case Tag("moov"): case Tag("mdia"): case Tag("minf"): case Tag("stbl"): case Tag("edts"):
      case Tag("udta"): case Tag("dinf"): case Tag("mvex"): case Tag("tref"): case Tag("schi"):
      case Tag("traf"): case Tag("wave"): case Tag("ilst"):
        return Children(begin, end, depth + 1);
      case Tag("moof"):
        return Fragment(begin - 8) && Children(begin, end, depth + 1);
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
      case Tag("chap"):
        chapters_ = {begin, end};
        return true;
      // The library reads keys' records, sample by sample, by the counts
      // these declare; the editor has no keys to use them.
      case Tag("sinf"): case Tag("schm"): case Tag("tenc"): case Tag("senc"): case Tag("pssh"):
        return Encrypted("a '" + TypeName(box.type) + "' box");
      case Tag("saiz"): case Tag("saio"): return AuxiliaryInfo(box, begin, end);
      case Tag("uuid"): return Uuid(begin, end);
      default:
        // Tables before any track are dropped by the library.
        return !track_ || Table(box, begin, end, depth, &*track_);
    }
  }

  // Auxiliary information of a sample is a key's record unless it says it
  // is of another kind.
  bool AuxiliaryInfo(const BoxHeader& box, uint64_t begin, uint64_t end) {
    uint8_t f[8];
    if (end - begin < 8) return Encrypted("a '" + TypeName(box.type) + "' box");
    if (!Read(begin, f, 8)) return false;
    const uint32_t type = Get32(f + 4);
    const bool typed = (Get32(f) & 1) != 0;
    if (typed && type != Tag("cenc") && type != Tag("cens") && type != Tag("cbc1") && type != Tag("cbcs")) return true;
    return Encrypted("a '" + TypeName(box.type) + "' box");
  }

  // The same records in the boxes of the format before the standard one.
  bool Uuid(uint64_t begin, uint64_t end) {
    static const uint8_t kProtection[][16] = {
        {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14, 0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4},  // senc
        {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82, 0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3},  // pssh
        {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51, 0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54},  // tenc
    };
    uint8_t id[16];
    if (end - begin < sizeof(id)) return true;
    if (!Read(begin, id, sizeof(id))) return false;
    for (const auto& protection : kProtection) {
      if (std::equal(id, id + sizeof(id), protection)) return Encrypted("a protection 'uuid' box");
    }
    return true;
  }

  // The library looks for the handler four bytes at a time and reads on
  // from its header, the keys of QuickTime's metadata among what follows.
  bool Meta(uint64_t begin, uint64_t end, int depth) {
    for (uint64_t at = begin; end - at > 8;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kTableChunk, (end - at - 8 + 3) / 4 * 4));
      buffer_.resize(n);
      if (!Read(at, buffer_.data(), n)) return false;
      for (size_t i = 0; i + 4 <= n; i += 4) {
        if (Get32(buffer_.data() + i) != Tag("hdlr")) continue;
        if (depth + 1 > kMaxDepth) return true;
        return Walk(at + i - 4, end, depth + 1, [&](const BoxHeader& box, uint64_t b, uint64_t e) {
          return box.type == Tag("keys") ? Keys(b, e) : Visit(box, b, e, depth + 1);
        });
      }
      at += n;
    }
    return true;
  }

  // The library zeroes a pointer for every key the box declares before it
  // reads one, then keeps each key in a block of its own.
  bool Keys(uint64_t begin, uint64_t end) {
    uint8_t f[8];
    if (end - begin < 8) return true;
    if (!Read(begin, f, 8)) return false;
    const uint64_t count = Get32(f + 4);
    // A key takes eight bytes at least.
    if (count > (end - begin - 8) / 8) {
      return Damaged("its 'keys' box declares " + std::to_string(count) + " keys, more than its box holds");
    }
    return Spend(SatAdd(SatMul(count + 1, 8), SatMul(count, kSmallBlock)));
  }

  // A box of `name` must hold `n` bytes of fields.
  bool Room(uint64_t begin, uint64_t end, uint64_t n, const std::string& name) {
    return end - begin >= n || Damaged("a '" + name + "' box is cut short");
  }
  // Those fields after its header, read into `dst`.
  bool Fields(uint64_t begin, uint64_t end, uint8_t* dst, size_t n, const std::string& name) {
    return Room(begin, end, n, name) && Read(begin, dst, n);
  }

  // `count` entries of `entrySize` bytes from `at` on must lie before `end`;
  // the library keeps `kept` entries of the table of `type`.
  bool Fits(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, uint32_t type) {
    return Fits(at, end, count, entrySize, type, count);
  }
  bool Fits(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, uint32_t type, uint64_t kept) {
    if (at > end || count > (end - at) / entrySize) {
      return Damaged("its '" + TypeName(type) + "' table declares " + std::to_string(count) +
                     " entries, more than its box holds");
    }
    // The library reads by the sample-to-chunk table as long as the file is
    // open; the others go once the track is indexed.
    const uint64_t bytes = SatMul(kept, TableEntryCost(type));
    return type == Tag("stsc") ? Spend(bytes) : SpendTable(bytes);
  }
  // The same, handing every entry to `each`, read a chunk at a time.
  template <class Each>
  bool FitsEach(uint64_t at, uint64_t end, uint64_t count, size_t entrySize, uint32_t type, Each&& each) {
    if (!Fits(at, end, count, entrySize, type)) return false;
    const uint64_t perChunk = kTableChunk / entrySize;
    buffer_.resize(static_cast<size_t>(perChunk * entrySize));
    for (uint64_t done = 0; done < count;) {
      const uint64_t n = std::min(perChunk, count - done);
      if (!Read(at + done * entrySize, buffer_.data(), static_cast<size_t>(n * entrySize))) return false;
      for (uint64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<decltype(each(buffer_.data())), bool>) {
          if (!each(buffer_.data() + i * entrySize)) return false;
        } else {
          each(buffer_.data() + i * entrySize);
        }
      }
      done += n;
    }
    return true;
  }

  bool Judge(Track& t) {
    if (!t.header) unlistable_ = "a track has no header";
    const uint64_t lastRun = t.chunkCount + 1 > t.lastFirstChunk && t.lastFirstChunk > 0
                                 ? SatMul(t.chunkCount + 1 - t.lastFirstChunk, t.lastPerChunk)
                                 : 0;
    const uint64_t chunked = SatAdd(t.chunked, lastRun);
    const uint64_t declared = std::max({t.sampleCount, t.timed, t.reordered, chunked});
    // Sound timed a sample a unit in one run is indexed a chunk at a time,
    // in pieces; any other track sample by sample.
    const bool byChunk = t.media == Media::kSound && t.timeEntries == 1 && t.firstDuration == 1;
    const uint64_t indexed = byChunk ? SatMul(t.chunkCount, CeilDiv(t.mostPerChunk, t.pieceSamples)) : declared;
    if (SatMul(indexed, kIndexEntry) > Budget()) {
      return Damaged("a track declares " + std::to_string(declared) + " samples, " + Holding(), OverBudget());
    }
    const uint64_t frameSamples = t.frameSamples != 0 ? t.frameSamples : 8;
    if (sized_ && byChunk && SatMul(declared, t.frameBytes) / frameSamples > fileSize_) {
      return Damaged("a track declares " + std::to_string(declared) + " samples of sound, " + BytesHolding());
    }
    if (sized_ && !byChunk && t.sampleSize > 1 && SatMul(t.sampleCount, t.sampleSize) > fileSize_) {
      return Damaged("a track declares " + std::to_string(t.sampleCount) + " samples of " +
                     std::to_string(t.sampleSize) + " bytes, " + BytesHolding());
    }
    // Once a track has time offsets at all, the library spreads them to one
    // a sample, whatever they cover.
    const bool offsets = !byChunk && t.reorderEntries > 0;
    const uint64_t perEntry = offsets ? kIndexEntry + kTimeOffset : kIndexEntry;
    const uint64_t index =
        SatAdd(SatMul(indexed, kIndexEntry), offsets ? Grown(SatMul(t.sampleCount, kTimeOffset)) : 0);
    // An edit list has the index made again, each edit that shows media
    // indexing the entries it spans, up to all of them from the key frame
    // before it, the old index kept until the new one is whole.
    uint64_t made = 0;
    if (t.edits > 0) {
      const uint64_t entries = SatMul(t.edits, indexed);
      if (SatMul(entries, kIndexEntry) > Budget()) {
        return Damaged("its edit list of " + std::to_string(t.edits) + " edits makes up to " +
                           std::to_string(entries) + " samples, " + Holding(),
                       OverBudget());
      }
      made = Grown(SatMul(entries, perEntry));
    }
    uint64_t bytes = 0;
    // An HEVC track in sample groups of sync samples has the time offsets
    // unrolled one a sample they count, and with a description of such
    // groups (one of them clean random access) a number for every sample
    // the groups name, their counts summed: neither bound by the samples
    // the track has.
    if (t.hevc && t.syncGroups) {
      bytes = SatAdd(bytes, SatMul(t.reordered, kSampleNumber));
      if (t.syncDescribed) {
        if (SatMul(t.syncGrouped, kSampleNumber) > Budget()) {
          return Damaged("its sync sample groups name " + std::to_string(t.syncGrouped) + " samples, " + Holding(),
                         OverBudget());
        }
        bytes = SatAdd(bytes, SatMul(t.syncGrouped, kSampleNumber));
      }
    }
    // The track's tables, its index and the one made again are held at
    // once; then the index it reads by.
    peak_ = std::max(peak_, SatAdd(HeldNow(), SatAdd(bytes, SatAdd(index, made))));
    t.tables = 0;
    return Spend(SatAdd(bytes, t.edits > 0 ? made : index));
  }

  bool Table(const BoxHeader& box, uint64_t begin, uint64_t end, int depth, Track* t) {
    uint8_t f[24];
    const std::string name = TypeName(box.type);
    switch (box.type) {
      case Tag("tkhd"): {
        // Version and flags, two times of 32 or 64 bits, then the id.
        if (!Fields(begin, end, f, 1, name)) return false;
        const size_t at = f[0] == 1 ? 20 : 12;
        if (!Fields(begin, end, f, at + 4, name)) return false;
        const uint32_t id = Get32(f + at);
        if (id > 0x7fffffffu) unlistable_ = "a track's id, " + std::to_string(id) + ", reads as negative";
        t->header = true;
        trackIds_.insert(id);
        return true;
      }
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
          return SampleEntry(entry, b, e, depth + 1, t);
        });
      case Tag("stts"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 8, box.type, [&](const uint8_t* entry) {
          if (t->timeEntries++ == 0) t->firstDuration = Get32(entry + 4);
          t->timed = SatAdd(t->timed, Get32(entry));
        });
      case Tag("ctts"):
        if (!Fields(begin, end, f, 8, name)) return false;
        t->reorderEntries = SatAdd(t->reorderEntries, Get32(f + 4));
        return FitsEach(begin + 8, end, Get32(f + 4), 8, box.type,
                        [&](const uint8_t* entry) { t->reordered = SatAdd(t->reordered, Get32(entry)); });
      case Tag("stss"):
      case Tag("stps"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return Fits(begin + 8, end, Get32(f + 4), 4, box.type);
      case Tag("stsc"):
        if (!Fields(begin, end, f, 8, name)) return false;
        return FitsEach(begin + 8, end, Get32(f + 4), 12, box.type, [&](const uint8_t* entry) {
          const uint64_t first = Get32(entry);
          if (t->lastFirstChunk > 0 && first > t->lastFirstChunk) {
            t->chunked = SatAdd(t->chunked, SatMul(first - t->lastFirstChunk, t->lastPerChunk));
          }
          t->lastFirstChunk = first;
          t->lastPerChunk = Get32(entry + 4);
          t->mostPerChunk = std::max(t->mostPerChunk, t->lastPerChunk);
        });
      case Tag("stsz"):
        if (!Fields(begin, end, f, 12, name)) return false;
        t->sampleSize = Get32(f + 4);
        t->sampleCount = std::max<uint64_t>(t->sampleCount, Get32(f + 8));
        return t->sampleSize != 0 || Fits(begin + 12, end, Get32(f + 8), 4, box.type);
      case Tag("stz2"): {
        if (!Fields(begin, end, f, 12, name)) return false;
        const uint64_t bits = f[7];
        const uint64_t count = Get32(f + 8);
        t->sampleSize = 0;
        t->sampleCount = std::max(t->sampleCount, count);
        if (bits != 4 && bits != 8 && bits != 16) return Damaged("its 'stz2' table has entries of " + std::to_string(bits) + " bits");
        return Fits(begin + 12, end, (count * bits + 7) / 8, 1, box.type, count);
      }
      case Tag("stco"):
      case Tag("co64"): {
        if (!Fields(begin, end, f, 8, name)) return false;
        const uint64_t chunks = Get32(f + 4);
        t->chunkCount = std::max(t->chunkCount, chunks);
        return Fits(begin + 8, end, chunks, box.type == Tag("co64") ? 8 : 4, box.type);
      }
      case Tag("sbgp"): {
        if (!Fields(begin, end, f, 12, name)) return false;
        const bool parameter = f[0] == 1;
        if (parameter && !Fields(begin, end, f, 16, name)) return false;
        const uint64_t at = begin + (parameter ? 16 : 12);
        const uint64_t count = Get32(f + (parameter ? 12 : 8));
        if (Get32(f + 4) != Tag("sync")) return Fits(at, end, count, 8, box.type);
        // The last groups with entries stand.
        uint64_t grouped = 0;
        if (!FitsEach(at, end, count, 8, box.type, [&](const uint8_t* entry) { grouped = SatAdd(grouped, Get32(entry)); })) {
          return false;
        }
        if (count > 0) {
          t->syncGroups = true;
          t->syncGrouped = grouped;
        }
        return true;
      }
      case Tag("sgpd"): {
        // Version, grouping type, a default length from version 1, a default
        // index from version 2, then the count; an entry takes a byte at least.
        if (!Fields(begin, end, f, 1, name)) return false;
        const size_t head = f[0] == 0 ? 12 : f[0] == 1 ? 16 : 20;
        if (!Fields(begin, end, f, head, name)) return false;
        const uint64_t count = Get32(f + head - 4);
        if (Get32(f + 4) == Tag("sync")) t->syncDescribed = count > 0;
        return Fits(begin + head, end, count, 1, box.type);
      }
      case Tag("sdtp"):
        // A byte a sample, as many as the box holds, kept.
        return Spend(end - begin);
      case Tag("elst"): {
        // The library takes as many edits as the box holds, whatever the count.
        if (!Fields(begin, end, f, 8, name)) return false;
        const bool wide = f[0] == 1;
        const size_t entrySize = wide ? 20 : 12;
        return FitsEach(begin + 8, end, (end - begin - 8) / entrySize, entrySize, box.type, [&](const uint8_t* entry) {
          const bool empty = wide ? Get64(entry + 8) == kSaturated : Get32(entry + 4) == 0xffffffffu;
          if (!empty) ++t->edits;
        });
      }
      default:
        return true;
    }
  }

  // What a sound sample entry says of its samples when the library indexes
  // them a chunk at a time: the samples of a coded frame (the codec's own,
  // else the entry's), and the bytes of a sample frame (the entry's; a
  // channel's byte for QuickTime's uncompressed sound of version 0; else
  // eight samples a byte). Gives the entry's version in `entryVersion`.
  bool SoundEntry(uint32_t type, uint64_t begin, uint64_t end, Track* t, uint16_t* entryVersion) {
    uint8_t f[64] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(f), end - begin));
    if (!Read(begin, f, n)) return false;
    const uint16_t version = Get16(f + 8);
    *entryVersion = version;
    uint64_t perFrame = 0, bytes = 0, samples = 1;
    if (version == 1 && n >= 44) {
      perFrame = Get32(f + 28);
      bytes = Get32(f + 36);
      samples = perFrame;
    } else if (version == 2 && n >= 64) {
      perFrame = Get32(f + 60);
      bytes = Get32(f + 56);
      samples = perFrame;
    } else if (version == 0) {
      switch (type) {
        case Tag("twos"): case Tag("sowt"): case Tag("raw "): case Tag("NONE"): case Tag("lpcm"): case Tag("in24"):
        case Tag("in32"): case Tag("fl32"): case Tag("fl64"): case Tag("ulaw"): case Tag("alaw"): case 0:
          bytes = Get16(f + 16);
          break;
        default:
          break;
      }
    }
    switch (type) {
      case Tag("agsm"): case Tag("Qclp"): case Tag("Qclq"): case Tag("sqcp"): perFrame = 160; break;
      case Tag("MAC3"): case Tag("MAC6"): perFrame = 6; break;
      case Tag("ima4"): perFrame = 64; break;
      default: break;
    }
    if (bytes == 0 || samples == 0) {
      bytes = 1;
      samples = 8;
    }
    t->pieceSamples = std::min(t->pieceSamples, PieceSamples(perFrame));
    if (t->frameSamples == 0 || bytes * t->frameSamples < t->frameBytes * samples) {
      t->frameBytes = bytes;
      t->frameSamples = samples;
    }
    return true;
  }

  bool SampleEntry(const BoxHeader& entry, uint64_t begin, uint64_t end, int depth, Track* t) {
    bool hevc = false;
    bool coded = true;
    switch (entry.type) {
      case Tag("avc1"): case Tag("avc3"):
        break;
      case Tag("hvc1"): case Tag("hev1"): case Tag("dvh1"): case Tag("dvhe"):
        hevc = true;
        t->hevc = true;
        break;
      case Tag("encv"): case Tag("enca"): case Tag("enct"): case Tag("encs"): case Tag("encm"):
        return Encrypted("an '" + TypeName(entry.type) + "' sample entry");
      default:
        coded = false;
    }
    // The library reads the boxes behind a video or sound entry's fields
    // (24 bytes, width and height, 50 bytes; or QuickTime's sound fields of
    // 20, 36 or 56 bytes by their version) as it reads any box.
    constexpr uint64_t kVisualFields = 78;
    uint64_t fields = 0;
    if (coded || t->media == Media::kVideo) {
      fields = kVisualFields;
    } else if (t->media == Media::kSound) {
      if (end - begin < 28) return true;
      uint16_t version = 0;
      if (!SoundEntry(entry.type, begin, end, t, &version)) return false;
      fields = version == 0 ? 28 : version == 1 ? 44 : 64;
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

  // A movie fragment whose header starts at `offset`, as the library
  // places it: a fragment not listed before is put in its place in the
  // list, moving those listed after it.
  bool Fragment(uint64_t offset) {
    if (!Listable()) return false;
    ++fragmentsRead_;
    fragmentAt_ = offset;
    fragmentRead_ = true;
    const auto after = std::upper_bound(listed_.begin(), listed_.end(), offset);
    if (after != listed_.begin() && *(after - 1) == offset) return true;
    ++fragmentEntries_;
    return Steps(static_cast<uint64_t>(listed_.end() - after)) && Within();
  }

  // A run of a movie fragment, wherever the library finds it: it looks for
  // the next fragment read through all those listed after its own.
  bool FragmentRun(uint64_t begin, uint64_t end) {
    uint8_t f[8];
    if (!Fields(begin, end, f, 8, "trun")) return false;
    const uint32_t flags = Get32(f) & 0xffffff;
    const uint64_t count = Get32(f + 4);
    const uint64_t fixed = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
    size_t perSample = 0;
    for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) perSample += flags & bit ? 4 : 0;
    if (perSample && !Fits(begin + fixed, end, count, perSample, Tag("trun"), 0)) return false;
    if (!Listable()) return false;
    const uint64_t after =
        fragmentRead_ ? static_cast<uint64_t>(listed_.end() - std::upper_bound(listed_.begin(), listed_.end(), fragmentAt_))
                      : fragmentEntries_;
    if (!Steps(SatMul(after, std::max<uint64_t>(tracks_, 1)))) return false;
    fragmentSamples_ = SatAdd(fragmentSamples_, count);
    if (SatMul(fragmentSamples_, kFragmentSample) > Budget()) {
      return Damaged("its fragments declare " + std::to_string(fragmentSamples_) + " samples, " + Holding(),
                     OverBudget());
    }
    return Spend(SatMul(count, kFragmentSample));
  }

  // Each entry of a random-access table is listed as a fragment, before any
  // fragment is read.
  bool RandomAccess(uint64_t begin, uint64_t end) {
    uint8_t f[16];
    if (!Fields(begin, end, f, 16, "tfra")) return false;
    const bool wide = f[0] == 1;
    const uint32_t lengths = Get32(f + 8);
    const size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
    return FitsEach(begin + 16, end, Get32(f + 12), (wide ? 16 : 8) + numbers, Tag("tfra"), [&](const uint8_t* entry) {
      return List(wide ? Get64(entry + 8) : Get32(entry + 4), false);
    });
  }

  // Each reference of a segment index is listed as a fragment, from the
  // index's end on; an index whose references reach the file's end (or the
  // random-access box there) has the library look through the whole list.
  bool SegmentIndex(uint64_t begin, uint64_t end) {
    uint8_t f[32];
    if (!Fields(begin, end, f, 1, "sidx")) return false;
    if (f[0] > 1) return true;
    // Reference and time scale, then the earliest time and first offset in
    // 32 or 64 bits, two reserved bytes and the reference count.
    const bool wide = f[0] == 1;
    const size_t head = wide ? 32 : 24;
    if (!Fields(begin, end, f, head, "sidx")) return false;
    // The library takes a wide first offset as signed: one before the file
    // lists fragments before all others.
    const uint64_t first = wide ? Get64(f + 20) : Get32(f + 16);
    if (first > kMaxOffset - end) return Damaged("its segment index points outside the file");
    uint64_t offset = end + first;
    const bool listed = FitsEach(begin + head, end, Get16(f + head - 2), 12, Tag("sidx"), [&](const uint8_t* entry) {
      const uint32_t size = Get32(entry);
      if (size & 0x80000000u) return Damaged("its segment index refers to another index");
      if (!List(offset, true)) return false;
      offset += size;
      return true;
    });
    if (!listed) return false;
    if (!sized_ || fileSize_ < 4) return true;
    if (offset != fileSize_) {
      if (!randomAccessRead_) {
        uint8_t size[4];
        if (!Read(fileSize_ - 4, size, 4)) return false;
        randomAccessRead_ = true;
        randomAccessSize_ = Get32(size);
      }
      if (offset != fileSize_ - randomAccessSize_) return true;
    }
    indexComplete_ = true;
    return Steps(fragmentEntries_);
  }

  // A fragment the library lists at `offset`: after every one listed
  // before (a segment index's references also after every fragment read),
  // or one listed already.
  bool List(uint64_t offset, bool afterFragments) {
    if ((!listed_.empty() && offset <= listed_.back()) || (afterFragments && fragmentRead_ && offset <= fragmentAt_)) {
      if (std::binary_search(listed_.begin(), listed_.end(), offset)) return true;
      if (afterFragments && fragmentRead_ && offset == fragmentAt_) return true;
      return Damaged("its fragment index lists fragments out of order");
    }
    listed_.push_back(offset);
    ++fragmentEntries_;
    return Within();
  }

  // The library lists fragments by its tracks' ids: a track without one
  // (or with one it reads as negative) stops the list, and each run of a
  // fragment then takes a billion steps through it.
  bool Listable() {
    if (track_ && !track_->header) unlistable_ = "a track has no header";
    if (unlistable_.empty()) return true;
    return Damaged(unlistable_ + ", and the file has fragments");
  }

  // Steps through the library's list of fragments. Under an index that
  // reaches the file's end the library takes the fragments one at a time as
  // it reads on, each run through those listed after its own: a real file
  // of many fragments spends that much over its playing, one run a track
  // and fragment, and a file may spend what such a file would.
  bool Steps(uint64_t n) {
    steps_ = SatAdd(steps_, n);
    const uint64_t tracks = std::max<uint64_t>(tracks_, 1);
    const uint64_t most =
        indexComplete_ ? SatAdd(kMostFragmentSteps, SatMul(SatMul(listed_.size(), fragmentsRead_), SatMul(tracks, tracks)))
                       : kMostFragmentSteps;
    if (steps_ <= most) return true;
    return Damaged("its fragments are listed so that the library would take " + std::to_string(steps_) +
                   " steps through them");
  }

  // The tracks the last chapter reference names, of those the file has.
  void ChapterTracks(Findings* findings) {
    findings->chapterTracks.clear();
    const auto [begin, end] = chapters_;
    for (uint64_t at = begin; end - at >= 4;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kTableChunk, (end - at) / 4 * 4));
      buffer_.resize(n);
      if (!Read(at, buffer_.data(), n)) return;
      for (size_t i = 0; i < n; i += 4) {
        const uint32_t id = Get32(buffer_.data() + i);
        if (trackIds_.count(id) &&
            std::find(findings->chapterTracks.begin(), findings->chapterTracks.end(), id) == findings->chapterTracks.end()) {
          findings->chapterTracks.push_back(id);
        }
      }
      at += n;
    }
  }

  ByteSource& source_;
  const bool sized_;
  const uint64_t fileSize_;
  std::string* failure_;
  Refusal* kind_;
  std::vector<uint8_t> buffer_;
  std::optional<Track> track_;
  uint64_t tracks_ = 0;
  uint64_t fragmentSamples_ = 0;
  uint64_t fragmentEntries_ = 0;
  // The offsets the library lists fragments at, as indexes list them, in
  // order; where the last fragment read starts.
  std::vector<uint64_t> listed_;
  uint64_t fragmentAt_ = 0;
  bool fragmentRead_ = false;
  bool randomAccessRead_ = false;
  uint64_t randomAccessSize_ = 0;
  uint64_t steps_ = 0;
  bool indexComplete_ = false;  // a segment index reaches the file's end
  uint64_t fragmentsRead_ = 0;
  std::string unlistable_;  // why the library cannot list fragments, if it cannot
  std::set<uint32_t> trackIds_;
  std::pair<uint64_t, uint64_t> chapters_{0, 0};
  uint64_t kept_ = 0;
  uint64_t peak_ = 0;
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

Verdict CheckBoxes(ByteSource& source, std::string* failure, Findings* findings, Refusal* kind) {
  return Checker(source, source.Size(), failure, kind).Run(findings);
}

}  // namespace tav::mp4
