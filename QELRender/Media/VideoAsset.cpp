#include "QELRender/Media/VideoAsset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "QELRender/Media/RawData.h"
#include "av_toolbox/demuxer.h"
#include "extra_info/io_tool.h"
#include "extra_info/serializer/metadata.h"
#include "extra_info/serializer/offset_serializer.h"
#include "extra_info/io_source.h"
#include "llog/llog.h"

namespace qelrender {

namespace {
constexpr uint8_t kTypeFramePts = 6;
constexpr int kPimlaV1MinPacket = 160;
constexpr size_t kPimlaV1Bytes = 192;

double Rate(AVRational r) { return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0; }
}  // namespace

VideoAsset::VideoAsset(const std::string& path) : Asset(path) {}
VideoAsset::VideoAsset(const std::string& path, std::unique_ptr<extra_info::IOSource> source)
    : Asset(path, std::move(source)) {}
VideoAsset::~VideoAsset() = default;

bool VideoAsset::Parse(MetadataOption option) {
  demuxer_.reset();
  demuxer_ = std::make_unique<tav::Demuxer>(Path());
  if (demuxer_->Open(nullptr, nullptr) != 0) return false;
  Asset::Parse(option);
  if (!HasTrailerMetadata()) {
    ParseOldOffset();
    ParsePimlaV1Offset();
  }
  return true;
}

void VideoAsset::ParseOldOffset() {
  std::string text;
  if (!demuxer_->read_metadata("description", &text) || text.empty()) return;
  auto metadata = std::make_unique<extra_info::MetadataContainer>(nullptr);
  extra_info::OffsetSerializer serializer;
  if (serializer.CheckOffsetString(text)) {
    metadata->Set(extra_info::metadata::kOffset, extra_info::MetadataValue(text));
  } else {
    extra_info::CameraOffset offset;
    if (serializer.ParseBase64Encoded(text, offset)) {
      metadata->Set(extra_info::metadata::kOffset,
                    extra_info::MetadataValue(serializer.Serialize(offset, 3)));
    }
  }
  ReplaceMetadata(std::move(metadata));
}

void VideoAsset::ParsePimlaV1Offset() {
  const int subtitle = demuxer_->subtitle_index();
  if (subtitle < 0) return;
  // Only the subtitle's first sample is wanted: the library skips every
  // other stream's samples unread (past the few its probe read ahead), and a
  // track without one is not searched.
  AVStream* wanted = demuxer_->StreamAtIndex(static_cast<unsigned>(subtitle));
  if (avformat_index_get_entries_count(wanted) == 0) return;
  std::vector<AVDiscard> kept;
  for (unsigned i = 0; i < demuxer_->nb_streams(); ++i) {
    AVStream* stream = demuxer_->StreamAtIndex(i);
    kept.push_back(stream->discard);
    if (stream != wanted) stream->discard = AVDISCARD_ALL;
  }
  std::shared_ptr<tav::QELPacket> packet;
  while (demuxer_->ReadNextPacket(packet) == 0 && packet->stream_index != subtitle) {
  }
  for (unsigned i = 0; i < kept.size(); ++i) demuxer_->StreamAtIndex(i)->discard = kept[i];
  if (!packet) return;
  if (packet->size < kPimlaV1MinPacket) {
    LLOGW << "first subtitle pkt size not correct";
    return;
  }
  LLOGI << "pimla v1.";
  // The 192 bytes after the 2-byte prefix; only the packet's own bytes are
  // copied, the rest stays zero.
  std::string bytes(kPimlaV1Bytes, '\0');
  const size_t available = std::min(kPimlaV1Bytes, static_cast<size_t>(packet->size - 2));
  std::memcpy(&bytes[0], packet->data + 2, available);
  auto metadata = std::make_unique<extra_info::MetadataContainer>(
      std::make_shared<extra_info::PimlaV1VideoSerializer>());
  metadata->Update(bytes);
  ReplaceMetadata(std::move(metadata));
}

double VideoAsset::VideoFramerate() {
  if (demuxer_) {
    const AVStream* stream = demuxer_->video_stream();
    return stream ? Rate(stream->avg_frame_rate) : 0.0;
  }
  int32_t rate = 0;
  return ReadInt32(extra_info::metadata::kFrameRate, &rate) ? rate : 0.0;
}

int VideoAsset::VideoWidth() const {
  if (demuxer_) {
    const AVStream* stream = demuxer_->video_stream();
    return stream ? stream->codecpar->width : 0;
  }
  int value = 0;
  return ReadDimension(0, &value) ? value : 0;
}

int VideoAsset::VideoHeight() const {
  if (demuxer_) {
    const AVStream* stream = demuxer_->video_stream();
    return stream ? stream->codecpar->height : 0;
  }
  int value = 0;
  return ReadDimension(1, &value) ? value : 0;
}

double VideoAsset::VideoDurationS() {
  return demuxer_ ? static_cast<double>(demuxer_->video_duration()) / 1000.0 : 0.0;
}

bool VideoAsset::IsPanoramaFormat() {
  AVSphericalProjection projection;
  return demuxer_ && demuxer_->get_sphere_mapping_data(&projection) &&
         projection == AV_SPHERICAL_EQUIRECTANGULAR;
}

bool VideoAsset::IsBulletTimeVideo() {
  if (!IsTavFormat()) return false;
  int32_t subMediaType = 0;
  if (ReadInt32(extra_info::metadata::kFileSubMediaType, &subMediaType)) {
    return subMediaType == 1;
  }
  return VideoFramerate() >= 90;
}

std::shared_ptr<TimelapseRawData> VideoAsset::CopyTimelapseRawData(bool fileBacked) const {
  if (TrailerVersion() < 3) return nullptr;
  std::shared_ptr<RawDataBuffer<RawTimelapseItem>> buffer;
  if (fileBacked) {
    int64_t begin = 0, end = 0;
    if (!RecordWindow(kTypeFramePts, &begin, &end)) return nullptr;
    buffer = std::make_shared<FileBuffer<RawTimelapseItem>>(Location().path, begin, end);
  } else {
    std::vector<uint8_t> bytes;
    if (!ReadRecord(kTypeFramePts, &bytes)) return nullptr;
    buffer = std::make_shared<MemoryBuffer<RawTimelapseItem>>(bytes);
  }
  double frameRate = 1.0;
  if (demuxer_) {
    const AVStream* stream = demuxer_->video_stream();
    frameRate = stream ? Rate(stream->r_frame_rate) : 0.0;
  }
  uint32_t interval = 1;
  double scale = 1.0;
  if (ReadUint32(extra_info::metadata::kTimelapseInterval, &interval)) scale = interval;
  return std::make_shared<FixedTimelapseRawData>(scale, frameRate, buffer);
}

}  // namespace qelrender
