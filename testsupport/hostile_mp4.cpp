#include "testsupport/hostile_mp4.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

namespace {

std::string Be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

std::string Box(const std::string& type, const std::string& payload) {
  return Be(payload.size() + 8, 4) + type + payload;
}

std::string FullBox(const std::string& type, uint32_t flags, const std::string& payload) {
  return Box(type, Be(flags & 0xffffff, 4) + payload);
}

const std::string kIdentity = Be(0x00010000, 4) + std::string(12, '\0') + Be(0x00010000, 4) +
                               std::string(12, '\0') + Be(0x40000000, 4);

std::string MovieHeader(uint32_t timescale, uint32_t duration, uint32_t nextTrack = 2) {
  return FullBox("mvhd", 0, Be(0, 8) + Be(timescale, 4) + Be(duration, 4) + Be(0x00010000, 4) + Be(0x0100, 2) +
                                std::string(10, '\0') + kIdentity + std::string(24, '\0') + Be(nextTrack, 4));
}

// A track of `handler` media ("vide", "soun", or any other with a null media
// header) with the boxes given at each level: its sample tables in `inMinf`
// as an 'stbl' box, or wherever a file puts them.
struct TrackParts {
  uint32_t id = 1;
  bool header = true;  // tkhd
  std::string handler = "vide";
  uint32_t timescale = 1000;
  uint64_t mediaDuration = 0;  // in the timescale; past 32 bits in a version 1 header
  uint32_t movieDuration = 0;  // in the movie's, 1000
  std::string edits;
  std::string inMinf, inMdia, inTrak;
};

std::string TrackBox(const TrackParts& t) {
  const std::string tkhd = FullBox("tkhd", 3, Be(0, 8) + Be(t.id, 4) + Be(0, 4) + Be(t.movieDuration, 4) +
                                                  std::string(8, '\0') + Be(0, 8) + kIdentity + Be(64 << 16, 4) +
                                                  Be(64 << 16, 4));
  const std::string mdhd =
      t.mediaDuration > 0xffffffffu
          ? Box("mdhd", Be(0x01000000, 4) + Be(0, 16) + Be(t.timescale, 4) + Be(t.mediaDuration, 8) + Be(0x55c4, 2) +
                            Be(0, 2))
          : FullBox("mdhd", 0, Be(0, 8) + Be(t.timescale, 4) + Be(t.mediaDuration, 4) + Be(0x55c4, 2) + Be(0, 2));
  const std::string hdlr = FullBox("hdlr", 0, Be(0, 4) + t.handler + std::string(12, '\0') + std::string("\0", 1));
  const std::string dinf = Box("dinf", FullBox("dref", 0, Be(1, 4) + FullBox("url ", 1, "")));
  const std::string header = t.handler == "vide"   ? FullBox("vmhd", 1, std::string(8, '\0'))
                             : t.handler == "soun" ? FullBox("smhd", 0, std::string(4, '\0'))
                                                   : FullBox("nmhd", 0, "");
  const std::string minf = Box("minf", header + dinf + t.inMinf);
  return Box("trak", (t.header ? tkhd : "") + t.edits + Box("mdia", mdhd + hdlr + minf + t.inMdia) + t.inTrak);
}

// Sample tables of `chunks` chunks of `perChunk` samples, each of `size`
// bytes (given for each sample when `listed`) lasting `duration`, at
// `offsets` (8 bytes each when `wide`).
std::string SampleTables(const std::string& entry, uint32_t samples, uint32_t duration, uint32_t perChunk,
                         uint32_t size, uint32_t chunks, const std::string& offsets, bool wide, bool listed = false) {
  std::string sizes;
  for (uint32_t i = 0; listed && i < samples; ++i) sizes += Be(size, 4);
  return FullBox("stsd", 0, Be(1, 4) + entry) + FullBox("stts", 0, Be(1, 4) + Be(samples, 4) + Be(duration, 4)) +
         FullBox("stsc", 0, Be(1, 4) + Be(1, 4) + Be(perChunk, 4) + Be(1, 4)) +
         FullBox("stsz", 0, (listed ? Be(0, 4) : Be(size, 4)) + Be(samples, 4) + sizes) +
         FullBox(wide ? "co64" : "stco", 0, Be(chunks, 4) + offsets);
}

// The tables of a track whose samples are all in fragments.
std::string EmptyTables(const std::string& entry) {
  return Box("stbl", FullBox("stsd", 0, Be(1, 4) + entry) + FullBox("stts", 0, Be(0, 4)) +
                         FullBox("stsc", 0, Be(0, 4)) + FullBox("stsz", 0, Be(0, 8)) + FullBox("stco", 0, Be(0, 4)));
}

// Exp-Golomb and fixed-width fields, most significant bit first.
class Bits {
 public:
  void U(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Ue(uint32_t value) {
    const uint64_t code = uint64_t{value} + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    U(0, bits);
    for (int i = bits; i >= 0; --i) Bit(static_cast<int>((code >> i) & 1));
  }
  void Se(int32_t value) { Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value)); }
  // The stop bit and alignment, then emulation prevention, behind the NAL header.
  std::string Nal(uint8_t header) { return Nal(std::string(1, static_cast<char>(header))); }
  std::string Nal(const std::string& header) {
    Bit(1);
    while (used_ != 0) Bit(0);
    std::string out = header;
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(static_cast<char>(b));
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }
  int used() const { return used_; }

 private:
  void Bit(int bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> used_));
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

std::string Sps(int width, int height) {
  Bits b;
  b.U(66, 8);  // baseline
  b.U(0xc0, 8);  // constraint sets 0 and 1
  b.U(62, 8);  // level 6.2
  b.Ue(0);     // sps id
  b.Ue(0);     // log2_max_frame_num - 4
  b.Ue(2);     // picture order from frame_num
  b.Ue(1);     // reference frames
  b.U(0, 1);
  b.Ue(static_cast<uint32_t>(width / 16 - 1));
  b.Ue(static_cast<uint32_t>(height / 16 - 1));
  b.U(1, 1);  // frames only
  b.U(1, 1);  // direct 8x8 inference
  b.U(0, 1);  // no cropping
  b.U(0, 1);  // no VUI
  return b.Nal(0x67);
}

std::string Pps() {
  Bits b;
  b.Ue(0);
  b.Ue(0);
  b.U(0, 1);  // CAVLC
  b.U(0, 1);
  b.Ue(0);  // one slice group
  b.Ue(0);
  b.Ue(0);
  b.U(0, 1);
  b.U(0, 2);
  b.Se(0);
  b.Se(0);
  b.Se(0);
  b.U(1, 1);  // deblocking control present
  b.U(0, 1);
  b.U(0, 1);
  return b.Nal(0x68);
}

std::string LengthPrefixed(const std::string& nal) { return Be(nal.size(), 4) + nal; }

// HEVC Main, 4:2:0, 8 bits, one layer: each set the decoder needs before it
// sizes a picture.
void HevcProfileTierLevel(Bits& b) {
  b.U(0, 2);  // profile space
  b.U(0, 1);  // main tier
  b.U(1, 5);  // Main
  b.U(0x60000000, 32);
  b.U(0x9000, 16);  // progressive, frames only
  b.U(0, 32);
  b.U(186, 8);  // level 6.2
}

std::string HevcVps() {
  Bits b;
  b.U(0, 4);  // vps id
  b.U(3, 2);  // base layer internal and available
  b.U(0, 6);  // one layer
  b.U(0, 3);  // one sub-layer
  b.U(1, 1);  // temporal id nesting
  b.U(0xffff, 16);
  HevcProfileTierLevel(b);
  b.U(0, 1);  // ordering for the top sub-layer only
  b.Ue(1);    // two pictures buffered
  b.Ue(0);
  b.Ue(0);
  b.U(0, 6);  // max layer id
  b.Ue(0);    // one layer set
  b.U(0, 1);  // no timing
  b.U(0, 1);  // no extension
  return b.Nal(std::string("\x40\x01", 2));
}

std::string HevcSps(int width, int height) {
  Bits b;
  b.U(0, 4);  // vps id
  b.U(0, 3);  // one sub-layer
  b.U(1, 1);
  HevcProfileTierLevel(b);
  b.Ue(0);  // sps id
  b.Ue(1);  // 4:2:0
  b.Ue(static_cast<uint32_t>(width));
  b.Ue(static_cast<uint32_t>(height));
  b.U(0, 1);  // no conformance window
  b.Ue(0);    // 8-bit luma
  b.Ue(0);    // and chroma
  b.Ue(4);    // POC lsb of 8 bits
  b.U(0, 1);
  b.Ue(1);
  b.Ue(0);
  b.Ue(0);
  b.Ue(0);  // 8 x 8 coding blocks
  b.Ue(3);  // up to 64 x 64
  b.Ue(0);  // 4 x 4 transforms
  b.Ue(3);  // up to 32 x 32
  b.Ue(1);
  b.Ue(1);
  b.U(0, 1);  // no scaling lists
  b.U(0, 1);  // no asymmetric partitions
  b.U(0, 1);  // no SAO
  b.U(0, 1);  // no PCM
  b.Ue(0);    // no short-term sets
  b.U(0, 1);  // no long-term pictures
  b.U(0, 1);  // no temporal motion vectors
  b.U(0, 1);  // no strong intra smoothing
  b.U(0, 1);  // no VUI
  b.U(0, 1);  // no extension
  return b.Nal(std::string("\x42\x01", 2));
}

std::string HevcPps() {
  Bits b;
  b.Ue(0);    // pps id
  b.Ue(0);    // sps id
  b.U(0, 6);  // no dependent slices, output flags, extra header bits, sign hiding
  b.U(0, 1);  // no CABAC init flag
  b.Ue(0);
  b.Ue(0);
  b.Se(0);     // initial QP 26
  b.U(0, 3);   // no constrained intra, transform skip, QP deltas
  b.Se(0);
  b.Se(0);
  b.U(0, 10);  // no slice QP offsets, weighting, bypass, tiles, wavefronts, cross-slice filter, deblocking control, lists
  b.Ue(0);
  b.U(0, 2);  // no header extension, no extension
  return b.Nal(std::string("\x44\x01", 2));
}

// An IDR slice of the whole picture; its data are no real picture, but the
// decoder sizes the picture from its header first.
std::string HevcIdrSlice() {
  Bits b;
  b.U(1, 1);  // first slice of the picture
  b.U(0, 1);
  b.Ue(0);    // pps id
  b.Ue(2);    // I
  b.Se(0);    // slice QP delta
  b.U(1, 1);  // byte alignment
  while (b.used() != 0) b.U(0, 1);
  for (int i = 0; i < 32; ++i) b.U(0xa5, 8);
  return b.Nal(std::string("\x26\x01", 2));
}

}  // namespace

std::string VisualSampleEntry(const std::string& fourcc, int width, int height, const std::string& boxes) {
  std::string payload = std::string(6, '\0') + Be(1, 2) + std::string(16, '\0') + Be(static_cast<uint32_t>(width), 2) +
                        Be(static_cast<uint32_t>(height), 2) + Be(0x00480000, 4) + Be(0x00480000, 4) + Be(0, 4) +
                        Be(1, 2) + std::string(32, '\0') + Be(0x18, 2) + Be(0xffff, 2);
  return Box(fourcc, payload + boxes);
}

namespace {

// `samples` holds more than one sample: each is listed with its own size and
// `layout.samples` is ignored.
std::string LaidSamples(const std::string& sampleEntry, const std::vector<std::string>& samples,
                        const Mp4Layout& layout) {
  const bool several = samples.size() > 1;
  std::string sizes, data;
  for (const std::string& sample : samples) {
    sizes += Be(sample.size(), 4);
    data += sample;
  }
  const std::string ftyp = Box("ftyp", "isom" + Be(0x200, 4) + "isomiso2avc1mp41");
  const uint32_t count = several ? static_cast<uint32_t>(samples.size()) : layout.samples;
  const uint32_t duration = 40 * count;
  const std::string mvhd = MovieHeader(1000, duration);
  const bool listed = several || (count == 1 && layout.sampleSize == 0);
  const uint32_t sampleSize = layout.sampleSize ? layout.sampleSize : static_cast<uint32_t>(data.size());
  // The chunk offset is fixed once the sizes are: a placeholder of the same width.
  auto tables = [&](uint32_t chunkOffset) {
    return FullBox("stsd", 0, Be(1, 4) + sampleEntry) +
           FullBox("stts", 0, Be(1, 4) + Be(count, 4) + Be(layout.sampleDuration, 4)) +
           (layout.handler == "vide" ? FullBox("stss", 0, Be(1, 4) + Be(1, 4)) : std::string()) +
           FullBox("stsc", 0, Be(1, 4) + Be(1, 4) + Be(count, 4) + Be(1, 4)) +
           (listed ? FullBox("stsz", 0, Be(0, 4) + Be(count, 4) + sizes)
                   : FullBox("stsz", 0, Be(sampleSize, 4) + Be(count, 4))) +
           (layout.wideOffsets ? FullBox("co64", 0, Be(1, 4) + Be(chunkOffset, 8))
                               : FullBox("stco", 0, Be(1, 4) + Be(chunkOffset, 4))) +
           layout.tablesAfter;
  };
  auto moov = [&](uint32_t chunkOffset) {
    const std::string t = tables(chunkOffset);
    const std::string& at = layout.where;
    TrackParts track;
    track.handler = layout.handler;
    track.mediaDuration = duration;
    track.movieDuration = duration;
    track.edits = layout.edits;
    track.inMinf = at == "stbl" ? Box("stbl", t) : at == "minf" ? t : "";
    track.inMdia = at == "mdia" ? t : "";
    const bool boxed = at == "edts" || at == "udta" || at == "wave" || at == "ilst";
    track.inTrak = (at == "trak" ? t : "") + (boxed ? Box(at, t) : "");
    const std::string trak = TrackBox(track);
    if (layout.movie == "nested") return Box("moov", mvhd + Box("moov", trak));
    return Box(layout.movie, mvhd + trak + layout.movieAfter);
  };
  const uint64_t offset = ftyp.size() + moov(0).size() + 8;
  if (offset + data.size() > 0xffffffffu) throw std::runtime_error("sample too large for a 32-bit chunk offset");
  return ftyp + moov(static_cast<uint32_t>(offset)) + Box("mdat", data) + layout.fileAfter;
}

}  // namespace

std::string Mp4Laid(const std::string& sampleEntry, const std::string& sample, const Mp4Layout& layout) {
  return LaidSamples(sampleEntry, {sample}, layout);
}

std::string Mp4OfOneSample(const std::string& sampleEntry, const std::string& sample, uint32_t declaredSamples) {
  Mp4Layout layout;
  layout.samples = declaredSamples;
  return Mp4Laid(sampleEntry, sample, layout);
}

std::string Mp4OfSamples(const std::string& sampleEntry, const std::vector<std::string>& samples) {
  return LaidSamples(sampleEntry, samples, Mp4Layout());
}

std::string AvcConfigBox(int width, int height) {
  const std::string sps = Sps(width, height), pps = Pps();
  const std::string record = std::string("\x01", 1) + sps.substr(1, 3) + "\xff\xe1" + Be(sps.size(), 2) + sps +
                             std::string("\x01", 1) + Be(pps.size(), 2) + pps;
  return Box("avcC", record);
}

std::string H264IdrSample(int macroblocks) {
  Bits b;
  b.Ue(0);  // first macroblock
  b.Ue(7);  // I slice, the whole picture's
  b.Ue(0);  // pps id
  b.U(0, 4);  // frame_num
  b.Ue(0);    // idr_pic_id
  b.U(0, 1);  // no_output_of_prior_pics
  b.U(0, 1);  // long_term_reference
  b.Se(0);    // slice_qp_delta
  b.Ue(1);    // no deblocking
  for (int mb = 0; mb < macroblocks; ++mb) {
    b.Ue(3);  // I_16x16, DC prediction, no coded blocks
    b.Ue(0);  // chroma DC prediction
    b.Se(0);  // mb_qp_delta
    b.U(1, 1);  // the DC block: no coefficients
  }
  const std::string nal = b.Nal(0x65);
  return Be(nal.size(), 4) + nal;
}

std::string H264Mp4Declaring(int spsWidth, int spsHeight, int entryWidth, int entryHeight, uint32_t declaredSamples) {
  return Mp4OfOneSample(VisualSampleEntry("avc1", entryWidth, entryHeight, AvcConfigBox(spsWidth, spsHeight)),
                        H264IdrSample(std::min(spsWidth * spsHeight / 256, 16)), declaredSamples);
}

std::string H264Mp4WithSpsInSample(const std::string& fourcc, int width, int height, bool atSecond) {
  const std::string entry = VisualSampleEntry(fourcc, 64, 64, AvcConfigBox(64, 64));
  const std::string grown = LengthPrefixed(Sps(width, height)) + LengthPrefixed(Pps()) + H264IdrSample(16);
  if (!atSecond) return Mp4OfOneSample(entry, grown);
  return Mp4OfSamples(entry, {H264IdrSample(16), grown});
}

namespace {

// A 64 x 64 HEVC sample entry of `fourcc` whose 'hvcC' holds no parameter
// set, and a sample of the sets for `width` x `height` and an IDR slice.
std::string HevcEntryWithoutSets(const std::string& fourcc) {
  // Version 1, Main at level 6.2, 4-byte lengths, no arrays.
  const std::string record = std::string("\x01\x01\x60\x00\x00\x00\x90", 7) + std::string(5, '\0') +
                             std::string("\xba\xf0\x00\xfc\xfd\xf8\xf8\x00\x00\x0f\x00", 11);
  return VisualSampleEntry(fourcc, 64, 64, Box("hvcC", record));
}

std::string HevcSampleWithSets(int width, int height) {
  return LengthPrefixed(HevcVps()) + LengthPrefixed(HevcSps(width, height)) + LengthPrefixed(HevcPps()) +
         LengthPrefixed(HevcIdrSlice());
}

}  // namespace

std::string HevcMp4WithSetsInSample(const std::string& fourcc, int width, int height) {
  return Mp4OfOneSample(HevcEntryWithoutSets(fourcc), HevcSampleWithSets(width, height));
}

std::string HevcMp4OfRunawayConfig() {
  // A 23-byte hvcC header declaring 255 arrays, the first of 65535 sets.
  const std::string record = std::string("\x01", 1) + std::string(21, '\0') + "\xff" + "\x20" + Be(0xffff, 2);
  return Mp4OfOneSample(VisualSampleEntry("hvc1", 64, 64, Box("hvcC", record)), H264IdrSample(16));
}

namespace {

// One track of MovieOf: each of its samples `sampleSize` bytes and `duration`
// ticks, all in one chunk `dataOffset` bytes into the media data.
struct TrackSpec {
  std::string handler = "vide";
  std::string sampleEntry;
  uint32_t timeScale = 1000;
  uint32_t samples = 1;
  uint32_t sampleSize = 0;
  uint32_t duration = 40;
  uint32_t dataOffset = 0;
  bool sameBytes = false;  // every sample a chunk of its own, all at dataOffset, each size listed
  std::string inTrak;      // boxes behind the track's media box
};

std::string TrakOf(uint32_t id, const TrackSpec& t, uint32_t dataStart) {
  TrackParts track;
  track.id = id;
  track.handler = t.handler;
  track.timescale = t.timeScale;
  track.mediaDuration = track.movieDuration = t.samples * t.duration;
  track.inTrak = t.inTrak;
  const uint32_t chunks = t.sameBytes ? t.samples : 1;
  std::string offsets;
  for (uint32_t i = 0; i < chunks; ++i) offsets += Be(dataStart + t.dataOffset, 4);
  track.inMinf = t.samples == 0 ? EmptyTables(t.sampleEntry)
                                : Box("stbl", SampleTables(t.sampleEntry, t.samples, t.duration, t.samples / chunks,
                                                           t.sampleSize, chunks, offsets, false, t.sameBytes));
  return TrackBox(track);
}

// A movie of `tracks` over the media data `data` (none when empty), with
// `movieAfter` behind its tracks.
std::string MovieOf(const std::vector<TrackSpec>& tracks, const std::string& data, const std::string& movieAfter = "") {
  const std::string ftyp = Box("ftyp", "isom" + Be(0x200, 4) + "isomiso2avc1mp41");
  const std::string mvhd = MovieHeader(1000, 1000, static_cast<uint32_t>(tracks.size() + 1));
  auto moov = [&](uint32_t dataStart) {
    std::string traks;
    for (size_t i = 0; i < tracks.size(); ++i) traks += TrakOf(static_cast<uint32_t>(i + 1), tracks[i], dataStart);
    return Box("moov", mvhd + traks + movieAfter);
  };
  if (data.empty()) return ftyp + moov(0);
  const uint64_t start = ftyp.size() + moov(0).size() + 8;
  if (start + data.size() > 0xffffffffu) throw std::runtime_error("media data too large for 32-bit chunk offsets");
  return ftyp + moov(static_cast<uint32_t>(start)) + Box("mdat", data);
}

TrackSpec ControlTrack() {
  TrackSpec track;
  track.sampleEntry = VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64));
  track.sampleSize = static_cast<uint32_t>(H264IdrSample(16).size());
  return track;
}

// A 3GPP timed-text sample entry, as cameras' subtitle tracks carry.
std::string TimedTextEntry() {
  const std::string font = Box("ftab", Be(1, 2) + Be(1, 2) + std::string("\x05Serif", 6));
  return Box("tx3g", std::string(6, '\0') + Be(1, 2) + Be(0, 4) + std::string("\x01\xff", 2) + std::string(24, '\0') +
                         font);
}

}  // namespace

std::string H264Mp4OfTracks(int tracks) {
  return MovieOf(std::vector<TrackSpec>(static_cast<size_t>(tracks), ControlTrack()), H264IdrSample(16));
}

std::string H264Mp4BesideUnnamedVideo() {
  TrackSpec unnamed = ControlTrack();
  unnamed.sampleEntry = VisualSampleEntry("vvc1", 1280, 720);
  return MovieOf({unnamed, ControlTrack()}, H264IdrSample(16));
}

std::string H264InitSegment() {
  TrackSpec track = ControlTrack();
  track.samples = 0;
  track.sampleSize = 0;
  return MovieOf({track}, "", Box("mvex", FullBox("trex", 0, Be(1, 4) + Be(1, 4) + Be(0, 4) + Be(0, 4) + Be(0, 4))));
}

std::string H264Mp4OfOneByteSamples(uint32_t samples) {
  TrackSpec track = ControlTrack();
  track.timeScale = 0x7fffffff;
  track.samples = samples;
  track.sampleSize = 1;
  track.duration = 1;
  return MovieOf({track}, std::string(samples, '\0'));
}

std::string H264Mp4WithSubtitleBehind(uint32_t videoSamples, const std::string& subtitle) {
  const std::string idr = H264IdrSample(16);
  TrackSpec video = ControlTrack();
  video.timeScale = 0x7fffffff;
  video.samples = videoSamples;
  video.duration = 1;
  TrackSpec text;
  text.handler = "sbtl";
  text.sampleEntry = TimedTextEntry();
  text.samples = subtitle.empty() ? 0 : 1;
  text.sampleSize = static_cast<uint32_t>(subtitle.size());
  text.duration = 300;
  std::string data;
  data.reserve(idr.size() * videoSamples + subtitle.size());
  for (uint32_t i = 0; i < videoSamples; ++i) data += idr;
  text.dataOffset = static_cast<uint32_t>(data.size());
  return MovieOf({video, text}, data + subtitle);
}

std::vector<NamedMedia> Mp4FilesRefusedForTheirStreams() {
  return {{"init_segment.mp4", H264InitSegment()}, {"tracks_65.mp4", H264Mp4OfTracks(65)}};
}

namespace {

// Where the top-level movie box of `mp4` starts, and its size.
std::pair<size_t, size_t> MovieBoxOf(const std::string& mp4) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(mp4.data());
  for (size_t at = 0; at + 8 <= mp4.size();) {
    const uint32_t size = BoxBe32(bytes + at);
    if (size < 8 || size > mp4.size() - at) break;
    if (mp4.compare(at + 4, 4, "moov") == 0) return {at, size};
    at += size;
  }
  throw std::runtime_error("no whole movie box of 32-bit size at the top");
}

}  // namespace

std::string Mp4CutAfterMovie(const std::string& mp4) {
  const auto [at, size] = MovieBoxOf(mp4);
  return mp4.substr(0, at + size);
}

std::string Mp4WithCover(const std::string& mp4, const std::string& picture, uint32_t type) {
  const auto [at, size] = MovieBoxOf(mp4);
  // Behind the media data, the movie box grows without moving a sample.
  if (at + size != mp4.size()) throw std::runtime_error("the movie box is not the last box");
  const std::string handler = FullBox("hdlr", 0, Be(0, 4) + "mdir" + std::string(12, '\0') + std::string("\0", 1));
  const std::string cover = Box("covr", Box("data", Be(type, 4) + Be(0, 4) + picture));
  const std::string udta = Box("udta", FullBox("meta", 0, handler + Box("ilst", cover)));
  return mp4.substr(0, at) + Be(size + udta.size(), 4) + mp4.substr(at + 4) + udta;
}

void WriteMp4PastTheIndex(const std::string& path) {
  Mp4Layout layout;
  layout.samples = 100000000;
  layout.sampleSize = 1;
  layout.sampleDuration = 1;
  const std::string head = Mp4Laid(VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64)), H264IdrSample(16), layout);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  out.seekp((64 << 20) - 1);
  out.put('\0');
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string EditList(uint32_t edits, uint32_t editDuration) {
  std::string entries;
  entries.reserve(static_cast<size_t>(edits) * 12);
  const std::string entry = Be(editDuration, 4) + Be(0, 4) + Be(0x00010000, 4);
  for (uint32_t i = 0; i < edits; ++i) entries += entry;
  return Box("edts", FullBox("elst", 0, Be(edits, 4) + entries));
}

namespace {
std::vector<NamedMedia> LoopsAndListsOfSmallBoxes();
}  // namespace

std::vector<NamedMedia> HostileMp4Files() {
  const std::string entry = VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64));
  const std::string idr = H264IdrSample(16);
  auto laid = [&](auto&& change) {
    Mp4Layout layout;
    layout.samples = 89000000;
    change(layout);
    return Mp4Laid(entry, idr, layout);
  };
  std::vector<NamedMedia> files = {
      {"png_sample.mp4", Mp4OfOneSample(VisualSampleEntry("png ", 30000, 8000), Rgba16PngDeclaring(30000, 8000))},
      {"mjpeg_sample.mp4",
       Mp4OfOneSample(VisualSampleEntry("jpeg", 16384, 8192), JpegOfEmptyScans(16384, 8192, 1000))},
      {"sample_table.mp4", H264Mp4Declaring(64, 64, 64, 64, 89000000)},
      {"sps_16000.mp4", H264Mp4Declaring(16000, 16000, 64, 64)},
      {"entry_20000.mp4", H264Mp4Declaring(64, 64, 20000, 1000)},
      {"hvcc_runaway.mp4", HevcMp4OfRunawayConfig()},
      {"avc1_sps_in_sample.mp4", H264Mp4WithSpsInSample("avc1", 16000, 16000)},
      {"avc3_sps_in_sample.mp4", H264Mp4WithSpsInSample("avc3", 16000, 16000)},
      {"hvc1_sets_in_sample.mp4", HevcMp4WithSetsInSample("hvc1", 16000, 16000)},
      {"hev1_sets_in_sample.mp4", HevcMp4WithSetsInSample("hev1", 16000, 16000)},
      {"vvc1.mp4", Mp4OfOneSample(VisualSampleEntry("vvc1", 1280, 720), H264IdrSample(16))},
  };
  // The 89-million-sample tables wherever the library finds a track's tables,
  // and in every movie box it takes.
  for (const char* where : {"trak", "mdia", "minf", "edts", "udta"}) {
    files.push_back({std::string("tables_in_") + where + ".mp4", laid([&](Mp4Layout& l) { l.where = where; })});
  }
  for (const char* movie : {"hoov", "free", "nested"}) {
    files.push_back({std::string("movie_") + movie + ".mp4", laid([&](Mp4Layout& l) { l.movie = movie; })});
  }
  // A fragment's run of 85 million samples beside its track fragment.
  files.push_back({"run_beside_traf.mp4", laid([&](Mp4Layout& l) {
                     l.samples = 1;
                     l.movieAfter = Box("mvex", FullBox("trex", 0, Be(1, 4) + Be(1, 4) + Be(40, 4) + Be(idr.size(), 4) +
                                                                       Be(0, 4)));
                     const std::string moof =
                         Box("moof", FullBox("mfhd", 0, Be(1, 4)) +
                                         Box("traf", FullBox("tfhd", 0x020000, Be(1, 4)) + FullBox("tfdt", 0, Be(0, 4))) +
                                         FullBox("trun", 0, Be(85000000, 4)));
                     l.fileAfter = moof + Box("mdat", idr);
                   })});
  // A compressed movie in a 'hoov' box: nothing says what it inflates to.
  files.push_back({"compressed_hoov.mp4", laid([&](Mp4Layout& l) {
                     l.samples = 1;
                     l.movie = "hoov";
                     l.movieAfter = Box("cmov", Box("dcom", "zlib") +
                                                    Box("cmvd", Be(0x70000000, 4) + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)));
                   })});
  // A sample group description of 2.1 billion entries, holding one.
  files.push_back({"sample_groups.mp4", laid([&](Mp4Layout& l) {
                     l.samples = 1;
                     // Version 1, sync samples, a default length of 1, the count, one entry.
                     l.tablesAfter = Box("sgpd", Be(0x01000000, 4) + "sync" + Be(1, 4) + Be(0x7fffffff, 4) + "\x14");
                   })});
  // A million edits, each showing the whole of 100 samples (12 MB).
  files.push_back({"edit_list.mp4", laid([&](Mp4Layout& l) {
                     l.samples = 100;
                     l.edits = EditList(1000000, 4000);
                   })});
  // 89 million samples of a byte each on a video track, in an 11 MB file.
  files.push_back({"one_byte_samples.mp4", Mp4Laid(entry, idr + std::string(11 << 20, '\0'), [] {
                     Mp4Layout l;
                     l.samples = 89000000;
                     l.sampleSize = 1;
                     return l;
                   }())});
  for (NamedMedia& file : LoopsAndListsOfSmallBoxes()) files.push_back(std::move(file));
  return files;
}

namespace {

std::string PcmSoundEntry(const PcmRecordingSpec& spec) {
  const uint32_t bits = 8 * static_cast<uint32_t>(spec.bytesPerSample);
  const uint32_t frameBytes = static_cast<uint32_t>(spec.channels * spec.bytesPerSample);
  std::string fields =
      std::string(6, '\0') + Be(1, 2) + Be(static_cast<uint32_t>(spec.version), 2) + Be(0, 2) + Be(0, 4);
  if (spec.version == 2) {
    const double rate = 48000;
    uint64_t rateBits;
    std::memcpy(&rateBits, &rate, sizeof(rateBits));
    // Fixed fields, the structure's size and rate, then channels, bits,
    // signed packed little-endian integers, bytes and frames a packet.
    fields += Be(3, 2) + Be(16, 2) + Be(0xfffe, 2) + Be(0, 2) + Be(65536, 4) + Be(72, 4) + Be(rateBits, 8) +
              Be(static_cast<uint32_t>(spec.channels), 4) + Be(0x7f000000, 4) + Be(bits, 4) + Be(0xc, 4) +
              Be(frameBytes, 4) + Be(1, 4);
  } else {
    fields += Be(static_cast<uint32_t>(spec.channels), 2) + Be(bits, 2) + Be(0, 4) + Be(uint64_t{48000} << 16, 4);
    if (spec.version == 1) {
      fields += Be(1, 4) + Be(static_cast<uint32_t>(spec.bytesPerSample), 4) + Be(frameBytes, 4) + Be(2, 4);
    }
  }
  return Box(spec.fourcc, fields);
}

// An empty run of a movie fragment.
const std::string kEmptyRun = FullBox("trun", 0, Be(0, 4));

// A fragmented file of one 64 x 64 H.264 key frame described by `entry`,
// with `movieAfter` behind its track and `fragmentAfter` behind its run;
// `between` and `emptyFragments` fragments of an empty run each come
// between the movie and that fragment.
std::string FragmentedWith(const std::string& entry, const std::string& movieAfter, const std::string& fragmentAfter,
                           const std::string& between = "", int emptyFragments = 0) {
  const std::string sample = H264IdrSample(16);
  TrackParts track;
  track.inMinf = EmptyTables(entry);
  const std::string moov = Box("moov", MovieHeader(1000, 0) + TrackBox(track) +
                                           Box("mvex", FullBox("trex", 0, Be(1, 4) + Be(1, 4) + Be(40, 4) + Be(0, 8))) +
                                           movieAfter);
  const std::string empty =
      Box("moof", FullBox("mfhd", 0, Be(1, 4)) + Box("traf", FullBox("tfhd", 0x020000, Be(1, 4)) + kEmptyRun));
  std::string fragments = between;
  fragments.reserve(fragments.size() + empty.size() * static_cast<size_t>(emptyFragments));
  for (int i = 0; i < emptyFragments; ++i) fragments += empty;
  auto moof = [&](uint32_t dataOffset) {
    return Box("moof", FullBox("mfhd", 0, Be(1, 4)) +
                           Box("traf", FullBox("tfhd", 0x020000, Be(1, 4)) + FullBox("tfdt", 0, Be(0, 4)) +
                                           FullBox("trun", 0x201, Be(1, 4) + Be(dataOffset, 4) + Be(sample.size(), 4)) +
                                           fragmentAfter));
  };
  const std::string fragment = moof(static_cast<uint32_t>(moof(0).size() + 8));
  return Box("ftyp", "isom" + Be(0x200, 4) + "isomiso6") + moov + fragments + fragment + Box("mdat", sample);
}

// A segment index of track 1 whose `count` references start `first` bytes
// behind it, each `size` bytes long.
std::string SegmentIndex(uint32_t first, uint32_t count, uint32_t size) {
  std::string references;
  for (uint32_t i = 0; i < count; ++i) references += Be(size, 4) + Be(40, 4) + Be(0x90000000u, 4);
  return FullBox("sidx", 0, Be(1, 4) + Be(1000, 4) + Be(0, 4) + Be(first, 4) + Be(0, 2) + Be(count, 2) + references);
}

}  // namespace

void WritePcmRecording(const std::string& path, const PcmRecordingSpec& spec) {
  constexpr uint32_t kRate = 48000;
  const uint32_t seconds = static_cast<uint32_t>(spec.seconds);
  const uint32_t frameRate = static_cast<uint32_t>(spec.frameRate);
  const std::string frame = H264IdrSample(16);
  std::string videoChunk;
  for (uint32_t i = 0; i < frameRate; ++i) videoChunk += frame;
  const uint32_t frameBytes = static_cast<uint32_t>(spec.channels * spec.bytesPerSample);
  const uint64_t perSecond = videoChunk.size() + uint64_t{kRate} * frameBytes;
  const std::string ftyp = Box("ftyp", "qt  " + Be(0x200, 4) + "qt  ");
  const uint64_t dataStart = ftyp.size() + 16;
  const uint64_t dataEnd = dataStart + perSecond * seconds;
  const bool wide = dataEnd > 0xffffffffu;
  std::string videoOffsets, soundOffsets;
  for (uint64_t second = 0; second < seconds; ++second) {
    const uint64_t at = dataStart + second * perSecond;
    videoOffsets += Be(at, wide ? 8 : 4);
    soundOffsets += Be(at + videoChunk.size(), wide ? 8 : 4);
  }
  TrackParts video;
  video.timescale = frameRate;
  video.mediaDuration = seconds * frameRate;
  video.movieDuration = seconds * 1000;
  video.inMinf = Box("stbl", SampleTables(VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64)), seconds * frameRate,
                                          1, frameRate, static_cast<uint32_t>(frame.size()), seconds, videoOffsets,
                                          wide));
  TrackParts sound;
  sound.id = 2;
  sound.handler = "soun";
  sound.timescale = kRate;
  sound.mediaDuration = seconds * kRate;
  sound.movieDuration = seconds * 1000;
  sound.inMinf = Box("stbl", SampleTables(PcmSoundEntry(spec), seconds * kRate, 1, kRate, frameBytes, seconds,
                                          soundOffsets, wide));
  const std::string moov = Box("moov", MovieHeader(1000, seconds * 1000, 3) + TrackBox(video) + TrackBox(sound));
  // The sound is a hole: the file takes the disk its pictures and boxes do.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ftyp << Be(1, 4) << "mdat" << Be(dataEnd - ftyp.size(), 8);
  for (uint64_t second = 0; second < seconds; ++second) {
    out.seekp(static_cast<std::streamoff>(dataStart + second * perSecond));
    out << videoChunk;
  }
  out.seekp(static_cast<std::streamoff>(dataEnd));
  out << moov;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool HostileMp4OfUnreadVideo(const std::string& name) {
  return name == "vvc1.mp4" || name == "png_sample.mp4" || name == "mjpeg_sample.mp4";
}

std::string Mp4WithRunawayFragment(const std::string& mp4) {
  return mp4 + Box("moof", FullBox("mfhd", 0, Be(1, 4)) + Box("traf", FullBox("tfhd", 0x020000, Be(1, 4))) +
                               FullBox("trun", 0, Be(0x7fffffff, 4)));
}

std::vector<NamedMedia> Mp4FilesPastTheirTotal() {
  const std::string entry = VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64));
  std::vector<NamedMedia> files;
  // Eight tracks of 8192 one-byte samples over the same 16 KB.
  {
    constexpr uint32_t kTracks = 8, kSamples = 8192;
    const std::string ftyp = Box("ftyp", "isom" + Be(0x200, 4) + "isomiso2avc1mp41");
    auto moov = [&](uint32_t offset) {
      std::string tracks;
      for (uint32_t id = 1; id <= kTracks; ++id) {
        TrackParts track;
        track.id = id;
        track.mediaDuration = track.movieDuration = 40 * kSamples;
        track.inMinf = Box("stbl", SampleTables(entry, kSamples, 40, kSamples, 1, 1, Be(offset, 4), false));
        tracks += TrackBox(track);
      }
      return Box("moov", MovieHeader(1000, 40 * kSamples, kTracks + 1) + tracks);
    };
    const uint32_t offset = static_cast<uint32_t>(ftyp.size() + moov(0).size() + 8);
    files.push_back({"tracks_past_total.mp4", ftyp + moov(offset) + Box("mdat", std::string(16384, '\0'))});
  }
  // The 89-million-sample tables in a sound entry's 'wave' box and in a
  // metadata list, under the track.
  for (const char* where : {"wave", "ilst"}) {
    Mp4Layout layout;
    layout.samples = 89000000;
    layout.where = where;
    files.push_back({std::string("tables_in_") + where + ".mp4", Mp4Laid(entry, H264IdrSample(16), layout)});
  }
  // A hundred empty tracks and a thousand empty fragments: the library keeps
  // an entry for each track with each fragment.
  {
    std::string tracks;
    for (uint32_t id = 1; id <= 100; ++id) {
      TrackParts track;
      track.id = id;
      track.inMinf = EmptyTables(entry);
      tracks += TrackBox(track);
    }
    std::string fragments;
    for (int i = 0; i < 1000; ++i) fragments += Box("moof", "");
    files.push_back({"empty_fragments.mp4", Box("ftyp", "isom" + Be(0x200, 4) + "isomiso6") +
                                                Box("moov", MovieHeader(1000, 0, 101) + tracks) + fragments});
  }
  // 100,000 one-byte samples, a time offset for the first: the library
  // gives every sample one.
  {
    Mp4Layout layout;
    layout.samples = 100000;
    layout.sampleSize = 1;
    layout.tablesAfter = FullBox("ctts", 0, Be(1, 4) + Be(1, 4) + Be(0, 4));
    files.push_back({"time_offsets_spread.mp4", Mp4Laid(entry, H264IdrSample(16) + std::string(100000, '\0'), layout)});
  }
  return files;
}

namespace {

// Small boxes declaring what the library spends by counts and loops.
std::vector<NamedMedia> LoopsAndListsOfSmallBoxes() {
  const std::string entry = VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64));
  std::vector<NamedMedia> files;
  // Three HEVC tracks whose sample groups of sync samples name 90 million
  // samples each, described as clean random access (360 MB each, past the
  // whole-file budget together, each under the library's allocation cap).
  const std::string sample = HevcSampleWithSets(64, 64);
  TrackSpec grouped;
  grouped.sampleEntry = HevcEntryWithoutSets("hvc1");
  grouped.sampleSize = static_cast<uint32_t>(sample.size());
  grouped.inTrak = Box("sgpd", Be(0x01000000, 4) + "sync" + Be(1, 4) + Be(1, 4) + "\x15") +
                   FullBox("sbgp", 0, "sync" + Be(2, 4) + Be(45000000, 4) + Be(1, 4) + Be(45000000, 4) + Be(1, 4));
  files.push_back({"hevc_sync_groups.mp4", MovieOf({grouped, grouped, grouped}, sample)});
  // QuickTime's metadata keys: 60 million declared, each given a pointer
  // before the first is read (480 MB).
  Mp4Layout keys;
  keys.movieAfter = Box("meta", FullBox("hdlr", 0, Be(0, 4) + "mdta" + std::string(13, '\0')) +
                                    FullBox("keys", 0, Be(60000000, 4) + Be(32, 4) + "mdta" + "com.apple.quicktime.make"));
  files.push_back({"metadata_keys.mp4", Mp4Laid(entry, H264IdrSample(16), keys)});
  // Ten empty runs of a fragment beside a track without a header, and
  // beside one whose id reads as negative (a billion steps each).
  std::string runs;
  for (int i = 0; i < 10; ++i) runs += kEmptyRun;
  TrackParts headless;
  headless.id = 2;
  headless.header = false;
  headless.inMinf = EmptyTables(entry);
  files.push_back({"runs_beside_headless_track.mp4", FragmentedWith(entry, TrackBox(headless), runs)});
  TrackParts negative = headless;
  negative.id = 0x80000000u;
  negative.header = true;
  files.push_back({"runs_beside_negative_track_id.mp4", FragmentedWith(entry, TrackBox(negative), runs)});
  // Segment indexes each listing a fragment before those listed before it:
  // each is moved in the library's list (57,000 in 2.5 MB: 74 s).
  std::string backwards;
  constexpr uint32_t kIndexes = 2000;
  const uint32_t indexSize = static_cast<uint32_t>(SegmentIndex(0, 1, 1).size());
  for (uint32_t i = 0; i < kIndexes; ++i) backwards += SegmentIndex((indexSize + 1) * (kIndexes - i), 1, 1);
  files.push_back({"segment_indexes_backwards.mp4", FragmentedWith(entry, "", "", backwards)});
  // A segment index of 65535 fragments past the file's end, and 3000 empty
  // fragments before them: each is put before the listed ones, and each of
  // its runs looks through them all.
  files.push_back({"runs_before_listed_fragments.mp4",
                   FragmentedWith(entry, "", "", SegmentIndex(1 << 30, 65535, 1), 3000)});
  // A segment index of 65535 fragments that reaches the file's end, which
  // the library takes as complete, and one fragment of 20,000 empty runs,
  // each looking through the 65534 listed after it: what a real file of as
  // many fragments spends as it plays, twenty thousand times over.
  std::string manyRuns;
  for (int i = 0; i < 20000; ++i) manyRuns += kEmptyRun;
  auto completeIndex = [](uint32_t last) {
    std::string references;
    for (uint32_t i = 0; i < 65534; ++i) references += Be(1, 4) + Be(40, 4) + Be(0x90000000u, 4);
    references += Be(last, 4) + Be(40, 4) + Be(0x90000000u, 4);
    return FullBox("sidx", 0, Be(1, 4) + Be(1000, 4) + Be(0, 4) + Be(0, 4) + Be(0, 2) + Be(65535, 2) + references);
  };
  const std::string probe = FragmentedWith(entry, "", manyRuns, completeIndex(0));
  const size_t indexEnd = probe.find("sidx") - 4 + completeIndex(0).size();
  files.push_back({"runs_under_a_complete_index.mp4",
                   FragmentedWith(entry, "", manyRuns, completeIndex(static_cast<uint32_t>(probe.size() - indexEnd - 65534)))});
  return files;
}

}  // namespace

std::vector<NamedMedia> Mp4FilesOfBoxesLeftUnread() {
  const std::string idr = H264IdrSample(16);
  std::vector<NamedMedia> files;
  // Ten thousand chapters, each a title of 64 KB the library would read
  // and keep, all over the same bytes (1.15 GB, 20 s); and a hundred named
  // by the video ten thousand times.
  const std::string title = Be(65000, 2) + std::string(65000, 'A');
  for (const auto& [name, chapters, named] :
       {std::tuple<const char*, uint32_t, int>{"chapters_10000.mp4", 10000, 1},
        std::tuple<const char*, uint32_t, int>{"chapters_named_10000_times.mp4", 100, 10000}}) {
    TrackSpec video = ControlTrack();
    std::string references;
    for (int i = 0; i < named; ++i) references += Be(2, 4);
    video.inTrak = Box("tref", Box("chap", references));
    TrackSpec text;
    text.handler = "text";
    text.sampleEntry = TimedTextEntry();
    text.samples = chapters;
    text.sampleSize = static_cast<uint32_t>(title.size());
    text.dataOffset = static_cast<uint32_t>(idr.size());
    text.sameBytes = true;
    files.push_back({name, MovieOf({video, text}, idr + title)});
  }
  // A random-access box hidden in a free box at the file's end, found from
  // its last four bytes once a free box before the movie turns the search
  // on: 20,000 fragments listed backwards, and the file's one fragment
  // listed as starting at 1000 seconds.
  const std::string entry = VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64));
  const std::string marker = Box("free", std::string("Anevia\x1a\x1a", 8) + std::string(8, '\0'));
  const std::string plain = FragmentedWith(entry, "", "");
  const size_t ftyp = 24;
  const std::string file = plain.substr(0, ftyp) + marker + plain.substr(ftyp);
  const uint64_t fragmentAt = file.find("moof") - 4;
  constexpr uint32_t kListed = 20000;
  std::string listed;
  listed.reserve(kListed * 19);
  for (uint32_t i = 0; i < kListed; ++i) listed += Be(i, 8) + Be((uint64_t{1} << 32) - i, 8) + std::string(3, '\1');
  listed += Be(1000000, 8) + Be(fragmentAt, 8) + std::string(3, '\1');
  const std::string tfra = Box("tfra", Be(0x01000000, 4) + Be(1, 4) + Be(0, 4) + Be(kListed + 1, 4) + listed);
  const uint32_t mfraSize = static_cast<uint32_t>(8 + tfra.size() + 16);
  const std::string mfra = Box("mfra", tfra + FullBox("mfro", 0, Be(mfraSize, 4)));
  files.push_back({"random_access_found_from_the_end.mp4", file + Box("free", mfra)});
  return files;
}

std::vector<NamedMedia> EncryptedMp4Files() {
  const std::string config = AvcConfigBox(64, 64);
  const std::string clear = VisualSampleEntry("avc1", 64, 64, config);
  // A protected H.264 entry of the common scheme, its key's constant
  // initialisation vector in the entry: a sample's record takes no bytes.
  const std::string tenc = FullBox("tenc", 0x01000000, std::string(2, '\0') + "\x01" + std::string(17, '\0') +
                                                           "\x10" + std::string(16, '\0'));
  const std::string sinf =
      Box("sinf", Box("frma", "avc1") + FullBox("schm", 0, "cenc" + Be(0x10000, 4)) + Box("schi", tenc));
  const std::string protectedEntry = VisualSampleEntry("encv", 64, 64, config + sinf);
  std::string systems;
  for (int i = 0; i < 1000; ++i) systems += FullBox("pssh", 0, std::string(16, '\x11') + Be(0, 4));
  const std::string piffSenc = "\xa2\x39\x4f\x52\x5a\x9b\x4f\x14\xa2\x44\x6c\x42\x7c\x64\x8d\xf4";
  return {
      {"sample_encryption.mp4", FragmentedWith(protectedEntry, "", FullBox("senc", 0, Be(67000000, 4)))},
      {"protection_systems.mp4", FragmentedWith(clear, systems, "")},
      {"protected_entry.mp4", Mp4OfOneSample(protectedEntry, H264IdrSample(16))},
      {"piff_sample_encryption.mp4",
       FragmentedWith(clear, "", Box("uuid", piffSenc + Be(0, 4) + Be(3000000, 4)))},
      {"auxiliary_key_info.mp4",
       FragmentedWith(clear, "", FullBox("saiz", 1, "cenc" + Be(0, 4) + Be(0, 1) + Be(3000000, 4)) +
                                     FullBox("saio", 1, "cenc" + Be(0, 4) + Be(1, 4) + Be(0, 4)))},
  };
}

namespace {

// The one track of an MP4 the ffmpeg tool wrote: its sample entry, timing,
// composition offsets, key frames and each sample's bytes.
struct UnitTrack {
  std::string sampleDescription;  // the whole 'stsd' box
  uint32_t timescale = 0;
  uint32_t delta = 0;  // the first sample's duration; the tool keeps it
  std::vector<std::string> samples;
  std::vector<std::pair<uint32_t, uint32_t>> compositionRuns;  // count, offset
  std::vector<uint32_t> syncSamples;  // 1-based; empty when every sample is one
};

UnitTrack ReadUnitTrack(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  std::vector<FoundBox> boxes;
  if (!WalkBoxes(b, 0, b.size(), "", &boxes)) throw std::runtime_error("cannot read the boxes of " + path);
  auto payload = [&](const std::string& type) -> const uint8_t* {
    for (const FoundBox& box : boxes) {
      if (box.path == "moov/trak/mdia/" + type || box.path == "moov/trak/mdia/minf/stbl/" + type)
        return &b[box.offset + 8];
    }
    return nullptr;
  };
  const uint8_t* mdhd = payload("mdhd");
  const uint8_t* stts = payload("stts");
  const uint8_t* stsz = payload("stsz");
  const uint8_t* stsc = payload("stsc");
  const uint8_t* stco = payload("stco");
  if (!mdhd || !stts || !stsz || !stsc || !stco || BoxBe32(stsz + 4) != 0) {
    throw std::runtime_error("unexpected tables in " + path);
  }
  UnitTrack t;
  for (const FoundBox& box : boxes) {
    if (box.path == "moov/trak/mdia/minf/stbl/stsd") {
      t.sampleDescription.assign(reinterpret_cast<const char*>(&b[box.offset]), box.size);
    }
  }
  t.timescale = BoxBe32(mdhd + (mdhd[0] == 1 ? 20 : 12));
  t.delta = BoxBe32(stts + 12);
  if (const uint8_t* ctts = payload("ctts")) {
    for (uint32_t i = 0; i < BoxBe32(ctts + 4); ++i) {
      t.compositionRuns.emplace_back(BoxBe32(ctts + 8 + 8 * i), BoxBe32(ctts + 12 + 8 * i));
    }
  }
  if (const uint8_t* stss = payload("stss")) {
    for (uint32_t i = 0; i < BoxBe32(stss + 4); ++i) t.syncSamples.push_back(BoxBe32(stss + 8 + 4 * i));
  }
  // Chunk by chunk, as the sample-to-chunk runs say.
  const uint32_t samples = BoxBe32(stsz + 8), chunks = BoxBe32(stco + 4), runs = BoxBe32(stsc + 4);
  uint32_t sample = 0;
  for (uint32_t chunk = 1; chunk <= chunks; ++chunk) {
    uint32_t perChunk = 0;
    for (uint32_t r = 0; r < runs && BoxBe32(stsc + 8 + 12 * r) <= chunk; ++r) perChunk = BoxBe32(stsc + 12 + 12 * r);
    uint64_t at = BoxBe32(stco + 8 + 4 * (chunk - 1));
    for (uint32_t i = 0; i < perChunk && sample < samples; ++i, ++sample) {
      const uint32_t size = BoxBe32(stsz + 12 + 4 * sample);
      if (at + size > b.size()) throw std::runtime_error("a sample past the end of " + path);
      t.samples.emplace_back(reinterpret_cast<const char*>(&b[at]), size);
      at += size;
    }
  }
  return t;
}

}  // namespace

void WriteLongRecording(const std::string& path, const LongRecordingSpec& spec) {
  // Eight seconds hold a whole number of pictures and of 1024-sample AAC frames.
  constexpr int kUnitSeconds = 8;
  constexpr uint32_t kAacFrames = 48000 * kUnitSeconds / 1024;
  if (spec.seconds <= 0 || spec.seconds % kUnitSeconds != 0 || spec.seconds > 2 * 86400 || spec.fps <= 0) {
    throw std::invalid_argument("long recording spec out of range");
  }
  TempDir dir;
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  const std::string fps = std::to_string(spec.fps);
  std::string output;
  if (RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                  "color=c=gray:size=" + size + ":rate=" + fps, "-t", std::to_string(kUnitSeconds), "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-g", fps, "-keyint_min", fps, "-sc_threshold", "0", "-bf", "2",
                  dir.File("video.mp4")},
                 &output) != 0 ||
      // A second more than the unit: the encoder's priming frame is left out.
      RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t",
                  std::to_string(kUnitSeconds + 1), "-c:a", "aac", dir.File("sound.mp4")},
                 &output) != 0) {
    throw std::runtime_error("ffmpeg failed: " + output);
  }
  const UnitTrack video = ReadUnitTrack(dir.File("video.mp4"));
  UnitTrack sound = ReadUnitTrack(dir.File("sound.mp4"));
  const uint32_t pictures = static_cast<uint32_t>(spec.fps * kUnitSeconds);
  if (video.samples.size() != pictures || sound.samples.size() < kAacFrames + 1) {
    throw std::runtime_error("unexpected unit from ffmpeg");
  }
  sound.samples = std::vector<std::string>(sound.samples.begin() + 1, sound.samples.begin() + 1 + kAacFrames);
  std::string videoBytes, soundBytes;
  for (const std::string& s : video.samples) videoBytes += s;
  for (const std::string& s : sound.samples) soundBytes += s;

  const uint64_t units = static_cast<uint64_t>(spec.seconds / kUnitSeconds);
  const std::string ftyp = Box("ftyp", "isom" + Be(0x200, 4) + "isomiso2avc1mp41");
  const uint64_t dataStart = ftyp.size() + 16;
  const uint64_t perUnit = videoBytes.size() + soundBytes.size();
  const uint64_t dataEnd = dataStart + perUnit * units;
  const bool wide = dataEnd > 0xffffffffu;
  std::string videoOffsets, soundOffsets, videoSizes, soundSizes, runs, syncs;
  for (uint64_t u = 0; u < units; ++u) {
    const uint64_t at = dataStart + u * perUnit;
    videoOffsets += Be(at, wide ? 8 : 4);
    soundOffsets += Be(at + videoBytes.size(), wide ? 8 : 4);
    for (const std::string& s : video.samples) videoSizes += Be(s.size(), 4);
    for (const std::string& s : sound.samples) soundSizes += Be(s.size(), 4);
    for (const auto& [count, offset] : video.compositionRuns) runs += Be(count, 4) + Be(offset, 4);
    for (uint32_t s : video.syncSamples) syncs += Be(u * pictures + s, 4);
  }
  const uint32_t movieMs = static_cast<uint32_t>(spec.seconds) * 1000;
  const auto tables = [&](const UnitTrack& t, uint32_t perChunk, const std::string& sizes,
                          const std::string& offsets, const std::string& more) {
    const uint64_t samples = perChunk * units;
    return Box("stbl", t.sampleDescription + FullBox("stts", 0, Be(1, 4) + Be(samples, 4) + Be(t.delta, 4)) + more +
                           FullBox("stsc", 0, Be(1, 4) + Be(1, 4) + Be(perChunk, 4) + Be(1, 4)) +
                           FullBox("stsz", 0, Be(0, 4) + Be(samples, 4) + sizes) +
                           FullBox(wide ? "co64" : "stco", 0, Be(units, 4) + offsets));
  };
  std::string videoMore;
  if (!video.compositionRuns.empty()) {
    videoMore += FullBox("ctts", 0, Be(video.compositionRuns.size() * units, 4) + runs);
  }
  if (!video.syncSamples.empty()) videoMore += FullBox("stss", 0, Be(video.syncSamples.size() * units, 4) + syncs);
  TrackParts picture;
  picture.timescale = video.timescale;
  picture.mediaDuration = pictures * units * video.delta;
  picture.movieDuration = movieMs;
  // The pictures start at 0 despite the B-frames' delay, as the tool writes it.
  const uint32_t delay = video.compositionRuns.empty() ? 0 : video.compositionRuns.front().second;
  picture.edits = Box("edts", FullBox("elst", 0, Be(1, 4) + Be(movieMs, 4) + Be(delay, 4) + Be(0x00010000, 4)));
  picture.inMinf = tables(video, pictures, videoSizes, videoOffsets, videoMore);
  TrackParts audio;
  audio.id = 2;
  audio.handler = "soun";
  audio.timescale = sound.timescale;
  audio.mediaDuration = kAacFrames * units * sound.delta;
  audio.movieDuration = movieMs;
  audio.inMinf = tables(sound, kAacFrames, soundSizes, soundOffsets, "");
  const std::string moov = Box("moov", MovieHeader(1000, movieMs, 3) + TrackBox(picture) + TrackBox(audio));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ftyp << Be(1, 4) << "mdat" << Be(dataEnd - ftyp.size(), 8);
  for (uint64_t u = 0; u < units; ++u) out << videoBytes << soundBytes;
  out << moov;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace zelvo::test
