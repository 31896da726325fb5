// Fuzzes the undo record an interrupted trailer edit leaves beside a camera
// file, as whoever opens the file next applies it. Whatever the record holds,
// the file is either left untouched or put back as the record describes it:
// its bytes before the record's cut, then the saved bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extra_info/bytes.h"
#include "extra_info/edit_journal.h"
#include "fuzz_source.h"

// Input: one selector byte, then the record. Selector bit 0 gives the record a
// valid checksum and bit 1 the fingerprint of the file at its cut, so that the
// checks behind them are reached too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  std::vector<uint8_t> record(data + 1, data + size);

  std::string original(6000, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 131 + 7);
  extra_info_fuzz::FuzzSource file(original);

  if (record.size() >= extra_info::kUndoHeaderSize && (selector & 3)) {
    const auto cut = static_cast<int64_t>(extra_info::LoadU64(record.data() + 8));
    const auto old_size = static_cast<int64_t>(extra_info::LoadU64(record.data() + 16));
    uint64_t fingerprint = extra_info::LoadU64(record.data() + 24);
    if ((selector & 2) && cut >= 0 && cut <= static_cast<int64_t>(original.size())) {
      extra_info::UndoFingerprint(&file, cut, &fingerprint);
    }
    if (selector & 1) {
      extra_info::EncodeUndoHeader(record.data(), cut, old_size, fingerprint,
                                   record.data() + extra_info::kUndoHeaderSize,
                                   record.size() - extra_info::kUndoHeaderSize);
    } else {
      extra_info::StoreU64(record.data() + 24, fingerprint);
    }
  }

  std::string why;
  const extra_info::UndoResult result =
      extra_info::ApplyUndoRecord(&file, record.data(), record.size(), &why);
  if (result != extra_info::UndoResult::kRestored) {
    if (file.bytes() != original) __builtin_trap();
    return 0;
  }
  const auto cut = static_cast<size_t>(extra_info::LoadU64(record.data() + 8));
  const std::string saved(record.begin() + extra_info::kUndoHeaderSize, record.end());
  if (file.bytes() != original.substr(0, cut) + saved) __builtin_trap();
  return 0;
}
