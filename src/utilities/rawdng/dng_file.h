// Reading a camera's raw DNG into its stored mosaic and metadata, and writing
// a stitched mosaic as a new DNG that keeps the camera's raw metadata. Over
// LibRaw (samples) and libtiff (tags); every failure is an error text.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::rawdng {

// One TIFF tag as stored: its TIFF type, element count and values. Numbers
// (rationals at libtiff's float precision) go to `numbers`; ASCII, BYTE,
// SBYTE and UNDEFINED values to `bytes`.
struct DngTag {
  uint16_t tag = 0;
  int type = 0;
  uint32_t count = 0;
  std::vector<double> numbers;
  std::string bytes;
};

struct DngMetadata {
  std::vector<DngTag> ifd0;  // the camera and its profile
  std::vector<DngTag> raw;   // the raw IFD: the description of the samples
  bool rawInIfd0 = false;
  // LibRaw applies a LinearizationTable while unpacking, so the mosaic holds
  // linear values and a written file must not carry the table again.
  bool samplesLinearized = true;

  const DngTag* find(const std::vector<DngTag>& group, uint16_t tag) const;
};

struct DngReadResult {
  std::string error;  // empty on success
  cv::Mat mosaic;     // CV_16UC1, the whole stored raw image, margins included
  DngMetadata metadata;
};

DngReadResult read(const std::string& path);

// Writes `mosaic` (CV_16UC1) as an uncompressed little-endian DNG 1.4 with the
// camera's tags of `metadata`. Empty on success; on failure the error and no
// file left behind.
std::string writeStitched(const std::string& path, const cv::Mat& mosaic,
                          const DngMetadata& metadata);

// What happens to each tag of a source DNG, one table for the writer and the
// tests.
enum class DngTagRule {
  kCopyIfd0,  // copied from the source's IFD0
  kCopyRaw,   // copied from the source's raw IFD
  kWritten,   // written from the new mosaic
  kDropped,   // describes the old pixels or geometry
};
struct DngTagEntry {
  uint16_t tag;
  const char* name;
  DngTagRule rule;
};
const std::vector<DngTagEntry>& dngTagTable();

}  // namespace zelvo::rawdng
