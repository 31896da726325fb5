// Arbitrary bytes as a camera DNG for the stitched export: reading either
// fails with a text or gives a mosaic and its tags, which then write back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "utilities/rawdng/dng_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                       ("dng_read_fuzzer_" + std::to_string(getpid()) + ".dng")).string();
  static const std::string out = path + ".out.dng";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const zelvo::rawdng::DngReadResult read = zelvo::rawdng::read(path);
  if (read.error.empty()) {
    zelvo::rawdng::writeStitched(out, read.mosaic, read.metadata);
    std::remove(out.c_str());
  }
  return 0;
}
