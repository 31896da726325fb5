#include "extra_info/io_tool.h"

#include "llog/llog.h"

namespace extra_info {

namespace {
constexpr char kLog[] = "io_tool";
}

IOTool::IOTool(IOSource* source) : source_(source) {}

IOTool::~IOTool() = default;

int IOTool::ReadHeader() {
  if (V3Reader::Probe(source_) == 0) {
    if (!reader_ || reader_->Version() != 3) reader_ = std::make_unique<V3Reader>(source_, info_);
    return reader_->ReadHeader();
  }
  if (const int rc = V2Reader::Probe(source_); rc != 0) return rc;
  if (!reader_ || reader_->Version() != 2) reader_ = std::make_unique<V2Reader>(source_, info_);
  return reader_->ReadHeader();
}

int IOTool::SetupReader(int version) {
  if (reader_ && reader_->Version() == version) return 0;
  reader_.reset();
  if (version == 3) {
    reader_ = std::make_unique<V3Reader>(source_, info_);
  } else if (version == 2) {
    reader_ = std::make_unique<V2Reader>(source_, info_);
  } else {
    return -1;
  }
  return 0;
}

int IOTool::SetupWriter(int version) {
  if (writer_ && writer_->Version() == version) return 0;
  writer_.reset();
  if (version == 3) {
    writer_ = std::make_unique<V3Writer>(source_, info_);
  } else if (version == 2) {
    writer_ = std::make_unique<V2Writer>(source_, info_);
  } else {
    return -1;
  }
  return 0;
}

int IOTool::ReadFrame(uint8_t type, uint8_t* buffer, int length, int position) {
  if (SetupReader(info_.version) != 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "cannot setup reader. ver=" << info_.version;
    return -1;
  }
  return reader_->ReadFrame(type, buffer, length, position);
}

int IOTool::ReadFrameInfo(uint8_t type, FrameInfo& info) {
  auto it = info_.frames.find(type);
  if (it == info_.frames.end()) {
    LLOG_AT(kLog, __func__, tav::kLogI) << "cannot find frame. type=" << static_cast<int>(type);
    return -1;
  }
  info = it->second;
  return 0;
}

int IOTool::WriteFrame(FrameInfo& info, const uint8_t* data, int length) {
  return WriteFrame(info, data, length, info_.version);
}

int IOTool::WriteFrame(FrameInfo& info, const uint8_t* data, int length, int version) {
  if (SetupWriter(version) != 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "cannot setup writer. ver=" << version;
    return -1;
  }
  auto existing = info_.frames.find(info.type);
  if (existing == info_.frames.end()) {
    if (length == 0) return 0;
    return writer_->WriteFrame(info, data, length);
  }
  if (length == 0) return writer_->EraseFrame(info.type);
  // Replacing is erase plus append: keep the old record until the new one is
  // in, so that a failed append does not lose it.
  FileBackup backup;
  if (const int rc = TakeFileBackup(source_, info_, info_.start + existing->second.offset, &backup);
      rc != 0) {
    return rc;
  }
  if (const int rc = writer_->EraseFrame(info.type); rc != 0) return rc;
  if (const int rc = writer_->WriteFrame(info, data, length); rc != 0) {
    return RestoreFileBackup(source_, info_, backup, rc, kLog);
  }
  return 0;
}

}  // namespace extra_info
