/*
 * Develops a raw DNG into an RGB picture through a RawSession, and reads where that picture lies
 * among the stored samples. Both develop paths keep one order: open, unpack, set the parameters,
 * process, then take LibRaw's in-memory image, each step running only when the one before it gave
 * no error. The public develop functions wrap these paths and turn exceptions into error text.
 * Each call makes its own session, so no state passes from one call to the next.
 */
#include "utilities/rawdng/raw_decode.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>

#include "utilities/rawdng/libraw_session.h"

namespace zelvo::rawdng {

namespace {

std::string developInto(const std::string& path, cv::Mat& image) {
  RawSession session;
  // A session whose LibRaw object could not be allocated fails here, so processor(), which
  // dereferences it, must not be called before open has succeeded.
  std::string error = session.open(path);
  if (!error.empty()) return error;
  error = session.unpack();
  if (!error.empty()) return error;

  libraw_output_params_t& params = session.processor().imgdata.params;
  params.output_bps = 8;
  params.output_color = 1;  // sRGB
  params.use_camera_wb = 1;
  params.half_size = 0;
  error = session.process();
  if (!error.empty()) return error;

  int ret = LIBRAW_SUCCESS;
  libraw_processed_image_t* made = session.processor().dcraw_make_mem_image(&ret);
  if (!made) return RawSession::errorText("image", ret);
  // The image is a separate allocation that LibRaw's own function must free. Declared after the
  // session, it is released before it on every return below.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
      made, &LibRaw::dcraw_clear_mem);
  // Only 8 and 16 bits and 1 to 4 channels pass, so the depth chosen below and the Mat type always
  // match the bytes.
  if (made->type != LIBRAW_IMAGE_BITMAP || made->width == 0 || made->height == 0 ||
      made->colors < 1 || made->colors > 4 || (made->bits != 8 && made->bits != 16)) {
    return "image: unexpected layout";
  }
  const int depth = made->bits == 8 ? CV_8U : CV_16U;
  // Rows are taken as packed: 4000 pixels of 3 colours at 16 bits make 4000 * 3 * 2 = 24000 bytes.
  const size_t rowBytes = size_t{made->width} * made->colors * (made->bits / 8);
  if (size_t{made->data_size} < rowBytes * made->height) return "image: short data";
  // One copy out of LibRaw's buffer, which goes with the session.
  image = cv::Mat(made->height, made->width, CV_MAKETYPE(depth, made->colors), made->data, rowBytes)
              .clone();
  return {};
}

using LibRawImage = std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)>;

DevelopFailure previewInto(const std::string& path, std::vector<uint8_t>& rgb, int& width,
                           int& height, std::string& error) {
  RawSession session;
  error = session.open(path);
  if (!error.empty()) return DevelopFailure::kOpen;
  LibRaw& raw = session.processor();
  // Kept from the opening, so that the byte count, the copy and the returned size all rest on the
  // same two numbers, whatever the later steps do to LibRaw's sizes.
  const int openedWidth = raw.imgdata.sizes.width;
  const int openedHeight = raw.imgdata.sizes.height;
  error = session.unpack();
  if (!error.empty()) return DevelopFailure::kUnpack;

  libraw_output_params_t& params = raw.imgdata.params;
  params.use_camera_wb = 1;
  params.bright = 2.0f;
  params.no_auto_bright = 1;
  error = session.process();
  if (!error.empty()) return DevelopFailure::kProcess;

  int ret = LIBRAW_SUCCESS;
  libraw_processed_image_t* made = raw.dcraw_make_mem_image(&ret);
  if (!made) {
    error = RawSession::errorText("image", ret);
    return DevelopFailure::kImage;
  }
  LibRawImage owned(made, &LibRaw::dcraw_clear_mem);
  // The copy below reads width x height x 3 bytes: anything that does not
  // hold them (one colour, 16 bits, a smaller image) is refused.
  const size_t bytes = size_t(std::max(openedWidth, 0)) * size_t(std::max(openedHeight, 0)) * 3;
  if (made->type != LIBRAW_IMAGE_BITMAP || made->bits != 8 || made->colors != 3 || bytes == 0 ||
      size_t{made->data_size} < bytes) {
    error = "image: " + std::to_string(made->colors) + " colours of " +
            std::to_string(made->bits) + " bits in " + std::to_string(made->data_size) +
            " bytes where " + std::to_string(bytes) + " of 8-bit RGB are needed";
    return DevelopFailure::kImage;
  }
  // The outputs are touched only from here on, after the last check that can refuse the image.
  rgb.assign(made->data, made->data + bytes);
  width = openedWidth;
  height = openedHeight;
  return DevelopFailure::kNone;
}

}  // namespace

DevelopFailure DevelopDngPreview(const std::string& path, std::vector<uint8_t>& rgb, int& width,
                                 int& height, std::string* error) {
  std::string why;
  DevelopFailure failure = DevelopFailure::kNone;
  try {
    failure = previewInto(path, rgb, width, height, why);
  } catch (const std::exception& e) {
    why = e.what();
    // An exception carries no step of its own, so it is reported as kImage; the session already
    // turns what its own steps throw into text.
    failure = DevelopFailure::kImage;
  } catch (...) {
    why = "unexpected failure";
    failure = DevelopFailure::kImage;
  }
  if (error) *error = why;
  return failure;
}

// Only the header is needed, so nothing is unpacked. The result is built in a local and copied out
// once it has passed, which leaves `window` alone on failure.
bool ReadRawWindow(const std::string& path, RawWindow& window, std::string* error) {
  RawSession session;
  std::string why = session.open(path);
  if (why.empty()) {
    const libraw_image_sizes_t& s = session.processor().imgdata.sizes;
    RawWindow found;
    found.rawWidth = s.raw_width;
    found.rawHeight = s.raw_height;
    found.left = s.left_margin;
    found.top = s.top_margin;
    found.width = s.width;
    found.height = s.height;
    // The margins are counted in stored samples, so a turned or mirrored picture would not map
    // onto them by an offset alone.
    if (s.flip != 0) {
      why = "window: the raw develops turned or mirrored";
    } else if (found.width <= 0 || found.height <= 0 ||
               found.left + found.width > found.rawWidth ||
               found.top + found.height > found.rawHeight) {
      why = "window: " + std::to_string(found.width) + " x " + std::to_string(found.height) +
            " at " + std::to_string(found.left) + ", " + std::to_string(found.top) +
            " does not lie inside " + std::to_string(found.rawWidth) + " x " +
            std::to_string(found.rawHeight);
    } else {
      window = found;
    }
  }
  if (error) *error = why;
  return why.empty();
}

bool DevelopDng(const std::string& path, cv::Mat& image, std::string* error) {
  std::string why;
  try {
    why = developInto(path, image);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unexpected failure";
  }
  // Written on success too: an empty text clears what the caller's string held before.
  if (error) *error = why;
  return why.empty();
}

}  // namespace zelvo::rawdng
