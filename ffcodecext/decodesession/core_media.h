// Video format descriptions, block buffers and sample buffers: what a
// decompression session is given to decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffcodecext/decodesession/cf_types.h"

namespace tav {

using CMVideoCodecType = uint32_t;
using CMFormatDescriptionRef = const CFObject*;
using CMVideoFormatDescriptionRef = const CFObject*;
using CMBlockBufferRef = CFObject*;
using CMSampleBufferRef = CFObject*;
using CMItemCount = long;

constexpr CMVideoCodecType kCMVideoCodecType_H264 = 0x61766331;  // 'avc1'
constexpr CMVideoCodecType kCMVideoCodecType_HEVC = 0x68766331;  // 'hvc1'

constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
constexpr OSStatus kCMBlockBufferBadCustomBlockSourceErr = -12702;
constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;

struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;  // 1: valid
  int64_t epoch = 0;
};
extern const CMTime kCMTimeInvalid;

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

struct CMVideoDimensions {
  int32_t width;
  int32_t height;
};

// Extension key whose value is a dictionary from "avcC"/"hvcC" to the
// configuration record (data).
extern const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms;

// Copies the extensions dictionary's entries (retaining the values).
OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codecType, int32_t width,
                                        int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut);
CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description);
// Not retained for the caller; null when absent.
CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description, CFStringRef key);

// Refers to `memoryBlock` without copying. With `blockAllocator` kCFAllocatorNull
// the memory stays the caller's; with any other allocator the buffer frees it with free().
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structureAllocator, void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator, const void* customBlockSource,
                                            size_t offsetToData, size_t dataLength, uint32_t flags,
                                            CMBlockBufferRef* blockBufferOut);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
const uint8_t* CMBlockBufferGetDataPointer(CMBlockBufferRef buffer);

// One or more samples over a block buffer (retained).
OSStatus CMSampleBufferCreate(CFAllocatorRef allocator, CMBlockBufferRef dataBuffer, Boolean dataReady,
                              const void* makeDataReadyCallback, void* makeDataReadyRefcon,
                              CMFormatDescriptionRef formatDescription, CMItemCount numSamples,
                              CMItemCount numSampleTimingEntries, const CMSampleTimingInfo* sampleTimingArray,
                              CMItemCount numSampleSizeEntries, const size_t* sampleSizeArray,
                              CMSampleBufferRef* sampleBufferOut);
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer);

}  // namespace tav
