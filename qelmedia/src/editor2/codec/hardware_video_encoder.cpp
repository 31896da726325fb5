#include "editor2/codec/hardware_video_encoder.h"

namespace tav {

// The front end's hardware encoders are VideoToolbox's, which take the
// platform's own pixel buffers; this build has neither, only our stand-in
// buffers, so every export encodes in software.
bool HardwareVideoEncoderAvailable() { return false; }

}  // namespace tav
