// Small stills that declare far more than they hold, for the readers of
// outside pictures: a JPEG whose frame header names any size, JPEGs whose
// scans name Huffman tables they lack, a TGA header naming any size, and a
// file whose bytes are a QuickTime movie with an 'ftyp' box of any declared
// length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvo::test {

// A baseline JPEG of 203 bytes holding one 16 x 16 grey block, its frame
// header declaring `width` x `height` (16 x 16 gives the picture as it is).
// `extraCodedBytes` zeros lengthen its coded data, e.g. to the one bit a block
// that a picture of the declared size takes at least.
std::string JpegDeclaring(int width, int height, size_t extraCodedBytes = 0);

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
