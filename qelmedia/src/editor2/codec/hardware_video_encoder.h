// Whether this platform has a hardware H.264 encoder the exporter can hand
// GPU surfaces to. Callers choose software encoding and planar frames when
// it has none.
#pragma once

namespace tav {

bool HardwareVideoEncoderAvailable();

}  // namespace tav
