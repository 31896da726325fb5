// What the demuxer makes of a file's streams once the library has read its
// boxes, and again once the probe has read its first samples.
#pragma once

#include <optional>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"
#include "ffcodecext/mp4/refusal.h"

namespace tav {

// The video the editor reads is H.264 or HEVC (what the cameras and the
// exporter write) within the codecs' largest picture; cover art is a still
// held to the still checks. A video stream of any other codec beside such a
// video, and cover art failing its checks, is dropped (discarded: the library
// reads none of its samples); with no such video beside it (kUnreadVideo), or
// with any H.264/HEVC stream failing its checks (kDamaged), the file is
// refused: false, with why in `failure` and its kind in `kind`.
bool JudgeVideoStreams(AVFormatContext* ctx, std::string* failure, mp4::Refusal* kind);

// The names of the decoders the probe may open, comma separated: every
// decoder of the codecs of the streams kept, none of cover art (which would be
// decoded whole to find its stream information) nor of a dropped stream.
// Nothing when every stream is kept and none is cover art.
std::optional<std::string> ProbeDecoders(const AVFormatContext* ctx);

// The best stream of `type` among those not dropped; negative when none.
int BestKeptStream(AVFormatContext* ctx, AVMediaType type);

}  // namespace tav
