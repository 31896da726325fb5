// Fuzzes an export clip read over an arbitrary file: open, then pull units
// until the end or an error, as the export job does. The bytes go through a
// file because the clip readers open paths, in a folder of its own per input,
// removed however the input ends.
#include <cstdint>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"
#include "testsupport/fuzz_scratch.h"
#include "video/video_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
    // The editor's start-up, with its bound on the library's allocations;
    // the library's messages stay quiet.
    tav::InitFFmpeg();
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const zelvo::fuzz::ScratchFolder folder("clip_reader_fuzzer");
  const std::string path = folder.Write("clip", data, size);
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
  return 0;
}
