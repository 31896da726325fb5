// Small stills that declare far more than they hold, for the readers of
// outside pictures: a JPEG whose frame header names any size, JPEGs whose
// scans name Huffman tables they lack or repeat without data, a TGA header
// naming any size, stills of other formats named ".jpg" for the decoders that
// pick a format by content, and a file whose bytes are a QuickTime movie with
// an 'ftyp' box of any declared length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

// A baseline JPEG of 203 bytes holding one 16 x 16 grey block, its frame
// header declaring `width` x `height` (16 x 16 gives the picture as it is).
// `extraCodedBytes` zeros lengthen its coded data, e.g. to the one bit a block
// that a picture of the declared size takes at least.
std::string JpegDeclaring(int width, int height, size_t extraCodedBytes = 0);

// The 203-byte JPEG above as arithmetic coded (SOF9), a process stb does not
// read and libjpeg does, filling what the file lacks.
std::string ArithmeticJpegDeclaring(int width, int height);

// A grey baseline JPEG of 136 bytes, the least a decoder takes: one
// quantisation table, one DC and one AC table of one code each, and a scan
// with no coded data; its frame header declares `width` x `height`.
std::string BareJpegDeclaring(int width, int height);

// An SVG of 35 bytes (for 5-digit sides) declaring `width` x `height`.
std::string SvgDeclaring(int width, int height);

// A 1-bit BMP of 70 bytes declaring `width` x `height`: headers, a two-colour
// palette and 8 bytes of pixels.
std::string BmpDeclaring(int width, int height);

// A grey JPEG declaring `width` x `height` whose first scan holds the one bit
// a block the checks ask for (a DC scan when `progressive`, else a whole
// one), followed by `emptyScans` scans without data, 10 bytes each (AC scans
// when progressive): each has a decoder walk every block of the picture
// again. 16384 x 8192 with 1000 progressive ones (272 KB) cost each reader
// 12 to 24 s of CPU. `emptyScanTables` is the table selector byte of each
// empty scan (DC table in its high half, AC table in its low one).
std::string JpegOfEmptyScans(int width, int height, int emptyScans, bool progressive = true,
                             uint8_t emptyScanTables = 0x00);

// The stills above that Qt's or OpenCV's decoder took for pictures of 134 to
// 400 megapixels, or decoded for 12 to 24 s, under the names a user opens: an
// SVG and a BMP named ".jpg", JPEGs of 203 and 136 bytes without coded data,
// an arithmetic-coded JPEG, a progressive JPEG of 1000 empty scans, and one
// whose empty AC scans name DC table 15, which libjpeg does not read there
// (all 16384 x 8192 but the SVG, 20000 x 20000).
struct NamedStill {
  std::string name;
  std::string bytes;
};
std::vector<NamedStill> HostileStillFiles();

// A 32 x 16 RGB PNG of 366 bytes, found by fuzzing, whose pixel data makes
// stb's inflate run on past its end, growing its output to 1.8 GB over 90 s
// when the heap memory it is handed is not zeroed.
std::string PngOfRunawayPixelData();

// A 64 x 32 JPEG of 344 bytes, found by fuzzing, whose scan names Huffman
// tables no segment defines: stb decodes it with what the heap held there.
std::string JpegOfUndefinedHuffmanTables();

// An 8 x 8 grey (128) progressive JPEG of 152 bytes: a DC scan, then an AC
// scan whose table is defined between the two scans, or only after the AC
// scan when `acTableAfterItsScan`.
std::string ProgressiveGreyJpeg(bool acTableAfterItsScan);

// The first 17 bytes of an uncompressed 24-bit true-colour TGA header (its
// last byte, the descriptor, cut) declaring `width` x `height` and holding
// no pixel: stb tries any bytes as a TGA last, and decodes this one as a
// picture of zeros.
std::string TgaHeaderDeclaring(int width, int height);

// `fileSize` bytes (at least 24) of a QuickTime file whose first box, 'ftyp'
// of brand "qt  ", declares `declaredSize` bytes; zeros after it.
std::string QuickTimeDeclaring(uint32_t declaredSize, size_t fileSize);

}  // namespace zelvo::test
