// Fuzzes what the services read from a media file: the metadata cache's
// resolution of a camera video, still or raw photo (trailer, container and
// EXIF through the assets, crop record, shell type), and the still writer's
// camera name and tag copy.
#include <cstdint>
#include <string>

#include <QString>

#include "llog/llog.h"
#include "testsupport/fuzz_scratch.h"
#include "utilities/image_metadata.h"
#include "utilities/metadata_cache.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"a_b_c_00_d.tavv", "a.tavp", "a.dng", "a.jpg"};
  const zelvo::fuzz::ScratchFolder folder("media_metadata_fuzzer");
  const std::string path = folder.Write(kNames[data[0] % 4], data + 1, size - 1);
  zelvo::MetadataCache* cache = zelvo::MetadataCache::singleton();
  cache->resolveMetadata(QString::fromStdString(path));
  cache->clearAll();
  ImageMetadata writer;
  writer.getCameraType(path);
  if (data[0] & 4) {
    const std::string copy = folder.Write("copy.jpg", data + 1, size - 1);
    writer.copyExifInfo(path, copy);
    writer.addPanoXMPInfo(copy);
  }
  return 0;
}
