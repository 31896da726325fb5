// Arbitrary bytes as a camera DNG for the stitched export: reading either
// fails with a text or gives a mosaic and its tags, which then write back.
#include <cstdint>
#include <string>

#include "testsupport/fuzz_scratch.h"
#include "utilities/rawdng/dng_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelvo::fuzz::ScratchFolder folder("dng_read_fuzzer");
  const std::string path = folder.Write("input.dng", data, size);
  const zelvo::rawdng::DngReadResult read = zelvo::rawdng::read(path);
  if (read.error.empty()) zelvo::rawdng::writeStitched(path + ".out.dng", read.mosaic, read.metadata);
  return 0;
}
