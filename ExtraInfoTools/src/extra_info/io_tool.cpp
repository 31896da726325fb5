#include "extra_info/io_tool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "extra_info/edit_journal.h"
#include "llog/llog.h"

namespace extra_info {

namespace {

constexpr char kLog[] = "io_tool";
// What an edit adds to a trailer besides the record's data: its header and
// tail, or a version 2 metadata block moved behind a new gyro record.
constexpr size_t kEditSpare = 64 * 1024;

// First file position that replacing or appending a record of `type` changes:
// an erase cuts at the record, a version 3 append at the old tail, a version 2
// append writes behind the region.
int64_t EditStart(const ExtraInfo& info, uint8_t type) {
  auto it = info.frames.find(type);
  if (it != info.frames.end()) return info.start + it->second.offset;
  const bool v3_tail = info.version == 3 && info.total_size > 0;
  return info.start + info.total_size - (v3_tail ? kV3TailSize : 0);
}

// The file as an edit leaves it, made in memory: its bytes below the cut are
// read from the file and never changed, everything from the cut on is held
// here.
class EditedTail : public IOSource {
 public:
  EditedTail(IOSource* file, int64_t cut, std::vector<uint8_t> tail)
      : file_(file), cut_(cut), tail_(std::move(tail)) {}
  int GetSize(int64_t* size) override {
    *size = cut_ + static_cast<int64_t>(tail_.size());
    return 0;
  }
  int Read(uint8_t* buffer, int length, int64_t position) override {
    const int64_t size = cut_ + static_cast<int64_t>(tail_.size());
    if (length < 0 || position < 0 || position > size - length) return -1;
    return ReadAcrossCut(file_, cut_, buffer, length, position,
                         [&](uint8_t* to, int n, int64_t from) {
                           std::memcpy(to, tail_.data() + from, static_cast<size_t>(n));
                           return 0;
                         });
  }
  int Write(const uint8_t* data, int length, int64_t position) override {
    if (length < 0) return -1;
    const int64_t at = position < 0 ? static_cast<int64_t>(tail_.size()) : position - cut_;
    if (at < 0 || at > static_cast<int64_t>(tail_.size())) return -1;  // below the cut, or a hole
    const size_t end = static_cast<size_t>(at) + static_cast<size_t>(length);
    if (end > tail_.size()) tail_.resize(end);
    if (length > 0) std::memcpy(tail_.data() + at, data, static_cast<size_t>(length));
    return 0;
  }
  int Truncate(int64_t length) override {
    if (length < cut_ || length > cut_ + static_cast<int64_t>(tail_.size())) return -1;
    tail_.resize(static_cast<size_t>(length - cut_));
    return 0;
  }
  int64_t cut() const { return cut_; }
  const std::vector<uint8_t>& tail() const { return tail_; }

 private:
  IOSource* file_;
  int64_t cut_;
  std::vector<uint8_t> tail_;
};

std::unique_ptr<IWriter> NewWriter(int version, IOSource* source, ExtraInfo& info) {
  if (version == 3) return std::make_unique<V3Writer>(source, info);
  if (version == 2) return std::make_unique<V2Writer>(source, info);
  return nullptr;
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
  writer_ = NewWriter(version, source_, info_);
  return writer_ ? 0 : -1;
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
  if (auto* file = dynamic_cast<FileSource*>(source_)) {
    return WriteJournaled(file->path(), info, data, length, version, replaces);
  }
  // Only a replacement, which is erase plus append, keeps the old record in
  // memory until the new one is in; a lone erase or append undoes itself.
  FileBackup backup;
  if (replaces && length > 0) {
    if (const int rc = TakeFileBackup(source_, info_, EditStart(info_, info.type), &backup);
        rc != 0) {
      return rc;
    }
  }
  int rc = replaces ? writer_->EraseFrame(info.type) : 0;
  if (rc == 0 && length > 0) rc = writer_->WriteFrame(info, data, length);
  if (rc != 0 && replaces && length > 0) RestoreFileBackup(source_, info_, backup, rc, kLog);
  return rc;
}

// A local file is edited under the lock of its sidecar, against the trailer
// as it is now, and in one pass: what the edit writes from its cut on is made
// in memory first, so that the sidecar can record it and every state the file
// passes through is a shorter run of it.
int IOTool::WriteJournaled(const std::string& path, FrameInfo& info, const uint8_t* data,
                           int length, int version, bool replaces) {
  EditJournal journal(path);
  if (const int rc = journal.Lock(source_); rc != 0) return rc;
  // Another save, here or in another process, may have rewritten the trailer
  // since it was read; an edit at the old positions would lose its records.
  if (!TrailerUnchanged()) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "the trailer of " << path
                                        << " changed since it was read; not saved";
    return -1;
  }
  // Once the sidecar keeps the saved bytes, they become the edited ones in
  // place, with room for what the edit adds: no more copies of a long gyro
  // record are held than an edit of the file itself would hold.
  FileBackup backup;
  if (const int rc = TakeFileBackup(source_, info_, EditStart(info_, info.type), &backup,
                                    static_cast<size_t>(length) + kEditSpare);
      rc != 0) {
    return rc;
  }
  if (const int rc = journal.Keep(source_, backup); rc != 0) return rc;
  const int64_t cut = std::min(backup.cut, backup.size);
  EditedTail edited(source_, cut, std::move(backup.tail_bytes));
  ExtraInfo edited_info = info_;
  const std::unique_ptr<IWriter> writer = NewWriter(version, &edited, edited_info);
  int rc = replaces ? writer->EraseFrame(info.type) : 0;
  if (rc == 0 && length > 0) rc = writer->WriteFrame(info, data, length);
  if (rc != 0) return rc;  // nothing written to the file yet
  if (const int begun = journal.Begin(edited.tail()); begun != 0) return begun;

  rc = source_->Truncate(cut);
  if (rc == 0 && !edited.tail().empty()) {
    rc = source_->Write(edited.tail().data(), static_cast<int>(edited.tail().size()), cut);
  }
  if (rc == 0) rc = journal.Finish();
  if (rc == 0) {
    info_ = edited_info;
    return 0;
  }
  if (journal.Undo(source_) == 0) {
    LLOG_AT(kLog, __func__, tav::kLogE) << "edit failed (" << rc << "), file restored";
  } else {
    LLOG_AT(kLog, __func__, tav::kLogE) << "edit failed (" << rc
                                        << ") and the file could not be restored";
    LLOG_AT(kLog, __func__, tav::kLogW) << "the next open of " << path << " restores it from "
                                        << journal.sidecar_path();
  }
  return rc;
}

bool IOTool::TrailerUnchanged() {
  ExtraInfo now;
  const int rc = ReadTrailerIndex(source_, &now);
  if (info_.version == 0) {
    // No trailer was read; the writer placed the new one at the end it saw.
    int64_t size = 0;
    return rc == kNoExtraInfo && source_->GetSize(&size) == 0 && size == info_.start;
  }
  if (rc != 0 || now.version != info_.version || now.start != info_.start ||
      now.total_size != info_.total_size || now.frames.size() != info_.frames.size()) {
    return false;
  }
  for (const auto& [type, frame] : info_.frames) {
    const auto it = now.frames.find(type);
    if (it == now.frames.end() || it->second.format != frame.format ||
        it->second.offset != frame.offset || it->second.size != frame.size) {
      return false;
    }
  }
  return true;
}

}  // namespace extra_info
