/*
 * Copies a rendered pass into CPU memory by way of one RGBA texture that the reader keeps for its
 * whole life. Init makes the texture and a framework pass on it; ReadFrame blits the given pass
 * into it upside down, downloads the pixels and converts them to the format of the sample's frame.
 * Raw GL calls and framework calls are mixed here, so the framework's cached GL state is reset
 * after set-up and tear-down. Init must succeed before a read can deliver anything.
 */
#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureLoader/GLUpload.h"
#include "QELRender/Media/TextureReader/ReaderUtil.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

#define READER_LOGE LLOG_AT("QELRender/Media/TextureReader/LumenTextureReader", __func__, tav::kLogE)

namespace qelrender {

namespace readerutil {

uint32_t NewRenderTexture(Lumen::Gfx& gfx, int width, int height, Lumen::Id* pass) {
  // Earlier errors must not count against this texture.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
  }
  const uint32_t texture =
      glupload::NewTexture(GL_TEXTURE_2D, GL_NEAREST, GL_RGBA8, GL_RGBA, width, height, true);
  // Taken before the calls below, so that only an error from creating the texture counts as a
  // failure to store it.
  const bool stored = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glBindTexture(GL_TEXTURE_2D, 0);
  Lumen::TextureSetup setup = Lumen::TextureSetup::FromNativeTexture(
      width, height, 1, Lumen::TextureType::Texture2D, Lumen::PixelFormat::RGBA8,
      Lumen::Usage::Immutable, static_cast<intptr_t>(texture));
  setup.IsRenderTarget = true;
  setup.DepthFormat = Lumen::PixelFormat::None;
  setup.SampleCount = 1;
  const Lumen::Id id = gfx.CreateResource(setup);
  *pass = gfx.CreateResource(Lumen::PassSetup::From(id));
  // Only the pass is invalidated. The GL name is still returned, because the caller has to delete
  // the texture even when the pass could not be made.
  if (!stored || gfx.QueryResourceState(*pass) != Lumen::ResourceState::Valid) *pass = Lumen::Id::InvalidId();
  return texture;
}

}  // namespace readerutil

LumenTextureReader::~LumenTextureReader() {
  if (!res_) return;
  // The framework objects wrap the GL texture, so they go first. The framework knows the texture
  // only as a native handle, and its name is deleted separately.
  gfx().DestroyResources(res_->label);
  glDeleteTextures(1, &res_->texture);
  gfx().ResetStateCache();
}

int LumenTextureReader::Init(Lumen::AppContext* ctx, int width, int height) {
  appContext_ = ctx;
  width_ = width;
  height_ = height;
  res_ = std::make_unique<Resources>();
  Lumen::Gfx& g = gfx();
  // What the framework creates up to the matching pop belongs to this label, which lets the
  // destructor destroy it in one call.
  g.PushResourceLabel();
  res_->texture = readerutil::NewRenderTexture(g, width, height, &res_->pass);
  res_->label = g.PopResourceLabel();
  g.ResetStateCache();
  res_->valid = res_->pass.IsValid();
  if (!res_->valid) {
    READER_LOGE << "cannot make a " << width << "x" << height << " read-back texture";
    return -1;
  }
  return 0;
}

int LumenTextureReader::DefaultPixelFormat() const { return AV_PIX_FMT_YUV420P; }

std::vector<int> LumenTextureReader::SupportedPixelFormats() const {
  return {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_RGBA};
}

bool LumenTextureReader::ReadFrame(const std::shared_ptr<tav::MediaSample>& sample,
                                   const Lumen::RenderPassItem* pass) {
  if (!res_ || !res_->valid) {
    READER_LOGE << "the read-back texture was never made; nothing is read";
    return false;
  }
  const int w = width_, h = height_;
  if (!sample->GetFrame()) {
    auto made = tav::NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 0);
    if (!made) {
      READER_LOGE << "cannot allocate a " << w << "x" << h << " frame";
      return false;
    }
    sample->SetFrame(made);
  }
  AVFrame* frame = sample->GetFrame().get();
  if (!readerutil::AllocateAt(frame, w, h, "QELRender/Media/TextureReader/LumenTextureReader")) {
    return false;
  }
  std::shared_ptr<AVFrame> staging;
  AVFrame* rgba = frame;
  // The download below takes no row stride, so it can go straight into the frame only when the
  // rows are packed. At a width of 100 a row must be 400 bytes; with a linesize of 416 the pixels
  // go through a staging frame, whose alignment of 1 leaves no padding.
  if (frame->format != AV_PIX_FMT_RGBA || frame->linesize[0] != 4 * w) {
    staging = tav::NewAVFrame(w, h, AV_PIX_FMT_RGBA, 1);
    if (!staging) {
      READER_LOGE << "cannot allocate a " << w << "x" << h << " staging frame";
      return false;
    }
    rgba = staging.get();
  }
  Lumen::Gfx& g = gfx();
  // The destination's vertical range runs from h down to 0, which flips the picture: at a height
  // of 1080, source row 0 lands in row 1079.
  g.Blit(0, 0, w, h, 0, h, w, 0, pass != nullptr ? pass->pass : Lumen::Id::InvalidId(), res_->pass);
  g.ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, rgba->data[0], res_->pass);

  // Without a staging frame, source and destination are the same memory here, and the RGBA case
  // then copies nothing.
  return readerutil::ConvertFromRgba(rgba->data[0], rgba->linesize[0], frame,
                                     "QELRender/Media/TextureReader/LumenTextureReader");
}

}  // namespace qelrender
