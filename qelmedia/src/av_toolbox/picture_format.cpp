#include "av_toolbox/picture_format.h"

#include "av_toolbox/ffmpeg_headers.h"
extern "C" {
#include <libavutil/hwcontext.h>
}
#include "ffcodecext/pixelbuffer/pixel_buffer.h"

namespace tav {

namespace {

// A tag of its own: the other codes of the editor's refusals spell four
// letters, the library's all start with a letter other than 'Z', and the
// format number goes in the upper half.
constexpr int kRefusalTag = 'Z' | ('F' << 8);
constexpr int kMostFormats = 0x7fff;

bool Rejected(const AVPixFmtDescriptor* d) {
  const uint64_t unreadable = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                              AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if ((d->flags & unreadable) != 0) return true;
  // XYZ has neither a matrix nor a transfer the renderer knows.
  const AVPixelFormat id = av_pix_fmt_desc_get_id(d);
  return id == AV_PIX_FMT_XYZ12LE || id == AV_PIX_FMT_XYZ12BE;
}

}  // namespace

bool DescribePicture(int format, PictureLayout* layout) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (d == nullptr || Rejected(d) || d->nb_components < 1) return false;
  PictureLayout out;
  out.rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  out.bigEndian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
  // One component for monochrome (alpha beside it goes unread), else three.
  const int colours = d->nb_components < 3 ? 1 : 3;
  if (out.rgb && colours != 3) return false;
  const AVComponentDescriptor& first = d->comp[0];
  out.depth = first.depth;
  out.shift = first.shift;
  if (out.depth < 8 || out.depth + out.shift > 16) return false;
  const int bytes = out.depth + out.shift > 8 ? 2 : 1;
  bool seen[3] = {false, false, false};
  for (int c = 0; c < colours; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.depth != out.depth || comp.shift != out.shift || comp.plane < 0 || comp.plane > 2) return false;
    if (comp.step % bytes != 0 || comp.offset % bytes != 0) return false;
    const int channels = comp.step / bytes;
    const int channel = comp.offset / bytes;
    if (channels < 1 || channels > 4 || channel >= channels) return false;
    // Chroma subsampled in a plane of luma (packed 4:2:2) has no texel of
    // one pixel's samples.
    const bool chroma = !out.rgb && c > 0;
    const int widthShift = chroma ? d->log2_chroma_w : 0;
    const int heightShift = chroma ? d->log2_chroma_h : 0;
    PicturePlane& plane = out.planes[comp.plane];
    if (seen[comp.plane]) {
      if (plane.channels != channels || plane.widthShift != widthShift || plane.heightShift != heightShift) {
        return false;
      }
    } else {
      plane = PicturePlane{widthShift, heightShift, channels, bytes};
      seen[comp.plane] = true;
    }
    for (int other = 0; other < c; ++other) {
      if (out.plane[other] == comp.plane && out.channel[other] == channel) return false;
    }
    out.plane[c] = comp.plane;
    out.channel[c] = channel;
    if (comp.plane + 1 > out.planeCount) out.planeCount = comp.plane + 1;
  }
  // Planes in between that no colour uses would be uploaded for nothing;
  // the library's formats have none.
  for (int p = 0; p < out.planeCount; ++p) {
    if (!seen[p]) return false;
  }
  *layout = out;
  return true;
}

bool PictureDrawable(const AVFrame* frame) {
  if (frame == nullptr) return false;
  if (frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    auto* buffer = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
    if (buffer == nullptr) return false;
    const OSType type = CVPixelBufferGetPixelFormatType(buffer);
    return type == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           type == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  }
  if (frame->format == AV_PIX_FMT_CUDA) {
    const auto* frames =
        frame->hw_frames_ctx ? reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data) : nullptr;
    return frames != nullptr && frames->sw_format == AV_PIX_FMT_NV12;
  }
  PictureLayout layout;
  return DescribePicture(frame->format, &layout);
}

int PictureFormatRefusalCode(int format) {
  const int number = format < 0 || format > kMostFormats ? kMostFormats : format;
  return -(kRefusalTag | (number << 16));
}

int RefusedPictureFormat(int code) {
  if (code >= 0) return -1;
  const int value = -code;
  if ((value & 0xffff) != kRefusalTag) return -1;
  return value >> 16;
}

}  // namespace tav
