// A pool of pixel buffers of one format and size: a buffer whose last
// reference goes (a frame made by RefCVPixelBufferToFrame holds one) comes
// back to the pool and is handed out again, so steady use allocates nothing.
#pragma once

#include <cstddef>

#include "ffcodecext/pixelbuffer/pixel_buffer.h"

namespace tav {

struct PixelBufferPool;
using CVPixelBufferPoolRef = PixelBufferPool*;

struct CVPixelBufferPoolAttributes {
  OSType pixelFormat = kCVPixelFormatType_32BGRA;
  size_t width = 0;
  size_t height = 0;
  // Kept for the callers' intent; every buffer here can take GL pixels.
  bool openGLCompatible = true;
};

// kCVReturnInvalidPixelFormat or kCVReturnInvalidSize when no buffer of the
// attributes could be made; nothing is allocated until the first buffer.
CVReturn CVPixelBufferPoolCreate(const CVPixelBufferPoolAttributes& attributes,
                                 CVPixelBufferPoolRef* out);
// A buffer with one reference for the caller: an idle one, or a new one.
CVReturn CVPixelBufferPoolCreatePixelBuffer(CVPixelBufferPoolRef pool, CVPixelBufferRef* out);
// Frees the idle buffers; buffers still referenced are freed when their last
// reference goes. Accepts null.
void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);
// Buffers waiting in the pool; for diagnostics and tests.
size_t CVPixelBufferPoolGetIdleCount(CVPixelBufferPoolRef pool);

namespace pixel_buffer_detail {
// Called when a buffer's count drops to zero; true when the owner took the
// buffer back (it is then not freed).
using Recycler = bool (*)(CVPixelBufferRef buffer, void* owner);
void SetRecycler(CVPixelBufferRef buffer, Recycler recycler, void* owner);
// Gives a recycled buffer one reference again.
void Revive(CVPixelBufferRef buffer);
}  // namespace pixel_buffer_detail

}  // namespace tav
