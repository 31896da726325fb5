/*
 * Reads the colour-filter mosaic and tags of a DNG, and writes a new uncompressed 16-bit DNG from
 * a mosaic and such tags. On reading, libtiff collects the tags of IFD 0 and of the raw IFD and
 * the layout is checked, then LibRaw unpacks the samples. On writing, tags are copied as the rules
 * in dngTagTable say, then the layout, the rows and the directory follow. DngTag links both
 * halves: readTag fills it with numbers or bytes, and writeTag converts them to the output field's
 * element type. Errors travel as text, with an empty string meaning success.
 */
#include "utilities/rawdng/dng_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "llog/llog.h"
#include "utilities/rawdng/libraw_session.h"

namespace zelvo::rawdng {

namespace {

constexpr uint16_t kPhotometricLinearRaw = 34892;

// DNG 1.2 to 1.4 tags Debian's libtiff 4.5 does not know, with the types and
// counts the format gives them. Fixed counts are registered as variable ones:
// the writer always passes the count, and the file gets exactly that many.
const TIFFFieldInfo kExtraFields[] = {
    {50931, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("CameraCalibrationSignature")},
    {50932, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("ProfileCalibrationSignature")},
    {50936, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("ProfileName")},
    {50937, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapDims")},
    {50938, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData1")},
    {50939, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapData2")},
    {50940, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileToneCurve")},
    {50941, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileEmbedPolicy")},
    {50942, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("ProfileCopyright")},
    {50964, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix1")},
    {50965, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("ForwardMatrix2")},
    {50981, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableDims")},
    {50982, -3, -3, TIFF_FLOAT, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableData")},
    {51089, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("OriginalDefaultFinalSize")},
    {51090, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("OriginalBestQualityFinalSize")},
    {51091, -3, -3, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("OriginalDefaultCropSize")},
    {51107, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileHueSatMapEncoding")},
    {51108, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("ProfileLookTableEncoding")},
    {51109, -3, -3, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("BaselineExposureOffset")},
};

// Collects libtiff's messages for one open file. The first error is kept, since later ones tend to
// be its consequences, and returning 1 tells libtiff the message is dealt with, so the global
// handler is not called. The object must outlive the TIFF handle, because closing can still report
// an error; both users declare it before the handle for that reason.
struct Handlers {
  std::string error;
  static int onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
    auto* h = static_cast<Handlers*>(self);
    if (h->error.empty()) {
      char text[512];
      std::vsnprintf(text, sizeof text, fmt, ap);
      h->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
  }
  static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// Opens with this file's own error and warning handlers (the global ones are
// process-wide, and several DNG tasks may run at once).
TiffPtr openTiff(const std::string& path, const char* mode, Handlers* handlers) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return TiffPtr(nullptr, &TIFFClose);
  TIFFOpenOptionsSetErrorHandlerExtR(options, &Handlers::onError, handlers);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &Handlers::onWarning, handlers);
  // 256 << 20 is 268435456 bytes, the largest single allocation libtiff may make for this handle.
  // A damaged count asking for more becomes an ordinary error instead of a huge allocation.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{256} << 20);
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
  // libtiff takes over the settings while opening, so the options can go at once, whether or not
  // the open succeeded.
  TIFFOpenOptionsFree(options);
  return TiffPtr(tif, &TIFFClose);
}

bool isByteType(int type) {
  return type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED || type == TIFF_ASCII;
}

// Returns element `i` as a double. libtiff keeps rationals in memory as float or double, not as
// numerator and denominator, so `size` picks the pointer type: 8 means double, anything else
// float. Reading with the wrong width would mix neighbouring values. Integers of 64 bits are exact
// up to 2^53.
double elementAt(const void* data, int type, int size, uint32_t i) {
  switch (type) {
    case TIFF_SHORT: return static_cast<const uint16_t*>(data)[i];
    case TIFF_SSHORT: return static_cast<const int16_t*>(data)[i];
    case TIFF_LONG:
    case TIFF_IFD: return static_cast<const uint32_t*>(data)[i];
    case TIFF_SLONG: return static_cast<const int32_t*>(data)[i];
    case TIFF_LONG8:
    case TIFF_IFD8: return static_cast<double>(static_cast<const uint64_t*>(data)[i]);
    case TIFF_SLONG8: return static_cast<double>(static_cast<const int64_t*>(data)[i]);
    case TIFF_DOUBLE: return static_cast<const double*>(data)[i];
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
      return size == 8 ? static_cast<const double*>(data)[i] : static_cast<const float*>(data)[i];
    default: return 0;
  }
}

// Reads one tag of the current directory through its libtiff field
// description; false when it is absent or of a shape not handled here.
bool readTag(TIFF* tif, uint16_t tag, DngTag* out) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (!field) return false;
  const int type = TIFFFieldDataType(field);
  const int readCount = TIFFFieldReadCount(field);
  const int size = TIFFFieldSetGetSize(field);
  out->tag = tag;
  out->type = type;
  out->numbers.clear();
  out->bytes.clear();
  // Points into memory libtiff owns or at `single` below. The values are copied into `out` before
  // returning, because libtiff's arrays do not survive a change of directory.
  const void* data = nullptr;
  uint32_t count = 0;
  // Single values come back by value, in a variable of their own size.
  union {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
  } single{};
  if (type == TIFF_ASCII && !TIFFFieldPassCount(field)) {
    char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || !text) return false;
    out->bytes = text;
    // The count includes the terminating zero, as TIFF counts ASCII values: "abc" gives 3 bytes
    // and a count of 4.
    out->count = static_cast<uint32_t>(out->bytes.size() + 1);
    return true;
  }
  if (TIFFFieldPassCount(field)) {
    // The count variable must have the width libtiff writes through the pointer: 32 bits for
    // TIFF_VARIABLE2 fields, 16 bits for the other counted ones. A mismatch would overwrite a
    // neighbour or leave half the number unset.
    if (readCount == TIFF_VARIABLE2) {
      uint32_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &data)) return false;
      count = n;
    } else {
      uint16_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &data)) return false;
      count = n;
    }
  } else if (readCount > 1) {
    // Fields of fixed length hand back just a pointer, so the length comes from the field
    // description, such as 4 for DNGVersion.
    if (!TIFFGetField(tif, tag, &data)) return false;
    count = static_cast<uint32_t>(readCount);
  } else if (readCount == 1 || (type == TIFF_SHORT && readCount < 0 && tag < 1024)) {
    // Baseline SHORT tags such as SampleFormat hold one value per image.
    if (!TIFFGetField(tif, tag, &single)) return false;
    // All members of the union share one address, so elementAt can read whichever one libtiff
    // filled, going by type and size.
    data = &single;
    count = 1;
  } else {
    return false;
  }
  // A null pointer is acceptable for an empty tag, which is then returned with a count of 0.
  if (count > 0 && !data) return false;
  out->count = count;
  if (isByteType(type)) {
    out->bytes.assign(static_cast<const char*>(data), count);
  } else {
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    out->numbers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) out->numbers.push_back(elementAt(data, type, size, i));
  }
  return true;
}

// The tags of the current directory: the table's ones and any other field
// libtiff holds for it.
std::vector<DngTag> readDirectory(TIFF* tif) {
  // The set removes duplicates between the three sources and puts the tags in ascending order.
  // Listing a tag the file lacks is harmless, as readTag then returns false and it is left out.
  std::set<uint16_t> tags;
  for (const DngTagEntry& entry : dngTagTable()) tags.insert(entry.tag);
  // libtiff's tag list below covers custom fields, not these baseline ones, so they have to be
  // named. readInto depends on several of them, among them 256 and 257 for the size, 258 for the
  // bits and 262 for the photometric kind.
  for (uint16_t core : {254, 256, 257, 258, 259, 262, 277, 284, 339}) tags.insert(core);
  const int custom = TIFFGetTagListCount(tif);
  for (int i = 0; i < custom; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(tif, i);
    // Numbers above 65535 are libtiff's pseudo-tags, which control the library and are not stored
    // in a file. Cast to 16 bits they would turn into unrelated tags.
    if (tag <= 0xffff) tags.insert(static_cast<uint16_t>(tag));
  }
  std::vector<DngTag> out;
  for (uint16_t tag : tags) {
    // Strip and tile layout is the reader's business, not metadata.
    if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
        tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS || tag == TIFFTAG_SUBIFD) {
      continue;
    }
    DngTag value;
    if (readTag(tif, tag, &value)) out.push_back(std::move(value));
  }
  return out;
}

// Takes the first number of a tag. The fallback also applies to a tag that holds bytes or no
// values.
uint32_t tagNumber(const std::vector<DngTag>& group, uint16_t tag, uint32_t fallback) {
  for (const DngTag& t : group) {
    if (t.tag == tag && !t.numbers.empty()) return static_cast<uint32_t>(t.numbers[0]);
  }
  return fallback;
}

// Fills `result` step by step and returns the error text, leaving it partly filled on failure;
// read clears it then. The order matters: IFD 0 must be read before a SubIFD is entered, because
// the handle has one current directory.
std::string readInto(const std::string& path, DngReadResult& result) {
  Handlers handlers;
  TiffPtr tif = openTiff(path, "r", &handlers);
  if (!tif) {
    return handlers.error.empty() ? "cannot open the file as TIFF" : handlers.error;
  }
  TIFF* t = tif.get();
  const uint8_t* version = nullptr;
  if (!TIFFGetField(t, TIFFTAG_DNGVERSION, &version) || !version) return "not a DNG: no DNGVersion";

  DngMetadata& metadata = result.metadata;
  metadata.ifd0 = readDirectory(t);
  // TIFFGetField leaves the variable alone when the tag is absent, so starting from 1 means a
  // directory must state type 0 explicitly to be taken as the raw image.
  uint32_t subfileType = 1;
  TIFFGetField(t, TIFFTAG_SUBFILETYPE, &subfileType);
  if (subfileType == 0) {
    metadata.rawInIfd0 = true;
    metadata.raw = metadata.ifd0;
  } else {
    uint16_t count = 0;
    const uint64_t* offsets = nullptr;
    std::vector<uint64_t> subIfds;
    if (TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets) && offsets) {
      // Copied because the offsets belong to the current directory, and TIFFSetSubDirectory in the
      // loop below releases it.
      subIfds.assign(offsets, offsets + count);
    }
    bool found = false;
    for (uint64_t offset : subIfds) {
      // A SubIFD that cannot be read is passed over, so a broken preview does not hide a good raw
      // image. The first one of type 0 wins.
      if (!TIFFSetSubDirectory(t, offset)) continue;
      uint32_t type = 1;
      if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type) && type == 0) {
        metadata.raw = readDirectory(t);
        found = true;
        break;
      }
    }
    if (!found) return "no raw image: no IFD with NewSubFileType 0";
  }
  const std::vector<DngTag>& raw = metadata.raw;
  // One sample of unsigned integer type is the TIFF default. The zero fallbacks for the
  // photometric kind and the bits lead to a refusal below, so a file lacking either is not guessed
  // at.
  const uint32_t samples = tagNumber(raw, TIFFTAG_SAMPLESPERPIXEL, 1);
  const uint32_t photometric = tagNumber(raw, TIFFTAG_PHOTOMETRIC, 0);
  const uint32_t format = tagNumber(raw, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const uint32_t bits = tagNumber(raw, TIFFTAG_BITSPERSAMPLE, 0);
  // Tested before the plane count, so that a demosaicked file with three samples gets this message
  // rather than one about its planes.
  if (photometric == kPhotometricLinearRaw) return "a linear (demosaicked) DNG has no mosaic";
  if (samples != 1) return "the raw image has " + std::to_string(samples) + " planes, not one";
  if (format == SAMPLEFORMAT_IEEEFP) return "floating-point raw samples are not supported";
  if (photometric != PHOTOMETRIC_CFA) return "the raw image is not a colour filter array";
  if (bits == 0 || bits > 16) return "raw samples of " + std::to_string(bits) + " bits";
  const uint32_t width = tagNumber(raw, TIFFTAG_IMAGEWIDTH, 0);
  const uint32_t height = tagNumber(raw, TIFFTAG_IMAGELENGTH, 0);
  // Closes the file before LibRaw opens the same path. From here on `t` is dangling; the size was
  // copied out above, and `raw` refers to the metadata, not to the handle.
  tif.reset();

  RawSession session;
  std::string error = session.open(path);
  if (!error.empty()) return error;
  error = session.unpack();
  if (!error.empty()) return error;
  const libraw_data_t& data = session.processor().imgdata;
  const libraw_rawdata_t& rawdata = data.rawdata;
  if (!rawdata.raw_image) return "LibRaw gave no single-plane raw image";
  const int rows = data.sizes.raw_height;
  const int cols = data.sizes.raw_width;
  // The tags came from libtiff and the samples come from LibRaw, which picks its image by itself.
  // Different sizes show that the two looked at different images, and the tags would then describe
  // the wrong samples.
  if (static_cast<uint32_t>(cols) != width || static_cast<uint32_t>(rows) != height) {
    return "the raw IFD's size " + std::to_string(width) + " x " + std::to_string(height) +
           " disagrees with LibRaw's " + std::to_string(cols) + " x " + std::to_string(rows);
  }
  const size_t pitch = data.sizes.raw_pitch;
  // The pitch is in bytes and a sample takes two: 4000 columns need at least 8000. A smaller pitch
  // would make the last row's copy run past the buffer.
  if (pitch < size_t{static_cast<size_t>(cols)} * 2) return "LibRaw's row pitch is too small";
  cv::Mat mosaic(rows, cols, CV_16UC1);
  const auto* base = reinterpret_cast<const uint8_t*>(rawdata.raw_image);
  for (int y = 0; y < rows; ++y) {
    // Copied row by row since LibRaw's rows may be padded, and `base` is a byte pointer so that
    // the pitch can be multiplied directly. The copy also frees the mosaic from LibRaw's buffer,
    // which goes away with the session.
    std::memcpy(mosaic.ptr(y), base + pitch * y, size_t{static_cast<size_t>(cols)} * 2);
  }
  result.mosaic = mosaic;
  // Makes writeInto leave out LinearizationTable; with the table in the output, a reader would
  // apply the curve a second time.
  metadata.samplesLinearized = true;
  return {};
}

// Sets one tag from a source value through the output field's description.
bool writeTag(TIFF* tif, const DngTag& value) {
  const TIFFField* field = TIFFFindField(tif, value.tag, TIFF_ANY);
  if (!field) return false;
  // The output field decides the element type, not value.type, so a number read as LONG is
  // narrowed when the field is SHORT.
  const int type = TIFFFieldDataType(field);
  const int readCount = TIFFFieldReadCount(field);
  const int size = TIFFFieldSetGetSize(field);
  const bool pass = TIFFFieldPassCount(field);
  if (type == TIFF_ASCII && !pass) return TIFFSetField(tif, value.tag, value.bytes.c_str()) == 1;

  // The values in the field's in-memory element type.
  std::vector<uint8_t> buffer;
  uint32_t count = 0;
  // Appends the element's bytes in host order, so `buffer` ends up as the packed array
  // TIFFSetField expects for this type.
  auto append = [&buffer](const auto& element) {
    const auto* p = reinterpret_cast<const uint8_t*>(&element);
    buffer.insert(buffer.end(), p, p + sizeof element);
  };
  if (isByteType(type)) {
    buffer.assign(value.bytes.begin(), value.bytes.end());
    if (buffer.empty()) {
      for (double n : value.numbers) buffer.push_back(static_cast<uint8_t>(n));
    }
    count = static_cast<uint32_t>(buffer.size());
  } else {
    std::vector<double> numbers = value.numbers;
    if (numbers.empty()) {
      // The cast through uint8_t keeps bytes above 127 positive: 0xFF becomes 255, not -1, where
      // char is signed.
      for (char c : value.bytes) numbers.push_back(static_cast<uint8_t>(c));
    }
    for (double n : numbers) {
      switch (type) {
        case TIFF_SHORT: append(static_cast<uint16_t>(n)); break;
        case TIFF_SSHORT: append(static_cast<int16_t>(n)); break;
        case TIFF_LONG: append(static_cast<uint32_t>(n)); break;
        case TIFF_SLONG: append(static_cast<int32_t>(n)); break;
        case TIFF_DOUBLE: append(n); break;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
          if (size == 8) {
            append(n);
          } else {
            append(static_cast<float>(n));
          }
          break;
        default: return false;
      }
    }
    count = static_cast<uint32_t>(numbers.size());
  }
  // A tag without values is refused, which writeInto reports as a failed copy.
  if (count == 0) return false;
  if (pass) {
    // The count is a C vararg and must have the type libtiff fetches: uint32_t for TIFF_VARIABLE2,
    // otherwise an int carrying a 16-bit number, hence the limit of 65535 below.
    if (readCount == TIFF_VARIABLE2) return TIFFSetField(tif, value.tag, count, buffer.data()) == 1;
    if (count > 0xffff) return false;
    return TIFFSetField(tif, value.tag, static_cast<int>(count), buffer.data()) == 1;
  }
  if (readCount > 1) {
    // libtiff reads exactly `readCount` elements from the pointer without being told the length,
    // so a shorter array would be read past its end.
    if (count != static_cast<uint32_t>(readCount)) return false;
    return TIFFSetField(tif, value.tag, buffer.data()) == 1;
  }
  if (readCount != 1) return false;
  // A single value goes by value, promoted as C varargs promote it.
  double first = 0;
  if (!value.numbers.empty()) {
    first = value.numbers[0];
  } else if (!value.bytes.empty()) {
    first = static_cast<uint8_t>(value.bytes[0]);
  }
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
    case TIFF_SHORT:
    case TIFF_SSHORT: return TIFFSetField(tif, value.tag, static_cast<int>(first)) == 1;
    case TIFF_LONG: return TIFFSetField(tif, value.tag, static_cast<uint32_t>(first)) == 1;
    case TIFF_SLONG: return TIFFSetField(tif, value.tag, static_cast<int32_t>(first)) == 1;
    // Float, double and rational fields arrive here; C promotes a float vararg to double, so one
    // call serves them all.
    default: return TIFFSetField(tif, value.tag, first) == 1;
  }
}

std::string writeInto(TIFF* tif, const cv::Mat& mosaic, const DngMetadata& metadata,
                      Handlers& handlers) {
  auto failed = [&handlers](const std::string& what) {
    return handlers.error.empty() ? what : what + ": " + handlers.error;
  };
  // Must come before the first tag is set: writeTag looks fields up on this handle and fails for a
  // tag it does not find. The registration belongs to the handle, so each output needs its own.
  TIFFMergeFieldInfo(tif, kExtraFields, sizeof kExtraFields / sizeof kExtraFields[0]);
  const uint32_t rows = static_cast<uint32_t>(mosaic.rows);
  const uint32_t cols = static_cast<uint32_t>(mosaic.cols);

  // The copied tags first, so that the raw layout below has the last word.
  for (const DngTagEntry& entry : dngTagTable()) {
    if (entry.rule != DngTagRule::kCopyIfd0 && entry.rule != DngTagRule::kCopyRaw) continue;
    if (entry.tag == TIFFTAG_LINEARIZATIONTABLE && metadata.samplesLinearized) continue;
    const DngTag* source = metadata.find(
        entry.rule == DngTagRule::kCopyIfd0 ? metadata.ifd0 : metadata.raw, entry.tag);
    // Most tags are optional, so one missing from the source is left out silently. One that is
    // present but cannot be written fails the whole file.
    if (!source) continue;
    if (!writeTag(tif, *source)) return failed(std::string("cannot copy ") + entry.name);
  }

  const uint8_t version[4] = {1, 4, 0, 0};
  // Top, left, bottom, right: the active area covers the whole mosaic, as nothing of the source's
  // masked borders is described in the output.
  const uint32_t activeArea[4] = {0, 0, rows, cols};
  const float cropSize[2] = {static_cast<float>(cols), static_cast<float>(rows)};
  float cropOrigin[2] = {0, 0};
  if (const DngTag* origin = metadata.find(metadata.raw, TIFFTAG_DEFAULTCROPORIGIN)) {
    if (origin->numbers.size() == 2) {
      const double x = origin->numbers[0], y = origin->numbers[1];
      if (x >= 0 && y >= 0 && x + cols <= cols && y + rows <= rows) {
        cropOrigin[0] = static_cast<float>(x);
        cropOrigin[1] = static_cast<float>(y);
      } else {
        LLOGI << "default crop origin (" << x << ", " << y
              << ") reaches past the stitched image; written as (0, 0)";
      }
    }
  }
  const uint32_t finalSize[2] = {cols, rows};
  const float cropSizeOriginal[2] = {static_cast<float>(cols), static_cast<float>(rows)};
  // The chain stops at the first field libtiff refuses. Strips are kept near 1 MiB: 4000 columns
  // give 1048576 / 8001 = 131 rows, and max keeps at least one row for very wide images. The last
  // three fields pass a 32-bit count because kExtraFields registers them with -3, which is
  // TIFF_VARIABLE2.
  const bool ok =
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, cols) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, (1u << 20) / (cols * 2 + 1))) &&
      TIFFSetField(tif, TIFFTAG_DNGVERSION, version) &&
      TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version) &&
      TIFFSetField(tif, TIFFTAG_ACTIVEAREA, activeArea) &&
      TIFFSetField(tif, TIFFTAG_DEFAULTCROPSIZE, cropSize) &&
      TIFFSetField(tif, TIFFTAG_DEFAULTCROPORIGIN, cropOrigin) &&
      TIFFSetField(tif, 51089, uint32_t{2}, finalSize) &&
      TIFFSetField(tif, 51090, uint32_t{2}, finalSize) &&
      TIFFSetField(tif, 51091, uint32_t{2}, cropSizeOriginal);
  if (!ok) return failed("cannot write the raw layout");
  // Straight from the mosaic's rows: uncompressed little-endian samples are
  // written as they are.
  for (uint32_t y = 0; y < rows; ++y) {
    if (TIFFWriteScanline(tif, const_cast<uchar*>(mosaic.ptr(static_cast<int>(y))), y, 0) != 1) {
      return failed("cannot write row " + std::to_string(y));
    }
  }
  // Comes last, because the strip offsets it records are known once the rows are written. Calling
  // it here rather than leaving it to the close lets a failure be reported with its step.
  if (!TIFFWriteDirectory(tif)) return failed("cannot write the directory");
  return {};
}

}  // namespace

// Returns the first match, or null when there is none. The pointer leads into `group` and is valid
// as long as that vector is not changed.
const DngTag* DngMetadata::find(const std::vector<DngTag>& group, uint16_t tag) const {
  for (const DngTag& t : group) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

// Drives both directions: readDirectory asks for each tag listed here, and writeInto copies those
// with a copy rule, in this order. A tag without an entry may be read but is not copied, so a new
// tag to carry over needs a line here and, if libtiff does not know it, one in kExtraFields. The
// table is built once, on the first call, which C++ makes thread-safe.
const std::vector<DngTagEntry>& dngTagTable() {
  using R = DngTagRule;
  static const std::vector<DngTagEntry> table = {
      // The camera and its profile.
      {271, "Make", R::kCopyIfd0},
      {272, "Model", R::kCopyIfd0},
      {50708, "UniqueCameraModel", R::kCopyIfd0},
      {50709, "LocalizedCameraModel", R::kCopyIfd0},
      {274, "Orientation", R::kCopyIfd0},
      {306, "DateTime", R::kCopyIfd0},
      {305, "Software", R::kCopyIfd0},
      {315, "Artist", R::kCopyIfd0},
      {33432, "Copyright", R::kCopyIfd0},
      {50721, "ColorMatrix1", R::kCopyIfd0},
      {50722, "ColorMatrix2", R::kCopyIfd0},
      {50723, "CameraCalibration1", R::kCopyIfd0},
      {50724, "CameraCalibration2", R::kCopyIfd0},
      {50725, "ReductionMatrix1", R::kCopyIfd0},
      {50726, "ReductionMatrix2", R::kCopyIfd0},
      {50964, "ForwardMatrix1", R::kCopyIfd0},
      {50965, "ForwardMatrix2", R::kCopyIfd0},
      {50778, "CalibrationIlluminant1", R::kCopyIfd0},
      {50779, "CalibrationIlluminant2", R::kCopyIfd0},
      {50727, "AnalogBalance", R::kCopyIfd0},
      {50728, "AsShotNeutral", R::kCopyIfd0},
      {50729, "AsShotWhiteXY", R::kCopyIfd0},
      {50730, "BaselineExposure", R::kCopyIfd0},
      {51109, "BaselineExposureOffset", R::kCopyIfd0},
      {50731, "BaselineNoise", R::kCopyIfd0},
      {50732, "BaselineSharpness", R::kCopyIfd0},
      {50734, "LinearResponseLimit", R::kCopyIfd0},
      {50739, "ShadowScale", R::kCopyIfd0},
      {50735, "CameraSerialNumber", R::kCopyIfd0},
      {50736, "LensInfo", R::kCopyIfd0},
      {50936, "ProfileName", R::kCopyIfd0},
      {50942, "ProfileCopyright", R::kCopyIfd0},
      {50941, "ProfileEmbedPolicy", R::kCopyIfd0},
      {50937, "ProfileHueSatMapDims", R::kCopyIfd0},
      {50938, "ProfileHueSatMapData1", R::kCopyIfd0},
      {50939, "ProfileHueSatMapData2", R::kCopyIfd0},
      {51107, "ProfileHueSatMapEncoding", R::kCopyIfd0},
      {50981, "ProfileLookTableDims", R::kCopyIfd0},
      {50982, "ProfileLookTableData", R::kCopyIfd0},
      {51108, "ProfileLookTableEncoding", R::kCopyIfd0},
      {50940, "ProfileToneCurve", R::kCopyIfd0},
      {50931, "CameraCalibrationSignature", R::kCopyIfd0},
      {50932, "ProfileCalibrationSignature", R::kCopyIfd0},
      {50740, "DNGPrivateData", R::kCopyIfd0},
      {50741, "MakerNoteSafety", R::kCopyIfd0},
      {700, "XMLPacket", R::kCopyIfd0},
      {50781, "RawDataUniqueID", R::kCopyIfd0},
      {50827, "OriginalRawFileName", R::kCopyIfd0},
      // The description of the samples.
      {33421, "CFARepeatPatternDim", R::kCopyRaw},
      {33422, "CFAPattern", R::kCopyRaw},
      {50710, "CFAPlaneColor", R::kCopyRaw},
      {50711, "CFALayout", R::kCopyRaw},
      {50713, "BlackLevelRepeatDim", R::kCopyRaw},
      {50714, "BlackLevel", R::kCopyRaw},
      {50717, "WhiteLevel", R::kCopyRaw},
      {50733, "BayerGreenSplit", R::kCopyRaw},
      {50738, "AntiAliasStrength", R::kCopyRaw},
      {50737, "ChromaBlurRadius", R::kCopyRaw},
      {50718, "DefaultScale", R::kCopyRaw},
      {50780, "BestQualityScale", R::kCopyRaw},
      // Only while LibRaw leaves the samples unlinearized, which 0.20 never does.
      {50712, "LinearizationTable", R::kCopyRaw},
      // Written from the stitched mosaic.
      {254, "NewSubFileType", R::kWritten},
      {50706, "DNGVersion", R::kWritten},
      {50707, "DNGBackwardVersion", R::kWritten},
      {50829, "ActiveArea", R::kWritten},
      {50720, "DefaultCropSize", R::kWritten},
      {50719, "DefaultCropOrigin", R::kWritten},
      {51089, "OriginalDefaultFinalSize", R::kWritten},
      {51090, "OriginalBestQualityFinalSize", R::kWritten},
      {51091, "OriginalDefaultCropSize", R::kWritten},
      // The old pixels and geometry.
      {330, "SubIFDs", R::kDropped},
      {322, "TileWidth", R::kDropped},
      {323, "TileLength", R::kDropped},
      {50830, "MaskedAreas", R::kDropped},
      {50715, "BlackLevelDeltaH", R::kDropped},
      {50716, "BlackLevelDeltaV", R::kDropped},
      {51008, "OpcodeList1", R::kDropped},
      {51009, "OpcodeList2", R::kDropped},
      {51022, "OpcodeList3", R::kDropped},
      {50972, "RawImageDigest", R::kDropped},
      {51111, "NewRawImageDigest", R::kDropped},
      {50828, "OriginalRawFileData", R::kDropped},
      {50973, "OriginalRawFileDigest", R::kDropped},
      {51125, "DefaultUserCrop", R::kDropped},
      {34665, "ExifIFD", R::kDropped},
      {34853, "GPSInfo", R::kDropped},
      {50966, "PreviewApplicationName", R::kDropped},
      {50967, "PreviewApplicationVersion", R::kDropped},
      {50968, "PreviewSettingsName", R::kDropped},
      {50969, "PreviewSettingsDigest", R::kDropped},
      {50970, "PreviewColorSpace", R::kDropped},
      {50971, "PreviewDateTime", R::kDropped},
  };
  return table;
}

DngReadResult read(const std::string& path) {
  DngReadResult result;
  // Allocation and library exceptions become error text here, so callers have just `error` to
  // check.
  try {
    result.error = readInto(path, result);
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "unexpected failure";
  }
  // A failure may come after the tags were read; clearing both parts keeps a caller from using
  // tags without their mosaic.
  if (!result.error.empty()) {
    result.mosaic.release();
    result.metadata = DngMetadata();
  }
  return result;
}

std::string writeStitched(const std::string& path, const cv::Mat& mosaic,
                          const DngMetadata& metadata) {
  if (mosaic.type() != CV_16UC1 || mosaic.empty()) return "the mosaic is not 16-bit single-plane";
  Handlers handlers;
  std::string error;
  {
    TiffPtr tif = openTiff(path, "wl", &handlers);
    // Returns before the removal below, so whatever already stands under a path that could not be
    // opened is left alone.
    if (!tif) {
      return handlers.error.empty() ? "cannot create " + path : handlers.error;
    }
    try {
      error = writeInto(tif.get(), mosaic, metadata, handlers);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unexpected failure";
    }
    tif.reset();  // flushes; a late failure still shows in the handler
    // An earlier error is kept, as it is closer to the cause than what closing reports.
    if (error.empty() && !handlers.error.empty()) error = handlers.error;
  }
  // The handle is closed by now, so no later flush touches the file, and no half-written DNG stays
  // under the path.
  if (!error.empty()) std::remove(path.c_str());
  return error;
}

}  // namespace zelvo::rawdng
