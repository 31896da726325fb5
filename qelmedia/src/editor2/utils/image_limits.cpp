#include "editor2/utils/image_limits.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "llog/llog.h"

namespace tav {

namespace {

bool Refuse(const std::string& why, std::string* failure) {
  LLOGW << "refusing to decode: " << why;
  if (failure) *failure = why;
  return false;
}

bool SizeAllowed(int width, int height, std::string* failure) {
  if (width <= kMaxImageSide && height <= kMaxImageSide && int64_t{width} * height <= kMaxImagePixels) return true;
  const std::string declared = "the picture declares " + std::to_string(width) + " x " + std::to_string(height);
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return Refuse(declared + " pixels, a side longer than the " + std::to_string(kMaxImageSide) + " allowed", failure);
  }
  return Refuse(declared + " pixels, more than the " + std::to_string(kMaxImagePixels) + " allowed", failure);
}

// Where a JPEG's SOI marker is, behind the fill bytes stb skips; 0 for bytes
// that are no JPEG.
size_t JpegStart(const uint8_t* data, size_t size) {
  size_t start = 0;
  while (start < size && data[start] == 0xFF) ++start;
  return start > 0 && start < size && data[start] == 0xD8 ? start : 0;
}

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The bytes of a PNG's filtered rows: a filter byte and the packed samples of
// each row, of each of the seven passes when interlaced.
uint64_t PngRowBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel, bool interlaced) {
  auto rows = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
  if (!interlaced) return rows(width, height);
  static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  auto passSide = [](uint64_t side, int start, int step) {
    return side > uint64_t(start) ? (side - start + step - 1) / step : 0;
  };
  for (int pass = 0; pass < 7; ++pass) {
    total += rows(passSide(width, kStart[pass][0], kStep[pass][0]), passSide(height, kStart[pass][1], kStep[pass][1]));
  }
  return total;
}

// stb's inflate grows its output without bound on some malformed or cut
// streams, reading past their end or tables it left unset (366 bytes made it
// fill 1.8 GB in 90 s), and it sizes its buffers by the header before it finds
// the data short: a PNG reaches it only when zlib inflates its pixel data to
// the stream's end, to exactly the rows its header declares. Other bytes pass.
bool PngPixelDataBounded(const uint8_t* data, size_t size, std::string* failure) {
  if (size < 8 + 25 || !IsPng(data, size) || std::memcmp(data + 12, "IHDR", 4) != 0) return true;
  const uint8_t* ihdr = data + 16;
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int colourType = ihdr[9];
  const int channels = colourType <= 6 ? kChannels[colourType] : 0;
  if (channels == 0) return true;  // the decoder refuses it
  const uint64_t expected =
      PngRowBytes(BigEndian32(ihdr), BigEndian32(ihdr + 4), uint64_t{ihdr[8]} * channels, ihdr[12] != 0);

  z_stream stream{};
  bool raw = false;  // Apple's CgBI variant: deflate without the zlib wrapper
  for (size_t at = 8; at + 8 <= size;) {
    if (std::memcmp(data + at + 4, "CgBI", 4) == 0) raw = true;
    at += 8 + size_t{BigEndian32(data + at)} + 4;
  }
  if (inflateInit2(&stream, raw ? -15 : 15) != Z_OK) return true;
  uint8_t out[1 << 16];
  uint64_t produced = 0;
  int status = Z_OK;
  for (size_t at = 8; at + 8 <= size && status == Z_OK && produced <= expected;) {
    const size_t length = BigEndian32(data + at);
    const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
    const size_t start = at + 8;
    at = length > size - start ? size : start + length + 4;
    if (!idat) continue;
    stream.next_in = const_cast<uint8_t*>(data + start);
    stream.avail_in = static_cast<uInt>(std::min(length, size - start));
    while (status == Z_OK && stream.avail_in > 0 && produced <= expected) {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      status = inflate(&stream, Z_NO_FLUSH);
      produced += sizeof out - stream.avail_out;
      if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible: more input needed
    }
  }
  inflateEnd(&stream);
  if (status == Z_STREAM_END && produced == expected) return true;
  const std::string why =
      produced > expected ? "the PNG's pixel data inflates past the " + std::to_string(expected) +
                                " bytes its header declares"
      : status == Z_STREAM_END ? "the PNG's pixel data holds fewer than the " + std::to_string(expected) +
                                     " bytes its header declares"
                               : "the PNG's pixel data is cut or corrupt";
  return Refuse(why, failure);
}

// What the walk of a JPEG's segments counts for the checks below.
struct JpegScans {
  uint64_t coded = 0;    // bytes between segments from the first scan on: at least the entropy-coded data
  uint64_t blocks = 0;   // of the frame: each component's, in whole MCUs, as the decoders keep them
  uint64_t decoded = 0;  // summed over the scans: the blocks each scan decodes
  int scans = 0;
  bool progressive = false;
};

// stb keeps a JPEG's Huffman tables in heap memory it never clears, and
// decodes a scan with whatever tables the scan names: one no DHT segment has
// defined is the garbage a freed block left there, whose lookups read anywhere
// (found by fuzzing: a wild read, or an assertion of the packaged build). A
// scan may only use tables defined before it, so such a JPEG is refused. Its
// component planes are not cleared either: a component no scan decodes (a
// progressive one: no first DC scan) would come out as what the heap held, so
// that is refused too. The walk finds at least every segment stb reads: it
// skips junk between segments and, in entropy-coded data, stuffed bytes and
// restart markers, as stb does, and counts in `scans` what the checks below
// take.
bool JpegScansUseDefinedTables(const uint8_t* data, size_t size, std::string* failure, JpegScans* scans) {
  const size_t start = JpegStart(data, size);
  if (start == 0) return true;
  bool defined[2][4] = {};  // [DC, AC][table]
  int components = 0;       // of the frame
  int componentIds[4] = {};
  bool decoded[4] = {};
  // Per component: its blocks in an MCU, and those a scan of it alone decodes.
  uint64_t mcuBlocks[4] = {}, ownBlocks[4] = {}, mcus = 0;
  bool scanned = false;
  for (size_t at = start + 1; at < size;) {
    const size_t from = at;
    while (at < size && data[at] != 0xFF) ++at;
    if (scanned) scans->coded += at - from;
    while (at < size && data[at] == 0xFF) ++at;  // fill bytes
    if (at >= size) break;
    const uint8_t marker = data[at++];
    if (marker == 0xD9) break;  // EOI
    // A stuffed zero, TEM, a restart marker or SOI: no length follows.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      if (scanned && marker == 0x00) ++scans->coded;
      continue;
    }
    if (size - at < 2) break;
    const size_t length = size_t{data[at]} << 8 | data[at + 1];
    if (length < 2) continue;
    const uint8_t* segment = data + at + 2;
    const size_t held = std::min(length, size - at) - 2;
    at += length;
    if (marker >= 0xC0 && marker <= 0xC2 && components == 0 && held >= 6) {
      scans->progressive = marker == 0xC2;
      components = std::min<int>(segment[5], 4);  // stb refuses more
      // Sampling factors out of 1 to 4 fail the decode; they count as 1.
      int sampling[4][2] = {}, most[2] = {1, 1};
      for (int i = 0; i < components; ++i) {
        componentIds[i] = 6 + 3 * size_t(i) < held ? segment[6 + 3 * i] : -1;
        for (int axis = 0; axis < 2; ++axis) {
          const int factor = 7 + 3 * size_t(i) < held ? (segment[7 + 3 * i] >> (axis == 0 ? 4 : 0)) & 15 : 1;
          sampling[i][axis] = factor >= 1 && factor <= 4 ? factor : 1;
          most[axis] = std::max(most[axis], sampling[i][axis]);
        }
      }
      const uint64_t height = uint64_t{segment[1]} << 8 | segment[2], width = uint64_t{segment[3]} << 8 | segment[4];
      mcus = (width + 8 * most[0] - 1) / (8 * most[0]) * ((height + 8 * most[1] - 1) / (8 * most[1]));
      for (int i = 0; i < components; ++i) {
        mcuBlocks[i] = uint64_t(sampling[i][0]) * sampling[i][1];
        const uint64_t columns = (width * sampling[i][0] + most[0] - 1) / most[0];
        const uint64_t rows = (height * sampling[i][1] + most[1] - 1) / most[1];
        ownBlocks[i] = (columns + 7) / 8 * ((rows + 7) / 8);
        scans->blocks += mcus * mcuBlocks[i];
      }
    }
    if (marker == 0xC4) {
      for (size_t p = 0; p + 17 <= held;) {
        size_t values = 0;
        for (int i = 1; i <= 16; ++i) values += segment[p + i];
        const int tableClass = segment[p] >> 4, table = segment[p] & 15;
        if (p + 17 + values > held) break;
        if (tableClass <= 1 && table <= 3) defined[tableClass][table] = true;
        p += 17 + values;
      }
    } else if (marker == 0xDA && held >= 1) {
      scanned = true;
      ++scans->scans;
      const size_t inScan = segment[0];
      if (held < 1 + 2 * inScan + 3) continue;
      const uint8_t spectralStart = segment[1 + 2 * inScan];
      const uint8_t approximationHigh = segment[3 + 2 * inScan] >> 4;
      // Progressive scans: a first DC scan decodes DC codes only (and clears
      // the blocks), an AC scan AC codes only, a DC refinement none.
      const bool firstDc = spectralStart == 0 && approximationHigh == 0;
      const bool usesDc = !scans->progressive || firstDc;
      const bool usesAc = !scans->progressive || spectralStart != 0;
      for (size_t i = 0; i < inScan; ++i) {
        // libjpeg reads only the selectors its scan uses (neither in a DC
        // refinement), so the others may name any table, and the scan still
        // walks its blocks. One used that names none of the four fails every
        // decoder.
        const int dc = segment[2 + 2 * i] >> 4, ac = segment[2 + 2 * i] & 15;
        if ((usesDc && (dc > 3 || !defined[0][dc])) || (usesAc && (ac > 3 || !defined[1][ac]))) {
          return Refuse("the JPEG's scan uses a Huffman table no segment before it defines", failure);
        }
        const int* id = std::find(componentIds, componentIds + components, segment[1 + 2 * i]);
        if (id == componentIds + components) continue;
        if (usesDc) decoded[id - componentIds] = true;
        // A scan of one component walks that component's blocks, one of more
        // walks the MCUs, each with the blocks of its components.
        scans->decoded += inScan == 1 ? ownBlocks[id - componentIds] : mcus * mcuBlocks[id - componentIds];
      }
    }
  }
  if (std::find(decoded, decoded + components, false) != decoded + components) {
    return Refuse("the JPEG has a component no scan decodes", failure);
  }
  return true;
}

// Every 8 x 8 block of a JPEG takes at least one bit of coded data (a DC code
// in its first scan), and the component of the highest sampling covers the
// whole picture in blocks. stb makes up zeros for data the file lacks, so
// without this a JPEG of 200 bytes decodes 128 megapixels.
bool JpegHoldsItsBlocks(int width, int height, uint64_t coded, std::string* failure) {
  const uint64_t blocks = (uint64_t(width) + 7) / 8 * ((uint64_t(height) + 7) / 8);
  const uint64_t needed = (blocks + 7) / 8;
  if (coded >= needed) return true;
  return Refuse("the JPEG holds " + std::to_string(coded) + " bytes of coded data, fewer than the " +
                    std::to_string(needed) + " its " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels take",
                failure);
}

// Each scan has the decoders walk all the blocks of its components again,
// whatever data it holds: a progressive AC scan without any is 10 bytes, so a
// file of 272 KB had a 16384 x 8192 picture's 2 M blocks walked 1000 times
// (12 to 24 s of CPU a reader, minutes for 10,000 scans), and stb decoded 100
// repeated baseline scans of it in 17 s. A sequential JPEG decodes each
// component in one scan. A progressive one sends each coefficient band of
// each component once and then refines it a bit a scan: libjpeg's
// progression (cjpeg, jpegtran, OpenCV's and Qt's writers) takes at most 6
// scans a block (DC and its refinement, two AC bands, two refinements), and
// so does the script of the most scans an optimising encoder's search picks
// (mozjpeg's: DC, two AC bands three bits short, three refinements). 16, over
// twice that, lets scripts of up to 10 bands or refinements more a component
// pass and holds the decode under three times that of a real progressive
// picture of its size.
constexpr uint64_t kMaxProgressiveScansPerBlock = 16;

bool JpegScansBounded(const JpegScans& scans, std::string* failure) {
  const uint64_t perBlock = scans.progressive ? kMaxProgressiveScansPerBlock : 1;
  if (scans.decoded <= perBlock * scans.blocks) return true;
  const std::string allowed = scans.progressive ? std::to_string(perBlock) + " scans" : "one scan";
  return Refuse("the JPEG's " + std::to_string(scans.scans) + " scans decode " + std::to_string(scans.decoded) +
                    " blocks, more than " + allowed + " of its " + std::to_string(scans.blocks) + " blocks",
                failure);
}

}  // namespace

bool DeclaredImageSizeAllowed(const uint8_t* data, size_t size, std::string* failure) {
  int width = 0, height = 0, channels = 0;
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) return true;
  const bool jpeg = JpegStart(data, size) != 0;
  if (!jpeg && !IsPng(data, size)) return Refuse(kUnknownImageType, failure);
  if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) return true;
  if (!SizeAllowed(width, height, failure) || !PngPixelDataBounded(data, size, failure)) return false;
  JpegScans scans;
  return !jpeg || (JpegScansUseDefinedTables(data, size, failure, &scans) &&
                   JpegHoldsItsBlocks(width, height, scans.coded, failure) && JpegScansBounded(scans, failure));
}

const char* CheckedStillFormat(const uint8_t* data, size_t size, std::string* failure) {
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) {
    Refuse(size == 0 ? "the file is empty" : "the file is too large", failure);
    return nullptr;
  }
  if (!DeclaredImageSizeAllowed(data, size, failure)) return nullptr;
  // libjpeg wants the SOI at the first byte, without the fill bytes stb skips.
  static const uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
  const bool png = IsPng(data, size);
  if (!png && (size < 3 || std::memcmp(data, kJpegSignature, 3) != 0)) {
    Refuse(kUnknownImageType, failure);
    return nullptr;
  }
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) {
    const char* reason = stbi_failure_reason();
    Refuse(std::string("the picture's header does not read: ") + (reason ? reason : "unknown"), failure);
    return nullptr;
  }
  return png ? "PNG" : "JPG";
}

}  // namespace tav
