/*
 * Decodes a still picture and presents it as a group of one frame. Init parses only the metadata
 * and marks the picture as not loaded; PrepareAndCheckUpdate then asks for one Update, which
 * builds the texture and the group. The texture's resources belong to the presented frame and go
 * with it.
 */
#include "QELRender/Source/ImageAssetSource.h"

#include "Gfx/Gfx.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Util/TextureUtil.h"
#include "llog/llog.h"

namespace qelrender {

namespace {
// The trailer's metadata record with its index-only bits, gyro, EXIF, XMP and
// container information.
constexpr int kStillMetadata = 0x1031d;
}  // namespace

ImageAssetSource::ImageAssetSource(const std::string& path)
    : asset_(std::make_shared<ImageAsset>(path)) {}

ImageAssetSource::~ImageAssetSource() {
  presented_.reset();
  asset_.reset();
}

void ImageAssetSource::Init() {
  asset_->Parse(kStillMetadata);
  loaded_ = false;
}

void ImageAssetSource::Destroy() {
  // The asset is kept, so a later Update can decode the picture again.
  presented_.reset();
  loaded_ = false;
  pictureValid_ = false;
}

void ImageAssetSource::Update() {
  Lumen::Gfx& graphics = gfx();
  graphics.PushResourceLabel();
  Lumen::TextureSetup hint = Lumen::TextureSetup::FromPixelData2D(1, 1, 1, Lumen::PixelFormat::RGB8);
  hint.WrapU = Lumen::TextureWrapMode::ClampToEdge;
  hint.WrapV = Lumen::TextureWrapMode::ClampToEdge;
  hint.MinFilter = Lumen::TextureFilterMode::Linear;
  hint.MagFilter = Lumen::TextureFilterMode::Linear;
  Lumen::TextureSetup made;
  // Rows in decoded order: texture row 0 is the top of the picture.
  const Lumen::Id texture = CreateTexture(appContext, hint, asset_.get(), made, 1);
  const Lumen::ResourceLabel label = graphics.PopResourceLabel();
  pictureValid_ = texture.IsValid();
  if (!pictureValid_) {
    LLOGE << "ImageAssetSource: no picture from " << asset_->Path();
  }

  auto frame = std::make_shared<LumenRgbTextureFrame>(texture, made.Width, made.Height, false);
  frame->SetUpsideDown(true);
  std::vector<std::shared_ptr<RenderFrame>> frames{
      std::make_shared<RenderFrame>(nullptr, std::move(frame), appContext, label)};
  presented_ = std::make_shared<RenderFrameGroup>(nullptr, std::move(frames));
  // Set after a failed decode too, so an unreadable picture is not decoded again on every redraw.
  loaded_ = true;
}

}  // namespace qelrender
