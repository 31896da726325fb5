// Puts the asynchronous hardware decoders of our codec-library additions
// behind the decoder registry, under "h264_videotoolboxasync" and
// "hevc_videotoolboxasync".
#pragma once

namespace tav {

// Idempotent; called by the codec library's start-up.
void RegisterVideoToolboxAsyncDecoders();

}  // namespace tav
