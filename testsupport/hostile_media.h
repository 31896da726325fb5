// Files whose bytes are of another kind than their name says, for the readers
// that pick a decoder by content: under a video's name, a picture that
// inflates to gigabytes and lists (an HLS playlist, a concatenation list) that
// name a further file; under a photo's name, pictures Qt sizes or draws by
// their content.
#pragma once

#include <string>
#include <vector>

#include "testsupport/hostile_stills.h"

namespace zelvo::test {

// A 16-bit RGBA PNG of `width` x `height` black pixels, its one IDAT chunk
// coding runs of 258 zero bytes in 2 bits each: about 1/1030 of the pixels'
// size (30000 x 8000: 1.9 GB of pixels in 1.8 MB), made in a fraction of a
// second whatever the size.
std::string Rgba16PngDeclaring(int width, int height);

// An HLS playlist of one segment, `segment` as written (a path relative to
// the playlist, or an address).
std::string HlsPlaylistNaming(const std::string& segment);

// An ffconcat list of one file, `file` relative to the list's folder (the
// library's concatenation reader refuses absolute paths by default).
std::string ConcatListNaming(const std::string& file);

struct NamedMedia {
  std::string name;
  std::string bytes;
};
// The files above under the names of videos the editor opens: a 4096 x 2048
// picture named ".mp4" and ".tavv", a playlist named ".mp4" and a
// concatenation list named ".tavv", both naming `clip`, a real clip beside
// them. Before the editor held its reads to its own containers, each opened:
// the picture as a one-frame video, the lists as the clip they name.
std::vector<NamedMedia> ForeignContainerFiles(const std::string& clip);

// Pictures Qt reads by content declaring `width` x `height`, each of a few
// dozen bytes: a GIF (a two-colour table and one code), a binary PPM and PBM
// (a few pixels), an XPM of one colour, and the SVG of hostile_stills.h
// gzip'd (stored, not compressed).
std::string GifDeclaring(int width, int height);
std::string PpmDeclaring(int width, int height);
std::string PbmDeclaring(int width, int height);
std::string XpmDeclaring(int width, int height);
std::string GzipSvgDeclaring(int width, int height);

// The pictures above named ".jpg", 20000 x 20000 each: Qt's reader picked by
// content gave that size from their headers (and drew a gzip'd SVG whole to
// find it).
std::vector<NamedStill> ContentTypedStillFiles();

}  // namespace zelvo::test
