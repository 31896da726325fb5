// Fuzzes the access-unit parsers of the asynchronous decoders. Input: one
// byte choosing the codec, two bytes of extradata length, the extradata, then
// access units separated by the bytes "AU|".
#include <cstdint>
#include <cstring>
#include <vector>

#include "ffcodecext/vtparse/access_unit_parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool hevc = data[0] & 1;
  size_t extradataSize = (size_t(data[1]) << 8) | data[2];
  data += 3;
  size -= 3;
  if (extradataSize > size) extradataSize = size;

  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return 0;
  ctx->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  if (extradataSize > 0) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, data, extradataSize);
    ctx->extradata_size = static_cast<int>(extradataSize);
  }
  data += extradataSize;
  size -= extradataSize;

  FFVTCodecParserContext* parser = hevc ? ffvtcodec_hevc_parser_alloc(ctx) : ffvtcodec_h264_parser_alloc(ctx);
  static const uint8_t kSeparator[] = {'A', 'U', '|'};
  size_t start = 0;
  while (parser && start <= size) {
    size_t end = start;
    while (end + sizeof(kSeparator) <= size && std::memcmp(data + end, kSeparator, sizeof(kSeparator)) != 0) ++end;
    if (end + sizeof(kSeparator) > size) end = size;
    // Each unit in a buffer of its own, so a read past it is seen.
    std::vector<uint8_t> unit(data + start, data + end);
    const int length = static_cast<int>(unit.size());
    if (hevc) {
      ffvtcodec_hevc_parse(parser, unit.empty() ? nullptr : unit.data(), length);
    } else {
      ffvtcodec_h264_parse(parser, unit.empty() ? nullptr : unit.data(), length);
    }
    start = end + sizeof(kSeparator);
  }
  if (hevc) {
    ffvtcodec_hevc_parser_free(&parser);
  } else {
    ffvtcodec_h264_parser_free(&parser);
  }
  avcodec_free_context(&ctx);
  return 0;
}
