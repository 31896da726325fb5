/*
 * Presents GL texture names as frames that the colour converters can read. A YUV frame first
 * supplies a factory built from its format, colour space and transfer; the resulting converter
 * then comes back to ConfigConverter, which checks that it fits, wraps each texture as a framework
 * handle and passes the handles on. A mismatch is logged and returns -1 before any handle is made.
 * RGB frames need no conversion and are wrapped directly. Destructors delete the textures a frame
 * owns, so a GL context must be current there.
 */
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/ColorConvert/ColorConverter.h"
#include "QELRender/Media/TextureLoader/CudaLibrary.h"
#include "QELRender/Media/TextureLoader/GLUpload.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

// Describes an existing GL texture to the framework; no pixels are copied. Nothing here caches the
// id, so each call asks for a new resource. Size, type and format are taken on trust from the
// caller and must match the real texture.
Lumen::Id WrapTexture(Lumen::Gfx& gfx, uint32_t texture, int width, int height,
                      Lumen::TextureType::Code type, Lumen::PixelFormat::Code format) {
  return gfx.CreateResource(Lumen::TextureSetup::FromNativeTexture(
      width, height, 1, type, format, Lumen::Usage::Stream, static_cast<intptr_t>(texture)));
}

}  // namespace

OpenGLRgbTextureFrame::OpenGLRgbTextureFrame(uint32_t texture, int width, int height,
                                             bool hasAlpha, bool owns)
    : RgbTextureFrame(width, height, hasAlpha), texture_(texture), owns_(owns) {}

OpenGLRgbTextureFrame::~OpenGLRgbTextureFrame() {
  if (owns_ && texture_ != 0) glupload::DeleteTextures(&texture_, 1);
}

// The alpha flag given at construction picks the pixel format; the GL texture itself is not
// queried.
Lumen::Id OpenGLRgbTextureFrame::ToLumenTexture(Lumen::Gfx& gfx) {
  return WrapTexture(gfx, texture_, GetWidth(), GetHeight(), Lumen::TextureType::Texture2D,
                     HasAlpha() ? Lumen::PixelFormat::RGBA8 : Lumen::PixelFormat::RGB8);
}

// The number of textures is not checked here; ConfigConverter refuses a frame with fewer than two.
OpenGLNv12TextureFrame::OpenGLNv12TextureFrame(int width, int height,
                                               std::vector<uint32_t> textures, bool owns,
                                               uint32_t target, ColorFormat format,
                                               ColorSpace space)
    : TextureFrame(width, height),
      textures_(std::move(textures)),
      owns_(owns),
      target_(target),
      format_(format),
      space_(space) {}

OpenGLNv12TextureFrame::~OpenGLNv12TextureFrame() {
  if (owns_ && !textures_.empty()) {
    glupload::DeleteTextures(textures_.data(), static_cast<int>(textures_.size()));
  }
}

// Every target other than GL_TEXTURE_RECTANGLE is reported as TEXTURE_2D.
TextureSampleType OpenGLNv12TextureFrame::GetSampleType() const {
  return target_ == GL_TEXTURE_RECTANGLE ? TextureSampleType::TEXTURE_RECTANGLE
                                         : TextureSampleType::TEXTURE_2D;
}

// The transfer is read at the time of this call, so SetColorTransfer has to come first to have an
// effect on the factory.
std::shared_ptr<ColorConverterFactory> OpenGLNv12TextureFrame::GetConverterFactory() {
  if (target_ == GL_TEXTURE_RECTANGLE) {
    return std::make_shared<OpenGLTextureRectNV12ToRgbConverterFactory>(format_, space_,
                                                                        GetColorTransfer());
  }
  return std::make_shared<YuvToRgbConverterFactory>(format_, space_, GetColorTransfer());
}

int OpenGLNv12TextureFrame::ConfigConverter(ColorConverter* converter) {
  const bool rect = target_ == GL_TEXTURE_RECTANGLE;
  auto* rectConverter = dynamic_cast<OpenGLTextureRectNV12ToRgbConverter*>(converter);
  auto* yuvConverter = dynamic_cast<YuvToRgbConverter*>(converter);
  // A rectangle frame takes only the rectangle converter, and a 2D frame only a YuvToRgbConverter
  // in NV12 mode. A null converter makes both casts null, so it is rejected before GetAppContext
  // is called on it.
  if ((rect && rectConverter == nullptr) || (!rect && (yuvConverter == nullptr || !yuvConverter->IsNv12())) ||
      converter->GetAppContext() == nullptr || textures_.size() < 2) {
    LLOGE << "converter not match!!";
    return -1;
  }
  Lumen::Gfx& gfx = *converter->GetAppContext()->gfx();
  const auto type = rect ? Lumen::TextureType::TextureRectangle : Lumen::TextureType::Texture2D;
  // Luma is one channel at full size; chroma is two interleaved channels at half size each way. A
  // 1920 x 1080 frame gives an L8 texture of 1920 x 1080 and an RG8 one of 960 x 540.
  const std::vector<Lumen::Id> handles{
      WrapTexture(gfx, textures_[0], GetWidth(), GetHeight(), type, Lumen::PixelFormat::L8),
      WrapTexture(gfx, textures_[1], GetWidth() / 2, GetHeight() / 2, type,
                  Lumen::PixelFormat::RG8)};
  if (rect) {
    // Rectangle textures are addressed in texels rather than from 0 to 1, so this converter also
    // receives the picture size.
    rectConverter->UpdateTextures(handles, GetWidth(), GetHeight());
  } else {
    yuvConverter->UpdateTextures(handles);
  }
  return 0;
}

// The base class is told that it owns the textures and that they are GL_TEXTURE_2D.
CudaGLNv12TextureFrame::CudaGLNv12TextureFrame(int width, int height,
                                               std::vector<uint32_t> textures, ColorFormat format,
                                               ColorSpace space, std::vector<void*> resources)
    : OpenGLNv12TextureFrame(width, height, std::move(textures), true, GL_TEXTURE_2D, format,
                             space),
      resources_(std::move(resources)) {}

// Runs before the base destructor, which is what puts unregistering ahead of texture deletion.
// Without the runtime it returns early, and the base still deletes the textures. Null entries are
// skipped.
CudaGLNv12TextureFrame::~CudaGLNv12TextureFrame() {
  const CudaRuntimeTable* rt = CudaRuntime();
  if (rt == nullptr) return;
  for (void* resource : resources_) {
    if (resource != nullptr) rt->cudaGraphicsUnregisterResource(resource);
  }
}

OpenGLYuv420pTextureFrame::OpenGLYuv420pTextureFrame(int width, int height,
                                                     std::vector<uint32_t> textures, bool owns,
                                                     bool fullRange, ColorSpace space)
    : TextureFrame(width, height),
      textures_(std::move(textures)),
      owns_(owns),
      target_(GL_TEXTURE_2D),
      fullRange_(fullRange),
      space_(space) {}

OpenGLYuv420pTextureFrame::~OpenGLYuv420pTextureFrame() {
  if (owns_ && !textures_.empty()) {
    glupload::DeleteTextures(textures_.data(), static_cast<int>(textures_.size()));
  }
}

// GetColorFormat turns the range flag into one of the two YUV420P formats, so the range reaches
// the factory through the format.
std::shared_ptr<ColorConverterFactory> OpenGLYuv420pTextureFrame::GetConverterFactory() {
  return std::make_shared<YuvToRgbConverterFactory>(GetColorFormat(), space_, GetColorTransfer());
}

int OpenGLYuv420pTextureFrame::ConfigConverter(ColorConverter* converter) {
  auto* yuvConverter = dynamic_cast<YuvToRgbConverter*>(converter);
  // YuvToRgbConverter also serves NV12, so the cast alone is not enough: one in NV12 mode expects
  // two textures, while this frame passes three.
  if (yuvConverter == nullptr || yuvConverter->IsNv12() ||
      yuvConverter->GetAppContext() == nullptr || textures_.size() < 3) {
    LLOGE << "converter not match!!";
    return -1;
  }
  Lumen::Gfx& gfx = *yuvConverter->GetAppContext()->gfx();
  const int w = GetWidth(), h = GetHeight();
  // Handles go in plane order, each with one channel. For 1280 x 720 the first is 1280 x 720 and
  // the other two are 640 x 360.
  yuvConverter->UpdateTextures(
      {WrapTexture(gfx, textures_[0], w, h, Lumen::TextureType::Texture2D, Lumen::PixelFormat::L8),
       WrapTexture(gfx, textures_[1], w / 2, h / 2, Lumen::TextureType::Texture2D,
                   Lumen::PixelFormat::L8),
       WrapTexture(gfx, textures_[2], w / 2, h / 2, Lumen::TextureType::Texture2D,
                   Lumen::PixelFormat::L8)});
  return 0;
}

// Unlike the other YUV frames there is no ownership flag: the textures always belong to this
// frame. The layout is copied, so the caller's may go away.
OpenGLPlanesTextureFrame::OpenGLPlanesTextureFrame(int width, int height, int pixelFormat,
                                                   const tav::PictureLayout& layout,
                                                   std::vector<uint32_t> textures, bool fullRange,
                                                   ColorSpace space)
    : TextureFrame(width, height),
      pixelFormat_(pixelFormat),
      layout_(layout),
      textures_(std::move(textures)),
      fullRange_(fullRange),
      space_(space) {}

OpenGLPlanesTextureFrame::~OpenGLPlanesTextureFrame() {
  if (!textures_.empty()) glupload::DeleteTextures(textures_.data(), static_cast<int>(textures_.size()));
}

// Divides by 2 to the power of the shift, rounding up so that an odd last column keeps its chroma
// texel: width 1921 with shift 1 gives (1921 + 1) >> 1 = 961. Shift 0 returns the width unchanged.
// The index p is not checked.
int OpenGLPlanesTextureFrame::PlaneWidth(int p) const {
  const int shift = layout_.planes[p].widthShift;
  return (GetWidth() + (1 << shift) - 1) >> shift;
}

// Rounds up like PlaneWidth, with the plane's own vertical shift: height 1081 with shift 2 gives
// 1084 >> 2 = 271.
int OpenGLPlanesTextureFrame::PlaneHeight(int p) const {
  const int shift = layout_.planes[p].heightShift;
  return (GetHeight() + (1 << shift) - 1) >> shift;
}

// The pixel format goes along because PLANES_* covers many layouts; ConfigConverter later compares
// it with the converter's variant.
std::shared_ptr<ColorConverterFactory> OpenGLPlanesTextureFrame::GetConverterFactory() {
  return std::make_shared<PlanesToRgbConverterFactory>(GetColorFormat(), space_, GetColorTransfer(),
                                                       pixelFormat_);
}

int OpenGLPlanesTextureFrame::ConfigConverter(ColorConverter* converter) {
  auto* planes = dynamic_cast<PlanesToRgbConverter*>(converter);
  // The class alone does not prove a fit, since a planes converter is made for one pixel format.
  // The texture count must equal planeCount exactly, as the loop below indexes one texture per
  // plane.
  if (planes == nullptr || planes->GetAppContext() == nullptr || planes->GetSrcVariant() != pixelFormat_ ||
      textures_.size() != static_cast<size_t>(layout_.planeCount)) {
    LLOGE << "converter not match!!";
    return -1;
  }
  Lumen::Gfx& gfx = *planes->GetAppContext()->gfx();
  // The framework only keeps the format of a native texture; the texel's
  // channel count is what it is told.
  static const Lumen::PixelFormat::Code kByChannels[4] = {
      Lumen::PixelFormat::L8, Lumen::PixelFormat::RG8, Lumen::PixelFormat::RGB8,
      Lumen::PixelFormat::RGBA8};
  std::vector<Lumen::Id> handles;
  for (int p = 0; p < layout_.planeCount; ++p) {
    // Channels must be 1 to 4 to stay inside the table: 1 picks L8 and 4 picks RGBA8.
    handles.push_back(WrapTexture(gfx, textures_[static_cast<size_t>(p)], PlaneWidth(p), PlaneHeight(p),
                                  Lumen::TextureType::Texture2D,
                                  kByChannels[layout_.planes[p].channels - 1]));
  }
  planes->UpdateTextures(handles);
  return 0;
}

}  // namespace qelrender
