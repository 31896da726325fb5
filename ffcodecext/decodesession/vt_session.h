// Decompression sessions: H.264/HEVC samples (length-prefixed NAL units, one
// access unit each) in, pixel buffers out through an output callback, decoded
// asynchronously on a worker thread with the codec library's software
// decoders, which run frame threads across the machine's cores.
//
// As on the platform, the callback runs once per submitted frame on the
// session's thread, pictures come out in decode order (not presentation
// order), and a decode error is reported per frame through the callback.
// Pictures the software decoder keeps back, for its own reordering or inside
// its frame threads, are not "being decoded": they appear once later input
// pushes them out or the session is waited for.
#pragma once

#include <cstdint>
#include <functional>

#include "ffcodecext/decodesession/cf_types.h"
#include "ffcodecext/decodesession/core_media.h"
#include "ffcodecext/pixelbuffer/pixel_buffer.h"

namespace tav {

using CVImageBufferRef = CVPixelBufferRef;
using VTDecompressionSessionRef = CFObject*;
using VTSessionRef = CFObject*;
using VTDecodeFrameFlags = uint32_t;
using VTDecodeInfoFlags = uint32_t;

constexpr VTDecodeFrameFlags kVTDecodeFrame_EnableAsynchronousDecompression = 1 << 0;
constexpr VTDecodeInfoFlags kVTDecodeInfo_Asynchronous = 1 << 0;
constexpr VTDecodeInfoFlags kVTDecodeInfo_FrameDropped = 1 << 1;

// Statuses this layer reports (the platform's values).
constexpr OSStatus kVTParameterErr = -12902;
constexpr OSStatus kVTInvalidSessionErr = -12903;
constexpr OSStatus kVTPixelTransferNotSupportedErr = -12905;
constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;
constexpr OSStatus kVTVideoDecoderNotAvailableNowErr = -12913;

// The platform's published constant name of a status in -12900..-12919 or
// -12210..-12219; null for any other status.
const char* VTStatusName(OSStatus status);

using VTDecompressionOutputCallback = void (*)(void* decompressionOutputRefCon, void* sourceFrameRefCon,
                                               OSStatus status, VTDecodeInfoFlags infoFlags,
                                               CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                               CMTime presentationDuration);

struct VTDecompressionOutputCallbackRecord {
  VTDecompressionOutputCallback decompressionOutputCallback;
  void* decompressionOutputRefCon;
};

// Decoder option keys (booleans).
extern const CFStringRef kVTDecoderOption_RequireHardwareAcceleratedVideoDecoder;
extern const CFStringRef kVTDecoderOption_EnableHardwareAcceleratedVideoDecoder;
// Destination attribute keys. Only the pixel format is honoured: '420v' or
// '420f' (default '420v'); pictures keep the stream's size.
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferWidthKey;
extern const CFStringRef kCVPixelBufferHeightKey;
extern const CFStringRef kCVPixelBufferIOSurfacePropertiesKey;
extern const CFStringRef kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey;
// Session property: frames submitted and not yet handed to the callback (a
// 32-bit number); while a wait or FinishAllFrames is under way, also those
// the decoder keeps back.
extern const CFStringRef kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded;

// The format description must carry the configuration record ("avcC" or
// "hvcC") in its sample description extension atoms.
OSStatus VTDecompressionSessionCreate(CFAllocatorRef allocator, CMVideoFormatDescriptionRef videoFormatDescription,
                                      CFDictionaryRef decoderOptions,
                                      CFDictionaryRef destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* decompressionSessionOut);
// Copies the sample's bytes and returns at once with asynchronous decoding;
// otherwise once the decoder has taken the sample, which is after its
// callback unless the decoder keeps its picture back (see above).
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session, CMSampleBufferRef sampleBuffer,
                                           VTDecodeFrameFlags decodeFlags, void* sourceFrameRefCon,
                                           VTDecodeInfoFlags* infoFlagsOut);
// Returns once every submitted frame has reached the callback (frames the
// decoder could not output are reported as dropped).
OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session);
// Asks the session to hand out the pictures it holds back; does not wait.
OSStatus VTDecompressionSessionFinishDelayedFrames(VTDecompressionSessionRef session);
// Not a platform call: the input has ended. Pushes every submitted frame out
// as WaitForAsynchronousFrames does, but returns at once; each frame reaches
// the callback as soon as it is done, and until then counts as being
// decoded, so a caller can take the first pictures while the last ones are
// still decoding. Its status comes from the wait's hook point.
OSStatus VTDecompressionSessionFinishAllFrames(VTDecompressionSessionRef session);
// Completes the frames in flight, then stops the session; later calls report kVTInvalidSessionErr.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session);
// `propertyValueOut` is a CFTypeRef* that receives a retained value.
OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef propertyKey, CFAllocatorRef allocator,
                               void* propertyValueOut);

// Whole-size bytes of the buffer's planes; 0 for null.
size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);

// ---- Test hooks: produce the platform's failures on demand.

enum class VTHookPoint {
  kSessionCreate,  // status of the create call
  kDecodeFrame,    // status returned by the submission (the frame is not decoded)
  kOutput,         // status of one frame's callback (its picture is withheld)
  kWaitForAsynchronousFrames,
  kFinishDelayedFrames,
};

struct VTHookEvent {
  VTHookPoint point;
  int session;    // 1-based creation ordinal in the process
  int64_t frame;  // 0-based submission index in the session; -1 where no frame is concerned
};

// Called at each point; a non-zero result replaces the status there. Null removes it.
using VTStatusHook = std::function<OSStatus(const VTHookEvent&)>;
void VTSetStatusHook(VTStatusHook hook);
// Sessions created while set decode on the submitting thread before the
// submission returns and hand pictures out as soon as decoded, so a test sees
// each callback before its next call.
void VTSetSynchronousDecoding(bool synchronous);
// Creation ordinal of the most recent session (0 before the first).
int VTLastSessionOrdinal();

}  // namespace tav
