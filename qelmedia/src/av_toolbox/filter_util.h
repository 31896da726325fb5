#pragma once

#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

// A bitstream filter context for the stream's parameters and time base, not
// yet initialised; empty when it cannot be allocated.
std::shared_ptr<AVBSFContext> NewAVBSFContext(const std::string& name, const AVStream* stream);

}  // namespace tav
