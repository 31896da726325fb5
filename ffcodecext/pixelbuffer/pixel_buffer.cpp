/*
 * Keeps reference-counted pictures in ordinary memory behind CoreVideo-style calls. Creation finds
 * the format's plane table, lays the planes one after another in a single zeroed block and stores
 * each plane's address, stride and size, which the getters then read back. The last release offers
 * the buffer to its recycler, if it has one, and frees it only when that declines. Locks are
 * counted but not enforced: the getters hand out addresses whether or not a lock is held.
 */
#include "ffcodecext/pixelbuffer/pixel_buffer.h"

#include "ffcodecext/pixelbuffer/pixel_buffer_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace tav {

namespace {

// Applies to the block's start and to every stride, so each row of each plane begins on a 64-byte
// boundary.
constexpr size_t kRowAlign = 64;
constexpr size_t kMaxPlanes = 3;

struct PlaneLayout {
  // Divisors of the picture size and bytes per sample group of one plane.
  size_t xDiv, yDiv, bytesPerPixel;
};

struct FormatLayout {
  OSType format;
  bool planar;
  size_t planeCount;
  PlaneLayout planes[kMaxPlanes];
};

const FormatLayout kLayouts[] = {
    {kCVPixelFormatType_422YpCbCr8, false, 1, {{1, 1, 2}}},
    {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, true, 2, {{1, 1, 1}, {2, 2, 2}}},
    {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, true, 2, {{1, 1, 1}, {2, 2, 2}}},
    {kCVPixelFormatType_32BGRA, false, 1, {{1, 1, 4}}},
    {kCVPixelFormatType_420YpCbCr8Planar, true, 3, {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}}},
    {kCVPixelFormatType_64ARGB, false, 1, {{1, 1, 8}}},
};

const FormatLayout* FindLayout(OSType format) {
  for (const auto& layout : kLayouts) {
    if (layout.format == format) return &layout;
  }
  return nullptr;
}

// Buffers allocated and not yet freed; one its recycler has kept still counts, though nobody holds
// a reference.
std::atomic<long> g_live{0};

}  // namespace

struct PixelBuffer {
  // Starts at one: the reference that creation hands to its caller, who must release it.
  std::atomic<long> refs{1};
  OSType format = 0;
  size_t width = 0, height = 0;
  const FormatLayout* layout = nullptr;
  uint8_t* memory = nullptr;
  uint8_t* plane[kMaxPlanes] = {};
  size_t stride[kMaxPlanes] = {};
  size_t planeWidth[kMaxPlanes] = {};
  size_t planeHeight[kMaxPlanes] = {};
  std::mutex lockMutex;
  int lockCount = 0;
  // Means something only while lockCount is above zero; the first lock overwrites it.
  CVOptionFlags lockFlags = 0;
  // A pooled buffer offers itself back to its pool when its last reference goes.
  pixel_buffer_detail::Recycler recycler = nullptr;
  void* recyclerOwner = nullptr;
};

CVReturn CVPixelBufferCreate(size_t width, size_t height, OSType format, CVPixelBufferRef* out) {
  if (!out) return kCVReturnInvalidArgument;
  *out = nullptr;
  const FormatLayout* layout = FindLayout(format);
  if (!layout) return kCVReturnInvalidPixelFormat;
  constexpr size_t kMaxSide = 1 << 16;
  // The side limit also keeps the size arithmetic far from overflowing a 64-bit size_t: at 8 bytes
  // a pixel the largest plane is 65536 x 8 x 65536 = 2^35 bytes.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kCVReturnInvalidSize;

  auto* buffer = new PixelBuffer;
  buffer->format = format;
  buffer->width = width;
  buffer->height = height;
  buffer->layout = layout;
  size_t offsets[kMaxPlanes] = {};
  size_t total = 0;
  for (size_t i = 0; i < layout->planeCount; ++i) {
    const PlaneLayout& p = layout->planes[i];
    // Rounds up so an odd edge keeps its chroma sample: a width of 5 with divisor 2 gives (5 + 1)
    // / 2 = 3.
    size_t w = (width + p.xDiv - 1) / p.xDiv;
    size_t h = (height + p.yDiv - 1) / p.yDiv;
    // Packed 4:2:2 stores two pixels per group of four bytes.
    size_t rowBytes = format == kCVPixelFormatType_422YpCbCr8 ? ((width + 1) / 2) * 4 : w * p.bytesPerPixel;
    // A BGRA row of 100 pixels takes 400 bytes and gets a stride of 448, so callers must step by
    // the stride and not by the width.
    buffer->stride[i] = (rowBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
    buffer->planeWidth[i] = w;
    buffer->planeHeight[i] = h;
    offsets[i] = total;
    total += buffer->stride[i] * h;
  }
  // aligned_alloc wants a size that is a multiple of the alignment; total is one because every
  // stride is.
  buffer->memory = static_cast<uint8_t*>(std::aligned_alloc(kRowAlign, total));
  if (!buffer->memory) {
    delete buffer;
    return kCVReturnAllocationFailed;
  }
  std::memset(buffer->memory, 0, total);
  for (size_t i = 0; i < layout->planeCount; ++i) buffer->plane[i] = buffer->memory + offsets[i];
  g_live.fetch_add(1);
  *out = buffer;
  return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
  // Relaxed order is enough because the caller already holds a reference, so the count cannot
  // reach zero meanwhile.
  if (buffer) buffer->refs.fetch_add(1, std::memory_order_relaxed);
  return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
  if (!buffer) return;
  // fetch_sub returns the count before the decrement, so 1 marks the last holder. Acquire-release
  // order makes the other holders' writes visible before the memory is reused or freed.
  if (buffer->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // True means the recycler has taken the buffer: it stays allocated with a count of zero until
    // Revive.
    if (buffer->recycler && buffer->recycler(buffer, buffer->recyclerOwner)) return;
    std::free(buffer->memory);
    delete buffer;
    g_live.fetch_sub(1);
  }
}

namespace pixel_buffer_detail {

// Plain writes without a lock, so set both before another thread could drop the last reference.
void SetRecycler(CVPixelBufferRef buffer, Recycler recycler, void* owner) {
  buffer->recycler = recycler;
  buffer->recyclerOwner = owner;
}

// Stores the count instead of adding to it, so it suits only a buffer nobody holds.
void Revive(CVPixelBufferRef buffer) { buffer->refs.store(1); }

}  // namespace pixel_buffer_detail

long CVPixelBufferGetRetainCount(CVPixelBufferRef buffer) { return buffer ? buffer->refs.load() : 0; }

long CVPixelBufferGetLiveCount() { return g_live.load(); }

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) { return buffer ? buffer->format : 0; }
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) { return buffer ? buffer->width : 0; }
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) { return buffer ? buffer->height : 0; }

// Never waits for a conflicting holder: locks with equal flags nest, and one with different flags
// fails at once.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags) {
  if (!buffer) return kCVReturnInvalidArgument;
  std::lock_guard<std::mutex> lock(buffer->lockMutex);
  // Mixed read-only and writable locks would let a writer change pixels under
  // a reader that assumes they are stable.
  if (buffer->lockCount > 0 && buffer->lockFlags != flags) return kCVReturnError;
  buffer->lockFlags = flags;
  ++buffer->lockCount;
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVOptionFlags flags) {
  if (!buffer) return kCVReturnInvalidArgument;
  std::lock_guard<std::mutex> lock(buffer->lockMutex);
  // An unlock must repeat the flags of its lock; a mismatch or a surplus unlock leaves the count
  // as it was.
  if (buffer->lockCount == 0 || buffer->lockFlags != flags) return kCVReturnError;
  --buffer->lockCount;
  return kCVReturnSuccess;
}

bool CVPixelBufferIsPlanar(CVPixelBufferRef buffer) { return buffer && buffer->layout->planar; }

// Zero for packed formats, so the per-plane getters below refuse even plane 0 of a BGRA buffer;
// use the whole-buffer getters for those.
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
  return CVPixelBufferIsPlanar(buffer) ? buffer->layout->planeCount : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane) {
  if (!buffer || plane >= CVPixelBufferGetPlaneCount(buffer)) return nullptr;
  return buffer->plane[plane];
}

size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane) {
  if (!buffer || plane >= CVPixelBufferGetPlaneCount(buffer)) return 0;
  return buffer->stride[plane];
}

size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t plane) {
  if (!buffer || plane >= CVPixelBufferGetPlaneCount(buffer)) return 0;
  return buffer->planeWidth[plane];
}

size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t plane) {
  if (!buffer || plane >= CVPixelBufferGetPlaneCount(buffer)) return 0;
  return buffer->planeHeight[plane];
}

// For a planar buffer this is the first plane, the same address as plane 0.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) { return buffer ? buffer->plane[0] : nullptr; }

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) { return buffer ? buffer->stride[0] : 0; }

}  // namespace tav
