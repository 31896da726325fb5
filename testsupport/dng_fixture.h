// Small DNG files of known samples, written with libtiff, for the raw photo
// tests: a colour-filter-array (CFA) or linear raw of the caller's samples
// with the camera and colour tags LibRaw needs to develop it.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/camera_file.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/raw_mosaic.h"

namespace zelvo::test {

enum class DngLayout {
  kCfa,     // one sample per site, colours by `cfaPhase`
  kLinear,  // demosaicked: three samples (R, G, B) per pixel, or one for grey
};

struct DngFixtureSpec {
  // kCfa: CV_16UC1 (or CV_8UC1) samples. kLinear: CV_16UC3 in B, G, R order
  // (written as R, G, B) or CV_16UC1 for a monochrome raw.
  cv::Mat samples;
  DngLayout layout = DngLayout::kCfa;
  // The raw blenders' phases (see raw_mosaic.h): 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG.
  int cfaPhase = 2;
  uint32_t blackLevel = 0;
  uint32_t whiteLevel = 65535;
  std::string make = "Tavrolux";
  std::string model = "Tavrolux YENDA";
  // XYZ to camera; the default makes the camera's space linear sRGB, so a
  // developed photo keeps each block's dominant colour.
  std::vector<float> colorMatrix1 = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                     0.0415f,  0.0557f,  -0.2040f, 1.0570f};
  std::vector<float> asShotNeutral = {1.0f, 1.0f, 1.0f};

  // Camera-like layout: IFD0 holds a small RGB preview with the camera and
  // profile tags, and the raw goes into a SubIFD.
  bool rawInSubIfd = false;
  // ActiveArea margins (top, left, bottom, right); none written when all 0.
  std::array<uint32_t, 4> margins{};
  // DefaultCropOrigin and DefaultCropSize (x, y); none written when the size is 0.
  std::array<float, 2> cropOrigin{};
  std::array<float, 2> cropSize{};
  // Stored samples are indices into this table when it is not empty.
  std::vector<uint16_t> linearizationTable;
  // BlackLevelDeltaH/V, MaskedAreas and an OpcodeList1 blob.
  bool blackDeltasMaskedAreasOpcodes = false;
  // More camera and profile tags: ColorMatrix2, ForwardMatrix1, AnalogBalance,
  // BaselineExposure, ProfileName, CameraSerialNumber, LensInfo and others.
  bool profileTags = false;
  // An EXIF IFD (DateTimeOriginal) and a GPS IFD (latitude).
  bool exifAndGps = false;
  // 32-bit floating-point samples (refused by the readers).
  bool floatSamples = false;
  // A camera trailer appended after the DNG when set.
  std::optional<CameraMetadata> trailer;
};

// Writes the file; throws std::runtime_error when libtiff fails.
void WriteDngFixture(const std::string& path, const DngFixtureSpec& spec);

// The camera-like default: a small preview in IFD0 with the camera and profile
// tags, and in a SubIFD the 12-bit CFA raw a camera stores for a dual-fisheye
// frame of `frameWidth` x frameWidth / 2 (CameraRawMosaic), with black 64 and
// white 4095, 8-sample margins, a crop of (8, 8), EXIF and GPS, and a Yenda's
// camera trailer after it all whose offset is the frame's calibration in the
// raw's own layout (DualFisheyeCalibration::Stacked), as a camera records it:
// it describes every stored sample, margins included.
DngFixtureSpec CameraLikeDng(int frameWidth = 192, int phase = 2,
                             const SpherePattern& scene = SmoothPattern, int lensType = 4);

// That raw: the frame CameraClipCalibration(frameWidth, lensType) renders of
// `scene` (lens 0 mirrored in its half for version 5, as the camera clips
// record it), laid out by CameraLayoutMosaic (lens 0 above lens 1, so frameWidth
// rows of frameWidth / 2 sites) at `phase`, with the hot samples of
// CameraRawHotSites.
cv::Mat CameraRawMosaic(int frameWidth, int phase, const SpherePattern& scene = SmoothPattern,
                        int lensType = 4);
// The hot samples (4095) of that raw, at sites (i * rows / 4, i * cols / 4)
// for i = 1..3.
std::vector<RawSite> CameraRawHotSites(int rows, int cols);

// Per-site samples f(row, column, phase) below 4096, with a few hot samples
// at 4095, for exact read-back checks of any phase.
cv::Mat PatternMosaic(int rows, int cols, int phase);

// A 16-bit BGR image of `rows` x `cols` split into a grid of `gridRows` x
// `gridCols` flat blocks, block (i, j) in colours[(i * gridCols + j) %
// colours.size()] (BGR, 0..1 of `whiteLevel`).
cv::Mat ColourBlocksBgr16(int rows, int cols, int gridRows, int gridCols,
                          const std::vector<cv::Vec3f>& colours, uint32_t whiteLevel = 65535);

}  // namespace zelvo::test
