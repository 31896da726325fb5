// The largest pictures the editor may write: those its own readers take
// again. The dialogs that offer an output size hold it to these.
#pragma once

#include "editor2/utils/image_limits.h"

namespace tav {

// Whether an H.264 video of `width` x `height` pixels, as the export encodes
// it (frame macroblocks of 16, cropped to the size), opens again. No side
// is longer than kMaxImageSide.
bool ExportedVideoReopens(int width, int height);

// Whether a still of `width` x `height` pixels can be exported and opens
// again. No side is longer than kMaxImageSide.
bool ExportedStillReopens(int width, int height);

}  // namespace tav
