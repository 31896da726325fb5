// Frame factories: every frame the media library makes is owned by a shared
// pointer whose deleter frees it.
#pragma once

#include <cstdint>
#include <memory>

#include "av_toolbox/ffmpeg_headers.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"

namespace tav {

// Fatal when the frame record cannot be allocated.
std::shared_ptr<AVFrame> NewAVFrame();
// A frame with planes; empty when the planes cannot be allocated.
std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align);
// New frame record referring to the same buffers.
std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& src);
// A frame of silence.
std::shared_ptr<AVFrame> NewAudioFrame(uint64_t channelLayout, int sampleRate, int sampleCount,
                                       AVSampleFormat format);

// Software copy of a pixel buffer ('2vuy', '420v', '420f', 'BGRA', 'y420');
// empty for other formats or when the buffer cannot be locked.
std::shared_ptr<AVFrame> CopyCVPixelBufferToFrame(CVPixelBufferRef buffer, int align);
// `frame` itself unless its picture is in a pixel buffer (AV_PIX_FMT_VIDEOTOOLBOX);
// then a software copy of the buffer, rows 32 bytes aligned, with the frame's
// properties, or empty when the buffer cannot be copied.
std::shared_ptr<AVFrame> SoftwareFrame(const std::shared_ptr<AVFrame>& frame);
// Hardware frame (AV_PIX_FMT_VIDEOTOOLBOX, buffer in data[3]) that takes over
// the caller's reference to the buffer; it is released with the frame's last
// buffer reference. Empty on failure, in which case the caller keeps its reference.
std::shared_ptr<AVFrame> RefCVPixelBufferToFrame(CVPixelBufferRef buffer);

}  // namespace tav

namespace qelmedia {
// Like tav::NewAVFrame() but without the check: empty when allocation fails.
std::shared_ptr<AVFrame> NewAVFrame();
}  // namespace qelmedia
