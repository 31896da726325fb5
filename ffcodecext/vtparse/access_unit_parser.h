// Access-unit parsers of the asynchronous decoders: the slice type and the
// picture order count of one H.264 or HEVC access unit, computed from the
// parameter sets of the decoder's extradata and those arriving in band.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

extern "C" {

struct FFVTCodecParserContext {
  // Private codec context filled from the decoder's; receives profile, level
  // and (HEVC) frame rate.
  AVCodecContext* avctx;
  void* priv;
  int pict_type;  // AVPictureType: 1 I, 2 P, 3 B, 5 SI, 6 SP
  int repeat_pict;  // H.264 only
  int key_frame;
  int field_order;
  int picture_structure;
  int output_picture_number;  // the picture order count
  int width;
  int height;
  int coded_width;
  int coded_height;
  int format;
};

FFVTCodecParserContext* ffvtcodec_h264_parser_alloc(AVCodecContext* decoderContext);
// One access unit or slice NAL unit in Annex B form. 0 when a slice header was
// read (also for empty input), -1 on failure, AVERROR(ENOMEM).
int ffvtcodec_h264_parse(FFVTCodecParserContext* parser, const uint8_t* data, int size);
void ffvtcodec_h264_parser_free(FFVTCodecParserContext** parser);

FFVTCodecParserContext* ffvtcodec_hevc_parser_alloc(AVCodecContext* decoderContext);
// 1 when a slice segment header was read, -1 without a slice segment,
// AVERROR_INVALIDDATA for a bad header.
int ffvtcodec_hevc_parse(FFVTCodecParserContext* parser, const uint8_t* data, int size);
void ffvtcodec_hevc_parser_free(FFVTCodecParserContext** parser);

}  // extern "C"
