// Fuzzes what the services read from a media file: the metadata cache's
// resolution of a camera video, still or raw photo (trailer, container and
// EXIF through the assets, crop record, shell type), and the still writer's
// camera name and tag copy.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <QString>

#include "llog/llog.h"
#include "utilities/image_metadata.h"
#include "utilities/metadata_cache.h"

namespace {

std::string g_dir;

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = g_dir + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data())) g_dir = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || g_dir.empty()) return 0;
  static const char* const kNames[] = {"a_b_c_00_d.tavv", "a.tavp", "a.dng", "a.jpg"};
  const std::string path = WriteInput(kNames[data[0] % 4], data + 1, size - 1);
  zelvo::MetadataCache* cache = zelvo::MetadataCache::singleton();
  cache->resolveMetadata(QString::fromStdString(path));
  cache->clearAll();
  ImageMetadata writer;
  writer.getCameraType(path);
  if (data[0] & 4) {
    const std::string copy = WriteInput("copy.jpg", data + 1, size - 1);
    writer.copyExifInfo(path, copy);
    writer.addPanoXMPInfo(copy);
  }
  return 0;
}
