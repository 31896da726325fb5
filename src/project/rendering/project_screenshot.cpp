// The preview screenshot: the size by file and document, one snapshot of the
// next frame, and the picture saved on the render thread.
#include <QImage>

#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Renderer/HybridRender.h"
#include "QELRender/Renderer/HybridRenderCapturer.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "llog/llog.h"
#include "models/project_settings.h"
#include "project/rendering/project_render_delegate.h"
#include "utilities/image_metadata.h"
#include "utilities/metadata_cache.h"

namespace zelvo {

void ScreenshotSizeForRatio(int ratioWidth, int ratioHeight, int* width, int* height) {
  static const struct {
    int ratioWidth, ratioHeight, width, height;
  } kTable[] = {{1, 1, 1440, 1440},   {4, 3, 1440, 1080},    {9, 16, 1008, 1792},
                {16, 9, 1920, 1080},  {235, 100, 2544, 1080}};
  for (const auto& row : kTable) {
    if (row.ratioWidth == ratioWidth && row.ratioHeight == ratioHeight) {
      *width = row.width;
      *height = row.height;
      return;
    }
  }
  // A custom ratio holds pixels (100 to 8192 a side); a pair with a smaller
  // side is a preset ratio (2:1) and would make a picture of a few pixels.
  if (ratioWidth < 100 || ratioHeight < 100) {
    *height = 1080;
    const int scaled = static_cast<int>(1080.0 * ratioWidth / ratioHeight + 0.5);
    *width = scaled + (scaled % 2);
    return;
  }
  *width = ratioWidth;
  *height = ratioHeight;
}

void ProjectRenderDelegate::TakeScreenshot(const QString& path) {
  if (path.isEmpty()) return;
  screenshotPath = path;
  const std::shared_ptr<qelrender::Asset> shown = PresentedAsset();
  if (!render || !shown) return;

  // The preview mode and the document are GUI-thread state: read here.
  ZelvoApplication* app = ZelvoApplication::instance();
  const bool capture = app && app->previewerMode != PANO_MODE;
  const std::shared_ptr<ProjectSettings> document = app ? app->getActiveProject() : nullptr;
  const PanoAspectRatio ratio = document ? document->timeline.aspectRatio : PanoAspectRatio{16, 9};
  int width = 0, height = 0;
  if (capture) {
    ScreenshotSizeForRatio(ratio.width, ratio.height, &width, &height);
  } else if (!shown->IsVideo()) {
    const TavroMetadata metadata =
        MetadataCache::singleton()->resolveMetadata(QString::fromLocal8Bit(shown->Path().c_str()));
    auto* image = dynamic_cast<qelrender::ImageAsset*>(shown.get());
    if (!image) return;
    // A raw photo's lenses lie one above the other; the stitched view is wide.
    const bool swapped = metadata.isDng && metadata.hasOffset;
    width = swapped ? image->ImageHeight() : image->ImageWidth();
    height = swapped ? image->ImageWidth() : image->ImageHeight();
  } else if (shown->IsBulletTimeVideo()) {
    ScreenshotSizeForRatio(ratio.width, ratio.height, &width, &height);
  } else {
    auto* video = dynamic_cast<qelrender::VideoAsset*>(shown.get());
    if (!video) return;
    width = video->VideoWidth();
    height = video->VideoHeight();
    // One lens per stream: the two streams side by side.
    if (width == 2880 && height == 2880) width = 5760;
  }
  if (width <= 0 || height <= 0) return;

  // The callback keeps the path of its own request: a later request must not
  // rename a picture still on its way.
  const QString target = path;
  render->SnapShot(qelrender::RendererCaptureOptions::SnapShotOptions(
      width, height, [this, target, width, height](const std::shared_ptr<AVFrame>& frame) {
        if (!frame) {
          LLOGW << "Screenshot snapshot failed: " << target.toLocal8Bit().constData();
          return;
        }
        const QImage image(frame->data[0], frame->width, frame->height, frame->linesize[0],
                           QImage::Format_RGBA8888);
        if (image.isNull()) return;
        if (!image.save(target, nullptr, 100)) {
          LLOGE << "Failed to save screenshot: " << target.toLocal8Bit().constData();
          return;
        }
        if (width == 2 * height && viewMode.load() == kPanoEquirectangular) {
          ImageMetadata().addPanoXMPInfo(target.toLocal8Bit().toStdString());
        }
      }));
}

}  // namespace zelvo
