// Pictures from outside files are decoded only after the size they declare is
// checked: a JPEG of a few hundred bytes can declare gigapixels, and the
// decoder allocates (and fills) whatever its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

// A 2:1 panorama 16384 pixels wide: more than any camera of the catalogue
// takes or the editor exports.
constexpr int64_t kMaxImagePixels = int64_t{16384} * 8192;

// False, with the reason in `failure` and a W line, when the picture in
// `data` declares more than kMaxImagePixels, is a PNG whose pixel data does
// not inflate to its end giving exactly the rows its header declares (no more
// work than those rows), a binary PNM too short for its samples, or a JPEG
// with a scan using a Huffman table it has not defined. Bytes that are no
// picture the decoder knows pass, and its decode then fails.
bool DeclaredImageSizeAllowed(const uint8_t* data, size_t size, std::string* failure = nullptr);
// The declared size of the picture in the file at `path`, from its header
// alone; a file that cannot be read passes, and its decode then fails.
bool DeclaredImageSizeAllowed(const std::string& path, std::string* failure = nullptr);

}  // namespace tav
