/*
 * Answers questions about a video file from two sources: the container, read once through the
 * demuxer, and the metadata kept by the Asset base class. Parse fills container_ and then lets the
 * base class read its metadata; when there is no trailer metadata, it looks for an offset in the
 * description tag and in the first subtitle packet. Once container_ is marked as parsed, the size
 * and frame-rate getters use it, and before that they fall back to the metadata. Time-lapse data
 * is taken from a trailer record on request.
 */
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

// A zero denominator stands for an unknown rate and gives 0 instead of a division by zero. For
// example, 30000/1001 gives about 29.97.
double Rate(AVRational r) { return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0; }
}  // namespace

VideoAsset::VideoAsset(const std::string& path) : Asset(path) {}
VideoAsset::VideoAsset(const std::string& path, std::unique_ptr<extra_info::IOSource> source)
    : Asset(path, std::move(source)) {}
VideoAsset::~VideoAsset() = default;

bool VideoAsset::Parse(MetadataOption option) {
  tav::Demuxer demuxer(Path());
  // Starts from fresh answers, because the flags for audio and the like are only ever switched on
  // below and would survive from an earlier Parse.
  container_ = ContainerAnswers();
  container_.parsed = true;
  // The code is stored and not acted on at once, so the answers are filled in before a failed open
  // makes Parse return false.
  container_.openCode = demuxer.Open(nullptr, nullptr);
  if (const AVStream* video = demuxer.video_stream()) {
    container_.width = video->codecpar->width;
    container_.height = video->codecpar->height;
    container_.averageRate = Rate(video->avg_frame_rate);
    container_.baseRate = Rate(video->r_frame_rate);
    // FFmpeg also exposes cover art as a video stream; the disposition flag tells such a still
    // picture from real video.
    container_.video = !(video->disposition & AV_DISPOSITION_ATTACHED_PIC);
  }
  container_.durationMs = demuxer.video_duration();
  AVSphericalProjection projection;
  // The projection has no initial value, so it may be compared only after the call has reported
  // success.
  container_.equirectangular =
      demuxer.get_sphere_mapping_data(&projection) && projection == AV_SPHERICAL_EQUIRECTANGULAR;
  if (container_.openCode != 0) return false;
  for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
    if (demuxer.StreamAtIndex(i)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) container_.audio = true;
  }
  Asset::Parse(option);
  // The older places are searched only when the trailer has nothing. The subtitle packet is read
  // second, so its metadata replaces what the description gave.
  if (!HasTrailerMetadata()) {
    ParseOldOffset(demuxer);
    ParsePimlaV1Offset(demuxer);
  }
  return true;
}

void VideoAsset::ParseOldOffset(const tav::Demuxer& demuxer) {
  std::string text;
  if (!demuxer.read_metadata("description", &text) || text.empty()) return;
  auto metadata = std::make_unique<extra_info::MetadataContainer>(nullptr);
  extra_info::OffsetSerializer serializer;
  // The tag may hold the offset as plain text or as Base64. Plain text is stored unchanged; the
  // encoded form is decoded and serialized again, so both end up under the same key as a string.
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

void VideoAsset::ParsePimlaV1Offset(tav::Demuxer& demuxer) {
  const int subtitle = demuxer.subtitle_index();
  if (subtitle < 0) return;
  // Only the subtitle's first sample is wanted: the library skips every
  // other stream's samples unread (past the few its probe read ahead), and a
  // track without one is not searched.
  AVStream* wanted = demuxer.StreamAtIndex(static_cast<unsigned>(subtitle));
  if (avformat_index_get_entries_count(wanted) == 0) return;
  std::vector<AVDiscard> kept;
  // Discard settings belong to the shared demuxer. They are saved by stream index and put back
  // right after the loop, ahead of the early returns.
  for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
    AVStream* stream = demuxer.StreamAtIndex(i);
    kept.push_back(stream->discard);
    if (stream != wanted) stream->discard = AVDISCARD_ALL;
  }
  std::shared_ptr<tav::QELPacket> packet;
  // Ends at the first subtitle packet or at the first read that does not succeed.
  while (demuxer.ReadNextPacket(packet) == 0 && packet->stream_index != subtitle) {
  }
  for (unsigned i = 0; i < kept.size(); ++i) demuxer.StreamAtIndex(i)->discard = kept[i];
  if (!packet) return;
  // The minimum also keeps the subtraction of 2 below from going negative, which would turn into a
  // huge size_t.
  if (packet->size < kPimlaV1MinPacket) {
    LLOGW << "first subtitle pkt size not correct";
    return;
  }
  LLOGI << "pimla v1.";
  // The 192 bytes after the 2-byte prefix; only the packet's own bytes are
  // copied, the rest stays zero.
  std::string bytes(kPimlaV1Bytes, '\0');
  // A 160-byte packet supplies 158 bytes and leaves 34 zeros at the end; from 194 bytes upwards
  // the whole 192 are filled.
  const size_t available = std::min(kPimlaV1Bytes, static_cast<size_t>(packet->size - 2));
  std::memcpy(&bytes[0], packet->data + 2, available);
  auto metadata = std::make_unique<extra_info::MetadataContainer>(
      std::make_shared<extra_info::PimlaV1VideoSerializer>());
  metadata->Update(bytes);
  ReplaceMetadata(std::move(metadata));
}

double VideoAsset::VideoFramerate() {
  if (container_.parsed) return container_.averageRate;
  int32_t rate = 0;
  // The metadata holds a whole number, so a fractional rate can come only from the container.
  return ReadInt32(extra_info::metadata::kFrameRate, &rate) ? rate : 0.0;
}

int VideoAsset::VideoWidth() const {
  if (container_.parsed) return container_.width;
  int value = 0;
  // Index 0 is the width and index 1, used by VideoHeight, the height; a failed read gives 0.
  return ReadDimension(0, &value) ? value : 0;
}

int VideoAsset::VideoHeight() const {
  if (container_.parsed) return container_.height;
  int value = 0;
  return ReadDimension(1, &value) ? value : 0;
}

double VideoAsset::VideoDurationS() {
  // Milliseconds to seconds: 12345 gives 12.345. There is no fallback to the metadata, so the
  // duration is 0 before Parse.
  return container_.parsed ? static_cast<double>(container_.durationMs) / 1000.0 : 0.0;
}

bool VideoAsset::IsPanoramaFormat() { return container_.equirectangular; }

bool VideoAsset::IsBulletTimeVideo() {
  if (!IsTavFormat()) return false;
  int32_t subMediaType = 0;
  // A stored sub-type settles the matter, even against the frame rate: type 0 at 120 frames per
  // second gives false. The threshold of 90 is used only when the value cannot be read.
  if (ReadInt32(extra_info::metadata::kFileSubMediaType, &subMediaType)) {
    return subMediaType == 1;
  }
  return VideoFramerate() >= 90;
}

// The record's timestamps come either from a window of the file or from a copy in memory; the rest
// of the result is built the same way. Returns null for a trailer version below 3 or when the
// record cannot be found or read.
std::shared_ptr<TimelapseRawData> VideoAsset::CopyTimelapseRawData(bool fileBacked) const {
  if (TrailerVersion() < 3) return nullptr;
  std::shared_ptr<RawDataBuffer<RawTimelapseItem>> buffer;
  if (fileBacked) {
    int64_t begin = 0, end = 0;
    if (!RecordWindow(kTypeFramePts, &begin, &end)) return nullptr;
    // Only the path and the byte range are passed on, so the record is not loaded here and the
    // file has to stay in place while the buffer is used.
    buffer = std::make_shared<FileBuffer<RawTimelapseItem>>(Location().path, begin, end);
  } else {
    std::vector<uint8_t> bytes;
    if (!ReadRecord(kTypeFramePts, &bytes)) return nullptr;
    buffer = std::make_shared<MemoryBuffer<RawTimelapseItem>>(bytes);
  }
  // Uses the stream's base rate, not the average one that VideoFramerate returns; without a parsed
  // container it is 1.
  const double frameRate = container_.parsed ? container_.baseRate : 1.0;
  uint32_t interval = 1;
  double scale = 1.0;
  // A stored interval of 30 gives a scale of 30.0; without one the scale stays at 1.
  if (ReadUint32(extra_info::metadata::kTimelapseInterval, &interval)) scale = interval;
  return std::make_shared<FixedTimelapseRawData>(scale, frameRate, buffer);
}

}  // namespace qelrender
