/*
 * Reads and rewrites the metadata trailer of a media file and hands out its gyro and exposure
 * tables. A byte source, local or HTTP, feeds a tool that finds trailer records by type. Parse
 * comes first: it reads the trailer index, then decodes the metadata record into a container that
 * the typed readers, the edits and Save work on. Before that the version is 0, so tables come back
 * null and metadata lookups report nothing. Tables are either decoded into memory or described as
 * a byte window of the file.
 */
#include "QELRender/Media/Asset.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/RawData.h"
#include "extra_info/io_source.h"
#include "extra_info/io_tool.h"
#include "extra_info/serializer/cpp_json_serializer.h"
#include "extra_info/serializer/cpp_pb_serializer.h"
#include "extra_info/serializer/gyro_data_parser.h"
#include "extra_info/serializer/metadata.h"
#include "knifebase/string_util.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

constexpr uint8_t kTypeMetadata = 1;
constexpr uint8_t kTypeGyro = 3;
constexpr uint8_t kTypeExposure = 4;

// HTTP sources get the full URL as given, file sources only the path part of the parsed location.
std::unique_ptr<extra_info::IOSource> SourceFor(const Url& location, const std::string& path) {
  if (location.scheme == "http" || location.scheme == "https") {
    return std::make_unique<extra_info::HttpSource>(path);
  }
  return std::make_unique<extra_info::FileSource>(location.path);
}

// The version 2 gyro record is wrapped by the protobuf serializer; version 3
// holds bare 56-byte items.
std::unique_ptr<extra_info::GyroDataParser> GyroParser(int version, int64_t startTime) {
  // startTime is not used for version 2; callers ask the parser itself for the time offset.
  if (version == 2) {
    return std::make_unique<extra_info::GyroDataParser>(
        std::make_shared<extra_info::CppPbSerializer>());
  }
  return std::make_unique<extra_info::GyroDataParser>(startTime);
}

}  // namespace

bool StringEndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return knife::StringEndsWith(knife::StringToLowerCase(text), knife::StringToLowerCase(suffix));
}

Asset::Asset(const std::string& path) : Asset(path, nullptr) {}

Asset::Asset(const std::string& path, std::unique_ptr<extra_info::IOSource> source)
    : path_(path), location_(path) {
  // A caller's source replaces only the byte access. The path still decides the extension checks
  // and is the one given to file-backed tables.
  source_ = source ? std::move(source) : SourceFor(location_, path_);
  // The tool gets a plain pointer to the source. Members are destroyed in reverse order of
  // declaration, so source_ must stay declared before tool_ to outlive it.
  tool_ = std::make_unique<extra_info::IOTool>(source_.get());
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
Asset::~Asset() = default;

int Asset::TrailerVersion() const { return tool_->Version(); }

bool Asset::Parse(MetadataOption option) {
  // The index is read as long as no trailer bit is marked as parsed. Parse(0x9) on a fresh asset
  // reads it once and leaves parsed_ at 0x9, so a second such call reads nothing.
  if ((option & kTrailerOptionBits) && !(parsed_ & kTrailerOptionBits)) {
    tool_->ReadHeader();  // a file without trailer keeps version 0
  }
  if ((option & EXTRA_METADATA) && !(parsed_ & EXTRA_METADATA)) {
    ParseExtraMetadata();
    parsed_ |= EXTRA_METADATA;
  }
  // Gyro has to follow metadata: the sample is stored in the container that the step above
  // creates.
  if ((option & EXTRA_GYRO) && !(parsed_ & EXTRA_GYRO)) {
    ParseExtraGyro();
    parsed_ |= EXTRA_GYRO;
  }
  return true;
}

// Clearing parsed_ makes the next Parse read index and records again. Edits not yet saved are
// lost, while bytes held by LoadData stay.
void Asset::Reset() {
  parsed_ = 0;
  metadata_.reset();
}

void Asset::ReplaceMetadata(std::unique_ptr<extra_info::MetadataContainer> metadata) {
  metadata_ = std::move(metadata);
}

bool Asset::ReadRecord(uint8_t type, std::vector<uint8_t>* bytes, int32_t* offset,
                       uint8_t* format, size_t most) const {
  if (tool_->Version() < 2) return false;
  extra_info::FrameInfo info;
  if (tool_->ReadFrameInfo(type, info) != 0 || info.size <= 0) return false;
  // Cutting the size to `most` lets a caller take the head of a long record without allocating the
  // rest.
  bytes->resize(std::min(static_cast<size_t>(info.size), most));
  if (tool_->ReadFrame(type, bytes->data(), static_cast<int>(bytes->size()), 0) != 0) return false;
  if (offset) *offset = info.offset;
  if (format) *format = info.format;
  return true;
}

// Record offsets count from the start of the trailer, not of the file. With a trailer at 1000, an
// offset of 200 and a size of 560, the window is [1200, 1760).
bool Asset::RecordWindow(uint8_t type, int64_t* begin, int64_t* end) const {
  extra_info::FrameInfo info;
  if (tool_->ReadFrameInfo(type, info) != 0 || info.size <= 0) return false;
  *begin = tool_->ExtraInfoStartPos() + info.offset;
  *end = *begin + info.size;
  return true;
}

// Needed after a write because Parse skips the index once a trailer bit is set.
void Asset::ReloadTrailerIndex() { tool_->ReadHeader(); }

void Asset::ParseExtraMetadata() {
  std::vector<uint8_t> bytes;
  uint8_t format = 0;
  if (!ReadRecord(kTypeMetadata, &bytes, nullptr, &format)) return;
  std::shared_ptr<extra_info::MetadataSerializer> serializer;
  // The format byte stored with the record picks the decoder; anything but protobuf is taken as
  // JSON.
  if (format == extra_info::kFormatProtobuf) {
    serializer = std::make_shared<extra_info::CppPbSerializer>();
  } else {
    serializer = std::make_shared<extra_info::CppJsonSerializer>();
  }
  metadata_ = std::make_unique<extra_info::MetadataContainer>(serializer);
  metadata_->Update(std::string(bytes.begin(), bytes.end()));
  if (metadata_->Has(extra_info::metadata::kCameraType)) {
    camera_ = TavroCamera::CameraByName(ReadText(extra_info::metadata::kCameraType));
  } else if (format != extra_info::kFormatProtobuf) {
    camera_ = TavroCamera::Pimla;  // first-generation files carry no camera type
  }
  LLOGI << "FileMetaParser: Extra metadata size: " << bytes.size();
}

void Asset::ParseExtraGyro() {
  // Without a container there is nowhere to put the sample, and a value already present is kept.
  if (!metadata_ || metadata_->Has(extra_info::metadata::kGyro)) return;
  std::vector<uint8_t> bytes;
  // Only the first sample is kept: of bare items (version 3) only it is read,
  // not the hours of samples behind it.
  const size_t most = tool_->Version() >= 3 ? sizeof(extra_info::MotionItem) : SIZE_MAX;
  if (!ReadRecord(kTypeGyro, &bytes, nullptr, nullptr, most)) return;
  // Stays 0 when the timestamp is absent, since the typed readers write their output only on
  // success.
  int64_t start = 0;
  ReadInt64(extra_info::metadata::kFirstFrameTimestamp, &start);
  auto parser = GyroParser(tool_->Version(), start);
  parser->ParseFromBuffer(std::move(bytes));
  extra_info::MotionItem item;
  if (parser->ReadNext(&item)) {
    metadata_->Set(extra_info::metadata::kGyro, extra_info::MetadataValue(&item, sizeof(item)));
  }
}

bool Asset::HasMetadata(const std::string& key, MetadataOption option) {
  return (option & EXTRA_METADATA) && metadata_ && metadata_->Has(key);
}

void Asset::DeleteMetadata(const std::string& key, MetadataOption option) {
  if ((option & EXTRA_METADATA) && metadata_) metadata_->Delete(key);
}

std::string Asset::GetOffset() { return ReadText(extra_info::metadata::kOffset); }

std::string Asset::ReadText(const std::string& key) const {
  if (!metadata_ || !metadata_->Has(key)) return std::string();
  return metadata_->Get(key).ToString();
}

// Leaves *value untouched when the key is absent, so callers can preset a default.
template <class T>
bool Asset::ReadNumber(const std::string& key, T* value) const {
  if (!metadata_ || !metadata_->Has(key)) return false;
  *value = metadata_->Get(key).As<T>();
  return true;
}

bool Asset::ReadInt32(const std::string& key, int32_t* value) const { return ReadNumber(key, value); }
bool Asset::ReadInt64(const std::string& key, int64_t* value) const { return ReadNumber(key, value); }
bool Asset::ReadUint32(const std::string& key, uint32_t* value) const {
  return ReadNumber(key, value);
}
bool Asset::ReadDouble(const std::string& key, double* value) const { return ReadNumber(key, value); }

bool Asset::ReadDimension(int index, int* value) const {
  if (!metadata_ || !metadata_->Has(extra_info::metadata::kDimension)) return false;
  const extra_info::MetadataValue& v = metadata_->Get(extra_info::metadata::kDimension);
  // Two 32-bit numbers are needed. For a value holding 1920 and 1080, index 0 gives 1920 and index
  // 1 gives 1080; index must be one of these. The bytes are copied out because they need not be
  // aligned for uint32_t.
  if (v.size() < 8) return false;
  uint32_t dims[2];
  std::memcpy(dims, v.data(), 8);
  *value = static_cast<int>(dims[index]);
  return true;
}

// The pointer belongs to the asset: do not keep it across Reset, ReplaceMetadata or a fresh
// metadata parse, which drop the container.
const extra_info::MetadataValue* Asset::GetExtraMetadata(const std::string& key) const {
  if (!metadata_) throw std::out_of_range("map::at:  key not found");
  return &metadata_->Get(key);
}

bool Asset::Save() {
  if (!metadata_) return true;
  std::string record;
  metadata_->Serialize(record);
  if (record.empty()) return true;  // legacy offsets cannot be written back
  extra_info::FrameInfo info;
  // An existing record keeps its frame info; a file without one gets a new protobuf frame.
  if (tool_->ReadFrameInfo(kTypeMetadata, info) != 0) {
    info = extra_info::FrameInfo();
    info.type = kTypeMetadata;
    info.format = extra_info::kFormatProtobuf;
  }
  const int result = tool_->WriteFrame(info, reinterpret_cast<const uint8_t*>(record.data()),
                                       static_cast<int>(record.size()));
  if (result != 0) {
    LLOGE << "FileMetaParser: writing the metadata record of " << path_ << " failed: " << result;
    return false;
  }
  return true;
}

bool Asset::LoadData() {
  // Non-empty data_ means loaded, so later calls cost nothing.
  if (!data_.empty()) return true;
  int64_t size = 0;
  if (source_->GetSize(&size) != 0 || size <= 0) return false;
  if (size > INT_MAX) {
    // One read of the whole source takes an int length.
    LLOGE << "FileMetaParser: " << path_ << " is too large to load (" << size << " bytes)";
    return false;
  }
  try {
    data_.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    LLOGE << "FileMetaParser: no memory to load " << path_ << " (" << size << " bytes)";
    std::vector<uint8_t>().swap(data_);
    return false;
  }
  if (source_->Read(data_.data(), static_cast<int>(size), 0) != 0) {
    // The buffer already has its full size here. It must be emptied, or the next call would take
    // the unread bytes for a loaded file; the swap also frees the memory, which clear() need not
    // do.
    std::vector<uint8_t>().swap(data_);
    return false;
  }
  return true;
}

// The extension settles it without metadata; other names count only if the parsed metadata holds
// an offset. An .mp4 or .jpg with an offset is logged but still accepted.
bool Asset::IsTavFormat() {
  const std::string& p = location_.path;
  if (StringEndsWithIgnoreCase(p, ".tavv") || StringEndsWithIgnoreCase(p, ".tavp")) return true;
  const std::string offset = GetOffset();
  if (offset.empty()) return false;
  if (StringEndsWithIgnoreCase(p, ".mp4") || StringEndsWithIgnoreCase(p, ".jpg")) {
    LLOGW << "FileMetaParser: file " << p << " has offset: " << offset;
  }
  return true;
}

bool Asset::isFisheye3D() {
  int32_t mode = 0;
  return HasMetadata(extra_info::metadata::kOrvexStatusMode, EXTRA_METADATA) &&
         ReadInt32(extra_info::metadata::kOrvexStatusMode, &mode) && mode == 1;
}

std::shared_ptr<TimelapseRawData> Asset::CopyTimelapseRawData(bool) const { return nullptr; }

std::shared_ptr<GyroRawData> Asset::CopyGyroRawData(bool fileBacked) const {
  const int version = tool_->Version();
  if (version < 2) return nullptr;
  int64_t offset = 0;
  ReadInt64(extra_info::metadata::kFirstFrameTimestamp, &offset);
  int32_t gyroType = camera_ ? camera_->GyroType() : 0;
  // Version 2 samples are wrapped in protobuf and must be decoded, so fileBacked has no effect on
  // them.
  if (version == 2 || !fileBacked) {
    std::vector<uint8_t> bytes;
    if (!ReadRecord(kTypeGyro, &bytes)) return nullptr;
    auto parser = GyroParser(version, offset);
    parser->ParseFromBuffer(std::move(bytes));
    // A known camera decides the gyro type. Otherwise the parser's code is mapped, with 0 and 1
    // trading places: code 0 gives type 1, code 1 gives 0, 2 stays 2 and the rest become 1.
    if (!camera_) {
      switch (parser->gyro_type()) {
        case 0: gyroType = 1; break;
        case 1: gyroType = 0; break;
        case 2: gyroType = 2; break;
        default: gyroType = 1; break;
      }
    }
    offset = parser->time_offset();
    auto buffer = std::make_shared<MemoryBuffer<RawGyroItem>>(parser->TakeGyroBuffer());
    return std::make_shared<FixedGyroRawData>(gyroType, offset, buffer);
  }
  // Bare version 3 items can be read in place, so only the window is passed on and no sample is
  // loaded here.
  int64_t begin = 0, end = 0;
  if (!RecordWindow(kTypeGyro, &begin, &end)) return nullptr;
  auto buffer = std::make_shared<FileBuffer<RawGyroItem>>(location_.path, begin, end);
  return std::make_shared<FixedGyroRawData>(gyroType, offset, buffer);
}

std::shared_ptr<ExposureRawData> Asset::CopyExposureRawData(bool fileBacked) const {
  // Exposure tables are served from version 3 on, so neither branch needs a protobuf decoder.
  if (tool_->Version() < 3) return nullptr;
  int64_t offset = 0;
  ReadInt64(extra_info::metadata::kFirstFrameTimestamp, &offset);
  if (fileBacked) {
    int64_t begin = 0, end = 0;
    if (!RecordWindow(kTypeExposure, &begin, &end)) return nullptr;
    return std::make_shared<FixedExposureRawData>(
        offset, std::make_shared<FileBuffer<RawExposureItem>>(location_.path, begin, end));
  }
  std::vector<uint8_t> bytes;
  if (!ReadRecord(kTypeExposure, &bytes)) return nullptr;
  return std::make_shared<FixedExposureRawData>(
      offset, std::make_shared<MemoryBuffer<RawExposureItem>>(bytes));
}

}  // namespace qelrender
