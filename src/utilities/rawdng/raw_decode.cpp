#include "utilities/rawdng/raw_decode.h"

#include <opencv2/core.hpp>

#include "utilities/rawdng/libraw_session.h"

namespace zelvo::rawdng {

namespace {

std::string developInto(const std::string& path, cv::Mat& image) {
  RawSession session;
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
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
      made, &LibRaw::dcraw_clear_mem);
  if (made->type != LIBRAW_IMAGE_BITMAP || made->width == 0 || made->height == 0 ||
      made->colors < 1 || made->colors > 4 || (made->bits != 8 && made->bits != 16)) {
    return "image: unexpected layout";
  }
  const int depth = made->bits == 8 ? CV_8U : CV_16U;
  const size_t rowBytes = size_t{made->width} * made->colors * (made->bits / 8);
  if (size_t{made->data_size} < rowBytes * made->height) return "image: short data";
  // One copy out of LibRaw's buffer, which goes with the session.
  image = cv::Mat(made->height, made->width, CV_MAKETYPE(depth, made->colors), made->data, rowBytes)
              .clone();
  return {};
}

}  // namespace

bool DevelopDng(const std::string& path, cv::Mat& image, std::string* error) {
  std::string why;
  try {
    why = developInto(path, image);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unexpected failure";
  }
  if (error) *error = why;
  return why.empty();
}

}  // namespace zelvo::rawdng
