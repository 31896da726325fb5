// Media files made at test time with the ffmpeg tool, with known content:
// a testsrc2 picture whose frame number is burnt in as a binary band, or
// the still palette picture below, and a sine tone; the picture in any pixel
// format the encoders write, tagged with a matrix, a range and (through
// zscale) an HDR transfer. Tests compare what they decode against these
// parameters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvo::test {

struct MediaFixtureSpec {
  int width = 640;  // 2:1 like an equirectangular panorama
  int height = 320;
  int fps = 25;
  // The frame rate as the ffmpeg tool's text ("9997/100") when not whole;
  // empty means fps.
  std::string rate;
  double seconds = 2.0;
  std::string videoCodec = "h264";  // "h264", "hevc", or empty for no video
  // The encoded picture's pixel format, as the tool names it: 8 to 12 bits,
  // 4:2:0, 4:2:2, 4:4:4, monochrome ("gray", "gray10le"), or RGB ("gbrp",
  // which libx264 writes as H.264 RGB).
  std::string pixelFormat = "yuv420p";
  // Colour tags and the conversion from RGB: empty leaves the picture
  // untagged (BT.601 limited, as the encoder converts by default); else the
  // matrix "bt709", "smpte170m" or "bt2020nc", with BT.2020 primaries for
  // the last.
  std::string matrix;
  bool fullRange = false;
  // "arib-std-b67" (HLG) or "smpte2084" (PQ): the SDR picture re-expressed
  // in that transfer with BT.2020 primaries and matrix, SDR white at
  // 100 cd/m2; "bt2020-10": the same primaries with the SDR transfer.
  std::string transfer;
  // Every frame shows FixturePalettePicture instead of testsrc2 (no band).
  bool palettePicture = false;
  bool bFrames = false;
  // The encoder's preset ("veryfast"); empty: its default.
  std::string preset;
  int gop = 25;  // frames between key frames
  // Average video bit rate in kbit/s; 0 keeps the constant quality (CRF 18).
  int videoKbps = 0;
  bool audio = true;
  int sampleRate = 48000;
  int sineHz = 440;
  int channels = 1;
  // Clockwise display rotation in degrees stored in the track's display
  // matrix (the "rotate" tag of older readers); 0 leaves the track unrotated.
  int rotate = 0;
  // Presentation time of the first video frame in ms; the sound still starts
  // at 0. Shifts the video only (sound leading it, or one file of a pair
  // starting later or offset from the other).
  int videoStartMs = 0;
  // Container chosen by the file extension: "mp4", "mov", "mkv", "h264" (raw
  // Annex B elementary stream, video only), "m4a" (audio only).
  std::string extension = "mp4";
  // Container format name when the extension does not name it (".tavv"
  // holding MP4: extension "tavv", container "mp4"); empty: by extension.
  std::string container;
  // Frame numbers (0-based, as burnt in) left out of the video; the other
  // frames keep their time stamps, so the stream has gaps.
  std::vector<int> droppedFrames;
  // The tool's audio encoder; "flac" (in MP4, or extension "flac") keeps the
  // tone's 16-bit samples exactly and decodes to interleaved 16-bit samples.
  std::string audioCodec = "aac";
  // A flash and a beep at one source time, for sync checks: frame
  // `flashFrame` (0-based, as burnt in) is white below the band, and the
  // sound is silence but for a 1 kHz beep of `beepMs` starting at that
  // frame's time. -1: neither.
  int flashFrame = -1;
  int beepMs = 200;
  // The MP4 muxer's flags (the tool's -movflags); "+frag_every_frame+empty_moov"
  // writes a movie box without samples and a fragment for each frame of each
  // stream, as live and screen recorders do; "+faststart" puts the movie box
  // ahead of the media data. Empty: one index behind the data, no fragments.
  std::string movflags;
};

// Writes the fixture as dir/name.<extension> and returns its path. Throws
// std::runtime_error with the tool's output when ffmpeg fails.
std::string MakeMediaFixture(const std::string& dir, const std::string& name, const MediaFixtureSpec& spec);

// The frame number band: the top kBandRows rows hold kBandBits blocks, each
// the width / kBandBits wide; block i is white when bit i of the frame number is set.
constexpr int kBandRows = 16;
constexpr int kBandBits = 16;
// Reads the frame number back from an 8-bit luma plane of the fixture's size.
int ReadBurntInFrameNumber(const uint8_t* luma, int stride, int width);
// Writes the band into an 8-bit luma plane, for frames made in memory.
void BurnInFrameNumber(uint8_t* luma, int stride, int width, int number);

// The still picture of palette fixtures: kPaletteColumns x kPaletteRows
// patches, patch i in colour kPalette[i], row by row from the top left;
// packed 8-bit RGB, the top row first.
constexpr int kPaletteColumns = 8;
constexpr int kPaletteRows = 4;
extern const uint8_t kPalette[kPaletteColumns * kPaletteRows][3];
std::vector<uint8_t> FixturePalettePicture(int width, int height);
// The share of the pixels of a packed 8-bit RGB picture of the palette
// picture's layout whose nearest palette colour is their patch's.
double PaletteMatch(const uint8_t* rgb, int stride, int width, int height);

// Runs a program with the given arguments (no shell), collecting its standard
// output and error into *output. Returns its exit code, or -1 when it could
// not be started.
int RunProcess(const std::vector<std::string>& argv, std::string* output);
// Whether the named program is found on PATH.
bool ToolAvailable(const std::string& name);
// ffprobe's flat output ("-of flat") for the given arguments as key/value
// pairs, quotes stripped; empty when the tool fails.
std::map<std::string, std::string> ProbeFlat(const std::vector<std::string>& args);

}  // namespace zelvo::test
