/*
 * Carries pictures between main memory and the GPU for the readback tests and makes the pictures
 * they compare. Packed RGBA goes up as a texture with a render pass on it, and a pass is read back
 * into packed RGBA. Decoded frames instead go through the fixture's loaders and come out as a
 * frame group ready to draw. The fixture's methods share its graphics context and loaders, while
 * the free functions build a gradient, convert it with libswscale and measure how far two frames
 * differ.
 */
#include "readback_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qelrender::test {

// Rows are turned over before the upload because GL counts them from the bottom: with h = 4, row 0
// of the texture comes from row 3 of the picture. The label is pushed before the texture and the
// pass are created and popped after both, then travels with the returned item.
Lumen::RenderPassItem ReadbackTest::PicturePass(const std::vector<uint8_t>& rgba, int w, int h) {
  std::vector<uint8_t> glRows(rgba.size());
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; y++) {
    std::memcpy(glRows.data() + y * row, rgba.data() + (h - 1 - y) * row, row);
  }
  Lumen::TextureSetup setup = Lumen::TextureSetup::RenderTarget2D(w, h);
  setup.ImageData.NumFaces = 1;
  setup.ImageData.NumMipMaps = 1;
  setup.ImageData.Sizes[0][0] = static_cast<int>(glRows.size());
  gfx().PushResourceLabel();
  const Lumen::Id texture = gfx().CreateResource(setup, glRows.data(), setup.ImageData.Sizes[0][0]);
  Lumen::PassSetup passSetup = Lumen::PassSetup::From(texture);
  const Lumen::Id pass = gfx().CreateResource(passSetup);
  const Lumen::ResourceLabel label = gfx().PopResourceLabel();
  return Lumen::RenderPassItem(pass, setup, passSetup, label);
}

// No rows are turned over here, unlike in PicturePass; they come back in the order ReadFrame
// delivers them.
std::vector<uint8_t> ReadbackTest::ReadPass(const Lumen::RenderPassItem& pass, int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  gfx().ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, rgba.data(), pass.pass, 0);
  return rgba;
}

// The order of the loaders matters: the first that accepts the frame decides. If it then fails to
// create or fill the texture, the result is null and no later loader is tried.
std::shared_ptr<RenderFrameGroup> ReadbackTest::Group(const std::shared_ptr<AVFrame>& frame,
                                                      int64_t timeMs) {
  auto sample = std::make_shared<tav::MediaSample>(frame);
  for (const auto& loader : loaders) {
    if (!loader->CanLoadFrame(sample)) continue;
    auto texture = loader->CreateTextureFrame(sample);
    if (!texture || !loader->LoadFrame(sample, texture)) return nullptr;
    auto meta = std::make_shared<tav::MediaSampleMeta>();
    meta->srcTimeMs = timeMs;
    auto renderFrame = std::make_shared<RenderFrame>(meta, texture, ctx, Lumen::ResourceLabel());
    return std::make_shared<RenderFrameGroup>(nullptr, std::vector<std::shared_ptr<RenderFrame>>{renderFrame});
  }
  return nullptr;
}

std::vector<uint8_t> GradientPicture(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      // The divisor is at least 1, so a picture one pixel wide or high does not divide by zero.
      // Red runs from 40 to 230, green from 20 to 210 and blue from 200 down to 40, so no cast
      // wraps.
      p[0] = static_cast<uint8_t>(40 + 190 * x / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(20 + 190 * y / std::max(1, h - 1));
      p[2] = static_cast<uint8_t>(200 - 80 * x / std::max(1, w - 1) - 80 * y / std::max(1, h - 1));
      p[3] = 255;
    }
  }
  return rgba;
}

std::shared_ptr<AVFrame> SwscaleFromRgba(const std::vector<uint8_t>& rgba, int w, int h,
                                         int format, bool fullRange) {
  auto out = tav::NewAVFrame(w, h, static_cast<AVPixelFormat>(format), 32);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, static_cast<AVPixelFormat>(format),
                                   SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                   nullptr, nullptr);
  // NV12 does not say its range in the format, so full range has to be set on the context before
  // scaling; YUVJ420P already means full range to libswscale.
  if (format == AV_PIX_FMT_NV12 && fullRange) {
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, h, out->data, out->linesize);
  sws_freeContext(sws);
  out->color_range = fullRange || format == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return out;
}

// Both frames must share format and size, since the layout is taken from a alone. The comparison
// goes byte by byte.
int MaxPlaneDifference(const AVFrame* a, const AVFrame* b) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
  int worst = 0;
  for (int plane = 0; plane < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a->format));
       plane++) {
    const bool chroma = plane == 1 || plane == 2;
    // Rounding up keeps the last chroma row of an odd height: 5 rows at half height make 3.
    const int rows = chroma ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
    // This is the used width of a row in bytes, so the padding within linesize is not compared.
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(a->format), a->width, plane);
    for (int y = 0; y < rows; y++) {
      for (int x = 0; x < bytes; x++) {
        worst = std::max(worst, std::abs(a->data[plane][y * a->linesize[plane] + x] -
                                         b->data[plane][y * b->linesize[plane] + x]));
      }
    }
  }
  return worst;
}

}  // namespace qelrender::test
