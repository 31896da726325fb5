/*
 * Reads what the program needs to know about a camera file once and keeps it in a table by path,
 * guarded by one mutex. The lookups differ in how far they trust a kept entry: as it is, only
 * while the files on disk are unchanged, or not at all. They meet in resolve, which reads files
 * without holding the lock and then merges the result into the table. Each entry holds two copies
 * of the record: `read` is what the file gave, while `record` also takes the offsets set by
 * callers, so the difference shows what was set by hand.
 */
#include "utilities/metadata_cache.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "extra_info/serializer/metadata.h"
#include "knifebase/string_util.h"
#include "llog/llog.h"
#include "project/model/stabilizer_factory.h"
#include "utilities/image_metadata.h"
#include "utilities/offset_helper.h"
#include "utilities/path_resolver.h"

namespace zelvo {

namespace {

using qelrender::TavroCamera;

constexpr int kVideoOption = 0x10009;
constexpr int kImageOption = 0x11d;
constexpr int kTrailer = 0x1;

bool CropsWindow(const TavroCamera* camera) {
  return camera == TavroCamera::YendaX || camera == TavroCamera::ORVEX;
}

// The position in the table is the CameraType value, so its order must follow that enumeration;
// YendaX, for instance, stands at index 5. The table keeps the addresses of the camera pointers,
// so their current values are compared on every call. A new camera needs an entry and a higher
// loop bound.
bool TypeOfCamera(const TavroCamera* camera, CameraType* type) {
  static const TavroCamera* const* const kTable[] = {
      &TavroCamera::CameraQuadrel, &TavroCamera::Pimla,  &TavroCamera::Ostrel,
      &TavroCamera::PimlaS,        &TavroCamera::Yenda,  &TavroCamera::YendaX,
      &TavroCamera::ORVEX};
  for (int i = 0; i < 7; ++i) {
    if (*kTable[i] == camera) {
      *type = static_cast<CameraType>(i);
      return true;
    }
  }
  return false;
}

// Finds the type from a model name, ignoring case. The first match wins, so "yenda2" and "yenda x"
// must stand before "yenda", which both contain. "Tavrolux YENDA X" gives YendaX; a name without
// any of these texts leaves `type` alone.
bool TypeOfModel(const std::string& model, CameraType* type) {
  static const struct {
    const char* text;
    CameraType type;
  } kModels[] = {{"yenda2", YendaX}, {"yenda x", YendaX}, {"yenda", Yenda},
                 {"pimla s", PimlaS}, {"orvex", Orvex}};
  const std::string lower = knife::StringToLowerCase(model);
  for (const auto& m : kModels) {
    if (lower.find(m.text) != std::string::npos) {
      *type = m.type;
      return true;
    }
  }
  return false;
}

// Which file stands under a path, for the stabiliser cache; empty when none
// does on disk.
std::string StampOf(const std::optional<util::FileIdentity>& identity) {
  if (!identity) return std::string();
  // The colons keep neighbouring fields apart: without them 1 and 23 would read the same as 12 and
  // 3.
  return std::to_string(identity->device) + ":" + std::to_string(identity->inode) + ":" +
         std::to_string(identity->size) + ":" + std::to_string(identity->modifiedNs);
}

std::string KindZero(const std::string& offset) {
  std::string out;
  tav::OffsetConvert::convertOffset(offset, out, 0);
  return out;
}

}  // namespace

// Compares field by field, so a field added to the record has no say in equality until it is added
// here too.
bool operator==(const TavroMetadata& a, const TavroMetadata& b) {
  return a.hasOffset == b.hasOffset && a.originalOffset == b.originalOffset &&
         a.offset3d == b.offset3d && a.optimizedOffset == b.optimizedOffset &&
         a.renderingOffset == b.renderingOffset && a.sphereMode == b.sphereMode &&
         a.gyroAvailable == b.gyroAvailable && a.isDng == b.isDng &&
         a.isYendaCamera == b.isYendaCamera && a.isVideo == b.isVideo &&
         a.captureSupported == b.captureSupported && a.isPanorama == b.isPanorama &&
         a.width == b.width && a.height == b.height && a.cameraName == b.cameraName &&
         a.cameraType == b.cameraType && a.serialNumber == b.serialNumber &&
         a.firmwareVersion == b.firmwareVersion && a.path == b.path &&
         a.frameRate == b.frameRate && a.durationMs == b.durationMs &&
         a.bulletTime == b.bulletTime && a.waterproofCase == b.waterproofCase &&
         a.divingCaseAir == b.divingCaseAir && a.divingCaseWater == b.divingCaseWater;
}

MetadataCache* MetadataCache::singleton() {
  // Made once even when several threads ask first; destroyed at exit.
  static MetadataCache instance;
  return &instance;
}

// Takes a kept entry without looking at the disk, so a file changed since still gives its old
// record. An empty path gives a default record that is not stored.
TavroMetadata MetadataCache::resolveMetadata(const QString& path) {
  if (path.isEmpty()) {
    TavroMetadata empty;
    empty.cameraType = Quadrel;
    return empty;
  }
  // Asked on every frame: the record alone is copied.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.constFind(path);
    if (it != table_.constEnd()) return it->record;
  }
  return resolve(path, Want::kKept).record;
}

TavroMetadata MetadataCache::currentMetadata(const QString& path) {
  if (path.isEmpty()) return resolveMetadata(path);
  return resolve(path, Want::kUnchanged).record;
}

// Gives the opened video that was kept with the entry. It is null for stills and for a container
// that did not open; in the latter case `openCode` tells why. With an empty path `openCode` is not
// written.
std::shared_ptr<qelrender::VideoAsset> MetadataCache::resolveAsset(const QString& path, int* openCode) {
  if (path.isEmpty()) return nullptr;
  const Entry entry = resolve(path, Want::kUnchanged);
  if (openCode) *openCode = entry.openCode;
  return entry.asset;
}

bool MetadataCache::hasMetadata(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_.contains(path);
}

// Reads no metadata: a path not in the table is simply not current. The entry is copied so that
// the disk is looked at after the lock is released.
bool MetadataCache::hasCurrentMetadata(const QString& path) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.constFind(path);
    if (it == table_.constEnd()) return false;
    entry = *it;
  }
  return unchanged(entry);
}

// A path that was never read gives false, so false does not mean that a read succeeded.
bool MetadataCache::readFailed(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.constFind(path);
  return it != table_.constEnd() && !it->readWhole;
}

void MetadataCache::refreshMetadata(const QString& path) {
  if (!path.isEmpty()) resolve(path, Want::kReadAgain);
}

// Lists the files an entry depends on, the asked path first. The second stream joins only when the
// path is the first of its set; asked for by itself, the second file stands alone.
std::vector<QString> MetadataCache::filesOf(const QString& path) {
  std::vector<QString> files{path};
  if (!util::PathResolver::isVideo(path)) return files;
  const std::vector<QString> set = util::PathResolver::resolveInputFileNames(path);
  if (set.size() > 1 && set.front() == path) files.push_back(set[1]);
  return files;
}

bool MetadataCache::unchanged(const Entry& entry) {
  // The set is worked out anew, so a partner file that has appeared or gone since the read counts
  // as a change even if the first file is the same.
  if (entry.files.empty() || filesOf(entry.files.front()) != entry.files) return false;
  for (size_t i = 0; i < entry.files.size(); ++i) {
    // Identities are held in the order of the files. A file absent both then and now compares
    // equal, so it is not read again at each look.
    if (util::FileIdentity::of(entry.files[i]) != entry.identities[i]) return false;
  }
  return true;
}

// Returns a kept entry if `want` allows it, else reads the file and stores the result. The lock is
// held only around table access, so two threads may read one path at the same time, and the table
// must be searched again after the read.
MetadataCache::Entry MetadataCache::resolve(const QString& path, Want want) {
  std::optional<Entry> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.constFind(path);
    if (it != table_.constEnd()) kept = *it;
  }
  // Looked at outside the lock: a file system may be slow to answer.
  if (kept && (want == Want::kKept || (want == Want::kUnchanged && unchanged(*kept)))) return *kept;
  Entry entry = readMetadata(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(path);
  if (it == table_.end()) {
    // Also reached when the entry was removed during the read; offsets set on it earlier are gone
    // with it.
    table_.insert(path, entry);
    return entry;
  }
  // Another thread read the same new path meanwhile: its entry stays.
  if (!kept) return *it;
  // What the setters gave the record read before is the project's: it stays.
  if (it->record.optimizedOffset != it->read.optimizedOffset) entry.record.optimizedOffset = it->record.optimizedOffset;
  if (it->record.renderingOffset != it->read.renderingOffset) entry.record.renderingOffset = it->record.renderingOffset;
  *it = entry;
  return entry;
}

// Builds a fresh entry from disk without touching the table. If parsing fails, the sizes, offsets
// and camera fields keep their defaults and the entry is marked as not read whole, but it is still
// returned and cached.
MetadataCache::Entry MetadataCache::readMetadata(const QString& path) {
  // Taken before the read: a file that changes while it is read is read
  // again at the next look.
  Entry entry;
  entry.files = filesOf(path);
  for (const QString& file : entry.files) entry.identities.push_back(util::FileIdentity::of(file));
  TavroMetadata m;
  m.path = path;
  m.isVideo = util::PathResolver::isVideo(path);
  if (!m.isVideo) {
    m.isDng = util::PathResolver::isDng(path);
    if (m.isDng) {
      LLOGI << "The file is type of raw dng.";
    }
  }
  const std::string localPath = path.toLocal8Bit().toStdString();
  std::shared_ptr<qelrender::Asset> asset;
  bool parsed = false;
  if (m.isVideo) {
    auto video = std::make_shared<qelrender::VideoAsset>(localPath);
    asset = video;
    parsed = video->Parse(kVideoOption);
    if (parsed) {
      m.width = video->VideoWidth();
      m.height = video->VideoHeight();
      m.bulletTime = video->IsTavFormat() ? video->IsBulletTimeVideo() : false;
      m.durationMs = static_cast<int64_t>(video->VideoDurationS() * 1000.0);
      m.frameRate = static_cast<float>(video->VideoFramerate());
      // A recording in two stream files lasts as long as the shorter one.
      if (entry.files.size() > 1) {
        qelrender::VideoAsset second(entry.files[1].toLocal8Bit().toStdString());
        const int64_t secondMs =
            second.Parse(qelrender::CONTAINER_INFO) ? static_cast<int64_t>(second.VideoDurationS() * 1000.0) : 0;
        // Streams of 61000 and 60500 ms give 60500. A second file that cannot be parsed counts as
        // 0 and so makes the whole duration 0.
        m.durationMs = std::min(m.durationMs, secondMs);
      }
    }
  } else {
    LLOGI << "file type is image, prepare to parse image metadata.";
    auto image = std::make_shared<qelrender::ImageAsset>(localPath);
    asset = image;
    parsed = image->Parse(kImageOption);
    if (parsed) {
      LLOGI << "image asset width: " << image->ImageWidth() << " height: " << image->ImageHeight();
      m.width = image->ImageWidth();
      m.height = image->ImageHeight();
    }
  }

  if (parsed) {
    const TavroCamera* camera = asset->CaptureCamera();
    const bool yendaBulletTime = camera == TavroCamera::Yenda && asset->IsBulletTimeVideo();
    const bool cropped = m.isVideo && CropsWindow(camera);
    std::string offset = asset->GetOffset();
    if (offset.empty()) {
      LLOGE << "Offset is missing in extra metadata for file: " << asset->Path();
    } else {
      m.hasOffset = true;
      // Looks at the offset as stored in the file, so it comes before the crop and the conversion.
      processProtectionCase(m, offset);
      if (cropped) offset = OffsetHelper::cropOffset(asset, offset);
      // Starts again from the stored offset. It does not undo a crop, as Yenda is not among the
      // cameras that CropsWindow names.
      if (yendaBulletTime) offset = KindZero(asset->GetOffset());
      m.renderingOffset = offset;
      if (asset->HasMetadata("original_offset", kTrailer)) {
        std::string original = asset->ReadText("original_offset");
        // An original that is present but empty stays empty. Only a missing one is replaced, by
        // the offset already adjusted above.
        if (!original.empty()) {
          if (yendaBulletTime) {
            original = KindZero(original);
          } else if (cropped) {
            original = OffsetHelper::cropOffset(asset, original);
          }
        }
        m.originalOffset = original;
      } else {
        m.originalOffset = offset;
      }
    }

    if (asset->HasMetadata("camera_type", kTrailer)) {
      if (camera) {
        m.isYendaCamera = camera == TavroCamera::Yenda || camera == TavroCamera::YendaX;
        m.cameraName = camera->Name();
        TypeOfCamera(camera, &m.cameraType);
      }
    } else if (!m.isVideo) {
      // A still without a recorded camera type is judged by its EXIF model; only the type is
      // filled in, not the camera name.
      TypeOfModel(ImageMetadata().getCameraType(localPath), &m.cameraType);
    }

    // A null stabiliser means no usable gyro data. The stamp lets the factory tell a replaced file
    // from the one it saw under the same path. The first identity exists because filesOf returns
    // at least the path itself.
    m.gyroAvailable = StabilizerFactory::singleton()->Resolve(asset.get(), StampOf(entry.identities.front())) != nullptr;
    if (asset->HasMetadata("serial_number", kTrailer)) m.serialNumber = asset->ReadText("serial_number");
    if (asset->HasMetadata("fw_version", kTrailer)) m.firmwareVersion = asset->ReadText("fw_version");

    if (camera == TavroCamera::ORVEX) {
      if (asset->HasMetadata("orvex_status_mode", kTrailer) &&
          asset->GetExtraMetadata("orvex_status_mode")->As<int32_t>() == 1) {
        // This also turns captureSupported off below, which asks for mode 1.
        m.sphereMode = 0;
      }
      if (asset->HasMetadata("original_offset_3d", kTrailer)) {
        const std::string value = asset->ReadText("original_offset_3d");
        if (!value.empty()) m.offset3d = OffsetHelper::cropOffset(asset, value);
      } else {
        // Needs renderingOffset to be set already. A 3D offset that is present but empty does not
        // come here and leaves offset3d empty.
        m.offset3d = m.renderingOffset;
      }
    }
  }

  // An unreadable file has no size, which must not count as 2:1.
  m.isPanorama = (m.width > 0 && m.width == 2 * m.height) ||
                 (m.isVideo && m.width == 2880 && m.height == 2880) || m.isDng;
  m.captureSupported = m.isVideo && !m.bulletTime && m.isPanorama && m.sphereMode == 1;
  // Both copies start out equal; from here on the setters change `record` alone.
  entry.record = m;
  entry.read = m;
  entry.readWhole = parsed;
  // A video's clip takes the asset as it is, when its container opened (what
  // did not open keeps only why); a still's item reads its own.
  if (m.isVideo) {
    // The cast holds because the video branch above made this object as a VideoAsset. An opened
    // container is kept even when the parse as a whole failed.
    auto video = std::static_pointer_cast<qelrender::VideoAsset>(asset);
    if (video->ContainerOpened()) {
      entry.asset = video;
    } else {
      entry.openCode = video->ContainerOpenCode();
    }
  }
  return entry;
}

// Sets at most one case flag from the type of the first lens in the offset. An offset without a
// lens type, or with one not listed, leaves all three as they were.
void MetadataCache::processProtectionCase(TavroMetadata& metadata, const std::string& offset) {
  tav::Offset parsed;
  parsed.setOffset(offset);
  tav::Lens::LENSTYPE type{};
  if (!parsed.getLensType(type, 0)) return;
  switch (static_cast<int>(type)) {
    case 17:
    case 27:
      metadata.waterproofCase = true;
      break;
    case 29:
      metadata.divingCaseAir = true;
      break;
    case 24:
      metadata.divingCaseWater = true;
      break;
    default:
      break;
  }
}

// The next lookup reads the file anew, and offsets given by the setters are lost.
void MetadataCache::removeMetadata(const QString& path) {
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  table_.remove(path);
}

// Changes only an entry that exists; for an unknown path the value is dropped. A value equal to
// the file's own cannot be told from an unset one, so a later read may replace it.
void MetadataCache::setOptimizedOffset(const QString& path, const std::string& offset) {
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(path);
  if (it != table_.end()) it->record.optimizedOffset = offset;
}

// Follows the same rules as setOptimizedOffset.
void MetadataCache::setRenderingOffset(const QString& path, const std::string& offset) {
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(path);
  if (it != table_.end()) it->record.renderingOffset = offset;
}

// Takes back what the setters did. Record and `read` then agree, so the next read of the file
// brings in its new offsets.
void MetadataCache::restoreFileOffsets(const QString& path) {
  if (path.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(path);
  if (it == table_.end()) return;
  it->record.optimizedOffset = it->read.optimizedOffset;
  it->record.renderingOffset = it->read.renderingOffset;
}

void MetadataCache::clearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (table_.isEmpty()) return;
  // Swapping with a temporary also frees the table's storage. Assets still shared with callers
  // live on until those let go.
  QHash<QString, Entry>().swap(table_);
}

}  // namespace zelvo
