/*
 * Builds the objects that carry compressed samples to a decoder: a format description, a block
 * buffer over raw bytes, and a sample buffer that ties both together. The sample buffer retains
 * its parts, so a caller may release its own references once the sample exists. Getters check the
 * kind tag, return zero or null for anything else, and hand back borrowed pointers that stay valid
 * only while their owner lives.
 */
#include "ffcodecext/decodesession/core_media.h"

#include <cstdlib>
#include <initializer_list>

#include "ffcodecext/decodesession/cf_types_internal.h"

namespace tav {

namespace {

struct FormatDescription : CFObject {
  FormatDescription() : CFObject(Kind::kFormatDescription) {}
  // Drops the reference that creation left in extensions; the values inside go with the dictionary
  // unless held elsewhere.
  ~FormatDescription() override { CFRelease(extensions); }
  CMVideoCodecType codecType = 0;
  CMVideoDimensions dimensions{0, 0};
  CFMutableDictionaryRef extensions = nullptr;
};

struct BlockBuffer : CFObject {
  BlockBuffer() : CFObject(Kind::kBlockBuffer) {}
  ~BlockBuffer() override {
    // Frees the start of the block, not the start of the data, so a non-zero offset does not
    // disturb free().
    if (owned) std::free(memory);
  }
  void* memory = nullptr;
  bool owned = false;
  size_t offset = 0;
  size_t length = 0;
};

struct SampleBuffer : CFObject {
  SampleBuffer() : CFObject(Kind::kSampleBuffer) {}
  ~SampleBuffer() override {
    CFRelease(data);
    CFRelease(format);
  }
  CMBlockBufferRef data = nullptr;
  CMFormatDescriptionRef format = nullptr;
};

const FormatDescription* AsFormat(CMFormatDescriptionRef d) {
  return d && d->kind == CFObject::Kind::kFormatDescription ? static_cast<const FormatDescription*>(d) : nullptr;
}

const BlockBuffer* AsBlock(CMBlockBufferRef b) {
  return b && b->kind == CFObject::Kind::kBlockBuffer ? static_cast<const BlockBuffer*>(b) : nullptr;
}

const SampleBuffer* AsSample(CMSampleBufferRef s) {
  return s && s->kind == CFObject::Kind::kSampleBuffer ? static_cast<const SampleBuffer*>(s) : nullptr;
}

}  // namespace

const CMTime kCMTimeInvalid = CMTime{};
const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms = "SampleDescriptionExtensionAtoms";

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codecType, int32_t width, int32_t height,
                                        CFDictionaryRef extensions, CMVideoFormatDescriptionRef* out) {
  // On failure *out is left untouched, so the caller must go by the status.
  if (!out || width <= 0 || height <= 0) return kCMFormatDescriptionError_InvalidParameter;
  auto* description = new FormatDescription();
  description->codecType = codecType;
  description->dimensions = {width, height};
  description->extensions = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  if (extensions) {
    // Shallow copy: the platform's descriptions are immutable after creation.
    for (CFStringRef key : {kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                            "RequireHardwareAcceleratedVideoDecoder", "EnableHardwareAcceleratedVideoDecoder"}) {
      // Only these three keys are carried over; other entries are left out. Setting the value
      // retains it, so it outlives the caller's dictionary.
      if (CFTypeRef value = CFDictionaryGetValue(extensions, key)) CFDictionarySetValue(description->extensions, key, value);
    }
  }
  *out = description;
  return 0;
}

CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef d) {
  const auto* f = AsFormat(d);
  return f ? f->codecType : 0;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef d) {
  const auto* f = AsFormat(d);
  return f ? f->dimensions : CMVideoDimensions{0, 0};
}

CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef d, CFStringRef key) {
  const auto* f = AsFormat(d);
  return f ? CFDictionaryGetValue(f->extensions, key) : nullptr;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator, const void* customBlockSource,
                                            size_t offsetToData, size_t dataLength, uint32_t,
                                            CMBlockBufferRef* out) {
  // The data range must lie inside the block: with a block of 100 bytes and an offset of 20, a
  // length of 80 passes and 81 is refused. A refused call takes no ownership of the memory.
  if (!out || !memoryBlock || customBlockSource || offsetToData + dataLength > blockLength) {
    return kCMBlockBufferBadCustomBlockSourceErr;
  }
  auto* buffer = new BlockBuffer();
  buffer->memory = memoryBlock;
  // The default allocator is null and so differs from kCFAllocatorNull: passing the default hands
  // the memory to this buffer, and it must then come from malloc.
  buffer->owned = blockAllocator != kCFAllocatorNull;
  buffer->offset = offsetToData;
  buffer->length = dataLength;
  *out = buffer;
  return 0;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) {
  const auto* b = AsBlock(buffer);
  return b ? b->length : 0;
}

const uint8_t* CMBlockBufferGetDataPointer(CMBlockBufferRef buffer) {
  const auto* b = AsBlock(buffer);
  return b ? static_cast<const uint8_t*>(b->memory) + b->offset : nullptr;
}

OSStatus CMSampleBufferCreate(CFAllocatorRef, CMBlockBufferRef dataBuffer, Boolean, const void*, void*,
                              CMFormatDescriptionRef formatDescription, CMItemCount numSamples, CMItemCount,
                              const CMSampleTimingInfo*, CMItemCount, const size_t*, CMSampleBufferRef* out) {
  if (!out || !AsBlock(dataBuffer) || numSamples < 1) return kCMSampleBufferError_RequiredParameterMissing;
  auto* sample = new SampleBuffer();
  // CFRetain returns a pointer to const while the field is mutable, hence the cast.
  sample->data = const_cast<CMBlockBufferRef>(static_cast<const CFObject*>(CFRetain(dataBuffer)));
  // A null format is allowed, as CFRetain passes null through. Timing and size arrays are not
  // kept, and the sample count is only checked to be at least 1.
  sample->format = CFRetain(formatDescription);
  *out = sample;
  return 0;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer) {
  const auto* s = AsSample(buffer);
  return s ? s->data : nullptr;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef buffer) {
  const auto* s = AsSample(buffer);
  return s ? s->format : nullptr;
}

}  // namespace tav
