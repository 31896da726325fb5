// In-memory, reference-counted pixel buffers: the stand-in for the platform's
// hardware decoder surfaces. Decoders hand them out inside AV_PIX_FMT_VIDEOTOOLBOX
// frames (data[3]); the frame bridges copy or wrap them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

struct PixelBuffer;
using CVPixelBufferRef = PixelBuffer*;
using CVReturn = int32_t;
using OSType = uint32_t;
using CVOptionFlags = uint64_t;

constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnError = -6660;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
constexpr CVReturn kCVReturnInvalidSize = -6681;

constexpr CVOptionFlags kCVPixelBufferLock_ReadOnly = 0x00000001;

constexpr OSType FourCC(char a, char b, char c, char d) {
  return (static_cast<OSType>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<OSType>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<OSType>(static_cast<uint8_t>(c)) << 8) | static_cast<OSType>(static_cast<uint8_t>(d));
}

// 8-bit 4:2:2 packed, U Y0 V Y1.
constexpr OSType kCVPixelFormatType_422YpCbCr8 = FourCC('2', 'v', 'u', 'y');
// 4:2:0 with a Y plane and an interleaved CbCr plane, video or full range.
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = FourCC('4', '2', '0', 'v');
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = FourCC('4', '2', '0', 'f');
constexpr OSType kCVPixelFormatType_32BGRA = FourCC('B', 'G', 'R', 'A');
// 4:2:0 with three planes Y, Cb, Cr.
constexpr OSType kCVPixelFormatType_420YpCbCr8Planar = FourCC('y', '4', '2', '0');
// 16 bits per channel ARGB, packed; kept so that buffers of a format the
// bridges do not convert can exist.
constexpr OSType kCVPixelFormatType_64ARGB = FourCC('b', '6', '4', 'a');

// Makes a buffer with one reference. Rows are padded to 64 bytes; the pixels
// are zeroed.
CVReturn CVPixelBufferCreate(size_t width, size_t height, OSType format, CVPixelBufferRef* out);

// Both accept null and return their argument (retain) or nothing (release).
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);
// Current reference count; 0 for null. For diagnostics and tests.
long CVPixelBufferGetRetainCount(CVPixelBufferRef buffer);
// Number of buffers alive in the process. For leak checks in tests.
long CVPixelBufferGetLiveCount();

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);

// Pixel addresses are only valid between a lock and its unlock; the flags of
// the unlock must match those of the lock.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags);

bool CVPixelBufferIsPlanar(CVPixelBufferRef buffer);
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer);  // 0 for packed formats
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t plane);
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t plane);
// Packed formats: the pixels; planar formats: the first plane.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);

}  // namespace tav
