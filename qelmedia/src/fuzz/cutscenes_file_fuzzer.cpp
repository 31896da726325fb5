// Fuzzes the reading of a transition frame file: whatever the bytes, the
// reader answers an error or a sample whose packet is exactly the bytes
// after the header, with extras that match the header.
#include <cstdint>
#include <cstring>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  const std::vector<uint8_t> bytes(data, data + size);
  tav::MediaSampleMeta meta;
  meta.mediaTimeMs = 40;
  std::shared_ptr<tav::MediaSample> sample;
  const auto error = tav::ParseCutscenesFrameFile(bytes, true, "fuzz", meta, &sample);
  if (error) {
    if (error->code != -5 || sample) __builtin_trap();
    return 0;
  }
  const AVPacket* packet = sample->GetPacket().get();
  const size_t header = tav::CutscenesFileHeader::kSize;
  if (size < header || static_cast<size_t>(packet->size) != size - header) __builtin_trap();
  if (packet->size > 0 && std::memcmp(packet->data, data + header, static_cast<size_t>(packet->size)) != 0) {
    __builtin_trap();
  }
  const auto extradata =
      tav::any_cast<std::shared_ptr<std::vector<uint8_t>>>(sample->meta->extras["extradata"]);
  if (extradata->size() > static_cast<size_t>(tav::CutscenesFileHeader::kExtradataCapacity)) __builtin_trap();
  return 0;
}
