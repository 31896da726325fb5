// Pictures from outside files are decoded only after the size they declare is
// checked: a JPEG of a few hundred bytes can declare gigapixels, and the
// decoder allocates (and fills) whatever its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

// A 2:1 panorama 16384 pixels wide: more than any camera of the catalogue
// takes or the editor exports. Neither side may be longer than its long side.
constexpr int64_t kMaxImagePixels = int64_t{16384} * 8192;
constexpr int kMaxImageSide = 16384;

// The failure of bytes that are neither a JPEG nor a PNG (the decoder's own
// words for a picture it does not know).
constexpr const char* kUnknownImageType = "unknown image type";

// False, with the reason in `failure` and a W line, when the picture in
// `data` is neither a JPEG nor a PNG (the only pictures the editor reads: its
// stills, logos and filter maps; stb would take any bytes for a TGA), declares
// more than kMaxImagePixels or a side longer than kMaxImageSide, is a PNG
// whose pixel data does not inflate to its end giving exactly the rows its
// header declares (no more work than those rows), or is a JPEG with a scan
// using a Huffman table it has not defined, with less coded data than one
// bit a block of its pixels, or with scans that together decode more blocks
// than 16 scans of the picture (one when sequential): each scan walks the
// blocks of its components again, data or not. A JPEG or PNG the decoder
// cannot read passes, and its decode then fails.
bool DeclaredImageSizeAllowed(const uint8_t* data, size_t size, std::string* failure = nullptr);
// For the decoders that are not stb (Qt's, OpenCV's): they pick a format by
// content and would read an SVG, a BMP or an arithmetic-coded JPEG of any
// size. "JPG" or "PNG" for bytes starting with that format's signature that
// pass DeclaredImageSizeAllowed and whose header stb reads, so a decoder held
// to that format reads the picture the checks saw; nullptr, with the reason
// in `failure` and a W line, for any other bytes.
const char* CheckedStillFormat(const uint8_t* data, size_t size, std::string* failure = nullptr);

}  // namespace tav
