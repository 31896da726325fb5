// Fuzzes the project-file reader (the document and every part). What reads
// with code 0 is written again and must read back with code 0 and the same
// keyframes: a project that saves but does not load is lost work.
#include <cstdint>
#include <cstdlib>

#include <QBuffer>
#include <QByteArray>

#include "llog/llog.h"
#include "models/project_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QBuffer input(&bytes);
  if (!input.open(QIODevice::ReadOnly)) return 0;
  zelvo::ProjectSettings document;
  const int code = document.deserialize(&input);
  if (code < 0 || code > 4) std::abort();
  if (code != 0) return 0;
  // Whatever was read writes back into a file that reads again.
  QByteArray written;
  QBuffer output(&written);
  output.open(QIODevice::WriteOnly);
  document.serialize(&output);
  QBuffer again(&written);
  again.open(QIODevice::ReadOnly);
  zelvo::ProjectSettings reread;
  if (reread.deserialize(&again) != 0) std::abort();
  if (reread.timeline.recording.keyframes.size() != document.timeline.recording.keyframes.size()) std::abort();
  return 0;
}
