/*
 * Turns an encoded picture into a GL texture: load the bytes, check the declared size, decode,
 * shrink if too long, flip the rows if asked, upload. The pixel buffer changes owner on the way,
 * from stb_image to the fitted frame when there is one. The failure returns come before the output
 * setup is written, so it then keeps its old value.
 */
#include "QELRender/Util/TextureUtil.h"

#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "Gfx/Platform.h"
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/PictureFit.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/image_limits.h"
#include "llog/llog.h"

namespace qelrender {

using Lumen::PixelFormat;

Lumen::Id CreateTexture(Lumen::AppContext* ctx, const Lumen::TextureSetup& hint, ImageAsset* image,
                        Lumen::TextureSetup& out, ReverseUpAndDown rowOrder) {
  if (image == nullptr || !image->LoadData()) return Lumen::Id::InvalidId();
  LLOG_CHECK(hint.ColorFormat == PixelFormat::RGB8 || hint.ColorFormat == PixelFormat::RGBA8);
  const int channels = hint.ColorFormat == PixelFormat::RGBA8 ? 4 : 3;
  const std::vector<uint8_t>& bytes = image->Data();
  std::string refusal;
  // Runs before decoding, so a refused picture costs no pixel buffer.
  if (!tav::DeclaredImageSizeAllowed(bytes.data(), bytes.size(), &refusal)) {
    LLOGE << "failed to load image with error: " << refusal;
    return Lumen::Id::InvalidId();
  }
  int width = 0, height = 0, fileChannels = 0;
  // stb_image reduces 16-bit samples to their high byte.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &fileChannels, channels);
  if (pixels == nullptr) {
    LLOGE << "failed to load image with error: " << stbi_failure_reason();
    return Lumen::Id::InvalidId();
  }
  // A picture longer than the GL takes is uploaded at its fitted size: as it
  // is, the texture would stay empty and draw black.
  std::shared_ptr<AVFrame> fitted;
  const int side = Lumen::LargestFramebufferSide();
  if (!PictureFits(width, height, side)) {
    const std::shared_ptr<AVFrame> decoded = tav::NewAVFrame();
    decoded->format = channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    decoded->width = width;
    decoded->height = height;
    // The frame borrows the pixels without a reference-counted buffer, so releasing it does not
    // free them. They must outlive Fit and are freed by hand after it.
    decoded->data[0] = pixels;
    decoded->linesize[0] = width * channels;
    fitted = PictureFitter().Fit(decoded, side, 1);
    stbi_image_free(pixels);
    if (!fitted) return Lumen::Id::InvalidId();
    // From here fitted owns the memory, which is why the free at the end is skipped when it is
    // set. The steps below take its rows as packed and do not read its linesize.
    pixels = fitted->data[0];
    width = fitted->width;
    height = fitted->height;
  }
  // stb_image puts the top row first, while GL takes the first row as v = 0; a rowOrder of 0 puts
  // the bottom row first.
  if (rowOrder == 0) ReverseRgbImageUpAndDown(pixels, width, height, hint.ColorFormat);

  out = Lumen::TextureSetup::FromPixelData2D(width, height, 1, hint.ColorFormat);
  out.MinFilter = hint.MinFilter;
  out.MagFilter = hint.MagFilter;
  out.WrapU = hint.WrapU;
  out.WrapV = hint.WrapV;
  const int size = width * channels * height;  // below INT_MAX: the picture is within the limit
  out.ImageData.Sizes[0][0] = size;
  Lumen::Gfx& gfx = *ctx->gfx();
  // Decoded rows are packed: RGB rows of odd widths are not 4-byte aligned.
  GLint oldAlignment = 4;
  // The alignment is state of the whole context, so it is put back after the upload. A 3-pixel RGB
  // row has 9 bytes; with an alignment of 4, GL would step 12.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const Lumen::Id tex = gfx.CreateResource(out, pixels, size);
  glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
  LUMEN_ASSERT(tex.IsValid());
  if (!fitted) stbi_image_free(pixels);
  return tex;
}

void ReverseRgbImageUpAndDown(uint8_t* pixels, int width, int height, PixelFormat::Code format) {
  tav::PerformanceTrackingObj timer("Reverse rgb image");
  const size_t rowBytes = static_cast<size_t>(PixelFormat::RowPitch(format, width));
  std::vector<uint8_t> scratch(rowBytes);
  // Swaps rows from the outside in. With height 5, rows 0 and 4, then 1 and 3 change places and
  // row 2 stays.
  for (int i = 0; i < height / 2; i++) {
    uint8_t* top = pixels + static_cast<size_t>(i) * rowBytes;
    uint8_t* bottom = pixels + static_cast<size_t>(height - 1 - i) * rowBytes;
    std::memcpy(scratch.data(), top, rowBytes);
    std::memcpy(top, bottom, rowBytes);
    std::memcpy(bottom, scratch.data(), rowBytes);
  }
}

}  // namespace qelrender
