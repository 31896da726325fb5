/*
 * Reads the rendered picture back into the AVFrame of a sample, either as a CUDA frame or in host
 * memory. Init and Setup make a GL texture, register it with CUDA and build an FFmpeg pool of
 * hardware frames; this has to succeed before ReadFrame. ReadFrame blits the pass into that
 * texture, then copies it straight out for RGBA or goes through WriteToCudaFrame for the YUV
 * formats. The Resources object holds the texture, its registration and the pool together with the
 * pool's current software format. CUDA work on the texture runs inside a ContextScope.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Media/TextureLoader/CudaLibrary.h"
#include "QELRender/Media/TextureReader/ReaderUtil.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

#define CUDA_FILE "QELRender/Media/TextureReader/CudaTextureReader"
#define CUDA_LOGE LLOG_AT(CUDA_FILE, __func__, tav::kLogE)

namespace qelrender {

namespace {

// Pushes the context for the scope; pops it on every path.
class ContextScope {
 public:
  // The driver table is used unchecked, so a scope may be opened only once the library is known to
  // be loaded; Init refuses to go on without it.
  explicit ContextScope(void* ctx) : driver_(CudaDriver()) { driver_->cuCtxPushCurrent(ctx); }
  ~ContextScope() {
    // The pop needs somewhere to store the context it removes; the value is not used.
    CudaContext popped = nullptr;
    driver_->cuCtxPopCurrent(&popped);
  }
  // A copy would pop the context a second time and upset the caller's context stack.
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  const CudaDriverTable* driver_;
};

// Storage for the runtime's resource, texture and view descriptions; larger
// than each of them, all zero but the array.
struct alignas(8) CudaDescription {
  unsigned char bytes[256] = {};
};

}  // namespace

CudaTextureReader::~CudaTextureReader() {
  // Without a Setup there is nothing to release. After one that stopped halfway, the members it
  // never reached are still empty, and the steps below allow for that.
  if (!res_) return;
  glDeleteTextures(1, &res_->texture);
  gfx().DestroyResources(res_->label);
  gfx().ResetStateCache();
  if (res_->resource != nullptr && CudaRuntime() != nullptr) {
    // The texture was registered under this context, so it has to be current again for the
    // removal.
    ContextScope scope(cudaContext_);
    CudaRuntime()->cudaGraphicsUnregisterResource(res_->resource);
  }
  // Accepts a null reference. Frames already handed out hold references of their own to the pool.
  av_buffer_unref(&res_->framesContext);
}

int CudaTextureReader::DefaultPixelFormat() const { return AV_PIX_FMT_CUDA; }

std::vector<int> CudaTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA};
}

// Returns 0 on success and a negative value on failure, either -1 or an FFmpeg error code.
int CudaTextureReader::Init(Lumen::AppContext* ctx, void* cudaContext, int width, int height) {
  const bool loaded = CudaDriver() != nullptr && CudaRuntime() != nullptr;
  if (cudaContext == nullptr || !loaded) return -1;
  appContext_ = ctx;
  cudaContext_ = cudaContext;
  width_ = width;
  height_ = height;
  const int setup = Setup();
  if (setup != 0) return setup;
  // Takes one frame from the pool and gives it back at once, so that a pool that cannot allocate
  // shows up here and not in the first ReadFrame.
  AVFrame* probe = av_frame_alloc();
  const int err = probe ? av_hwframe_get_buffer(res_->framesContext, probe, 0) : AVERROR(ENOMEM);
  av_frame_free(&probe);
  if (err < 0) {
    CUDA_LOGE << "av_hwframe_get_buffer failed:" << tav::FFmpegErrorToString(err);
  }
  return err;
}

int CudaTextureReader::Setup() {
  res_ = std::make_unique<Resources>();
  Lumen::Gfx& g = gfx();
  // What is created between the push and the pop is gathered under one label, by which the
  // destructor destroys it.
  g.PushResourceLabel();
  res_->texture = readerutil::NewRenderTexture(g, width_, height_, &res_->pass);
  res_->label = g.PopResourceLabel();
  g.ResetStateCache();
  if (!res_->pass.IsValid()) {
    CUDA_LOGE << "cannot make a " << width_ << "x" << height_ << " read-back texture";
    return -1;
  }
  {
    // The block ends the scope, and so pops the context, before FFmpeg is called to build its own
    // device.
    ContextScope scope(cudaContext_);
    int device = 0, major = 0, minor = 0;
    const CudaDriverTable* driver = CudaDriver();
    if (driver->cuCtxGetDevice(&device) != 0 ||
        driver->cuDeviceComputeCapability(&major, &minor, device) != 0) {
      CUDA_LOGE << "cannot query the device's compute capability";
      // A failed query is treated like a device that is too old: with major at 0 the test below
      // refuses it. Capability 2.1 is refused as well, while 3.0 passes.
      major = 0;
    }
    if (major < 3) return -1;
    // Flag 0 gives no usage hint, so CUDA assumes that it may both read and write the texture.
    const int err = CudaRuntime()->cudaGraphicsGLRegisterImage(&res_->resource, res_->texture,
                                                               kGLTexture2D, 0);
    if (err != 0) {
      CUDA_LOGE << "cudaGraphicsGLRegisterImage failed " << err;
      // Keeps the destructor from unregistering a texture that was never registered.
      res_->resource = nullptr;
      return -1;
    }
  }
  return MakeFramesContext(AV_PIX_FMT_NV12);
}

// Replaces the pool with one whose frames have the given software format. The old pool is released
// first, so after a failure the pointer stays null, which ReadFrame tests on entry.
int CudaTextureReader::MakeFramesContext(int swFormat) {
  av_buffer_unref(&res_->framesContext);
  AVBufferRef* device = nullptr;
  AVDictionary* options = nullptr;
  // Dictionary values are strings, so the address of the context travels as a decimal number.
  av_dict_set_int(&options, "cuda_context", static_cast<int64_t>(reinterpret_cast<intptr_t>(cudaContext_)), 0);
  int err = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, "cuvid", options, 0);
  av_dict_free(&options);
  if (err < 0) {
    CUDA_LOGE << "av_hwdevice_ctx_create failed:" << tav::FFmpegErrorToString(err);
    return -1;
  }
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  LLOG_CHECK_AT(frames != nullptr, CUDA_FILE, __func__) << "hwframe_buffer != nullptr";
  // The frames context holds its own reference to the device, so the local one can go.
  av_buffer_unref(&device);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  // These fields have to be set before av_hwframe_ctx_init. The format names the kind of frame,
  // and the software format names the pixel layout inside its device memory.
  fc->format = AV_PIX_FMT_CUDA;
  fc->sw_format = static_cast<AVPixelFormat>(swFormat);
  fc->width = width_;
  fc->height = height_;
  err = av_hwframe_ctx_init(frames);
  if (err < 0) {
    CUDA_LOGE << "av_hwframe_ctx_init failed:" << tav::FFmpegErrorToString(err);
    av_buffer_unref(&frames);
    return -1;
  }
  // Stored only after the initialisation succeeded, together with the format that ReadFrame
  // compares.
  res_->framesContext = frames;
  res_->swFormat = swFormat;
  return 0;
}

bool CudaTextureReader::ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                  const Lumen::RenderPassItem* pass) {
  if (!res_ || !res_->pass.IsValid() || res_->framesContext == nullptr) return false;
  // The destination runs from the full height to 0, which turns the picture over: GL counts rows
  // from the bottom, while an AVFrame starts at the top.
  gfx().Blit(0, 0, width_, height_, 0, height_, width_, 0,
             pass != nullptr ? pass->pass : Lumen::Id::InvalidId(), res_->pass);
  // Submits the blit to GL before CUDA maps the texture.
  glFlush();
  std::shared_ptr<AVFrame> frame = sample->GetFrame();
  // The texture already holds RGBA, so the pixels go directly into the sample's frame and no
  // hardware frame is needed.
  if (frame && frame->format == AV_PIX_FMT_RGBA) {
    if (!readerutil::AllocateAt(frame.get(), width_, height_, CUDA_FILE)) return false;
    return CopyToRgba(frame.get());
  }
  // Only a YUV420P frame asks for that layout; a missing frame, a CUDA frame and the rest use
  // NV12.
  const int swFormat = frame && frame->format == AV_PIX_FMT_YUV420P ? AV_PIX_FMT_YUV420P
                                                                    : AV_PIX_FMT_NV12;
  // Comes before any hardware frame is taken, since newHwFrame draws from whichever pool is
  // current.
  if (swFormat != res_->swFormat && MakeFramesContext(swFormat) != 0) return false;
  auto newHwFrame = [&]() -> std::shared_ptr<AVFrame> {
    std::shared_ptr<AVFrame> f = qelmedia::NewAVFrame();
    const int err = f ? av_hwframe_get_buffer(res_->framesContext, f.get(), 0) : AVERROR(ENOMEM);
    if (err < 0) {
      CUDA_LOGE << "av_hwframe_get_buffer failed:" << tav::FFmpegErrorToString(err);
      return nullptr;
    }
    return f;
  };
  // A missing frame, or a CUDA frame without buffers, is replaced in the sample by a new hardware
  // frame. A CUDA frame with buffers is written in place. A host frame is allocated at the
  // reader's size and must be YUV420P or NV12.
  if (!frame || (frame->format == AV_PIX_FMT_CUDA && frame->buf[0] == nullptr)) {
    std::shared_ptr<AVFrame> made = newHwFrame();
    if (!made) return false;
    // The colour range steers the conversion from RGB, so the request has to survive the change of
    // frame.
    if (frame) made->color_range = frame->color_range;
    sample->SetFrame(made);
    frame = made;
  } else if (frame->format != AV_PIX_FMT_CUDA) {
    if (!readerutil::AllocateAt(frame.get(), width_, height_, CUDA_FILE)) return false;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_NV12) return false;
  }
  std::shared_ptr<AVFrame> target = frame;
  // WriteToCudaFrame writes only to device memory, so a host frame gets a temporary hardware frame
  // that is downloaded below. Both have the same pixel layout thanks to the choice of software
  // format above.
  if (frame->format != AV_PIX_FMT_CUDA) {
    target = newHwFrame();
    if (!target) return false;
    target->color_range = frame->color_range;
  }
  if (!WriteToCudaFrame(target.get())) return false;
  if (target != frame) {
    const int err = av_hwframe_transfer_data(frame.get(), target.get(), 0);
    if (err < 0) {
      CUDA_LOGE << "av_hwframe_transfer_data failed:" << tav::FFmpegErrorToString(err);
      return false;
    }
  }
  return true;
}

// The frame must already have host memory for height_ rows of width_ x 4 bytes.
bool CudaTextureReader::CopyToRgba(AVFrame* frame) {
  const CudaRuntimeTable* rt = CudaRuntime();
  ContextScope scope(cudaContext_);
  int err = rt->cudaGraphicsMapResources(1, &res_->resource, nullptr);
  if (err != 0) {
    CUDA_LOGE << "cudaGraphicsMapResources failed " << err;
    return false;
  }
  CudaArray array = nullptr;
  bool ok = true;
  err = rt->cudaGraphicsSubResourceGetMappedArray(&array, res_->resource, 0, 0);
  if (err != 0) {
    CUDA_LOGE << "cudaGraphicsSubResourceGetMappedArray failed " << err;
    // Recorded and not returned at once, so that the texture is still unmapped below.
    ok = false;
  } else {
    // The row width is in bytes: 1920 pixels make 7680. The frame's own stride takes care of
    // padding.
    err = rt->cudaMemcpy2DFromArray(frame->data[0], static_cast<size_t>(frame->linesize[0]), array,
                                    0, 0, static_cast<size_t>(width_) * 4,
                                    static_cast<size_t>(height_), kCudaMemcpyDeviceToHost);
    if (err != 0) {
      CUDA_LOGE << "cudaMemcpy2DFromArray failed " << err;
      ok = false;
    }
  }
  err = rt->cudaGraphicsUnmapResources(1, &res_->resource, nullptr);
  // Only logged, because the outcome of the copy is already known.
  if (err != 0) { CUDA_LOGE << "cudaGraphicsUnmapResources failed " << err; }
  return ok;
}

// The picture reaches the CUDA frame through host memory: the texture is
// downloaded, converted into the frames context's format and its planes
// uploaded. Without every step the write fails; it never reports pixels it
// did not deliver.
bool CudaTextureReader::WriteToCudaFrame(AVFrame* target) {
  const CudaRuntimeTable* rt = CudaRuntime();
  const CudaDriverTable* driver = CudaDriver();
  auto rgba = tav::NewAVFrame(width_, height_, AV_PIX_FMT_RGBA, 1);
  auto planes = tav::NewAVFrame(width_, height_, static_cast<AVPixelFormat>(res_->swFormat), 32);
  if (!rgba || !planes) {
    CUDA_LOGE << "cannot allocate the host frames of a " << width_ << "x" << height_ << " picture";
    return false;
  }
  // Set before the conversion, which receives only the planes frame.
  planes->color_range = target->color_range;
  if (!CopyToRgba(rgba.get())) return false;
  if (!readerutil::ConvertFromRgba(rgba->data[0], rgba->linesize[0], planes.get(), CUDA_FILE)) {
    return false;
  }
  // Opened only now because CopyToRgba pushes and pops the context by itself.
  ContextScope scope(cudaContext_);
  const int planeCount = res_->swFormat == AV_PIX_FMT_NV12 ? 2 : 3;
  for (int i = 0; i < planeCount; i++) {
    CudaMemcpy2D copy;
    const bool chroma = i > 0;
    copy.srcMemoryType = kCudaMemoryTypeHost;
    copy.srcHost = planes->data[i];
    copy.srcPitch = static_cast<size_t>(planes->linesize[i]);
    copy.dstMemoryType = kCudaMemoryTypeDevice;
    // The data pointers of a CUDA frame are device addresses, which the driver takes as integers
    // and the host must not read.
    copy.dstDevice = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(target->data[i]));
    copy.dstPitch = static_cast<size_t>(target->linesize[i]);
    // An NV12 chroma row has half as many pairs of two bytes, so it is as wide in bytes as luma:
    // 1920 for a 1920 picture. A YUV420P chroma row has 960, and odd sizes round up, 853 to 427.
    copy.WidthInBytes = static_cast<size_t>(
        res_->swFormat == AV_PIX_FMT_NV12 || !chroma ? width_ : (width_ + 1) / 2);
    copy.Height = static_cast<size_t>(chroma ? (height_ + 1) / 2 : height_);
    const int err = driver->cuMemcpy2D(&copy);
    if (err != 0) {
      CUDA_LOGE << "cuMemcpy2D_v2 failed " << err;
      return false;
    }
  }
  // The texture object over the mapped array, as the display path makes it.
  int err = rt->cudaGraphicsMapResources(1, &res_->resource, nullptr);
  if (err != 0) {
    CUDA_LOGE << "cudaGraphicsMapResources failed " << err;
    return false;
  }
  CudaArray array = nullptr;
  err = rt->cudaGraphicsSubResourceGetMappedArray(&array, res_->resource, 0, 0);
  bool ok = err == 0;
  if (!ok) { CUDA_LOGE << "cudaGraphicsSubResourceGetMappedArray failed " << err; }
  if (ok) {
    CudaDescription resourceDesc, textureDesc;
    // The handle goes to offset 8 because the 4-byte resource type comes first and the pointer
    // after it needs 8-byte alignment.
    std::memcpy(resourceDesc.bytes + 8, &array, sizeof(array));  // resType 0: an array
    unsigned long long object = 0;
    err = rt->cudaCreateTextureObject(&object, &resourceDesc, &textureDesc, nullptr);
    if (err != 0) {
      CUDA_LOGE << "cudaCreateTextureObject failed " << err;
      ok = false;
    } else if ((err = rt->cudaDestroyTextureObject(object)) != 0) {
      CUDA_LOGE << "cudaDestroyTextureObject failed " << err;
    }
  }
  // Reached whether or not the steps above succeeded, so a mapped texture always goes back to GL.
  err = rt->cudaGraphicsUnmapResources(1, &res_->resource, nullptr);
  if (err != 0) { CUDA_LOGE << "cudaGraphicsUnmapResources failed " << err; }
  return ok;
}

}  // namespace qelrender
