/*
 * Turns one photo into a clip of fixed length. Construction decodes a still for display and parses
 * an asset that answers the size; the clip itself is made separately, on request, from the file
 * path or, for a DNG, from a freshly developed frame. Splitting yields two items that share the
 * decoded image and the asset, so neither is read again.
 */
#include "project/items/single_image_sequence_item.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "QELRender/Media/ImageAsset.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"
#include "utilities/path_resolver.h"
#include "utilities/rawdng/raw_decode.h"
#include "utilities/stacked_lenses.h"
#include "utilities/still_image.h"

namespace zelvo {

namespace {

// Trailer metadata, gyro and the other trailer records, EXIF and the container.
constexpr qelrender::MetadataOption kImageParseOptions = 0x11d;

std::string Local(const QString& path) { return path.toLocal8Bit().toStdString(); }

// The DNG developed into an RGB frame, stacked lenses put side by side.
std::shared_ptr<AVFrame> DevelopRaw(const std::string& path) {
  // Declared outside the branch below, like sideBySide, because `pixels` points into one of the
  // two until the final copy.
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  std::string why;
  switch (rawdng::DevelopDngPreview(path, rgb, width, height, &why)) {
    case rawdng::DevelopFailure::kNone: break;
    case rawdng::DevelopFailure::kOpen:
      LLOGE << "LibRaw: failed to open file: " << path << " (" << why << ")";
      return nullptr;
    case rawdng::DevelopFailure::kUnpack:
      LLOGE << "LibRaw: failed to unpack: " << path << " (" << why << ")";
      return nullptr;
    case rawdng::DevelopFailure::kProcess:
      LLOGE << "LibRaw: failed to process raw file: " << path << " (" << why << ")";
      return nullptr;
    case rawdng::DevelopFailure::kImage:
      LLOGE << "LibRaw: failed to make memory for image: " << path << " (" << why << ")";
      return nullptr;
  }
  const uint8_t* pixels = rgb.data();
  std::vector<uint8_t> sideBySide;
  if (util::IsStackedLensPair(width, height)) {
    // Half the height at twice the width, three bytes a pixel: a stacked 4000 x 8000 picture
    // becomes 8000 x 4000, with the byte count unchanged.
    sideBySide.resize(size_t(height / 2) * size_t(width) * 2 * 3);
    util::StackedToSideBySide(rgb.data(), width, height, 3, sideBySide.data());
    pixels = sideBySide.data();
    width *= 2;
    height /= 2;
  }
  std::shared_ptr<AVFrame> frame = tav::NewAVFrame(width, height, AV_PIX_FMT_RGB24, 1);
  if (!frame) {
    LLOGE << "LibRaw: failed to make memory for image: " << path;
    return nullptr;
  }
  // A single copy is right only while the frame's rows are packed, width * 3 bytes each; padded
  // rows would need copying one by one.
  std::memcpy(frame->data[0], pixels, size_t(width) * size_t(height) * 3);
  return frame;
}

}  // namespace

SingleImageSequenceItem::SingleImageSequenceItem(const QString& photo, int64_t duration, float fps)
    : durationMs(duration), framerate(fps), path(photo) {
  // Only the asset and the image may come from the companion. `path` stays the DNG, so
  // CreateMediaClip() still develops the raw file.
  QString assetPath = path;
  if (util::PathResolver::isDng(path)) {
    const QFileInfo info(path);
    // Only the last suffix is replaced: "a.b.dng" looks for "a.b.tavp".
    const QString companion = info.absolutePath() + "/" + info.completeBaseName() + ".tavp";
    if (QFileInfo::exists(companion)) {
      assetPath = companion;
      image = util::DecodeCheckedStill(companion);
    }
  } else {
    image = util::DecodeCheckedStill(path);
  }
  asset = std::make_shared<qelrender::ImageAsset>(Local(assetPath));
  asset->Parse(kImageParseOptions);
}

// Decodes and parses nothing. Without a source the asset is null, and the width and height are
// then 0.
SingleImageSequenceItem::SingleImageSequenceItem(const QImage& still, int64_t duration, float fps,
                                                 const QString& photo,
                                                 const std::shared_ptr<qelrender::Asset>& source)
    : durationMs(duration), framerate(fps), image(still), path(photo), asset(source) {}

int64_t SingleImageSequenceItem::GetFrameCount() {
  // A partial frame is dropped: 5000 ms at 29.97 is 149.85 and counts as 149.
  return static_cast<int64_t>(framerate * (static_cast<double>(durationMs) / 1000.0));
}

int SingleImageSequenceItem::GetWidth() {
  // The cast gives null for a null asset as well as for one of another kind, so both end in 0.
  auto* still = dynamic_cast<qelrender::ImageAsset*>(asset.get());
  return still ? still->ImageWidth() : 0;
}

int SingleImageSequenceItem::GetHeight() {
  auto* still = dynamic_cast<qelrender::ImageAsset*>(asset.get());
  return still ? still->ImageHeight() : 0;
}

std::shared_ptr<tav::Clip> SingleImageSequenceItem::CreateMediaClip(tav::AVType type, int*) {
  // A still has no sound, so only the picture gets a clip.
  if (type != tav::AVType::VIDEO) return nullptr;
  if (!util::PathResolver::isDng(path)) {
    return std::make_shared<tav::ImageClip>(Local(path), durationMs, static_cast<double>(framerate), 0);
  }
  // The developed frame is not kept by the item: every call for a DNG develops the file again, and
  // a failure, logged there, gives no clip.
  std::shared_ptr<AVFrame> frame = DevelopRaw(Local(path));
  if (!frame) return nullptr;
  return std::make_shared<tav::ImageClip>(frame, durationMs, static_cast<double>(framerate), 0);
}

void SingleImageSequenceItem::Split(int64_t timeMs, std::shared_ptr<ProjectItem>& first,
                                    std::shared_ptr<ProjectItem>& second) {
  // Cutting 5000 ms at 2000 gives 2000 and 3000. The time is not clamped, so both lengths are
  // positive only for a cut inside the item. `first` must not hold the last reference to this
  // item, whose members are read again for `second`.
  first = std::make_shared<SingleImageSequenceItem>(image, timeMs, framerate, path, asset);
  second = std::make_shared<SingleImageSequenceItem>(image, durationMs - timeMs, framerate, path, asset);
}

std::vector<std::string> SingleImageSequenceItem::GetFilePaths() { return {Local(path)}; }

}  // namespace zelvo
