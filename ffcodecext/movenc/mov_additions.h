// Boxes that our MP4 output carries beyond what the codec library's MP4
// writer produces: the Spherical Video V1 'uuid' box in panorama video tracks
// and the 'SA3D' spatial-audio box in ambisonic AAC tracks. The codec library
// cannot be extended in place, so the boxes are added to the finished file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace tav::mp4 {

extern const uint8_t kSphericalV1Uuid[16];

// The RDF/XML text of the Spherical Video V1 box, formatted into a 1024-byte
// buffer: anything past 1023 bytes is cut.
std::string SphericalV1Xml(const std::string& projection, const std::string& stereoMode);
// The whole 'uuid' box: size, type, identifier, XML.
std::vector<uint8_t> SphericalV1Box(const std::string& projection, const std::string& stereoMode);
// First-order ambisonics, ACN channel order, SN3D normalisation, 4 channels.
std::vector<uint8_t> SpatialAudioBox();

struct TrackAddition {
  uint32_t trackId = 0;  // track_ID of the track header
  // Inserted into the 'trak' right before its 'udta' (at its end when it has none).
  std::vector<uint8_t> beforeUserData;
  // Inserted into the 'mp4a' sample entry right after its 'esds'.
  std::vector<uint8_t> afterEsds;
};

// Rewrites a finished MP4/QuickTime file with the given boxes added, fixing the
// sizes of every enclosing box and every absolute file offset that moves (chunk
// offsets, fragment base offsets, fragment random-access entries). The file is
// replaced only when the rewrite succeeded. Returns false with a reason otherwise.
bool AddTrackBoxes(const std::string& path, const std::vector<TrackAddition>& additions, std::string* error);

// Muxer-side step after the trailer has been written and the output closed:
// adds the boxes that the streams' metadata asks for ("spherical_mapping" and
// "stereo_3d" on video streams, "spatial_audio" = "1" on AAC streams) to the
// file the context wrote. Outputs that are not MP4/QuickTime files, or whose
// streams ask for nothing, are left alone. Returns 0 or a negative error code.
int WriteStreamAdditions(AVFormatContext* ctx);

}  // namespace tav::mp4
