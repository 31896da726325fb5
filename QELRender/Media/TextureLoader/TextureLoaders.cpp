/*
 * Moves the picture of a decoded AVFrame into OpenGL textures, with one loader for each kind of
 * memory layout. CanLoadFrame accepts a sample by its pixel format, CreateTextureFrame makes
 * textures of the right size without pixels, and LoadFrame fills them. CanResuseTextureFrame tells
 * whether textures made earlier still fit the next sample, so that LoadFrame alone is enough for
 * it. Creation and reuse derive range, colour space and transfer through the same helpers; if they
 * differed, a matching frame would look changed. Host planes go through glupload, while CUDA
 * frames are copied on the device into registered textures. The methods issue GL calls directly,
 * so a GL context must be current.
 */
#include "QELRender/Media/TextureLoader/TextureLoaders.h"

#include "QELRender/ColorConvert/DisplayCurve.h"
#include "QELRender/Media/TextureLoader/CudaLibrary.h"
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"
#include "QELRender/Media/TextureLoader/GLUpload.h"
#include "av_toolbox/ffmpeg_headers.h"
extern "C" {
#include <libavutil/hwcontext.h>
}
#include "av_toolbox/picture_format.h"
#include "editor2/utils/media_sample.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

// Gives null both for a missing sample and for a sample without a frame, so callers test one
// pointer. The pointer is borrowed: the sample's own reference keeps the frame alive.
const AVFrame* FrameOf(const std::shared_ptr<tav::MediaSample>& sample) {
  return sample ? sample->GetFrame().get() : nullptr;
}

// A caller interested in a single format passes it twice, as the CUDA loader does.
bool HasFormat(const std::shared_ptr<tav::MediaSample>& sample, AVPixelFormat a, AVPixelFormat b) {
  const AVFrame* f = FrameOf(sample);
  return f != nullptr && (f->format == a || f->format == b);
}

// FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3]. Null means the pixels lie
// in the frame's own data and linesize arrays. The frame itself must not be null.
tav::CVPixelBufferRef PixelBufferOf(const AVFrame* frame) {
  return frame->format == AV_PIX_FMT_VIDEOTOOLBOX ? reinterpret_cast<tav::CVPixelBufferRef>(frame->data[3])
                                                  : nullptr;
}

// A hardware frame the NV12 loader can read: a bi-planar 4:2:0 buffer.
bool IsNv12PixelBuffer(tav::CVPixelBufferRef buffer) {
  if (buffer == nullptr) return false;
  const tav::OSType type = tav::CVPixelBufferGetPixelFormatType(buffer);
  return type == tav::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
         type == tav::kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}

// Only an explicit JPEG range counts as full; an unspecified range is treated as video range.
ColorFormat Nv12FormatOf(const AVFrame* frame) {
  return frame->color_range == AVCOL_RANGE_JPEG ? ColorFormat::NV12_FULL_RANGE
                                                : ColorFormat::NV12_VIDEO_RANGE;
}

// Yuv420pTextureLoader hands the same FullRangeOf answer to the frames it creates, so the reuse
// check compares like with like.
ColorFormat PlanarFormatOf(const AVFrame* f) {
  return FullRangeOf(f) ? ColorFormat::YUV420P_FULL_RANGE : ColorFormat::YUV420P_VIDEO_RANGE;
}

// Runs on every load as well as at creation, because rotation belongs to the sample and may change
// while the textures are reused. The sample must not be null here; callers have already found a
// frame in it.
void ApplyMeta(const std::shared_ptr<tav::MediaSample>& sample, TextureFrame* frame) {
  if (sample->GetMeta()) frame->SetRotation(sample->GetMeta()->rotate);
  // Picture rows are stored from the top down, while OpenGL takes the first uploaded row as the
  // bottom of the texture.
  frame->SetUpsideDown(true);
}

// A new frame's transfer, then what every load sets.
std::shared_ptr<TextureFrame> Made(const std::shared_ptr<tav::MediaSample>& sample,
                                   std::shared_ptr<TextureFrame> frame) {
  // The transfer is set only at creation. That is enough because the reuse checks of the loaders
  // that come through here compare it, so a sample with another transfer gets a new frame.
  frame->SetColorTransfer(ColorTransferOf(FrameOf(sample)));
  ApplyMeta(sample, frame.get());
  return frame;
}

// Size, colour-space tag, transfer and colour format (by `formatOf`) of the
// sample against the frame's.
bool SameYuvShape(const std::shared_ptr<TextureFrame>& frame,
                  const std::shared_ptr<tav::MediaSample>& sample,
                  ColorFormat (*formatOf)(const AVFrame*)) {
  // The pixel format itself is not compared, so the sample has to be one the calling loader
  // accepts. `formatOf` must be the rule that loader used at creation. A missing frame on either
  // side gives false, which leads to a new texture frame rather than a failed load.
  const AVFrame* f = FrameOf(sample);
  return frame != nullptr && f != nullptr && f->width == frame->GetWidth() &&
         f->height == frame->GetHeight() && ColorSpaceOf(f) == frame->GetColorSpace() &&
         ColorTransferOf(f) == frame->GetColorTransfer() && formatOf(f) == frame->GetColorFormat();
}

}  // namespace

// ---- NV12 ----

bool Nv12TextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  // A VideoToolbox frame says nothing about its layout in AVFrame::format, so the type of the
  // pixel buffer decides. Buffers other than the two 8-bit bi-planar types are turned down.
  const AVFrame* f = FrameOf(sample);
  if (f == nullptr) return false;
  if (f->format == AV_PIX_FMT_NV12) return true;
  return f->format == AV_PIX_FMT_VIDEOTOOLBOX && IsNv12PixelBuffer(PixelBufferOf(f));
}

std::shared_ptr<TextureFrame> Nv12TextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>& sample) {
  const AVFrame* f = FrameOf(sample);
  if (f == nullptr) return nullptr;
  int width = f->width, height = f->height;
  // For a hardware frame the size comes from the pixel buffer, whose planes LoadFrame will read.
  if (tav::CVPixelBufferRef buffer = PixelBufferOf(f)) {
    width = static_cast<int>(tav::CVPixelBufferGetWidth(buffer));
    height = static_cast<int>(tav::CVPixelBufferGetHeight(buffer));
  }
  glActiveTexture(GL_TEXTURE0);
  // Texture 0 holds luma at full size with one byte a pixel; texture 1 holds the interleaved
  // chroma pairs at half size both ways. A 1920x1080 picture gives 1920x1080 and 960x540.
  // LoadFrame relies on this order.
  std::vector<uint32_t> textures{
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_R8, GL_RED, width, height, true),
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_RG8, GL_RG, width / 2, height / 2, true)};
  // The GL calls above go around the framework, so its state is reset once the direct GL work is
  // done.
  glupload::ResetFrameworkState(GetAppContext());
  return Made(sample, std::make_shared<OpenGLNv12TextureFrame>(width, height, std::move(textures),
                                                               true, GL_TEXTURE_2D, Nv12FormatOf(f),
                                                               ColorSpaceOf(f)));
}

bool Nv12TextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                              const std::shared_ptr<tav::MediaSample>& sample) const {
  return SameYuvShape(frame, sample, Nv12FormatOf);
}

// Expects a frame made by this loader's CreateTextureFrame. A null frame, one of another class, or
// one with fewer than two textures fails before any buffer is locked or GL state is touched.
bool Nv12TextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                  const std::shared_ptr<TextureFrame>& frame) {
  auto* nv12 = dynamic_cast<OpenGLNv12TextureFrame*>(frame.get());
  const AVFrame* f = FrameOf(sample);
  if (nv12 == nullptr || f == nullptr || nv12->GLTextures().size() < 2) return false;
  tav::CVPixelBufferRef buffer = PixelBufferOf(f);
  // These host pointers hold for a plain NV12 frame; for a hardware frame the loop below replaces
  // both entries.
  const uint8_t* planes[2] = {f->data[0], f->data[1]};
  int rowBytes[2] = {f->linesize[0], f->linesize[1]};
  if (buffer != nullptr) {
    // The base addresses of a pixel buffer may be read only between lock and unlock. A failed lock
    // returns at once, as there is nothing to unlock.
    if (tav::CVPixelBufferLockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly) !=
        tav::kCVReturnSuccess) {
      LLOGE << "Nv12TextureLoader: the pixel buffer cannot be locked";
      return false;
    }
    for (size_t p = 0; p < 2; p++) {
      planes[p] = static_cast<const uint8_t*>(tav::CVPixelBufferGetBaseAddressOfPlane(buffer, p));
      // The stride comes from the buffer and not from the width, since rows may be padded.
      rowBytes[p] = static_cast<int>(tav::CVPixelBufferGetBytesPerRowOfPlane(buffer, p));
    }
  }
  const int w = nv12->GetWidth(), h = nv12->GetHeight();
  glActiveTexture(GL_TEXTURE0);
  // The number after the GL format is the bytes per pixel: 1 for luma and 2 for a chroma pair. At
  // a width of 1920 both planes therefore carry 1920 bytes of picture a row, 1920 x 1 and 960 x 2.
  glupload::UploadPlane(nv12->GLTextures()[0], GL_R8, GL_RED, 1, w, h, planes[0], rowBytes[0], true);
  glupload::UploadPlane(nv12->GLTextures()[1], GL_RG8, GL_RG, 2, w / 2, h / 2, planes[1],
                        rowBytes[1], true);
  // The uploads have to be complete before the buffer is unlocked below, because its plane
  // addresses may not be read after that.
  glFinish();
  if (buffer != nullptr) {
    tav::CVPixelBufferUnlockBaseAddress(buffer, tav::kCVPixelBufferLock_ReadOnly);
    glFinish();
  }
  ApplyMeta(sample, nv12);
  glupload::ResetFrameworkState(GetAppContext());
  return true;
}

// ---- planar 4:2:0 ----

bool Yuv420pTextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  // Both formats have the same memory layout; YUVJ420P is FFmpeg's full-range variant. The range
  // is settled separately through FullRangeOf.
  return HasFormat(sample, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P);
}

std::shared_ptr<TextureFrame> Yuv420pTextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>& sample) {
  const AVFrame* f = FrameOf(sample);
  if (f == nullptr) return nullptr;
  const int w = f->width, h = f->height;
  glActiveTexture(GL_TEXTURE0);
  // One single-channel texture a plane, in the order of AVFrame::data. Chroma is halved both ways,
  // so 1280x720 gives one 1280x720 texture and two of 640x360.
  std::vector<uint32_t> textures{
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_R8, GL_RED, w, h, true),
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_R8, GL_RED, w / 2, h / 2, true),
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_R8, GL_RED, w / 2, h / 2, true)};
  glupload::ResetFrameworkState(GetAppContext());
  return Made(sample, std::make_shared<OpenGLYuv420pTextureFrame>(
                          w, h, std::move(textures), true, FullRangeOf(f), ColorSpaceOf(f)));
}

bool Yuv420pTextureLoader::CanResuseTextureFrame(
    const std::shared_ptr<TextureFrame>& frame,
    const std::shared_ptr<tav::MediaSample>& sample) const {
  return SameYuvShape(frame, sample, PlanarFormatOf);
}

bool Yuv420pTextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                     const std::shared_ptr<TextureFrame>& frame) {
  auto* yuv = dynamic_cast<OpenGLYuv420pTextureFrame*>(frame.get());
  const AVFrame* f = FrameOf(sample);
  // Checked before any GL call, because the loop below indexes three textures without looking at
  // the count.
  if (yuv == nullptr || f == nullptr || yuv->GLTextures().size() < 3) return false;
  const int w = yuv->GetWidth(), h = yuv->GetHeight();
  glActiveTexture(GL_TEXTURE0);
  for (int p = 0; p < 3; p++) {
    // Only plane 0 is full size. The sizes come from the texture frame, which
    // CanResuseTextureFrame has matched against the sample.
    glupload::UploadPlane(yuv->GLTextures()[p], GL_R8, GL_RED, 1, p == 0 ? w : w / 2,
                          p == 0 ? h : h / 2, f->data[p], f->linesize[p], false);
  }
  glFinish();
  ApplyMeta(sample, yuv);
  glupload::ResetFrameworkState(GetAppContext());
  return true;
}

// ---- RGB ----

bool RgbTextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  return HasFormat(sample, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA);
}

std::shared_ptr<TextureFrame> RgbTextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>& sample) {
  const AVFrame* f = FrameOf(sample);
  if (f == nullptr) return nullptr;
  // Of the two formats CanLoadFrame accepts, only RGBA has a fourth channel. The flag picks the GL
  // format here and is kept in the frame for LoadFrame.
  const bool alpha = f->format == AV_PIX_FMT_RGBA;
  glActiveTexture(GL_TEXTURE0);
  // Filtered linearly, unlike the plane textures of the other loaders here, which use GL_NEAREST.
  const uint32_t texture = glupload::NewTexture(GL_TEXTURE_2D, GL_LINEAR, alpha ? GL_RGBA8 : GL_RGB8,
                                                alpha ? GL_RGBA : GL_RGB, f->width, f->height, true);
  glupload::ResetFrameworkState(GetAppContext());
  auto frame = std::make_shared<OpenGLRgbTextureFrame>(texture, f->width, f->height, alpha);
  // Goes straight to ApplyMeta and not through Made, so no transfer is set on RGB frames, and the
  // reuse check below does not compare one either.
  ApplyMeta(sample, frame.get());
  return frame;
}

bool RgbTextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                             const std::shared_ptr<tav::MediaSample>& sample) const {
  const AVFrame* f = FrameOf(sample);
  auto* rgb = dynamic_cast<RgbTextureFrame*>(frame.get());
  // Any format other than RGBA counts as having no alpha here, so the check relies on CanLoadFrame
  // having accepted the sample first.
  return f != nullptr && rgb != nullptr && f->width == rgb->GetWidth() &&
         f->height == rgb->GetHeight() && (f->format == AV_PIX_FMT_RGBA) == rgb->HasAlpha();
}

bool RgbTextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                 const std::shared_ptr<TextureFrame>& frame) {
  auto* rgb = dynamic_cast<OpenGLRgbTextureFrame*>(frame.get());
  const AVFrame* f = FrameOf(sample);
  if (rgb == nullptr || f == nullptr) return false;
  // The channel count follows the texture frame, not the sample. The reuse check has made sure
  // that they agree; otherwise rows would be read with the wrong pixel size, 4 bytes against 3.
  const bool alpha = rgb->HasAlpha();
  glActiveTexture(GL_TEXTURE0);
  glupload::UploadPlane(rgb->GLTexture(), alpha ? GL_RGBA8 : GL_RGB8, alpha ? GL_RGBA : GL_RGB,
                        alpha ? 4 : 3, rgb->GetWidth(), rgb->GetHeight(), f->data[0],
                        f->linesize[0], false);
  glFinish();
  ApplyMeta(sample, rgb);
  glupload::ResetFrameworkState(GetAppContext());
  return true;
}

// ---- CUDA ----

namespace {

// The CUDA context of a frame's hardware device: the first member of the
// device context's CUDA record.
CudaContext FrameCudaContext(const AVFrame* f) {
  // Follows the frame to its frames context and on to the device context, and gives null as soon
  // as a link is missing. The context is borrowed from the device and must not be destroyed by the
  // caller.
  if (f->hw_frames_ctx == nullptr) return nullptr;
  auto* frames = reinterpret_cast<AVHWFramesContext*>(f->hw_frames_ctx->data);
  if (frames->device_ctx == nullptr || frames->device_ctx->hwctx == nullptr) return nullptr;
  return *static_cast<CudaContext*>(frames->device_ctx->hwctx);
}

// Zero is success in CUDA. A failure is logged under the name of the call and turned into false,
// so that calls can be chained in one condition.
bool CudaCall(CudaResult result, const char* name) {
  if (result == 0) return true;
  LLOGE << name << " failed " << result;
  return false;
}

}  // namespace

CudaNV12TextureLoader::CudaNV12TextureLoader(Lumen::AppContext* ctx) : TextureLoader(ctx) {
  // Called only for their effect, so that the libraries are loaded when the loader is made and not
  // while the first sample is examined.
  CudaDriver();
  CudaRuntime();
}

bool CudaNV12TextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  // Copied as NV12: a frame of deeper samples is another loader's or none's.
  return CudaDriver() != nullptr && CudaRuntime() != nullptr &&
         HasFormat(sample, AV_PIX_FMT_CUDA, AV_PIX_FMT_CUDA) && tav::PictureDrawable(FrameOf(sample));
}

std::shared_ptr<TextureFrame> CudaNV12TextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>& sample) {
  const CudaDriverTable* drv = CudaDriver();
  const CudaRuntimeTable* rt = CudaRuntime();
  const AVFrame* f = FrameOf(sample);
  if (drv == nullptr || rt == nullptr || f == nullptr) return nullptr;
  CudaContext current = nullptr;
  drv->cuCtxGetCurrent(&current);
  // Registration belongs to the context that is current, so it has to be the one that owns the
  // decoded frame's memory. LoadFrame makes the same context current before it maps the textures.
  const CudaContext wanted = FrameCudaContext(f);
  if (current != wanted) drv->cuCtxPushCurrent(wanted);
  std::vector<uint32_t> textures{
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_RED, GL_RED, f->width, f->height, true),
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_RG, GL_RG, f->width / 2, f->height / 2,
                           true)};
  std::vector<void*> resources(2, nullptr);
  for (size_t i = 0; i < 2; i++) {
    // Write-discard promises that CUDA overwrites the whole image and never reads what it held,
    // which suits LoadFrame because it replaces both planes completely.
    CudaCall(rt->cudaGraphicsGLRegisterImage(&resources[i], textures[i], GL_TEXTURE_2D,
                                             kCudaRegisterWriteDiscard),
             "cudaGraphicsGLRegisterImage");
  }
  glupload::ResetFrameworkState(GetAppContext());
  // Textures and registrations go into the frame together; the same index in both means the same
  // plane.
  return Made(sample, std::make_shared<CudaGLNv12TextureFrame>(f->width, f->height,
                                                               std::move(textures), Nv12FormatOf(f),
                                                               ColorSpaceOf(f), std::move(resources)));
}

bool CudaNV12TextureLoader::CanResuseTextureFrame(
    const std::shared_ptr<TextureFrame>& frame,
    const std::shared_ptr<tav::MediaSample>& sample) const {
  return SameYuvShape(frame, sample, Nv12FormatOf);
}

// The picture stays on the device: both textures are mapped as CUDA arrays, the decoder's planes
// are copied into them, and the textures are handed back to GL.
bool CudaNV12TextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                      const std::shared_ptr<TextureFrame>& frame) {
  const CudaDriverTable* drv = CudaDriver();
  const CudaRuntimeTable* rt = CudaRuntime();
  auto* cuda = dynamic_cast<CudaGLNv12TextureFrame*>(frame.get());
  const AVFrame* f = FrameOf(sample);
  if (drv == nullptr || rt == nullptr || cuda == nullptr || f == nullptr) return false;
  CudaContext current = nullptr;
  drv->cuCtxGetCurrent(&current);
  const CudaContext wanted = FrameCudaContext(f);
  if (current != wanted) drv->cuCtxSetCurrent(wanted);
  std::vector<void*> resources = cuda->Resources();
  CudaArray arrays[2] = {nullptr, nullptr};
  for (size_t i = 0; i < 2; i++) {
    // Mapping gives the texture to CUDA, and GL may not use it until it is unmapped. The two zeros
    // ask for the only image of the texture, array index 0 at mip level 0.
    if (!CudaCall(rt->cudaGraphicsMapResources(1, &resources[i], nullptr),
                  "cudaGraphicsMapResources") ||
        !CudaCall(rt->cudaGraphicsSubResourceGetMappedArray(&arrays[i], resources[i], 0, 0),
                  "cudaGraphicsSubResourceGetMappedArray")) {
      return false;
    }
  }
  // Widths are in bytes and heights in rows. A chroma row holds half as many pairs of two bytes,
  // hence the full width again: 1920x1080 copies 1920 bytes by 1080 rows, then 1920 bytes by 540.
  if (!CudaCall(rt->cudaMemcpy2DToArray(arrays[0], 0, 0, f->data[0], f->linesize[0], f->width,
                                        f->height, kCudaMemcpyDeviceToDevice),
                "cudaMemcpy2DToArray") ||
      !CudaCall(rt->cudaMemcpy2DToArray(arrays[1], 0, 0, f->data[1], f->linesize[1], f->width,
                                        f->height / 2, kCudaMemcpyDeviceToDevice),
                "cudaMemcpy2DToArray")) {
    return false;
  }
  // Unmapping gives the textures back to GL and orders the copies before any later GL use of them.
  for (size_t i = 0; i < 2; i++) {
    if (!CudaCall(rt->cudaGraphicsUnmapResources(1, &resources[i], nullptr),
                  "cudaGraphicsUnmapResources")) {
      return false;
    }
  }
  glFinish();
  ApplyMeta(sample, cuda);
  return true;
}

// ---- any other memory layout ----

namespace {

// The layout may be read only when this returns true. A missing frame counts as one without a
// layout.
bool LayoutOf(const AVFrame* f, tav::PictureLayout* layout) {
  return f != nullptr && tav::DescribePicture(f->format, layout);
}

// RGB counts as full range whatever the frame's range tag says.
bool IsFullRangeLayout(const AVFrame* f, const tav::PictureLayout& layout) {
  return layout.rgb || FullRangeOf(f);
}

// GL formats of a plane: its channel count, and 8 or 16 bits a sample.
struct PlaneFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
};

PlaneFormat PlaneFormatOf(const tav::PicturePlane& plane) {
  static const GLenum kFormats[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
  static const GLint kBytes[4] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
  static const GLint kWords[4] = {GL_R16, GL_RG16, GL_RGB16, GL_RGBA16};
  // Channels must be 1 to 4, as they index the tables. The P010 chroma plane, with 2 channels of 2
  // bytes, gives GL_RG16, GL_RG and GL_UNSIGNED_SHORT. Any sample size other than 2 is taken as
  // one byte.
  const int i = plane.channels - 1;
  return plane.bytesPerSample == 2 ? PlaneFormat{kWords[i], kFormats[i], GL_UNSIGNED_SHORT}
                                   : PlaneFormat{kBytes[i], kFormats[i], GL_UNSIGNED_BYTE};
}

// Used both to tag a new frame and to test it for reuse, so an RGB picture with a stray YUV tag
// still matches.
ColorSpace LayoutSpaceOf(const AVFrame* f, const tav::PictureLayout& layout) {
  return layout.rgb ? ColorSpace::RGB : ColorSpaceOf(f);
}

}  // namespace

bool PlanesTextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  tav::PictureLayout layout;
  return LayoutOf(FrameOf(sample), &layout);
}

std::shared_ptr<TextureFrame> PlanesTextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>& sample) {
  const AVFrame* f = FrameOf(sample);
  tav::PictureLayout layout;
  if (!LayoutOf(f, &layout)) return nullptr;
  std::vector<uint32_t> textures;
  glActiveTexture(GL_TEXTURE0);
  for (int p = 0; p < layout.planeCount; ++p) {
    const tav::PicturePlane& plane = layout.planes[p];
    const PlaneFormat gl = PlaneFormatOf(plane);
    // Rounds up so that an odd size keeps its last column: with a shift of 1, a width of 853 gives
    // (853 + 2 - 1) >> 1 = 427. A shift of 0 leaves the size as it is.
    const int w = (f->width + (1 << plane.widthShift) - 1) >> plane.widthShift;
    const int h = (f->height + (1 << plane.heightShift) - 1) >> plane.heightShift;
    textures.push_back(
        glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, gl.internalFormat, gl.format, w, h, true));
  }
  glupload::ResetFrameworkState(GetAppContext());
  // The frame keeps the pixel format and the layout, and LoadFrame works from those without
  // describing the picture again.
  return Made(sample, std::make_shared<OpenGLPlanesTextureFrame>(
                          f->width, f->height, f->format, layout, std::move(textures),
                          IsFullRangeLayout(f, layout), LayoutSpaceOf(f, layout)));
}

bool PlanesTextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                                const std::shared_ptr<tav::MediaSample>& sample) const {
  const AVFrame* f = FrameOf(sample);
  auto* planes = dynamic_cast<OpenGLPlanesTextureFrame*>(frame.get());
  tav::PictureLayout layout;
  // The exact pixel format is compared because the number, size and type of the textures follow
  // from it. Range and colour space go through the helpers used at creation, so the forced RGB
  // values match too.
  return planes != nullptr && LayoutOf(f, &layout) && f->format == planes->PixelFormat() &&
         f->width == planes->GetWidth() && f->height == planes->GetHeight() &&
         IsFullRangeLayout(f, layout) == (planes->GetColorFormat() == ColorFormat::PLANES_FULL_RANGE) &&
         LayoutSpaceOf(f, layout) == planes->GetColorSpace() &&
         ColorTransferOf(f) == planes->GetColorTransfer();
}

bool PlanesTextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                    const std::shared_ptr<TextureFrame>& frame) {
  auto* planes = dynamic_cast<OpenGLPlanesTextureFrame*>(frame.get());
  const AVFrame* f = FrameOf(sample);
  // The stored layout describes only the format the textures were made for; planes of another
  // format would be read with wrong sizes.
  if (planes == nullptr || f == nullptr || f->format != planes->PixelFormat()) return false;
  const tav::PictureLayout& layout = planes->Layout();
  glActiveTexture(GL_TEXTURE0);
  for (int p = 0; p < layout.planeCount; ++p) {
    const tav::PicturePlane& plane = layout.planes[p];
    const PlaneFormat gl = PlaneFormatOf(plane);
    // A pixel takes channels times bytes per sample, so 2 x 2 = 4 for P010 chroma. AV_NE(1, 0) is
    // 1 on a big-endian host, which makes the last argument true exactly when the samples' byte
    // order differs from the host's.
    glupload::UploadPlane(planes->GLTextures()[static_cast<size_t>(p)], gl.internalFormat, gl.format,
                          plane.channels * plane.bytesPerSample, planes->PlaneWidth(p),
                          planes->PlaneHeight(p), f->data[p], f->linesize[p], false, gl.type,
                          layout.bigEndian != (AV_NE(1, 0) == 1));
  }
  glFinish();
  ApplyMeta(sample, planes);
  glupload::ResetFrameworkState(GetAppContext());
  return true;
}

// The order matters where loaders overlap: the planes loader takes whatever tav::DescribePicture
// can describe, so it stands behind the loaders for particular formats.
TextureLoaderList MakeTextureLoaders(Lumen::AppContext* ctx) {
  return {std::make_shared<IOSurfaceTextureLoader>(ctx), std::make_shared<CudaNV12TextureLoader>(ctx),
          std::make_shared<Nv12TextureLoader>(ctx),      std::make_shared<Yuv420pTextureLoader>(ctx),
          std::make_shared<RgbTextureLoader>(ctx),       std::make_shared<PlanesTextureLoader>(ctx)};
}

}  // namespace qelrender
