/*
 * Builds AVFrame records in shared pointers and brings CoreVideo pixel buffers into them. A pixel
 * buffer is either copied into software planes or wrapped without copying as a VideoToolbox frame;
 * SoftwareFrame turns the wrapped kind into the copied kind. Format and dimensions are set on a
 * record before av_frame_get_buffer, which sizes the planes from them.
 */
#include "av_toolbox/frame_util.h"

#include "llog/llog.h"

namespace tav {

namespace {

// av_frame_free wants the address of a pointer and clears it; here that is just this parameter, so
// the shared pointer's own copy is untouched.
void FreeFrame(AVFrame* frame) { av_frame_free(&frame); }

// Runs when the last reference to the buffer made in RefCVPixelBufferToFrame goes, clones
// included; data is the pixel buffer object itself, not pixel memory.
void ReleasePixelBuffer(void* /*opaque*/, uint8_t* data) {
  CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data));
}

}  // namespace

std::shared_ptr<AVFrame> NewAVFrame() {
  AVFrame* frame = av_frame_alloc();
  LLOG_CHECK(frame != nullptr) << "alloc frame nullptr";
  return std::shared_ptr<AVFrame>(frame, FreeFrame);
}

std::shared_ptr<AVFrame> NewAVFrame(int width, int height, AVPixelFormat format, int align) {
  auto frame = NewAVFrame();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  // A frame without planes would look usable to callers that only test the pointer.
  if (av_frame_get_buffer(frame.get(), align) < 0) return nullptr;
  return frame;
}

std::shared_ptr<AVFrame> CloneAVFrame(const std::shared_ptr<AVFrame>& src) {
  AVFrame* dst_frame = av_frame_clone(src.get());
  LLOG_CHECK(dst_frame != nullptr);
  return std::shared_ptr<AVFrame>(dst_frame, FreeFrame);
}

std::shared_ptr<AVFrame> NewAudioFrame(uint64_t channelLayout, int sampleRate, int sampleCount,
                                       AVSampleFormat format) {
  auto frame = std::shared_ptr<AVFrame>(av_frame_alloc(), FreeFrame);
  if (!frame) return frame;
  // The layout gives the channel count and, for planar formats, the plane count, so it must be set
  // before the buffers are sized.
  av_channel_layout_from_mask(&frame->ch_layout, channelLayout);
  frame->sample_rate = sampleRate;
  frame->format = format;
  frame->nb_samples = sampleCount;
  if (av_frame_get_buffer(frame.get(), 1) < 0) return frame;
  // Zero bytes are not silence for unsigned 8-bit samples (0x80 is), so the fill goes by format.
  av_samples_set_silence(frame->extended_data, 0, sampleCount, frame->ch_layout.nb_channels, format);
  return frame;
}

std::shared_ptr<AVFrame> CopyCVPixelBufferToFrame(CVPixelBufferRef buffer, int align) {
  auto frame = NewAVFrame();
  const OSType type = CVPixelBufferGetPixelFormatType(buffer);
  switch (type) {
    case kCVPixelFormatType_422YpCbCr8:
      frame->format = AV_PIX_FMT_UYVY422;
      break;
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
      // Both biplanar types become NV12, so the colour range is what still tells them apart.
      frame->format = AV_PIX_FMT_NV12;
      frame->color_range = AVCOL_RANGE_MPEG;
      break;
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
      frame->format = AV_PIX_FMT_NV12;
      frame->color_range = AVCOL_RANGE_JPEG;
      break;
    case kCVPixelFormatType_32BGRA:
      frame->format = AV_PIX_FMT_BGRA;
      break;
    case kCVPixelFormatType_420YpCbCr8Planar:
      frame->format = AV_PIX_FMT_YUV420P;
      break;
    default:
      LLOGE << "Unsupported pixel format:" << type;
      return nullptr;
  }
  frame->width = static_cast<int>(CVPixelBufferGetWidth(buffer));
  frame->height = static_cast<int>(CVPixelBufferGetHeight(buffer));
  if (av_frame_get_buffer(frame.get(), align) < 0) return nullptr;

  // The CPU may use the base addresses just while the buffer is locked, so the copy is done before
  // the unlock, which must pass the same flag.
  if (CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    LLOGE << "Error locking the pixel buffer.";
    return nullptr;
  }
  const uint8_t* src[4] = {};
  int strides[4] = {};
  if (CVPixelBufferIsPlanar(buffer)) {
    size_t planes = CVPixelBufferGetPlaneCount(buffer);
    for (size_t i = 0; i < planes && i < 4; ++i) {
      src[i] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, i));
      strides[i] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(buffer, i));
    }
  } else {
    src[0] = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    strides[0] = static_cast<int>(CVPixelBufferGetBytesPerRow(buffer));
  }
  // Rows are copied one by one, since the two sides may pad differently: a BGRA row 100 pixels
  // wide holds 400 bytes, yet align 32 makes the frame's stride 416.
  av_image_copy(frame->data, frame->linesize, src, strides, static_cast<AVPixelFormat>(frame->format),
                frame->width, frame->height);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  return frame;
}

std::shared_ptr<AVFrame> SoftwareFrame(const std::shared_ptr<AVFrame>& frame) {
  if (!frame || frame->format != AV_PIX_FMT_VIDEOTOOLBOX) return frame;
  auto copy = CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(frame->data[3]), 32);
  if (copy) av_frame_copy_props(copy.get(), frame.get());
  return copy;
}

std::shared_ptr<AVFrame> RefCVPixelBufferToFrame(CVPixelBufferRef buffer) {
  auto frame = NewAVFrame();
  frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
  frame->width = static_cast<int>(CVPixelBufferGetWidth(buffer));
  frame->height = static_cast<int>(CVPixelBufferGetHeight(buffer));
  frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(buffer), sizeof(buffer), ReleasePixelBuffer, nullptr,
                                   AV_BUFFER_FLAG_READONLY);
  // When creation fails the release callback does not run, which is why returning empty leaves the
  // caller's reference intact.
  if (!frame->buf[0]) return nullptr;
  frame->data[3] = reinterpret_cast<uint8_t*>(buffer);
  return frame;
}

}  // namespace tav

namespace qelmedia {

std::shared_ptr<AVFrame> NewAVFrame() {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  return std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
}

}  // namespace qelmedia
