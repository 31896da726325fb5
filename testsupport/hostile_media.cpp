#include "testsupport/hostile_media.h"

#include <cstdint>
#include <stdexcept>

namespace zelvo::test {

namespace {

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string LittleEndian(uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

std::string BigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(Crc32(body));
}

// Deflate's bit order: values from their lowest bit, Huffman codes from their
// highest.
class BitWriter {
 public:
  void Value(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit(value >> i & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit(code >> i & 1);
  }
  std::string Finish() {
    if (used_) bytes_.push_back(static_cast<char>(current_));
    used_ = 0;
    current_ = 0;
    return std::move(bytes_);
  }

 private:
  void Bit(uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      bytes_.push_back(static_cast<char>(current_));
      used_ = 0;
      current_ = 0;
    }
  }
  std::string bytes_;
  uint32_t current_ = 0;
  int used_ = 0;
};

// A zlib stream of `count` zero bytes in one dynamic block whose codes are:
// literal 0 "10", end of block "11", length 258 "0"; distances 1 "0" and 2
// "1". One literal, then 258-byte copies at distance 1, then the rest as
// literals.
std::string ZlibZeros(uint64_t count) {
  BitWriter out;
  out.Value(1, 1);  // the final block
  out.Value(2, 2);  // dynamic codes
  out.Value(286 - 257, 5);
  out.Value(2 - 1, 5);
  out.Value(18 - 4, 4);
  // Code length codes, in their stored order: lengths 0, 1, 2 and the long
  // run of zeros (18), each 2 bits.
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (const int symbol : order) out.Value(symbol == 0 || symbol == 1 || symbol == 2 || symbol == 18 ? 2 : 0, 3);
  // Their canonical codes: 0 "00", 1 "01", 2 "10", 18 "11".
  auto length = [&](int value) { out.Code(static_cast<uint32_t>(value), 2); };
  auto zeros = [&](int run) {  // 11 to 138
    out.Code(3, 2);
    out.Value(static_cast<uint32_t>(run - 11), 7);
  };
  length(2);  // literal 0
  zeros(138);
  zeros(117);  // literals 1 to 255
  length(2);   // end of block
  zeros(28);   // lengths 257 to 284
  length(1);   // length 258
  length(1);   // distance 1
  length(1);   // distance 2

  if (count > 0) out.Code(2, 2);
  const uint64_t copies = count > 0 ? (count - 1) / 258 : 0;
  for (uint64_t i = 0; i < copies; ++i) {
    out.Code(0, 1);
    out.Code(0, 1);
  }
  for (uint64_t i = count > 0 ? 1 + copies * 258 : 0; i < count; ++i) out.Code(2, 2);
  out.Code(3, 2);

  // Adler-32 of zeros: the sum stays 1, the sum of sums is the count.
  const uint32_t adler = static_cast<uint32_t>(count % 65521) << 16 | 1;
  return std::string("\x78\xda", 2) + out.Finish() + BigEndian32(adler);
}

std::string Sides(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a picture's sides are positive");
  return std::to_string(width) + " " + std::to_string(height);
}

}  // namespace

std::string Rgba16PngDeclaring(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a PNG side is positive");
  const std::string header = BigEndian32(static_cast<uint32_t>(width)) + BigEndian32(static_cast<uint32_t>(height)) +
                             std::string("\x10\x06\0\0\0", 5);  // 16 bits, RGBA, no interlace
  // Each row: its filter byte (none) and 8 bytes a pixel.
  const uint64_t pixelBytes = static_cast<uint64_t>(height) * (1 + static_cast<uint64_t>(width) * 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", ZlibZeros(pixelBytes)) +
         PngChunk("IEND", "");
}

std::string HlsPlaylistNaming(const std::string& segment) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

std::string ConcatListNaming(const std::string& file) { return "ffconcat version 1.0\nfile '" + file + "'\n"; }

std::string GifDeclaring(int width, int height) {
  Sides(width, height);
  if (width > 0xFFFF || height > 0xFFFF) throw std::invalid_argument("a GIF side takes 16 bits");
  const std::string size = LittleEndian(static_cast<uint32_t>(width), 2) + LittleEndian(static_cast<uint32_t>(height), 2);
  return "GIF89a" + size + std::string("\x80\0\0", 3) +        // a global table of two colours
         std::string("\0\0\0\xff\xff\xff", 6) + "," + std::string(4, '\0') + size +
         std::string("\0\x02\x02\x44\x01\0;", 7);  // code size 2, one sub-block, the end
}

std::string PpmDeclaring(int width, int height) { return "P6\n" + Sides(width, height) + "\n255\n" + std::string(6, '\0'); }

std::string PbmDeclaring(int width, int height) { return "P4\n" + Sides(width, height) + "\n" + std::string(6, '\0'); }

std::string XpmDeclaring(int width, int height) {
  return "/* XPM */\nstatic char *picture[] = {\n\"" + Sides(width, height) + " 1 1\",\n\"a c #000000\",\n\"a\"};\n";
}

std::string GzipSvgDeclaring(int width, int height) {
  const std::string svg = SvgDeclaring(width, height);
  const uint32_t size = static_cast<uint32_t>(svg.size());
  return std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + '\x01' + LittleEndian(size, 2) +
         LittleEndian(~size & 0xFFFF, 2) + svg + LittleEndian(Crc32(svg), 4) + LittleEndian(size, 4);
}

std::vector<NamedStill> ContentTypedStillFiles() {
  return {{"gif.jpg", GifDeclaring(20000, 20000)},
          {"ppm.jpg", PpmDeclaring(20000, 20000)},
          {"pbm.jpg", PbmDeclaring(20000, 20000)},
          {"xpm.jpg", XpmDeclaring(20000, 20000)},
          {"svgz.jpg", GzipSvgDeclaring(20000, 20000)}};
}

std::vector<NamedMedia> ForeignContainerFiles(const std::string& clip) {
  const std::string picture = Rgba16PngDeclaring(4096, 2048);
  return {{"picture.mp4", picture},
          {"picture.tavv", picture},
          {"playlist.mp4", HlsPlaylistNaming(clip)},
          {"list.tavv", ConcatListNaming(clip)}};
}

}  // namespace zelvo::test
