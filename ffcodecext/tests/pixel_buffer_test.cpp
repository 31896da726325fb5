/*
 * Exercises the pixel buffer calls and the buffer pool purely through their public functions. The
 * buffer tests create a buffer, check its geometry, lock it around access to its memory and
 * release it, while the pool test follows buffers from the pool to a holder and back. Ownership is
 * checked through a live count that buffers share, so those tests record it first and compare
 * against that start. The comparison holds as long as nothing else creates or frees buffers while
 * such a test runs.
 */
#include "ffcodecext/pixelbuffer/pixel_buffer.h"
#include "ffcodecext/pixelbuffer/pixel_buffer_pool.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// The odd size of 101 by 51 makes wrong rounding visible. Chroma halves round up: (101 + 1) / 2 =
// 51 samples and (51 + 1) / 2 = 26 rows, so an interleaved CbCr row needs 2 * 51 = 102 bytes, not
// 101.
TEST(PixelBuffer, LayoutPerFormat) {
  struct Case {
    OSType format;
    bool planar;
    // Packed formats report 0 planes, not 1.
    size_t planes;
    // Lower bounds, because alignment may make the real stride larger. Entries beyond the plane
    // count stay zero and are not read.
    size_t minRowBytes[3];
    size_t planeHeights[3];
  };
  const Case cases[] = {
      {kCVPixelFormatType_422YpCbCr8, false, 0, {2 * 101}, {51}},
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, true, 2, {101, 102}, {51, 26}},
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, true, 2, {101, 102}, {51, 26}},
      {kCVPixelFormatType_32BGRA, false, 0, {4 * 101}, {51}},
      {kCVPixelFormatType_420YpCbCr8Planar, true, 3, {101, 51, 51}, {51, 26, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    CVPixelBufferRef buffer = nullptr;
    // Fatal on failure, since every later check uses the buffer.
    ASSERT_EQ(CVPixelBufferCreate(101, 51, c.format, &buffer), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), c.format);
    EXPECT_EQ(CVPixelBufferGetWidth(buffer), 101u);
    EXPECT_EQ(CVPixelBufferGetHeight(buffer), 51u);
    EXPECT_EQ(CVPixelBufferIsPlanar(buffer), c.planar);
    EXPECT_EQ(CVPixelBufferGetPlaneCount(buffer), c.planes);
    // The base addresses are read only between this lock and the unlock below, which has to pass
    // the same flag.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    if (c.planar) {
      const uint8_t* previousEnd = nullptr;
      for (size_t p = 0; p < c.planes; ++p) {
        auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, p));
        size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buffer, p);
        ASSERT_NE(base, nullptr);
        EXPECT_GE(stride, c.minRowBytes[p]);
        // A luma row of 101 bytes therefore takes a stride of at least 128.
        EXPECT_EQ(stride % 64, 0u);
        EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer, p), c.planeHeights[p]);
        if (previousEnd) {
          EXPECT_GE(base, previousEnd);  // planes do not overlap
        }
        // The end counts whole strides, padding included: with a stride of 128 the luma plane
        // covers 128 * 51 = 6528 bytes, and the next plane may start there at the earliest.
        previousEnd = base + stride * c.planeHeights[p];
      }
      // Plane indices are zero-based, so the plane count itself is the first index out of range.
      EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, c.planes), nullptr);
      EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
    } else {
      EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
      EXPECT_GE(CVPixelBufferGetBytesPerRow(buffer), c.minRowBytes[0]);
      // Without planes even index 0 is out of range; the pixels are reached through the plain base
      // address.
      EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 0), nullptr);
    }
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    CVPixelBufferRelease(buffer);
  }
}

TEST(PixelBuffer, RejectsBadArguments) {
  // Starts as a non-null junk value, so the null check after the failed call proves that creation
  // clears its output and did not merely leave it alone.
  CVPixelBufferRef buffer = reinterpret_cast<CVPixelBufferRef>(0x1);
  EXPECT_EQ(CVPixelBufferCreate(16, 16, FourCC('n', 'o', 'p', 'e'), &buffer), kCVReturnInvalidPixelFormat);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(CVPixelBufferCreate(0, 16, kCVPixelFormatType_32BGRA, &buffer), kCVReturnInvalidSize);
  EXPECT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_32BGRA, nullptr), kCVReturnInvalidArgument);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);
  // Null passes through retain and release as a no-op, so cleanup code need not test for it.
  EXPECT_EQ(CVPixelBufferRetain(nullptr), nullptr);
  CVPixelBufferRelease(nullptr);
}

TEST(PixelBuffer, RetainReleaseFreesOnLastReference) {
  // Buffers of other tests may exist, so only the change against this number counts.
  const long before = CVPixelBufferGetLiveCount();
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(8, 8, kCVPixelFormatType_32BGRA, &buffer), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetLiveCount(), before + 1);
  EXPECT_EQ(CVPixelBufferRetain(buffer), buffer);
  EXPECT_EQ(CVPixelBufferGetRetainCount(buffer), 2);
  CVPixelBufferRelease(buffer);
  // The first release takes the count from 2 to 1, and the buffer has to stay alive for the
  // remaining holder.
  EXPECT_EQ(CVPixelBufferGetLiveCount(), before + 1);
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(CVPixelBufferGetLiveCount(), before);
}

// Read-only locks nest and each needs its own unlock with the same flag. A refused call must leave
// the lock state as it was, which the two successful unlocks and the final write lock confirm.
TEST(PixelBuffer, LockFlagsMustMatch) {
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(8, 8, kCVPixelFormatType_32BGRA, &buffer), kCVReturnSuccess);
  EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);  // not locked
  ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_NE(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);  // writer while read-locked
  EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  // Succeeds because both read locks are gone; a leftover one would refuse the writer as above.
  EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
  CVPixelBufferRelease(buffer);
}

// A released buffer goes back to its pool and is handed out again; buffers
// still held when the pool goes are freed with their last reference.
TEST(PixelBufferPool, RecyclesAndOutlivesItsPool) {
  const long before = CVPixelBufferGetLiveCount();
  CVPixelBufferPoolRef pool = nullptr;
  // The test sets just the size. The BGRA check further down shows the default pixel format.
  CVPixelBufferPoolAttributes attributes;
  attributes.width = 64;
  attributes.height = 32;
  EXPECT_EQ(CVPixelBufferPoolCreate(attributes, &pool), kCVReturnSuccess);
  CVPixelBufferRef first = nullptr, second = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(pool, &first), kCVReturnSuccess);
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(pool, &second), kCVReturnSuccess);
  EXPECT_NE(first, second);
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(first), kCVPixelFormatType_32BGRA);
  EXPECT_EQ(CVPixelBufferGetWidth(second), 64u);
  EXPECT_EQ(CVPixelBufferGetLiveCount() - before, 2);
  // With two references the first release must not put the buffer back, or the pool could hand it
  // to a second user while it is still held.
  CVPixelBufferRetain(first);
  CVPixelBufferRelease(first);
  EXPECT_EQ(CVPixelBufferPoolGetIdleCount(pool), 0u) << "still referenced";
  CVPixelBufferRelease(first);
  EXPECT_EQ(CVPixelBufferPoolGetIdleCount(pool), 1u);
  CVPixelBufferRef again = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(pool, &again), kCVReturnSuccess);
  EXPECT_EQ(again, first) << "the idle buffer is reused";
  // A recycled buffer starts again with a single reference, like a new one.
  EXPECT_EQ(CVPixelBufferGetRetainCount(again), 1);
  EXPECT_EQ(CVPixelBufferGetLiveCount() - before, 2);
  // Leaves one buffer idle in the pool and one held by the test, the two cases that releasing the
  // pool has to tell apart.
  CVPixelBufferRelease(again);
  CVPixelBufferPoolRelease(pool);
  EXPECT_EQ(CVPixelBufferGetLiveCount() - before, 1) << "the idle buffer went with the pool";
  CVPixelBufferRelease(second);
  EXPECT_EQ(CVPixelBufferGetLiveCount(), before);

  attributes.width = 0;
  // The variable still holds the address of the released pool, so the null check that follows
  // shows that a failed creation overwrites it.
  EXPECT_EQ(CVPixelBufferPoolCreate(attributes, &pool), kCVReturnInvalidSize);
  EXPECT_EQ(pool, nullptr);
  attributes.width = 64;
  attributes.pixelFormat = FourCC('n', 'o', 'n', 'e');
  EXPECT_EQ(CVPixelBufferPoolCreate(attributes, &pool), kCVReturnInvalidPixelFormat);
}

}  // namespace
}  // namespace tav
