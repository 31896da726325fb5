// Output format contexts and streams.
#pragma once

#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

// Fatal when the format cannot be chosen. An empty format name guesses it from the file name.
std::shared_ptr<AVFormatContext> NewOutputAVFormatContext(const std::string& formatName, const std::string& fileName);
// A stream of no format context, with parameters of its own.
std::shared_ptr<AVStream> NewAVStream();
// A stream owned by the context: the pointer never frees it.
std::shared_ptr<AVStream> AddAVStream(const std::shared_ptr<AVFormatContext>& ctx);
std::shared_ptr<AVStream> NewVideoStream(int width, int height, AVRational frameRate, AVRational timeBase,
                                         AVCodecID codec, AVPixelFormat format);

}  // namespace tav
