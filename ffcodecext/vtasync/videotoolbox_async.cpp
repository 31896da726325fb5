/*
 * Decodes H.264 and HEVC packets into pixel buffers through an asynchronous VideoToolbox session
 * and hands the pictures out in display order. SendPacket only puts a packet into the Annex B
 * bitstream filter; the work happens inside ReceiveFrame, which pulls from that filter, remakes
 * the session when needed, submits slices and asks OutputFrame for a picture. Results arrive in
 * OutputCallback, which sorts them by order count into the queue that OutputFrame empties.
 * queue_lock guards the queue, the generation and the error state shared by the two sides, and
 * must not be held while a session is torn down. A flush keeps the session and raises the
 * generation, so results of earlier submissions are recognised and dropped.
 */
#include "ffcodecext/vtasync/videotoolbox_async.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ffcodecext/vtasync/config_records.h"
#include "ffcodecext/vtasync/vtasync_context.h"
#include "ffcodecext/vtparse/bit_reader.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace tav {

namespace {

// Values of the cv_pix_fmt_type option, matched whole and case-sensitively; PixelFormatName gives
// the same strings back for the log. The first is the default set in Options.
constexpr const char* kVideoRangeName = "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange";
constexpr const char* kFullRangeName = "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange";

VTAsyncContext* Priv(VTAsyncCodecContext* ctx) { return static_cast<VTAsyncContext*>(ctx->priv_data); }
bool IsHevc(VTAsyncCodecContext* ctx) { return ctx->codec->id == AV_CODEC_ID_HEVC; }

// Logs a failing platform status and gives its class: 1 restart, 2 restart
// while the count allows, 3 fatal.
int StatusClass(void* log, OSStatus status) {
  // VTStatusName gives null for a status it has no name for; the number is logged then.
  if (const char* name = VTStatusName(status)) {
    av_log(log, AV_LOG_ERROR, "vt session error: '%s'\n", name);
  } else {
    av_log(log, AV_LOG_ERROR, "unknown vt session error (%d)\n", static_cast<int>(status));
  }
  // A status not listed here is fatal. The -12909 that CreateSession reports as invalid data, for
  // instance, gives 3 when a picture fails with it.
  switch (status) {
    case -12911:
    case -12903:
    case -8960:
      return 2;
    case -12905:
    case -12218:
      return 1;
    default:
      return 3;
  }
}

// Gives up the queue's own reference to the pixel buffer together with the entry. A frame built
// from the entry holds a second reference, so its picture outlives this call.
void ReleaseEntry(VTAsyncQueueEntry* entry) {
  CVPixelBufferRelease(entry->buffer);
  av_free(entry);
}

// Under queue_lock.
void ClearQueue(VTAsyncContext* s) {
  for (int i = 0; i < s->frame_queue.count; ++i) ReleaseEntry(s->frame_queue.entries[i]);
  s->frame_queue.count = 0;
}

// Result of one accepted submission, possibly on a thread of the session. It takes queue_lock
// itself, so code that waits for the session while holding that lock would never return. Once the
// owner check has passed, `info` belongs to this function and is freed at the end, whatever became
// of the picture.
void OutputCallback(void* refCon, void* sourceFrameRefCon, OSStatus status, VTDecodeInfoFlags flags,
                    CVImageBufferRef image, CMTime, CMTime) {
  auto* ctx = static_cast<VTAsyncCodecContext*>(refCon);
  VTAsyncContext* s = Priv(ctx);
  auto* info = static_cast<VTAsyncFrameInfo*>(sourceFrameRefCon);
  if (!info || info->owner != s) {
    av_log(ctx->avctx, AV_LOG_ERROR, "sample_info carry from input packet invalid!\n");
    return;
  }
  std::lock_guard<std::mutex> lock(*s->queue_lock);
  // Signalling before the change is enough: a waiter can only go on after this function has let go
  // of the lock. Failures wake it too, so that OutputFrame counts the pictures in flight again.
  s->queue_cond->notify_all();
  if (status != 0) {
    const int cls = StatusClass(ctx->avctx, status);
    // Class 3 sticks: after a fatal failure later results neither lower the state nor reach the
    // queue. Class 2 failures are counted on top, for the limit in ReceiveFrame.
    if (s->session_state != 3) {
      s->session_state = cls;
      if (cls == 2) ++s->restart_count;
    }
  } else if (s->session_state != 3) {
    if (flags & kVTDecodeInfo_FrameDropped) av_log(ctx->avctx, AV_LOG_WARNING, "vt decoder cb: decoder dropped frame");
    if (!image) {
      av_log(ctx->avctx, AV_LOG_DEBUG, "vt decoder cb: output image buffer is null\n");
    } else if (info->generation != s->generation) {
      // Decoded before a flush: nobody wants it any more.
    } else if (CVPixelBufferGetDataSize(image) == 0) {
      av_log(ctx->avctx, AV_LOG_INFO, "vt decoder cb: image_buffer size 0");
    } else {
      // A usable picture shows that the session works, so the limit concerns failures with no
      // picture between them.
      s->restart_count = 0;
      VTAsyncFrameQueue& q = s->frame_queue;
      auto* entry = static_cast<VTAsyncQueueEntry*>(av_mallocz(sizeof(VTAsyncQueueEntry)));
      bool room = true;
      // A full array doubles, from 128 to 256 the first time. If that fails the old array is still
      // valid and only this picture is lost.
      if (entry && q.count == q.capacity) {
        auto** grown = static_cast<VTAsyncQueueEntry**>(
            av_realloc_array(q.entries, size_t(q.capacity) * 2, sizeof(VTAsyncQueueEntry*)));
        if (grown) {
          q.entries = grown;
          q.capacity *= 2;
        } else {
          room = false;
        }
      }
      // The buffer is retained only once its place is certain, which leaves the other branch
      // nothing but the entry to free.
      if (entry && room) {
        *entry = VTAsyncQueueEntry{flags,       CVPixelBufferRetain(image), info->generation, info->width,
                                   info->height,   info->pts,            info->duration,   info->dts,
                                   info->poc,      info->pict_type,      info->owner};
        // Insertion from the back keeps the queue sorted by rising order count. With 4, 8, 10
        // queued, a 6 passes 10 and 8, lands at index 1 and moves two pointers. Equal counts stay
        // in order of arrival.
        int at = q.count;
        while (at > 0 && q.entries[at - 1]->poc > entry->poc) --at;
        std::memmove(q.entries + at + 1, q.entries + at, sizeof(*q.entries) * size_t(q.count - at));
        q.entries[at] = entry;
        ++q.count;
      } else {
        av_free(entry);
      }
    }
  }
  av_free(info);
}

// Call without queue_lock. The wait lets the callback finish for the pictures in flight, which
// queues them and frees their infos, before the session is invalidated. Callers that want those
// pictures dropped raise the generation first, as Close does.
void TearDownSession(VTAsyncContext* s) {
  if (s->session) {
    VTDecompressionSessionWaitForAsynchronousFrames(s->session);
    VTDecompressionSessionInvalidate(s->session);
    CFRelease(s->session);
    s->session = nullptr;
  }
  // A description can exist without a session, when session creation failed after it, so it is
  // released on its own.
  if (s->cm_fmt_desc) {
    CFRelease(s->cm_fmt_desc);
    s->cm_fmt_desc = nullptr;
  }
  // The next session has to begin with a key frame; ReceiveFrame drops other packets while this is
  // 0.
  s->session_started = 0;
}

const char* PixelFormatName(OSType type) {
  if (type == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return kVideoRangeName;
  if (type == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) return kFullRangeName;
  return "unknown";
}

void SetDictNumber(CFMutableDictionaryRef dict, CFStringRef key, int32_t value) {
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(dict, key, number);
  CFRelease(number);
}

// Copies size and colour from the SPS to the codec context and settles the output format and the
// reorder depth. CreateSession calls it before it reads the width, height and pixel format for the
// session, so a new SPS takes effect at once.
void H264StreamProperties(VTAsyncCodecContext* ctx, const ffvt::H264Sps& sps) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  const int width = sps.Width(), height = sps.Height();
  avctx->coded_width = sps.CodedWidth();
  avctx->coded_height = sps.CodedHeight();
  // An unspecified matrix leaves the colorspace already in the context alone.
  if (sps.matrix_coefficients != AVCOL_SPC_UNSPECIFIED) avctx->colorspace = static_cast<AVColorSpace>(sps.matrix_coefficients);
  if (width != avctx->width || height != avctx->height) {
    av_log(avctx, AV_LOG_INFO, "video size changed, %dx%d->%dx%d\n", avctx->width, avctx->height, width, height);
    avctx->width = width;
    avctx->height = height;
  }
  const char* option = s->cv_pix_fmt_type ? s->cv_pix_fmt_type : "";
  // A forced range sets the requested pixel format and the reported color_range together, whatever
  // the stream signals, so the label fits the delivered picture.
  if (std::strcmp(option, kVideoRangeName) == 0) {
    s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    avctx->color_range = AVCOL_RANGE_MPEG;
  } else if (std::strcmp(option, kFullRangeName) == 0) {
    s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    avctx->color_range = AVCOL_RANGE_JPEG;
  } else if (std::strcmp(option, "auto") == 0) {
    // Without a video signal type in the SPS the output is video range, and color_range keeps the
    // value it had.
    const bool full = sps.video_signal_type_present && sps.full_range;
    s->pixel_format_type =
        full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    if (sps.video_signal_type_present) avctx->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  } else {
    av_log(avctx, AV_LOG_ERROR, "unsupported cv_pix_fmt_type: %s\n", option);
    s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    avctx->color_range = AVCOL_RANGE_MPEG;
  }
  // With at most one reference frame, OutputFrame hands H.264 pictures out as they are queued,
  // without checking for gaps in the order count.
  s->reorder = sps.max_num_ref_frames > 1;
  const int reorderFrames = sps.max_num_reorder_frames;
  // The depth is kept between 5 and 10: a value of 3 becomes 5, 7 stays 7 and 16 becomes 10. Zero
  // or less changes nothing, which leaves the 5 from Init or the depth of an earlier SPS.
  if (reorderFrames > 0) {
    if (reorderFrames > 10) {
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: 10, origin value: %d\n", reorderFrames);
      s->reorder_depth = 10;
    } else if (reorderFrames <= 4) {
      av_log(avctx, AV_LOG_INFO, "assume num_reorder_frames: %d, origin value: %d\n", 5, reorderFrames);
      s->reorder_depth = 5;
    } else {
      s->reorder_depth = reorderFrames;
    }
  }
}

// HEVC counterpart of H264StreamProperties. It does not touch reorder_depth, so HEVC works with
// the 5 from Init. `vps` may be null; timing can then come from the SPS only.
void HevcStreamProperties(VTAsyncCodecContext* ctx, const ffvt::HevcSps& sps, const ffvt::HevcVps* vps) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  avctx->coded_width = sps.width;
  avctx->coded_height = sps.height;
  avctx->width = sps.OutputWidth();
  avctx->height = sps.OutputHeight();
  // The entry of the highest sub-layer covers the complete stream. The index requires
  // max_sub_layers to be at least 1.
  avctx->has_b_frames = sps.max_num_reorder_pics[sps.max_sub_layers - 1];
  avctx->profile = sps.ptl.profile_idc;
  avctx->level = sps.ptl.level_idc;
  if (sps.sar_num > 0 && sps.sar_den > 0) avctx->sample_aspect_ratio = AVRational{sps.sar_num, sps.sar_den};
  const bool full = sps.video_signal_type_present && sps.full_range;
  avctx->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // Without a colour description the three fields go back to unspecified, so that values of an
  // earlier sequence do not linger after a restart.
  if (sps.colour_description_present) {
    avctx->color_primaries = static_cast<AVColorPrimaries>(sps.colour_primaries);
    avctx->color_trc = static_cast<AVColorTransferCharacteristic>(sps.transfer_characteristics);
    avctx->colorspace = static_cast<AVColorSpace>(sps.matrix_coefficients);
  } else {
    avctx->color_primaries = AVCOL_PRI_UNSPECIFIED;
    avctx->color_trc = AVCOL_TRC_UNSPECIFIED;
    avctx->colorspace = AVCOL_SPC_UNSPECIFIED;
  }
  uint32_t num = 0, den = 0;
  // Timing in the VPS wins over timing in the SPS.
  if (vps && vps->timing_info_present) {
    num = vps->num_units_in_tick;
    den = vps->time_scale;
  } else if (sps.timing_info_present) {
    num = sps.num_units_in_tick;
    den = sps.time_scale;
  }
  // Units per tick over time scale is a duration, so numerator and denominator are passed swapped
  // to get the rate: 1001 and 30000 give 30000/1001. A zero in either leaves the frame rate as it
  // was.
  if (num && den) av_reduce(&avctx->framerate.den, &avctx->framerate.num, num, den, 1 << 30);
  const char* option = s->cv_pix_fmt_type ? s->cv_pix_fmt_type : "";
  // color_range holds the stream's own range at this point. A forced format that differs from it
  // replaces it, because frames are labelled with this field and must match what the session
  // delivers.
  if (std::strcmp(option, kVideoRangeName) == 0) {
    s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    if (avctx->color_range == AVCOL_RANGE_JPEG) {
      av_log(avctx, AV_LOG_WARNING,
             "force videotoolbox decompression session convert color range from jpeg to mpeg\n");
      avctx->color_range = AVCOL_RANGE_MPEG;
    }
  } else if (std::strcmp(option, kFullRangeName) == 0) {
    s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    if (avctx->color_range != AVCOL_RANGE_JPEG) {
      av_log(avctx, AV_LOG_WARNING,
             "force videotoolbox decompression session convert color range from mpeg to jpeg\n");
      avctx->color_range = AVCOL_RANGE_JPEG;
    }
  } else {
    // "auto", an unset option and any other text end up here and follow the stream; unlike H.264,
    // no error is logged for an unknown name.
    s->pixel_format_type =
        full ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }
}

// Makes the format description and the session from the current parameter sets. There must be no
// live session, since its pointer would be overwritten: restarts call TearDownSession first. On
// failure, whatever was stored in the context stays there until TearDownSession releases it. Gives
// 0 or a negative error.
int CreateSession(VTAsyncCodecContext* ctx) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  if (!s) {
    av_log(avctx, AV_LOG_ERROR, "context is not set\n");
    return -1;
  }
  // The output order starts over with the session. RestartOnNewSets saves and restores these
  // values around the call, because there old and new pictures form one sequence.
  s->session_started = 0;
  s->last_output_poc = -1;
  s->poc_base = 0;
  s->max_poc = 0;
  s->last_pts = AV_NOPTS_VALUE;

  CFMutableDictionaryRef decoderOptions = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  if (!decoderOptions) {
    av_log(avctx, AV_LOG_ERROR, "decoder options dictionary creation failed\n");
    return -1;
  }
  CFMutableDictionaryRef atoms = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  std::vector<uint8_t> record;
  const char* atomName = nullptr;
  // Once stored, in-band sets outrank the extradata until Close, so a later restart after an error
  // does not return to the picture size of the old sets.
  const uint8_t* extradata = s->inband_sets ? s->inband_sets : avctx->extradata;
  const int extradataSize = s->inband_sets ? s->inband_sets_size : avctx->extradata_size;
  // Zero means unknown. If no SPS is found below, InBandSetsChangePicture sees width 0 and does
  // not ask for a new session.
  s->session_width = s->session_height = s->session_chroma_format = s->session_bit_depth = 0;
  if (!IsHevc(ctx)) {
    s->cm_codec_type = kCMVideoCodecType_H264;
    CFDictionarySetValue(decoderOptions, kVTDecoderOption_RequireHardwareAcceleratedVideoDecoder, kCFBooleanTrue);
    atomName = "avcC";
    ffvt::H264ParamSets sets;
    if (extradata && extradataSize > 0 && ffvt::ParseH264Extradata(extradata, size_t(extradataSize), &sets) &&
        !sets.pps.empty()) {
      // Extradata may hold several SPS; the one used is the one the first PPS refers to, not
      // simply the first.
      auto spsIt = sets.sps.find(sets.pps.begin()->second->sps_id);
      if (spsIt != sets.sps.end()) {
        record = ffvt::BuildAvcC(extradata, size_t(extradataSize), *spsIt->second, avctx);
        H264StreamProperties(ctx, *spsIt->second);
        const ffvt::H264Sps& sps = *spsIt->second;
        s->session_width = sps.Width();
        s->session_height = sps.Height();
        s->session_chroma_format = sps.chroma_format_idc;
        s->session_bit_depth = sps.bit_depth_luma;
      }
    }
  } else {
    s->cm_codec_type = kCMVideoCodecType_HEVC;
    CFDictionarySetValue(decoderOptions, kVTDecoderOption_EnableHardwareAcceleratedVideoDecoder, kCFBooleanTrue);
    atomName = "hvcC";
    ffvt::HevcParamSets sets;
    if (extradata && extradataSize > 0) ffvt::ParseHevcExtradata(extradata, size_t(extradataSize), &sets);
    const ffvt::HevcVps* vps = sets.vps.empty() ? nullptr : sets.vps.begin()->second.get();
    const ffvt::HevcSps* sps = nullptr;
    if (!sets.pps.empty()) {
      auto it = sets.sps.find(sets.pps.begin()->second->sps_id);
      if (it != sets.sps.end()) sps = it->second.get();
    }
    // The record needs all three sets. When it cannot be built, an SPS is still wanted for size,
    // colour and the comparison values: the one found through the PPS, else the first present.
    if (!vps || !sps) {
      av_log(avctx, AV_LOG_ERROR, "Could not extract VPS/PPS/SPS from extradata");
      if (!sps && !sets.sps.empty()) sps = sets.sps.begin()->second.get();
    } else {
      record = ffvt::BuildHvcC(sets, vps->id, sps->id, avctx);
    }
    if (sps) {
      // The timing comes from the VPS this SPS names; null when the extradata lacks it.
      auto vpsIt = sets.vps.find(sps->vps_id);
      HevcStreamProperties(ctx, *sps, vpsIt == sets.vps.end() ? nullptr : vpsIt->second.get());
      s->session_width = sps->OutputWidth();
      s->session_height = sps->OutputHeight();
      s->session_chroma_format = sps->chroma_format_idc;
      s->session_bit_depth = sps->bit_depth_luma;
    }
  }
  // Without a record the atom is left out, and creation is still tried with codec type and size
  // alone.
  if (!record.empty()) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, record.data(), CFIndex(record.size()));
    CFDictionarySetValue(atoms, atomName, data);
    CFRelease(data);
  }
  CFDictionarySetValue(decoderOptions, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);
  CFRelease(atoms);

  // One dictionary serves twice, here as the extensions of the description and below as the
  // decoder specification, so it is released only after the session call or on this failure.
  OSStatus status = CMVideoFormatDescriptionCreate(kCFAllocatorDefault, s->cm_codec_type, avctx->width, avctx->height,
                                                   decoderOptions, &s->cm_fmt_desc);
  if (status != 0) {
    // Cleared so that TearDownSession does not release a description that was not made.
    s->cm_fmt_desc = nullptr;
    CFRelease(decoderOptions);
    av_log(avctx, AV_LOG_ERROR, "format description creation failed\n");
    return -1;
  }
  av_log(avctx, AV_LOG_INFO, "cv_pix_fmt_type: %s\n", PixelFormatName(s->pixel_format_type));

  CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(kCFAllocatorDefault, 5, nullptr, nullptr);
  if (s->pixel_format_type) SetDictNumber(attributes, kCVPixelBufferPixelFormatTypeKey, int32_t(s->pixel_format_type));
  CFMutableDictionaryRef surface = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey, surface);
  CFRelease(surface);
  SetDictNumber(attributes, kCVPixelBufferWidthKey, avctx->width);
  SetDictNumber(attributes, kCVPixelBufferHeightKey, avctx->height);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey, kCFBooleanTrue);

  // The callback gets `ctx` back as its first argument. It must therefore stay at the same address
  // for as long as the session lives, and with it the decoder object that contains it.
  VTDecompressionOutputCallbackRecord callback{s->output_callback, ctx};
  status = VTDecompressionSessionCreate(kCFAllocatorDefault, s->cm_fmt_desc, decoderOptions, attributes, &callback,
                                        &s->session);
  CFRelease(attributes);
  CFRelease(decoderOptions);
  switch (status) {
    case 0:
      return 0;
    case -12913:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox session not available.\n");
      return AVERROR(ENOSYS);
    case -12911:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox malfunction.\n");
      return AVERROR(EINVAL);
    case -12910:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox does not support this format.\n");
      return AVERROR(ENOSYS);
    case -12909:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox reported invalid data.\n");
      return AVERROR_INVALIDDATA;
    case -12906:
      av_log(avctx, AV_LOG_ERROR, "VideoToolbox decoder for this format not found.\n");
      return AVERROR(ENOSYS);
    default:
      av_log(avctx, AV_LOG_ERROR, "Unknown VideoToolbox session creation error %d\n", static_cast<int>(status));
      return AVERROR_UNKNOWN;
  }
}

// Undoes the retain OutputFrame makes when it wraps the buffer. It runs when the last reference to
// the frame's buf[0] goes, which can be long after the session was closed.
void ReleaseBufferCallback(void*, uint8_t* data) { CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data)); }

// Pictures submitted but not yet finished. A property that cannot be read counts as 0, which
// OutputFrame takes as nothing left to wait for.
int32_t FramesBeingDecoded(VTDecompressionSessionRef session) {
  CFTypeRef value = nullptr;
  int32_t count = 0;
  if (VTSessionCopyProperty(session, kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, kCFAllocatorDefault,
                            &value) == 0) {
    CFNumberGetValue(value, kCFNumberSInt32Type, &count);
    CFRelease(value);
  }
  return count;
}

// Output step. 0 with a frame, AVERROR(EAGAIN) when more input is needed.
int OutputFrame(VTAsyncCodecContext* ctx, AVFrame* frame) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  // Held from the look at the queue's head to its removal, so the callback cannot insert a lower
  // order count in between. The waits below release it, otherwise the callback could not deliver.
  std::unique_lock<std::mutex> lock(*s->queue_lock);
  VTAsyncFrameQueue& q = s->frame_queue;
  while (true) {
    // The head has the lowest order count in the queue. It leaves when it is next in line, or when
    // the gap before it is given up; otherwise the code below asks for input or waits.
    VTAsyncQueueEntry* entry = q.count > 0 ? q.entries[0] : nullptr;
    bool handOut = false;
    if (entry) {
      if (!IsHevc(ctx) && !s->reorder) {
        handOut = true;
      } else if (s->last_output_poc == -1) {
        // -1 marks a fresh start, after a new session or a flush: there is nothing to compare
        // with, so the head leaves at once.
        handOut = true;
      } else if (entry->poc < s->last_output_poc) {
        // A picture behind the last one shown is dropped, but only 30 times in a row: drop_count
        // then stands at 30, and the next late picture is handed out and becomes the new
        // reference. Without that limit, a stream whose order count fell back for good would show
        // nothing more.
        if (s->drop_count > 29) {
          av_log(avctx, AV_LOG_ERROR, "drop too many frames, reset poc state\n");
          handOut = true;
        } else {
          av_log(avctx, AV_LOG_ERROR, "drop frame, poc out of order, last poc: %lld, current poc: %lld, pts: %lld\n",
                 static_cast<long long>(s->last_output_poc), static_cast<long long>(entry->poc),
                 static_cast<long long>(entry->pts));
          --q.count;
          std::memmove(q.entries, q.entries + 1, sizeof(*q.entries) * size_t(q.count));
          ReleaseEntry(entry);
          ++s->drop_count;
          continue;
        }
      } else if (entry->poc <= s->last_output_poc + 1) {
        // The same count or the next one. After 4, another 4 or a 5 leaves at once, while a 6 has
        // to wait for the 5.
        handOut = true;
      } else if (q.count >= s->reorder_depth) {
        // The queue is full enough to give up the gap. With depth 5, last count 4 and 6, 7, 8, 9,
        // 10 queued, the 6 leaves and 5 counts as lost. H.264 does this without a warning.
        if (IsHevc(ctx)) {
          av_log(avctx, AV_LOG_WARNING, "expect poc: %lld, current: %lld, assume frame lost, queue size: %d\n",
                 static_cast<long long>(s->last_output_poc + 1), static_cast<long long>(entry->poc), q.count);
        }
        handOut = true;
      } else if (s->eof_reached) {
        // Draining: a gap is given up once nothing more can arrive to fill it.
        handOut = !s->eof_draining || !s->session || FramesBeingDecoded(s->session) == 0;
      }
    }
    if (handOut) {
      --q.count;
      std::memmove(q.entries, q.entries + 1, sizeof(*q.entries) * size_t(q.count));
      s->last_output_poc = entry->poc;
      s->drop_count = 0;
      // The entry is off the queue and belongs to this call alone, so the callback need not wait
      // while the frame is filled.
      lock.unlock();
      av_frame_unref(frame);
      // The size is the one noted at submission, so pictures of an old session keep theirs after a
      // restart with a new size.
      frame->width = entry->width;
      frame->height = entry->height;
      frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
      frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
      frame->pts = entry->pts;
      frame->pkt_dts = entry->dts;
      frame->pkt_duration = entry->duration;
      frame->color_range = avctx->color_range;
      frame->colorspace = avctx->colorspace;
      // The frame gets a reference of its own, separate from the queue's, which ReleaseEntry gives
      // up below.
      frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(CVPixelBufferRetain(entry->buffer)),
                                       sizeof(CVPixelBufferRef), ReleaseBufferCallback, nullptr,
                                       AV_BUFFER_FLAG_READONLY);
      if (!frame->buf[0]) {
        // No buffer object means ReleaseBufferCallback will not run, so the extra retain is undone
        // here.
        CVPixelBufferRelease(entry->buffer);
        ReleaseEntry(entry);
        return AVERROR(ENOMEM);
      }
      // VideoToolbox frames carry the pixel buffer in data[3]; buf[0] keeps it alive.
      frame->data[3] = reinterpret_cast<uint8_t*>(entry->buffer);
      ReleaseEntry(entry);
      return 0;
    }
    if (!s->session) return AVERROR_BUG;
    const int32_t inFlight = FramesBeingDecoded(s->session);
    if (s->eof_draining) {
      // The session is finishing its last frames: wait for the next one;
      // with none left, what is queued leaves as it is.
      if (inFlight == 0) {
        // An empty queue with nothing in flight ends the drain: ReceiveFrame turns this EAGAIN
        // into end of file, because eof_reached is set. With pictures left, the next pass takes
        // the branch for draining above.
        if (q.count == 0) return AVERROR(EAGAIN);
        continue;
      }
      s->queue_cond->wait_for(lock, std::chrono::milliseconds(3));
      continue;
    }
    // Below the reorder depth more input is the way forward. With depth 5, 3 in flight and 1
    // queued ask for another packet; 3 and 2 wait for the decoder instead, which also limits how
    // far submission runs ahead.
    if (inFlight + q.count < s->reorder_depth) return AVERROR(EAGAIN);
    if (VTDecompressionSessionFinishDelayedFrames(s->session) != 0) return AVERROR_EXTERNAL;
    // At most 3 ms, less when the session calls back sooner: a fixed pause
    // per picture would cap fast decoding and add to every seek.
    s->queue_cond->wait_for(lock, std::chrono::milliseconds(3));
  }
}

int HandOut(VTAsyncCodecContext* ctx, AVFrame* frame) {
  VTAsyncContext* s = Priv(ctx);
  const int ret = OutputFrame(ctx, frame);
  if (ret == 0) {
    // A timestamp that goes back is only logged and the frame still goes out, since the order
    // count decides the order. A missing timestamp on either side skips the check.
    if (frame->pts != AV_NOPTS_VALUE && s->last_pts != AV_NOPTS_VALUE && frame->pts < s->last_pts) {
      av_log(ctx->avctx, AV_LOG_ERROR, "unexpected frame order, last pts: %lld, current: %lld\n",
             static_cast<long long>(s->last_pts), static_cast<long long>(frame->pts));
    }
    s->last_pts = frame->pts;
  }
  return ret;
}

// Length-prefixed slices of an Annex B packet: HEVC the first slice segment,
// H.264 every slice. `first` receives the first unit taken.
std::vector<uint8_t> ToLengthPrefixed(const AVPacket* pkt, bool hevc, ffvt::NalSpan* first) {
  std::vector<uint8_t> out;
  for (const ffvt::NalSpan& nal : ffvt::SplitAnnexB(pkt->data, size_t(pkt->size))) {
    bool take;
    // Only slice units are taken: parameter sets, SEI and delimiters stay out of the sample. HEVC
    // types 10 to 15 are not accepted, and H.264 accepts just 1 and 5, the non-IDR and IDR slices.
    if (hevc) {
      const int type = (nal.data[0] >> 1) & 0x3F;
      take = type <= 9 || (type >= 16 && type <= 23);
    } else {
      const int type = nal.data[0] & 0x1F;
      take = type == 1 || type == 5;
    }
    if (!take) continue;
    if (out.empty()) *first = nal;
    // A big-endian 4-byte length takes the place of the start code: a unit of 500 bytes is
    // preceded by 00 00 01 F4.
    const uint32_t n = static_cast<uint32_t>(nal.size);
    const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), nal.data, nal.data + nal.size);
    if (hevc) break;
  }
  return out;
}

// Whether the access unit carries a sequence set whose picture size, chroma
// format or bit depth differ from the session's; its parameter sets then go to
// `s->inband_sets`. Sets are never passed into the session itself: a change
// makes a new session from them.
bool InBandSetsChangePicture(VTAsyncCodecContext* ctx, const AVPacket* pkt) {
  VTAsyncContext* s = Priv(ctx);
  if (s->session_width <= 0) return false;  // nothing known to compare with
  const bool hevc = IsHevc(ctx);
  std::vector<uint8_t> sets;
  bool changed = false;
  for (const ffvt::NalSpan& nal : ffvt::SplitAnnexB(pkt->data, size_t(pkt->size))) {
    const int type = hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
    const bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    if (!parameterSet) continue;
    // The sets are gathered in packet order, each behind a start code, in the form the extradata
    // parsers and the slice parser take. One that fails to parse below is still gathered, only not
    // compared.
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), nal.data, nal.data + nal.size);
    int width = 0, height = 0, chroma = 0, depth = 0;
    if (hevc && type == 33) {
      ffvt::HevcParamSets parsed;
      if (!ffvt::ParseHevcSps(nal.data, nal.size, &parsed, true)) continue;
      const ffvt::HevcSps& sps = *parsed.sps.begin()->second;
      width = sps.OutputWidth();
      height = sps.OutputHeight();
      chroma = sps.chroma_format_idc;
      depth = sps.bit_depth_luma;
    } else if (!hevc && type == 7) {
      ffvt::H264ParamSets parsed;
      if (!ffvt::ParseH264Sps(nal.data, nal.size, &parsed)) continue;
      const ffvt::H264Sps& sps = *parsed.sps.begin()->second;
      width = sps.Width();
      height = sps.Height();
      chroma = sps.chroma_format_idc;
      depth = sps.bit_depth_luma;
    } else {
      continue;
    }
    // Any one difference is enough: 1920x1080 against 1280x720, or the same size with bit depth 8
    // against 10. Sets that repeat the session's values cost no restart, and after a restart the
    // new values are the ones compared.
    changed = changed || width != s->session_width || height != s->session_height ||
              chroma != s->session_chroma_format || depth != s->session_bit_depth;
  }
  if (!changed) return false;
  // A copy is needed because the packet is released after submission, while CreateSession may read
  // these sets again at a later restart.
  av_freep(&s->inband_sets);
  s->inband_sets = static_cast<uint8_t*>(av_malloc(sets.size()));
  if (!s->inband_sets) {
    // Without memory for the copy no change is reported, and the present session goes on.
    s->inband_sets_size = 0;
    return false;
  }
  std::memcpy(s->inband_sets, sets.data(), sets.size());
  s->inband_sets_size = static_cast<int>(sets.size());
  return true;
}

// Makes the session anew from the in-band sets. The pictures of the old sets
// reach the queue first, and the order count state carries over, so they
// still leave before the new ones.
int RestartOnNewSets(VTAsyncCodecContext* ctx) {
  VTAsyncContext* s = Priv(ctx);
  av_log(ctx->avctx, AV_LOG_INFO, "parameter sets changed the picture, restart videotoolbox session\n");
  // The generation stays as it is, since raising it would make the callback discard the old
  // pictures that finish during this wait.
  TearDownSession(s);
  int64_t lastOutputPoc, pocBase, lastPts;
  int maxPoc;
  {
    // CreateSession resets these four. Kept max_poc matters most: with base 0 and highest count
    // 14, a new key picture of count 0 moves the base to 15 in SubmitPacket and sorts behind the
    // old pictures.
    std::lock_guard<std::mutex> lock(*s->queue_lock);
    lastOutputPoc = s->last_output_poc;
    pocBase = s->poc_base;
    maxPoc = s->max_poc;
    lastPts = s->last_pts;
  }
  const int ret = CreateSession(ctx);
  {
    std::lock_guard<std::mutex> lock(*s->queue_lock);
    s->last_output_poc = lastOutputPoc;
    s->poc_base = pocBase;
    s->max_poc = maxPoc;
    s->last_pts = lastPts;
  }
  // Stays set until SubmitPacket parses its next slice, so the sets are not lost if packets are
  // dropped before that.
  s->feed_inband_sets = 1;
  return ret;
}

// Turns one Annex B packet into a sample and submits it. The parser first reads the leading slice
// for order count and picture type, which then travel with the submission. Failures are not
// returned but left in session_state, for ReceiveFrame to act on at the next packet. A packet
// without slices leaves the session state alone.
void SubmitPacket(VTAsyncCodecContext* ctx) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  AVPacket* pkt = s->pkt;
  const bool hevc = IsHevc(ctx);
  ffvt::NalSpan first;
  std::vector<uint8_t> converted = ToLengthPrefixed(pkt, hevc, &first);
  if (converted.empty()) {
    av_log(avctx, AV_LOG_DEBUG, "no video data in packet, packet size: %d, packet pts: %lld\n", pkt->size,
           static_cast<long long>(pkt->pts));
    return;
  }
  std::vector<uint8_t> unit;
  if (s->feed_inband_sets) {
    // The sets the session was just remade from: the parser needs them for this unit's slices.
    unit.assign(s->inband_sets, s->inband_sets + s->inband_sets_size);
    s->feed_inband_sets = 0;
  }
  const size_t at = unit.size();
  // resize fills with zeros, so setting the third byte to 1 completes the start code 00 00 01
  // before the slice.
  unit.resize(at + first.size + 3);
  unit[at + 2] = 1;
  std::memcpy(unit.data() + at + 3, first.data, first.size);
  const int parsed = hevc ? ffvtcodec_hevc_parse(s->parser, unit.data(), int(unit.size()))
                          : ffvtcodec_h264_parse(s->parser, unit.data(), int(unit.size()));
  if (parsed < 0) av_log(avctx, AV_LOG_ERROR, hevc ? "parse hevc nalu error: %d\n" : "pasre h264 nalu error: %d\n", parsed);

  const int poc = s->parser->output_picture_number;
  // Order counts start again at 0 with a new sequence, but the queue needs them to keep rising. A
  // 0 after higher counts therefore moves the base past the highest one seen: with base 0 and
  // highest 14 the base becomes 15, and counts 0, 1, 2 are stored as 15, 16, 17. A repeated 0 with
  // nothing higher between leaves the base.
  if (poc != 0 && poc > s->max_poc) s->max_poc = poc;
  if (poc == 0 && s->max_poc != 0) {
    const int64_t base = s->poc_base + s->max_poc + 1;
    av_log(avctx, AV_LOG_DEBUG, "change poc base: %lld -> %lld\n", static_cast<long long>(s->poc_base),
           static_cast<long long>(base));
    s->poc_base = base;
    s->max_poc = 0;
  }

  if (hevc) {
    // This comes after the parse and the order count update, so both have seen a skipped picture
    // as well. The next random-access picture turns skipping off again, as after_flush is cleared
    // by then.
    const int type = (first.data[0] >> 1) & 0x3F;
    if (type >= 16 && type <= 23) {
      // The first random-access point after a flush starts decoding afresh:
      // its skipped leading pictures (RASL) need pictures the session never had.
      // Only CRA and BLA pictures have them.
      s->skip_leading = s->after_flush && (type <= 18 || type == 21);
      s->after_flush = 0;
    } else if (s->skip_leading && (type == 8 || type == 9)) {
      av_log(avctx, AV_LOG_DEBUG, "skip leading picture after flush, pts: %lld\n", static_cast<long long>(pkt->pts));
      return;
    }
  }

  CMBlockBufferRef block = nullptr;
  CMSampleBufferRef sample = nullptr;
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, converted.data(), converted.size(),
                                                       kCFAllocatorNull, nullptr, 0, converted.size(), 0, &block);
  if (status == 0) {
    // The sample gets no times. Timestamps travel in `info` and return with the picture, and the
    // order count sorts the output.
    CMSampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
    status = CMSampleBufferCreate(kCFAllocatorDefault, block, true, nullptr, nullptr, s->cm_fmt_desc, 1, 1, &timing, 0,
                                  nullptr, &sample);
  }
  auto* info = static_cast<VTAsyncFrameInfo*>(av_mallocz(sizeof(VTAsyncFrameInfo)));
  if (status == 0 && info) {
    {
      std::lock_guard<std::mutex> lock(*s->queue_lock);
      // The callback compares this stamp with the generation then current, and a flush in between
      // makes them differ. The lock is held just for the read, since the callback needs it while
      // submission goes on.
      info->generation = s->generation;
    }
    info->width = avctx->width;
    info->height = avctx->height;
    info->pts = pkt->pts;
    info->duration = pkt->duration;
    info->dts = pkt->dts;
    info->poc = s->poc_base + poc;
    info->pict_type = s->parser->pict_type;
    info->owner = s;
    // An accepted `info` passes to the callback, which may already have freed it when this call
    // returns; do not touch it afterwards.
    status = VTDecompressionSessionDecodeFrame(s->session, sample, kVTDecodeFrame_EnableAsynchronousDecompression, info,
                                               nullptr);
    if (status != 0) {
      // A refused submission never reaches the callback, which would free it.
      av_free(info);
    }
  } else {
    av_free(info);
  }
  if (status != 0) {
    std::lock_guard<std::mutex> lock(*s->queue_lock);
    const int cls = StatusClass(avctx, status);
    s->session_state = cls;
    if (cls == 2) ++s->restart_count;
  }
  if (sample) CFRelease(sample);
  if (block) CFRelease(block);
  // From here on packets other than key frames are accepted, until the session is made anew.
  s->session_started = 1;
}

// Sets up the context and makes the first session. The reorder depth and pixel format are only
// defaults and must be set before CreateSession, which may replace them from the SPS. On an error,
// Open calls Close, which copes with a half-built context.
int Init(VTAsyncCodecContext* ctx) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  if (avctx->width <= 0 || avctx->height <= 0) av_log(avctx, AV_LOG_WARNING, "width or height not set\n");
  avctx->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  s->output_callback = OutputCallback;
  s->pixel_format_type = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  s->pkt = av_packet_alloc();
  s->reorder_depth = 5;
  // The context is raw zeroed memory that runs no constructors, so the lock and the condition are
  // held by pointer and made here.
  s->queue_lock = new std::mutex();
  s->queue_cond = new std::condition_variable();
  s->frame_queue.capacity = 128;
  s->frame_queue.count = 0;
  s->frame_queue.entries = static_cast<VTAsyncQueueEntry**>(av_malloc_array(128, sizeof(VTAsyncQueueEntry*)));
  s->failed = s->generation = s->eof_reached = s->eof_draining = s->session_state = s->restart_count = 0;
  s->parser = IsHevc(ctx) ? ffvtcodec_hevc_parser_alloc(avctx) : ffvtcodec_h264_parser_alloc(avctx);
  if (!s->pkt || !s->frame_queue.entries || !s->parser) return AVERROR(ENOMEM);
  return CreateSession(ctx);
}

// Order matters: first the generation is raised and the queue emptied, then the session is torn
// down outside the lock, and only then do the queue array, lock and condition go, because the
// callback uses them until the teardown is done.
int Close(VTAsyncCodecContext* ctx) {
  VTAsyncContext* s = Priv(ctx);
  if (s->queue_lock) {
    std::lock_guard<std::mutex> lock(*s->queue_lock);
    // Pictures still in flight now fail the generation check, so none enters the queue after it
    // was cleared.
    ++s->generation;
    ClearQueue(s);
  }
  TearDownSession(s);
  if (s->parser) {
    if (IsHevc(ctx)) {
      ffvtcodec_hevc_parser_free(&s->parser);
    } else {
      ffvtcodec_h264_parser_free(&s->parser);
    }
  }
  av_freep(&s->frame_queue.entries);
  av_freep(&s->inband_sets);
  delete s->queue_lock;
  delete s->queue_cond;
  av_packet_free(&s->pkt);
  av_opt_free(s);
  // The class pointer survives the wipe because the option functions find the option table through
  // it, and the destructor calls av_opt_free on this block once more.
  const AVClass* avClass = s->av_class;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->av_class = avClass;
  return 0;
}

// Each round submits the packet in hand, tries to hand out a picture and then fetches another
// packet. It ends with a picture, an error, end of file, or the filter's own EAGAIN, which tells
// the caller to send more. After a fatal failure `failed` stays set and calls end at once.
int ReceiveFrame(VTAsyncCodecContext* ctx, AVFrame* frame) {
  AVCodecContext* avctx = ctx->avctx;
  VTAsyncContext* s = Priv(ctx);
  if (s->failed) return AVERROR_EXTERNAL;
  // Pictures already finished leave before new input is taken, which keeps the queue short.
  int ret = HandOut(ctx, frame);
  if (ret != AVERROR(EAGAIN)) return ret;
  while (true) {
    if (s->pkt->size > 0) {
      int state, count;
      {
        std::lock_guard<std::mutex> lock(*s->queue_lock);
        state = s->session_state;
        count = s->restart_count;
        // Class 2 has a limit, class 1 does not. If each session reports one failure and no
        // picture, the count goes 1, then 2 with the restart, 3, then 4 with the second restart;
        // the third failure makes it 5 and decoding ends.
        if ((state == 2 && count > 3) || state == 3) {
          s->failed = 1;
        } else if (state == 2) {
          ++s->restart_count;
        }
      }
      if (s->failed) break;
      if (state == 1 || state == 2) {
        av_log(avctx, AV_LOG_INFO, "restart videotoolbox session\n");
        TearDownSession(s);
        {
          std::lock_guard<std::mutex> lock(*s->queue_lock);
          // Cleared only after the teardown: its wait can bring more failures of the old session,
          // which must not count against the new one.
          s->session_state = 0;
        }
        ret = CreateSession(ctx);
        if (ret < 0) {
          av_log(avctx, AV_LOG_ERROR, "failed restart videotoolbox session\n");
          s->failed = 1;
          return ret;
        }
      }
      // Checked before the key frame test, because a restart clears session_started and this very
      // packet then has to be a key frame.
      if (s->session && InBandSetsChangePicture(ctx, s->pkt)) {
        ret = RestartOnNewSets(ctx);
        if (ret < 0) {
          av_log(avctx, AV_LOG_ERROR, "failed restart videotoolbox session\n");
          s->failed = 1;
          return ret;
        }
      }
      if (!s->session_started && !(s->pkt->flags & AV_PKT_FLAG_KEY)) {
        av_log(avctx, AV_LOG_DEBUG, "drop non-key frame, the first packet for session requires to be key frame\n");
      } else {
        SubmitPacket(ctx);
      }
      av_packet_unref(s->pkt);
    }
    ret = HandOut(ctx, frame);
    if (ret != AVERROR(EAGAIN)) return ret;
    // Nothing can leave and no input will follow: the drain is complete.
    if (s->eof_reached) return AVERROR_EOF;
    // The packet is submitted in the next round. EAGAIN from the filter is returned to the caller
    // below.
    ret = ctx->host->GetPacket(s->pkt);
    if (ret == AVERROR_EOF) {
      if (s->failed) break;
      int state, count, queued;
      {
        std::lock_guard<std::mutex> lock(*s->queue_lock);
        state = s->session_state;
        count = s->restart_count;
        queued = s->frame_queue.count;
      }
      // The session cannot go on, and there are no more packets to restart it with.
      if (state == 3 || (state == 2 && count > 3)) break;
      if (state == 1 || state == 2) {
        // A restart needs a key frame that will not come. Queued pictures can still be shown, so
        // eof_draining stays 0 and OutputFrame hands them out without waiting for the decoder.
        if (queued == 0) {
          av_log(avctx, AV_LOG_ERROR, "session can restart but met eof, can't resume\n");
          break;
        }
        av_log(avctx, AV_LOG_INFO, "session needs restart while drain to eof, some frames may lost\n");
      } else if (s->session) {
        // Not waited for here: the first of the last pictures can leave while
        // the decoder still works on the others.
        OSStatus status = VTDecompressionSessionFinishAllFrames(s->session);
        if (status != 0) {
          const char* text = status == -12911   ? "decoder malfunction"
                             : status == -12909 ? "bad data"
                             : status == -12903 ? "invalid session"
                                                : "unknown";
          av_log(avctx, AV_LOG_ERROR, "VTDecompressionSessionWaitForAsynchronousFrames faild: %s\n", text);
          break;
        }
        // Makes OutputFrame wait for the pictures in flight instead of asking for input.
        s->eof_draining = 1;
      }
      s->eof_reached = 1;
      continue;
    }
    if (ret < 0) return ret;
  }
  return AVERROR_EXTERNAL;
}

// Forgets queued and pending pictures for a seek but keeps the session, which is not waited for.
// Clearing the queue and raising the generation under one lock leaves the callback no moment to
// queue an old picture in between. An error state also stays, and is dealt with at the next
// packet.
void Flush(VTAsyncCodecContext* ctx) {
  VTAsyncContext* s = Priv(ctx);
  {
    std::lock_guard<std::mutex> lock(*s->queue_lock);
    ClearQueue(s);
    ++s->generation;
    s->last_output_poc = -1;
    s->max_poc = 0;
    s->poc_base = 0;
    s->last_pts = AV_NOPTS_VALUE;
  }
  av_packet_unref(s->pkt);
  s->eof_reached = 0;
  s->eof_draining = 0;
  // SubmitPacket uses this at the next random-access picture to decide about its leading pictures.
  s->after_flush = 1;
  s->skip_leading = 0;
}

// Option table shared by both codecs, filled once at the first call. Being local to the function,
// it is ready when the class constants below are initialised.
const AVOption* Options() {
  // The second entry stays zero; its null name ends the list for the option functions.
  static AVOption options[2] = {};
  static bool made = [] {
    options[0].name = "cv_pix_fmt_type";
    options[0].help = "CVPixelFormatType of the decoded pictures, or auto";
    options[0].offset = offsetof(VTAsyncContext, cv_pix_fmt_type);
    options[0].type = AV_OPT_TYPE_STRING;
    options[0].default_val.str = kVideoRangeName;
    options[0].flags = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM;
    return true;
  }();
  (void)made;
  return options;
}

AVClass MakeClass(const char* name) {
  AVClass c{};
  c.class_name = name;
  c.item_name = av_default_item_name;
  c.option = Options();
  // The option functions read the class layout according to this version.
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}

const AVClass kH264Class = MakeClass("h264_videotoolboxasync");
const AVClass kHevcClass = MakeClass("hevc_videotoolboxasync");

constexpr int kCapabilities = AV_CODEC_CAP_DELAY | AV_CODEC_CAP_AVOID_PROBING | AV_CODEC_CAP_HARDWARE;
constexpr int kHwMethods = AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX | AV_CODEC_HW_CONFIG_METHOD_AD_HOC;

}  // namespace

// The filter named here makes packets Annex B, the form SplitAnnexB and the slice parser work on.
// The four functions are the ones VideoToolboxAsyncDecoder calls through `codec_`.
const VTAsyncCodec ff_h264_videotoolboxasync_decoder = {
    "h264_videotoolboxasync", "H.264 iOS videotoolbox async decoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264,
    kCapabilities, kVTAsyncCapSetsPktDts, &kH264Class, sizeof(VTAsyncContext), "videotoolboxasync",
    "h264_mp4toannexb", Init, Close, ReceiveFrame, Flush, AV_PIX_FMT_VIDEOTOOLBOX, kHwMethods,
    AV_HWDEVICE_TYPE_VIDEOTOOLBOX};

const VTAsyncCodec ff_hevc_videotoolboxasync_decoder = {
    "hevc_videotoolboxasync", "H.265 iOS videotoolbox async decoder", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC,
    kCapabilities, kVTAsyncCapSetsPktDts, &kHevcClass, sizeof(VTAsyncContext), "videotoolboxasync",
    "hevc_mp4toannexb", Init, Close, ReceiveFrame, Flush, AV_PIX_FMT_VIDEOTOOLBOX, kHwMethods,
    AV_HWDEVICE_TYPE_VIDEOTOOLBOX};

// Exact match on the codec name. Null or an unknown name gives null, which must not be passed on
// to the VideoToolboxAsyncDecoder constructor, as that reads the codec at once.
const VTAsyncCodec* FindVTAsyncDecoder(const char* name) {
  if (!name) return nullptr;
  for (const VTAsyncCodec* codec : {&ff_h264_videotoolboxasync_decoder, &ff_hevc_videotoolboxasync_decoder}) {
    if (std::strcmp(codec->name, name) == 0) return codec;
  }
  return nullptr;
}

// The option functions expect the class pointer at the very start of the block, so it is written
// before the defaults are set. If the allocation fails, priv_data stays null and SetOption and
// Open report it.
VideoToolboxAsyncDecoder::VideoToolboxAsyncDecoder(const VTAsyncCodec* codec) : codec_(codec) {
  ctx_.codec = codec;
  ctx_.host = this;
  ctx_.priv_data = av_mallocz(size_t(codec->priv_data_size));
  if (ctx_.priv_data) {
    *static_cast<const AVClass**>(ctx_.priv_data) = codec->priv_class;
    av_opt_set_defaults(ctx_.priv_data);
  }
}

// Close does nothing for a decoder that was not opened, so option strings are freed here too.
// After a real close they are already null.
VideoToolboxAsyncDecoder::~VideoToolboxAsyncDecoder() {
  Close();
  if (ctx_.priv_data) av_opt_free(ctx_.priv_data);
  av_freep(&ctx_.priv_data);
}

// The value is read when a session is made, so it should be set before Open; later it shows only
// at a restart.
int VideoToolboxAsyncDecoder::SetOption(const char* name, const char* value) {
  if (!ctx_.priv_data) return AVERROR(ENOMEM);
  return av_opt_set(ctx_.priv_data, name, value, 0);
}

// Sets up the filter, then the codec. `avctx` is not owned and must outlive the open decoder. A
// second call without Close gives EINVAL.
int VideoToolboxAsyncDecoder::Open(AVCodecContext* avctx) {
  if (opened_ || !avctx || !ctx_.priv_data) return AVERROR(EINVAL);
  ctx_.avctx = avctx;
  const AVBitStreamFilter* filter = av_bsf_get_by_name(codec_->bsfs);
  int ret = filter ? av_bsf_alloc(filter, &bsf_) : AVERROR_BSF_NOT_FOUND;
  if (ret >= 0) ret = avcodec_parameters_from_context(bsf_->par_in, avctx);
  if (ret >= 0) {
    // The filter refuses codec ids it does not support, so it gets the codec's own id whatever the
    // context says.
    bsf_->par_in->codec_id = codec_->id;
    // Packets without a known time base are taken to be in microseconds.
    bsf_->time_base_in = avctx->pkt_timebase.num ? avctx->pkt_timebase : AVRational{1, 1000000};
    ret = av_bsf_init(bsf_);
  }
  if (ret < 0) {
    av_bsf_free(&bsf_);
    return ret;
  }
  // Set before init, since Close returns early on a decoder that is not open and could not clean
  // up after a failed init.
  opened_ = true;
  draining_ = false;
  ret = codec_->init(&ctx_);
  if (ret < 0) Close();
  return ret;
}

// Only feeds the filter; decoding happens in ReceiveFrame. EAGAIN means the filter still holds a
// packet, and the caller should receive frames before sending again.
int VideoToolboxAsyncDecoder::SendPacket(const AVPacket* packet) {
  if (!opened_) return AVERROR(EINVAL);
  if (draining_) return AVERROR_EOF;
  // Null or an empty packet without side data ends the stream. Further packets are refused with
  // end of file until Flush or a new Open.
  if (!packet || (packet->size == 0 && !packet->side_data_elems)) {
    draining_ = true;
    return av_bsf_send_packet(bsf_, nullptr);
  }
  // The filter takes over the reference it is given, so it gets a clone and the caller's packet
  // stays intact. Freeing the clone is right either way: it is blank after success and still holds
  // its data after a failure.
  AVPacket* copy = av_packet_clone(packet);
  if (!copy) return AVERROR(ENOMEM);
  int ret = av_bsf_send_packet(bsf_, copy);
  av_packet_free(&copy);
  return ret;
}

int VideoToolboxAsyncDecoder::ReceiveFrame(AVFrame* frame) {
  if (!opened_) return AVERROR(EINVAL);
  return codec_->receive_frame(&ctx_, frame);
}

// Called back from the codec's receive step through `ctx_.host`, on the thread that called
// ReceiveFrame.
int VideoToolboxAsyncDecoder::GetPacket(AVPacket* packet) { return av_bsf_receive_packet(bsf_, packet); }

// Also lifts the end of stream in the filter, so that packets can be sent again after a drain or a
// seek.
void VideoToolboxAsyncDecoder::Flush() {
  if (!opened_) return;
  av_bsf_flush(bsf_);
  draining_ = false;
  codec_->flush(&ctx_);
}

// Does nothing when already closed, which lets Open and the destructor call it freely.
void VideoToolboxAsyncDecoder::Close() {
  if (!opened_) return;
  codec_->close(&ctx_);
  av_bsf_free(&bsf_);
  opened_ = false;
}

}  // namespace tav
