// Arbitrary bytes as a raw DNG photo: the develop step either fails with a
// text or gives an image; it never crashes or throws.
#include <opencv2/core.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "utilities/rawdng/raw_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                       ("dng_develop_fuzzer_" + std::to_string(getpid()) + ".dng")).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  cv::Mat image;
  std::string error;
  zelvo::rawdng::DevelopDng(path, image, &error);
  return 0;
}
