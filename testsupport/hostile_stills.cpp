#include "testsupport/hostile_stills.h"

#include <stdexcept>

namespace zelvo::test {

namespace {

// The 16 x 16 grey JPEG the ffmpeg tool writes at its lowest quality, without
// its comment; the frame header (SOF0) starts at byte 165.
constexpr char kGreyJpegHex[] =
    "ffd8ffe000104a46494600010200000100010000ffdb004300083e3e493e49555555555555645d646868686464646468"
    "6868707070838383707070686870707c7c83838f938f8787838793939b9b9bbabab2b2d9d9e0ffffffffc4004a000100"
    "000000000000000000000000000000010100000000000000000000000000000000100100000000000000000000000000"
    "000000110100000000000000000000000000000000ffc00011080010001003011200021200031200ffda000c03010002"
    "110311003f00000000ffd9";
constexpr size_t kFrameAt = 165;
constexpr size_t kHeightAt = kFrameAt + 5;  // marker, length, precision; then height, width

constexpr char kRunawayPngHex[] =
    "89504e470d0a1a0a0000000d4948445200000020000000100802000000f862ea0e0000000970485973000000010000000100"
    "4f0000016e00012049444154789c63a867f8871501211cfdfd8b400cc81260049447430cffff23109d2c9063b04343400847"
    "b6b608c4802c0146b628f220c460678740a316b0648109032f10bd683000a2dbddd240a46cc80044a16620f4ac4d1c881e37"
    "99009114030f10e1b240c54418886e756a0111ba05bb5ba6004d4f6460c89464005a30757118c482add3dc80a6b7a9310431"
    "30002d58dd3517bf05fdf3eb80a6e7cb3100d31408417c0b49a1c801809c72918308aa12cc8e6760b85b1b07444006c40298"
    "39e0201a000bdc5419764cb700222003d9823c3d86737d7ac7da334ce14ec1114410590f4d86cd534206c2025283c89f810f"
    "8e6812074073cfd6f40011610b7c19182e35a6005327308d129f4c312dc0994c7dc10892c588cf689841849cd100269faa82"
    "8a47a6050000000049454e44ae426082";

// Found by fuzzing: a 64 x 32 baseline JPEG of 344 bytes whose DHT segment
// defines DC tables 0 and 1 and whose scan also names AC tables 0 and 1.
constexpr char kUndefinedTablesJpegHex[] =
    "ffd8ffe000104a5bffd8ffe000104a4649010000ffe100624578696600004d4d002a0000000800050112000700000001"
    "000400001ab4000500000101000001004a011b0005000000010000005230000804040405050505050506860607070808"
    "08080909090808080809090a0a0a0c0c0b0b0e0e0e0000000000000000000000000000000000000000000000111114ff"
    "c4008c000101010101000000000000000000000004050306070101010100000000000000006000000000045ef1010000"
    "000000010703040301000000000003022f010511141300120636822221160715b243c2b3238335254124311100027904"
    "03010000000000030204010511141300120635822221160200232114220773b23272b30100000182817531c1247435ff"
    "c00011080020004003012200021100031100ffda000c03010002110311003f0049444154f2e32fa8b2a64f2848a5c2f9"
    "630cd1bcff00ffd9";

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

void PutLittleEndian(std::string& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void CheckJpegSides(int width, int height) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    throw std::invalid_argument("a JPEG side is 1 to 65535 pixels");
  }
}

// A marker segment: the marker, its length, then `body`.
std::string Segment(uint8_t marker, const std::string& body) {
  std::string bytes = {'\xff', static_cast<char>(marker), '\0', '\0'};
  PutBigEndian(bytes, 2, static_cast<uint32_t>(body.size() + 2), 2);
  return bytes + body;
}

// A DQT segment of one 8-bit table, every step 1.
std::string FlatQuantisationTable() { return Segment(0xDB, std::string(1, '\0') + std::string(64, '\1')); }

// A Huffman table of one 1-bit code, for symbol 0 (a DC difference of 0, an
// end of band): its class and id, then its counts and its symbol.
std::string OneCodeTable(char classAndId) { return std::string{classAndId, 1} + std::string(16, '\0'); }

}  // namespace

std::string JpegDeclaring(int width, int height, size_t extraCodedBytes) {
  CheckJpegSides(width, height);
  std::string bytes = FromHex(kGreyJpegHex);
  PutBigEndian(bytes, kHeightAt, static_cast<uint32_t>(height), 2);
  PutBigEndian(bytes, kHeightAt + 2, static_cast<uint32_t>(width), 2);
  bytes.insert(bytes.size() - 2, extraCodedBytes, '\0');  // before EOI
  return bytes;
}

std::string ArithmeticJpegDeclaring(int width, int height) {
  std::string bytes = JpegDeclaring(width, height);
  bytes[kFrameAt + 1] = '\xc9';
  return bytes;
}

std::string BareJpegDeclaring(int width, int height) {
  CheckJpegSides(width, height);
  std::string frame("\x08\0\0\0\0\x01\x01\x11\x00", 9);  // 8 bits, one component: 1 x 1, table 0
  PutBigEndian(frame, 1, static_cast<uint32_t>(height), 2);
  PutBigEndian(frame, 3, static_cast<uint32_t>(width), 2);
  return "\xff\xd8" + FlatQuantisationTable() + Segment(0xC0, frame) +
         Segment(0xC4, OneCodeTable('\0') + OneCodeTable('\x10')) +
         Segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6)) + "\xff\xd9";
}

std::string JpegOfEmptyScans(int width, int height, int emptyScans, bool progressive, uint8_t emptyScanTables) {
  CheckJpegSides(width, height);
  std::string frame("\x08\0\0\0\0\x01\x01\x11\x00", 9);  // 8 bits, one component: 1 x 1, table 0
  PutBigEndian(frame, 1, static_cast<uint32_t>(height), 2);
  PutBigEndian(frame, 3, static_cast<uint32_t>(width), 2);
  const size_t blocks = (size_t(width) + 7) / 8 * ((size_t(height) + 7) / 8);
  // Component 1, tables 0/0, then the spectral band and the approximation.
  const std::string whole("\x01\x01\x00\x00\x3f\x00", 6), dc("\x01\x01\x00\x00\x00\x00", 6),
      ac("\x01\x01\x00\x01\x3f\x00", 6);
  // Zero bits: the one 1-bit code of each table, a DC difference of 0 and an end of band.
  std::string bytes = "\xff\xd8" + FlatQuantisationTable() + Segment(progressive ? 0xC2 : 0xC0, frame) +
                      Segment(0xC4, OneCodeTable('\0') + OneCodeTable('\x10')) +
                      Segment(0xDA, progressive ? dc : whole) + std::string((blocks + 7) / 8, '\0');
  std::string empty = Segment(0xDA, progressive ? ac : whole);
  empty[6] = static_cast<char>(emptyScanTables);
  for (int i = 0; i < emptyScans; ++i) bytes += empty;
  return bytes + "\xff\xd9";
}

std::string SvgDeclaring(int width, int height) {
  return "<svg width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"/>";
}

std::string BmpDeclaring(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a BMP side is positive");
  std::string bytes(70, '\0');
  bytes.replace(0, 2, "BM");
  PutLittleEndian(bytes, 2, 70, 4);       // file size
  PutLittleEndian(bytes, 10, 62, 4);      // pixels at: behind the palette
  PutLittleEndian(bytes, 14, 40, 4);      // info header size
  PutLittleEndian(bytes, 18, static_cast<uint32_t>(width), 4);
  PutLittleEndian(bytes, 22, static_cast<uint32_t>(height), 4);
  PutLittleEndian(bytes, 26, 1, 2);       // planes
  PutLittleEndian(bytes, 28, 1, 2);       // bits per pixel
  PutLittleEndian(bytes, 46, 2, 4);       // colours used
  PutLittleEndian(bytes, 58, 0xFFFFFF, 4);  // the second colour white
  return bytes;
}

std::vector<NamedStill> HostileStillFiles() {
  return {{"svg.jpg", SvgDeclaring(20000, 20000)},
          {"bmp.jpg", BmpDeclaring(16384, 8192)},
          {"coded3.jpg", JpegDeclaring(16384, 8192)},
          {"bare.jpg", BareJpegDeclaring(16384, 8192)},
          {"arithmetic.jpg", ArithmeticJpegDeclaring(16384, 8192)},
          {"scans.jpg", JpegOfEmptyScans(16384, 8192, 1000)},
          {"scans_dc_table_15.jpg", JpegOfEmptyScans(16384, 8192, 1000, true, 0xF0)}};
}

std::string PngOfRunawayPixelData() { return FromHex(kRunawayPngHex); }

std::string JpegOfUndefinedHuffmanTables() { return FromHex(kUndefinedTablesJpegHex); }

std::string ProgressiveGreyJpeg(bool acTableAfterItsScan) {
  // Every scan's one block is its table's one bit, padded with ones.
  auto table = [](char classAndId) { return Segment(0xC4, OneCodeTable(classAndId)); };
  const std::string header = "\xff\xd8" + FlatQuantisationTable() +
                             Segment(0xC2, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));
  const std::string dcScan = Segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6)) + "\x7f";
  const std::string acScan = Segment(0xDA, std::string("\x01\x01\x00\x01\x3f\x00", 6)) + "\x7f";
  const std::string acTable = table('\x10');
  return header + table('\0') + dcScan + (acTableAfterItsScan ? acScan + acTable : acTable + acScan) + "\xff\xd9";
}

std::string TgaHeaderDeclaring(int width, int height) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    throw std::invalid_argument("a TGA side takes 16 bits");
  }
  std::string bytes(17, '\0');
  bytes[2] = 2;  // image type: uncompressed true colour; no ID, no colour map
  for (int i = 0; i < 2; ++i) {
    bytes[12 + i] = static_cast<char>(width >> (8 * i) & 0xFF);  // little-endian
    bytes[14 + i] = static_cast<char>(height >> (8 * i) & 0xFF);
  }
  bytes[16] = 24;  // bits per pixel
  return bytes;
}

std::string QuickTimeDeclaring(uint32_t declaredSize, size_t fileSize) {
  if (fileSize < 24) throw std::invalid_argument("the box header and brands need 24 bytes");
  std::string bytes(fileSize, '\0');
  PutBigEndian(bytes, 0, declaredSize, 4);
  bytes.replace(4, 12, "ftypqt  \0\0\0\0", 12);  // type, major brand, minor version
  bytes.replace(16, 8, "qt  qt  ");                 // compatible brands
  return bytes;
}

}  // namespace zelvo::test
