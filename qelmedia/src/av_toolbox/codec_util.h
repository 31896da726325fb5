// Codec context and parameter factories, software and hardware.
#pragma once

#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

// Kept in the opaque field of "h264_cuvid"/"hevc_cuvid" decoder contexts.
struct CuvidDecodeOpaque {
  AVBufferRef* bufferRef = nullptr;
  void* userData = nullptr;
};

std::shared_ptr<AVCodecParameters> NewAVCodecParameters();

// Empty, with a warning, when the codec is unknown.
std::shared_ptr<AVCodecContext> NewAVDecodeContextFromID(AVCodecID id);
std::shared_ptr<AVCodecContext> NewAVDecodeContextFromName(const std::string& name, void* userData);
// The platform's asynchronous hardware decoder for H.264 and HEVC; empty,
// silently, for other codecs.
std::shared_ptr<AVCodecContext> NewAVHwaccelDecodeContextFromID(AVCodecID id, bool flag, void* userData);

std::shared_ptr<AVCodecContext> NewAVEncodeContextFromID(AVCodecID id);
std::shared_ptr<AVCodecContext> NewAVEncodeContextFromName(const std::string& name);
// The platform's hardware encoder for H.264 and HEVC; empty, silently, for others.
std::shared_ptr<AVCodecContext> NewAVHwaccelEncodeContextFromID(AVCodecID id);

}  // namespace tav
