// Fuzzes an export clip read over an arbitrary file: open, then pull units
// until the end or an error, as the export job does. The bytes go through a
// file because the clip readers open paths.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "llog/llog.h"
#include "video/video_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
    return true;
  }();
  (void)quiet;
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/clip_reader_fuzz_XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    tav::SingleVideoReader reader(path, 0, 60000, true);
    if (!reader.Init(true)) {
      for (int i = 0; i < 500; ++i) {
        std::shared_ptr<tav::MediaUnit> unit;
        if (reader.NextUnit(unit) || !unit) break;
        for (const auto& sample : unit->samples) {
          if (!sample || !sample->GetFrame()) __builtin_trap();  // a unit always carries its frames
        }
      }
    }
  }
  unlink(path.c_str());
  return 0;
}
