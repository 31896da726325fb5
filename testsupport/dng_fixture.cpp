/*
 * Builds small DNG files through libtiff and makes the sample images that go into them.
 * WriteDngFixture checks the spec, writes the optional EXIF and GPS directories, then fills the
 * image directories with SetCameraTags and SetRawTags before WriteRows stores the pixels. Tags
 * have to be set before the rows, because libtiff fixes the strip layout at the first scanline. A
 * failing libtiff call is turned into an exception by Check. CameraLikeDng fills a spec from
 * CameraRawMosaic and a matching calibration, while PatternMosaic and ColourBlocksBgr16 compute
 * their samples by plain arithmetic.
 */
#include "testsupport/dng_fixture.h"

#include "testsupport/camera_clip.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/testsupport.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace zelvo::test {

namespace {

constexpr uint16_t kPhotometricLinearRaw = 34892;

// CFAPattern bytes (0 red, 1 green, 2 blue) of each phase, row by row.
std::array<uint8_t, 4> CfaPatternOfPhase(int phase) {
  // Phase 2 gives {0, 1, 1, 2}: red, green on even rows and green, blue on odd ones. The default
  // branch serves phase 3 and also any value outside 0..3.
  switch (phase) {
    case 0: return {1, 2, 0, 1};
    case 1: return {2, 1, 1, 0};
    case 2: return {0, 1, 1, 2};
    default: return {1, 0, 2, 1};
  }
}

// Callers chain several TIFFSetField calls with &&, so the first failure skips the rest and the
// message names the group of tags, not the single tag.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("DNG fixture: ") + what);
}

}  // namespace

namespace {

// DNG 1.2+ tags the fixture writes that libtiff 4.5 does not know.
const TIFFFieldInfo kFixtureFields[] = {
    {50936, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("ProfileName")},
    {50964, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix1")},
    {51008, -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("OpcodeList1")},
    {51109, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("BaselineExposureOffset")},
    {51111, -3, -3, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("NewRawImageDigest")},
    {51125, -3, -3, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("DefaultUserCrop")},
};

// Fills whichever directory is IFD0: the preview's in the SubIFD layout, the raw's own otherwise.
// With profileTags set, kFixtureFields must already be merged into the current directory, or
// libtiff rejects the tags given by number. `colour` is false for a monochrome linear raw, which
// then gets no ColorMatrix1 or AsShotNeutral.
void SetCameraTags(TIFF* t, const DngFixtureSpec& spec, bool colour) {
  // The file declares DNG 1.4 and asks for a reader of at least 1.1.
  const uint8_t version[4] = {1, 4, 0, 0};
  const uint8_t backward[4] = {1, 1, 0, 0};
  Check(TIFFSetField(t, TIFFTAG_MAKE, spec.make.c_str()) &&
            TIFFSetField(t, TIFFTAG_MODEL, spec.model.c_str()) &&
            TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, spec.model.c_str()) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_DNGVERSION, version) &&
            TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward),
        "camera tags");
  if (colour) {
    // TIFFSetField is variadic, so nothing converts its arguments: counts and values must be
    // passed in the type libtiff reads for that tag. These two tags take a 16-bit count followed
    // by a pointer to floats.
    Check(TIFFSetField(t, TIFFTAG_COLORMATRIX1, uint16_t(spec.colorMatrix1.size()),
                       spec.colorMatrix1.data()) &&
              TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t{21}) &&
              TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, uint16_t(spec.asShotNeutral.size()),
                           spec.asShotNeutral.data()),
          "colour tags");
  }
  if (spec.profileTags) {
    const float matrix2[9] = {3.1f, -1.4f, -0.5f, -1.0f, 1.9f, 0.05f, 0.06f, -0.25f, 1.1f};
    const float forward[9] = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f,
                              0.0606f, 0.0139f, 0.0971f, 0.7141f};
    const float balance[3] = {1.0f, 1.0f, 1.0f};
    const float lensInfo[4] = {1.5f, 1.5f, 2.0f, 2.0f};
    const float exposureOffset[1] = {-0.5f};
    uint8_t uniqueId[16];
    // A fixed run of 16 distinct bytes. The last one wraps: 17 * 15 + 3 = 258 is stored as 2.
    for (int i = 0; i < 16; ++i) uniqueId[i] = static_cast<uint8_t>(17 * i + 3);
    // The tags given by number come from kFixtureFields. Those declared there with -3 take a
    // 32-bit count, unlike libtiff's own array tags here with their 16-bit one, and ProfileName
    // takes a plain string with no count.
    Check(TIFFSetField(t, TIFFTAG_COLORMATRIX2, uint16_t{9}, matrix2) &&
              TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT2, uint16_t{17}) &&
              TIFFSetField(t, 50964, uint32_t{9}, forward) &&
              TIFFSetField(t, TIFFTAG_ANALOGBALANCE, uint16_t{3}, balance) &&
              TIFFSetField(t, TIFFTAG_BASELINEEXPOSURE, 0.25) &&
              TIFFSetField(t, 51109, uint32_t{1}, exposureOffset) &&
              TIFFSetField(t, TIFFTAG_BASELINENOISE, 0.8) &&
              TIFFSetField(t, TIFFTAG_BASELINESHARPNESS, 1.5) &&
              TIFFSetField(t, TIFFTAG_LINEARRESPONSELIMIT, 1.0) &&
              TIFFSetField(t, TIFFTAG_SHADOWSCALE, 1.0) &&
              TIFFSetField(t, TIFFTAG_CAMERASERIALNUMBER, "YX0001234") &&
              TIFFSetField(t, TIFFTAG_LENSINFO, lensInfo) &&
              TIFFSetField(t, 50936, "Tavrolux Standard") &&
              TIFFSetField(t, TIFFTAG_SOFTWARE, "firmware v1.13.1") &&
              TIFFSetField(t, TIFFTAG_DATETIME, "2026:01:02 03:04:05") &&
              TIFFSetField(t, TIFFTAG_ARTIST, "Zelvo tests") &&
              TIFFSetField(t, TIFFTAG_COPYRIGHT, "none") &&
              TIFFSetField(t, TIFFTAG_RAWDATAUNIQUEID, uniqueId) &&
              TIFFSetField(t, TIFFTAG_MAKERNOTESAFETY, 1),
          "profile tags");
  }
}

// Describes the stored samples in the current directory. `width` and `height` are the full stored
// size, margins included, and `bits` and `channels` must match what WriteRows produces, since
// libtiff derives the scanline length from them.
void SetRawTags(TIFF* t, const DngFixtureSpec& spec, int width, int height, int channels,
                int bits) {
  const bool linear = spec.layout == DngLayout::kLinear;
  Check(TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                         linear ? kPhotometricLinearRaw : PHOTOMETRIC_CFA) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16),
        "raw layout");
  // Without this tag libtiff takes samples as unsigned integers, so the integer layouts leave it
  // out.
  if (spec.floatSamples) {
    Check(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP), "sample format");
  }
  if (!linear) {
    // The pattern repeats every 2 x 2 sites, and the plane list maps the codes 0, 1, 2 of
    // CfaPatternOfPhase to red, green and blue.
    const uint16_t dim[2] = {2, 2};
    const std::array<uint8_t, 4> pattern = CfaPatternOfPhase(spec.cfaPhase);
    const uint8_t planes[3] = {0, 1, 2};
    Check(TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim) &&
              TIFFSetField(t, TIFFTAG_CFAPATTERN, uint16_t{4}, pattern.data()) &&
              TIFFSetField(t, TIFFTAG_CFAPLANECOLOR, uint16_t{3}, planes) &&
              TIFFSetField(t, TIFFTAG_CFALAYOUT, 1),
          "CFA tags");
  }
  // One level per channel: a three-channel linear raw repeats the same value three times. Black
  // goes in as floats and white as 32-bit integers, the types libtiff reads for these tags.
  const std::vector<float> black(channels, static_cast<float>(spec.blackLevel));
  const std::vector<uint32_t> white(channels, spec.whiteLevel);
  Check(TIFFSetField(t, TIFFTAG_BLACKLEVEL, uint16_t(black.size()), black.data()) &&
            TIFFSetField(t, TIFFTAG_WHITELEVEL, uint16_t(white.size()), white.data()),
        "level tags");
  if (spec.profileTags) {
    const float scale[2] = {1.0f, 1.0f};
    Check(TIFFSetField(t, TIFFTAG_DEFAULTSCALE, scale) &&
              TIFFSetField(t, TIFFTAG_BESTQUALITYSCALE, 1.0) &&
              TIFFSetField(t, TIFFTAG_ANTIALIASSTRENGTH, 1.0) &&
              TIFFSetField(t, TIFFTAG_BAYERGREENSPLIT, uint32_t{250}),
          "sample description tags");
    const float userCrop[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    uint8_t digest[16];
    // The largest value is 15 * 11 = 165, so nothing wraps here.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(i * 11);
    Check(TIFFSetField(t, 51125, uint32_t{4}, userCrop) &&
              TIFFSetField(t, 51111, uint32_t{16}, digest),
          "crop and digest tags");
  }
  // ActiveArea holds edges, not margins: top, left, bottom, right. A raw of 192 rows by 96 columns
  // with margins of 8 gives {8, 8, 184, 88}. The subtraction is unsigned, so opposite margins must
  // add up to less than the image size.
  const std::array<uint32_t, 4>& m = spec.margins;
  if (m[0] || m[1] || m[2] || m[3]) {
    const uint32_t area[4] = {m[0], m[1], height - m[2], width - m[3]};
    Check(TIFFSetField(t, TIFFTAG_ACTIVEAREA, area), "active area");
  }
  // The first crop size alone decides whether both crop tags are written.
  if (spec.cropSize[0] > 0) {
    Check(TIFFSetField(t, TIFFTAG_DEFAULTCROPORIGIN, spec.cropOrigin.data()) &&
              TIFFSetField(t, TIFFTAG_DEFAULTCROPSIZE, spec.cropSize.data()),
          "crop tags");
  }
  if (!spec.linearizationTable.empty()) {
    Check(TIFFSetField(t, TIFFTAG_LINEARIZATIONTABLE, uint16_t(spec.linearizationTable.size()),
                       spec.linearizationTable.data()),
          "linearization table");
  }
  if (spec.blackDeltasMaskedAreasOpcodes) {
    // The delta tables need one entry per active column and per active row, so the margins are
    // taken off first. Both counts are passed as 16-bit values and must fit that range.
    const uint32_t activeWidth = width - m[1] - m[3];
    const uint32_t activeHeight = height - m[0] - m[2];
    std::vector<float> deltaH(activeWidth), deltaV(activeHeight);
    // Columns cycle through 0, 0.25, 0.5, 0.75 and rows through 0, -0.5, so both fractional and
    // negative deltas are present.
    for (uint32_t i = 0; i < activeWidth; ++i) deltaH[i] = 0.25f * (i % 4);
    for (uint32_t i = 0; i < activeHeight; ++i) deltaV[i] = -0.5f * (i % 2);
    // The masked rectangle is the strip of rows above the active area; without a top margin it
    // would have no height.
    Check(m[0] > 0, "masked areas need a top margin");
    // Edges again as top, left, bottom, right: margins of 8 on a 96-column raw give {0, 8, 8, 88}.
    const uint32_t masked[4] = {0, m[1], m[0], width - m[3]};
    // One optional opcode of an id no reader knows: readers skip it.
    const uint8_t opcodes[20] = {0, 0, 0, 1, 0, 0, 0x03, 0xe8, 1, 4, 0, 0,
                                 0, 0, 0, 1, 0, 0, 0, 0};
    // The opcode blob is big-endian whatever the file's byte order: a 4-byte count of 1, then a
    // 16-byte header whose final field says that no parameters follow.
    Check(TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAH, uint16_t(activeWidth), deltaH.data()) &&
              TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAV, uint16_t(activeHeight), deltaV.data()) &&
              TIFFSetField(t, TIFFTAG_MASKEDAREAS, uint16_t{4}, masked) &&
              TIFFSetField(t, 51008, uint32_t{sizeof opcodes}, opcodes),
          "black deltas, masked areas and opcodes");
  }
}

// Writes each row through a temporary, because TIFFWriteScanline takes a writable buffer and may
// swap its bytes in place when host and file byte order differ. The caller's samples stay as they
// were.
void WriteRows(TIFF* t, const cv::Mat& s, bool floatSamples) {
  const int channels = s.channels();
  for (int y = 0; y < s.rows; ++y) {
    cv::Mat row;
    if (channels == 3) {
      cv::Mat bgr = s.row(y);
      // B, G, R in memory; the file wants R, G, B.
      const int fromTo[] = {0, 2, 1, 1, 2, 0};
      // mixChannels does not allocate its output, so the row has to exist beforehand.
      row.create(1, s.cols, s.type());
      cv::mixChannels(&bgr, 1, &row, 1, fromTo, 3);
    } else if (floatSamples) {
      // Maps 0..65535 onto 0..1, so a stored 13107 becomes 0.2.
      s.row(y).convertTo(row, CV_32F, 1.0 / 65535.0);
    } else {
      row = s.row(y).clone();
    }
    Check(TIFFWriteScanline(t, row.data, static_cast<uint32_t>(y), 0) == 1, "samples");
  }
}

}  // namespace

// The spec's sample checks run before the file is opened, so a sample type that does not fit
// leaves an existing file untouched. A later failure can leave a partial file behind.
void WriteDngFixture(const std::string& path, const DngFixtureSpec& spec) {
  const cv::Mat& s = spec.samples;
  const bool linear = spec.layout == DngLayout::kLinear;
  Check(!s.empty(), "no samples");
  Check(linear ? (s.type() == CV_16UC3 || s.type() == CV_16UC1)
               : (s.type() == CV_16UC1 || s.type() == CV_8UC1),
        "sample type does not fit the layout");
  Check(!spec.floatSamples || s.type() == CV_16UC1, "float samples come from 16-bit ones");
  const int channels = s.channels();
  const int bits = spec.floatSamples ? 32 : s.depth() == CV_8U ? 8 : 16;
  // Only a single-channel linear raw counts as colourless; a CFA raw has one channel too but still
  // carries colour.
  const bool colour = channels == 3 || !linear;

  {
    // Opened for writing as little-endian. The enclosing block ends the handle's life, so the file
    // is flushed and closed before the trailer step reads it back, and it is closed on an
    // exception too.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "wl"), &TIFFClose);
    Check(tif != nullptr, "cannot create the file");
    TIFF* t = tif.get();
    // libtiff forgets merged fields with every new directory.
    auto mergeFields = [t] {
      TIFFMergeFieldInfo(t, kFixtureFields, sizeof kFixtureFields / sizeof kFixtureFields[0]);
    };

    uint64_t exifOffset = 0, gpsOffset = 0;
    // TIFFWriteCustomDirectory reports where each directory landed, and these offsets are what
    // setExifPointers stores later. Custom directories stay outside the file's chain of images.
    if (spec.exifAndGps) {
      // Written ahead of the image directories, which then point at them.
      Check(TIFFCreateEXIFDirectory(t) == 0, "EXIF directory");
      Check(TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2026:01:02 03:04:05") == 1, "EXIF date");
      Check(TIFFWriteCustomDirectory(t, &exifOffset) == 1, "EXIF write");
      TIFFFreeDirectory(t);  // libtiff keeps a written directory's values otherwise
      Check(TIFFCreateGPSDirectory(t) == 0, "GPS directory");
      const uint8_t gpsVersion[4] = {2, 3, 0, 0};
      const double latitude[3] = {48.0, 8.0, 30.5};
      Check(TIFFSetField(t, GPSTAG_VERSIONID, gpsVersion) &&
                TIFFSetField(t, GPSTAG_LATITUDEREF, "N") &&
                TIFFSetField(t, GPSTAG_LATITUDE, latitude),
            "GPS tags");
      Check(TIFFWriteCustomDirectory(t, &gpsOffset) == 1, "GPS write");
      TIFFFreeDirectory(t);
      // The GPS directory's set of fields is still active at this point; a fresh default directory
      // brings back the image tags.
      Check(TIFFCreateDirectory(t) == 0, "image directory");
    }
    // Has to follow TIFFCreateDirectory, which would drop fields merged earlier.
    mergeFields();
    auto setExifPointers = [&] {
      if (!spec.exifAndGps) return;
      Check(TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset) &&
                TIFFSetField(t, TIFFTAG_GPSIFD, gpsOffset),
            "EXIF pointers");
    };

    if (spec.rawInSubIfd) {
      // An eighth of the raw in each direction, but at least one pixel: 96 x 192 gives a 12 x 24
      // preview.
      const int pw = std::max(1, s.cols / 8), ph = std::max(1, s.rows / 8);
      Check(TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) &&
                TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pw) &&
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, ph) &&
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ph),
            "preview layout");
      SetCameraTags(t, spec, colour);
      setExifPointers();
      // The zero is a placeholder. Setting a SubIFD tag with one entry makes libtiff put the next
      // directory written after this one into the SubIFD and patch its offset in here, so it must
      // be set before IFD0 is written.
      uint64_t subIfd[1] = {0};
      Check(TIFFSetField(t, TIFFTAG_SUBIFD, uint16_t{1}, subIfd) == 1, "SubIFD");
      // One flat grey row serves for the whole preview.
      std::vector<uint8_t> preview(size_t(pw) * 3, 96);
      for (int y = 0; y < ph; ++y) {
        Check(TIFFWriteScanline(t, preview.data(), static_cast<uint32_t>(y), 0) == 1, "preview");
      }
      // Finishes IFD0 and starts an empty directory, which is why the fields are merged again
      // before the raw's tags go in.
      Check(TIFFWriteDirectory(t) == 1, "IFD0");
      mergeFields();
      SetRawTags(t, spec, s.cols, s.rows, channels, bits);
    } else {
      SetRawTags(t, spec, s.cols, s.rows, channels, bits);
      SetCameraTags(t, spec, colour);
      setExifPointers();
    }
    WriteRows(t, s, spec.floatSamples);
    // Written explicitly so that a failure is reported: TIFFClose would also flush the directory
    // but returns nothing.
    Check(TIFFWriteDirectory(t) == 1, "directory");
  }
  // The finished DNG is read back whole and becomes the media part of a camera file written to the
  // same path.
  if (spec.trailer) {
    CameraFileSpec file;
    file.media = ReadFileText(path);
    file.metadata = *spec.trailer;
    WriteCameraFile(path, file);
  }
}

// The samples come first because the crop is computed from their size. The trailer's calibration
// is built from the same frameWidth and lensType as the mosaic; change one without the other and
// the offset string no longer describes the pixels.
DngFixtureSpec CameraLikeDng(int frameWidth, int phase, const SpherePattern& scene, int lensType) {
  DngFixtureSpec spec;
  spec.samples = CameraRawMosaic(frameWidth, phase, scene, lensType);
  const int rows = spec.samples.rows, cols = spec.samples.cols;
  spec.cfaPhase = phase;
  spec.blackLevel = 64;
  spec.whiteLevel = 4095;
  spec.rawInSubIfd = true;
  spec.margins = {8, 8, 8, 8};
  spec.cropOrigin = {8, 8};
  spec.cropSize = {static_cast<float>(cols - 16), static_cast<float>(rows - 16)};
  spec.profileTags = true;
  spec.exifAndGps = true;
  CameraMetadata trailer;
  trailer.file_type = "photo";
  trailer.camera_type = "Tavrolux YENDA";
  // The clip calibration has the lenses side by side, while the raw has them one above the other,
  // hence Stacked.
  trailer.offset = CameraClipCalibration(frameWidth, lensType).Stacked().ToOffsetString();
  spec.trailer = trailer;
  return spec;
}

// Mirroring has to precede the mosaic: flipping an even number of columns after it would swap odd
// and even sites and so change the CFA phase.
cv::Mat CameraRawMosaic(int frameWidth, int phase, const SpherePattern& scene, int lensType) {
  const DualFisheyeCalibration cal = CameraClipCalibration(frameWidth, lensType);
  cv::Mat frame = RenderDualFisheye(cal, CameraLensModel(lensType), scene);
  StoreAsRecorded(cal, frame);
  return CameraLayoutMosaic(frame, phase, CameraRawHotSites(frameWidth, frameWidth / 2));
}

// Multiplying before dividing keeps the integer positions accurate: 192 rows by 96 columns give
// (48, 24), (96, 48) and (144, 72).
std::vector<RawSite> CameraRawHotSites(int rows, int cols) {
  std::vector<RawSite> hot;
  for (int i = 1; i <= 3; ++i) hot.push_back({i * rows / 4, i * cols / 4, 4095});
  return hot;
}

cv::Mat PatternMosaic(int rows, int cols, int phase) {
  cv::Mat mosaic(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // The remainder is at most 3999, so values lie in 64..4063 and cannot be mistaken for the
      // hot 4095. Row 1, column 2 at phase 2 gives 131 + 34 + 2000 + 7 = 2172, stored as 2236.
      mosaic.at<uint16_t>(y, x) =
          static_cast<uint16_t>((y * 131 + x * 17 + phase * 1000 + (y % 2) * 7 + (x % 2) * 3) % 4000 + 64);
    }
  }
  // Hot samples at known places.
  for (int i = 1; i <= 3; ++i) mosaic.at<uint16_t>(rows * i / 4, cols * i / 4) = 4095;
  return mosaic;
}

cv::Mat ColourBlocksBgr16(int rows, int cols, int gridRows, int gridCols,
                          const std::vector<cv::Vec3f>& colours, uint32_t whiteLevel) {
  cv::Mat image(rows, cols, CV_16UC3);
  for (int y = 0; y < rows; ++y) {
    // Integer scaling spreads a remainder over the blocks and stays below gridRows: 100 rows in 3
    // blocks split at rows 34 and 67, giving 34, 33 and 33.
    const int i = y * gridRows / rows;
    for (int x = 0; x < cols; ++x) {
      const int j = x * gridCols / cols;
      // Colours repeat when the grid has more blocks than the list; the list must not be empty, as
      // its size is the divisor.
      const cv::Vec3f& c = colours[(i * gridCols + j) % colours.size()];
      // Rounds and clamps to the 16-bit range, not to whiteLevel, so a component above 1 can
      // exceed a lower white level.
      image.at<cv::Vec3w>(y, x) = cv::Vec3w(cv::saturate_cast<uint16_t>(c[0] * whiteLevel),
                                            cv::saturate_cast<uint16_t>(c[1] * whiteLevel),
                                            cv::saturate_cast<uint16_t>(c[2] * whiteLevel));
    }
  }
  return image;
}

}  // namespace zelvo::test
