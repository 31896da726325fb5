#include "extra_info/io_tool.h"

#include <optional>

#include "extra_info/edit_journal.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

constexpr char kLog[] = "io_tool";

// First file position that replacing or appending a record of `type` changes:
// an erase cuts at the record, a version 3 append at the old tail, a version 2
// append writes behind the region.
int64_t EditStart(const ExtraInfo& info, uint8_t type) {
  auto it = info.frames.find(type);
  if (it != info.frames.end()) return info.start + it->second.offset;
  const bool v3_tail = info.version == 3 && info.total_size > 0;
  return info.start + info.total_size - (v3_tail ? kV3TailSize : 0);
}

}  // namespace

IOTool::IOTool(IOSource* source) : source_(source) {}

IOTool::~IOTool() = default;

void IOTool::RecoverOnce() {
  if (recovery_checked_) return;
  recovery_checked_ = true;
  if (auto* file = dynamic_cast<FileSource*>(source_)) RecoverInterruptedEdit(file->path(), file);
}

int IOTool::ReadHeader() {
  RecoverOnce();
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
  RecoverOnce();
  if (SetupWriter(version) != 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "cannot setup writer. ver=" << version;
    return -1;
  }
  const bool replaces = info_.frames.count(info.type) != 0;
  if (!replaces && length == 0) return 0;
  // A local file keeps what the edit rewrites in a sidecar until the edit is
  // on disk. Elsewhere only a replacement, which is erase plus append, keeps
  // the old record in memory until the new one is in; a lone erase or append
  // undoes itself.
  auto* file = dynamic_cast<FileSource*>(source_);
  const bool guarded = file || (replaces && length > 0);
  FileBackup backup;
  if (guarded) {
    if (const int rc = TakeFileBackup(source_, info_, EditStart(info_, info.type), &backup);
        rc != 0) {
      return rc;
    }
  }
  std::optional<EditJournal> journal;
  if (file) {
    journal.emplace(file->path());
    if (const int rc = journal->Begin(source_, backup); rc != 0) return rc;
  }
  int rc = replaces ? writer_->EraseFrame(info.type) : 0;
  if (rc == 0 && length > 0) rc = writer_->WriteFrame(info, data, length);
  if (rc == 0 && journal) rc = journal->Finish();
  if (rc != 0 && guarded) {
    bool restored = false;
    RestoreFileBackup(source_, info_, backup, rc, kLog, &restored);
    if (journal && (!restored || journal->Finish() != 0)) {
      LLOG_AT(kLog, __func__, tav::kLogW) << "the next open of " << file->path()
                                          << " restores it from " << UndoSidecarPath(file->path());
    }
  }
  return rc;
}

}  // namespace extra_info
