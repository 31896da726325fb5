// Fuzzes the undo record an interrupted trailer edit leaves beside a camera
// file, as whoever opens the file next applies it. Whatever the record holds,
// the file is either left untouched or put back as the record describes it:
// its bytes before the record's cut, then the saved bytes, a file whose
// trailer begins at or before the cut.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extra_info/bytes.h"
#include "extra_info/edit_journal.h"
#include "extra_info/reader/reader.h"
#include "fuzz_source.h"

namespace {

constexpr uint64_t kDevice = 7;
constexpr uint64_t kInode = 1234;

}  // namespace

// Input: one selector byte, then the record. Selector bits fill in what the
// fuzzer cannot guess, so that the checks behind them are reached too: bit 0
// the checksum, bit 1 the fingerprint of the file at the cut, bit 2 the file's
// identity, bit 3 the size and hash of the file as it is as the edit's result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::vector<uint8_t> record(data + 1, data + size);

  std::string original(6000, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 131 + 7);
  extra_info_fuzz::FuzzSource file(original);

  if (record.size() >= extra_info::kUndoHeaderSize && (selector & 15)) {
    uint8_t* header = record.data();
    extra_info::UndoHeader fields;
    fields.cut = static_cast<int64_t>(extra_info::LoadU64(header + 8));
    fields.size_before = static_cast<int64_t>(extra_info::LoadU64(header + 16));
    fields.fingerprint = extra_info::LoadU64(header + 24);
    fields.size_after = static_cast<int64_t>(extra_info::LoadU64(header + 32));
    fields.hash_after = extra_info::LoadU64(header + 40);
    fields.device = (selector & 4) ? kDevice : extra_info::LoadU64(header + 48);
    fields.inode = (selector & 4) ? kInode : extra_info::LoadU64(header + 56);
    const bool cut_in_file = fields.cut >= 0 && fields.cut <= static_cast<int64_t>(original.size());
    if ((selector & 2) && cut_in_file) extra_info::UndoFingerprint(&file, fields.cut, &fields.fingerprint);
    if ((selector & 8) && cut_in_file) {
      const auto cut = static_cast<size_t>(fields.cut);
      fields.size_after = static_cast<int64_t>(original.size());
      fields.hash_after = extra_info::UndoHash(
          reinterpret_cast<const uint8_t*>(original.data()) + cut, original.size() - cut);
    }
    const uint64_t checksum = extra_info::LoadU64(header + 64);
    extra_info::EncodeUndoHeader(header, fields, header + extra_info::kUndoHeaderSize,
                                 record.size() - extra_info::kUndoHeaderSize);
    if (!(selector & 1)) extra_info::StoreU64(header + 64, checksum);
  }

  extra_info_fuzz::FuzzSource sidecar(std::string(record.begin(), record.end()));
  std::string why;
  const extra_info::UndoResult result =
      extra_info::ApplyUndoRecord({&file, kDevice, kInode}, &sidecar, &why);
  if (result != extra_info::UndoResult::kRestored) {
    if (file.bytes() != original) __builtin_trap();
    return 0;
  }
  const auto cut = static_cast<size_t>(extra_info::LoadU64(record.data() + 8));
  const std::string saved(record.begin() + extra_info::kUndoHeaderSize, record.end());
  if (cut == 0 || file.bytes() != original.substr(0, cut) + saved) __builtin_trap();
  extra_info::ExtraInfo info;
  const int rc = extra_info::ReadTrailerIndex(&file, &info);
  const bool trailer = rc == 0 && info.version != 0 && info.start <= static_cast<int64_t>(cut);
  if (!trailer && !(saved.empty() && rc == extra_info::kNoExtraInfo)) __builtin_trap();
  return 0;
}
