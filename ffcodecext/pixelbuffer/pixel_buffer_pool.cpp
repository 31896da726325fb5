#include "ffcodecext/pixelbuffer/pixel_buffer_pool.h"

#include <mutex>
#include <vector>

namespace tav {

// Lives while the pool or any of its buffers does: a buffer may outlive the
// pool and must then find it closed.
struct PixelBufferPool {
  std::mutex mutex;
  CVPixelBufferPoolAttributes attributes;
  std::vector<CVPixelBufferRef> idle;
  bool open = true;
  long holders = 1;  // the pool itself plus every buffer it made
};

namespace {

void DropHolder(PixelBufferPool* pool, std::unique_lock<std::mutex>& lock) {
  const bool last = --pool->holders == 0;
  lock.unlock();
  if (last) delete pool;
}

bool Recycle(CVPixelBufferRef buffer, void* owner) {
  auto* pool = static_cast<PixelBufferPool*>(owner);
  std::unique_lock<std::mutex> lock(pool->mutex);
  if (pool->open) {
    pool->idle.push_back(buffer);
    return true;
  }
  // The pool is gone: the buffer is freed and no longer holds it.
  pixel_buffer_detail::SetRecycler(buffer, nullptr, nullptr);
  DropHolder(pool, lock);
  return false;
}

}  // namespace

CVReturn CVPixelBufferPoolCreate(const CVPixelBufferPoolAttributes& attributes,
                                 CVPixelBufferPoolRef* out) {
  if (!out) return kCVReturnInvalidArgument;
  *out = nullptr;
  // One probe buffer checks format and size before the pool promises them.
  CVPixelBufferRef probe = nullptr;
  const CVReturn err =
      CVPixelBufferCreate(attributes.width, attributes.height, attributes.pixelFormat, &probe);
  if (err != kCVReturnSuccess) return err;
  auto* pool = new PixelBufferPool;
  pool->attributes = attributes;
  pixel_buffer_detail::SetRecycler(probe, Recycle, pool);
  pool->holders++;
  pool->idle.push_back(probe);
  *out = pool;
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferPoolCreatePixelBuffer(CVPixelBufferPoolRef pool, CVPixelBufferRef* out) {
  if (!pool || !out) return kCVReturnInvalidArgument;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (!pool->idle.empty()) {
      CVPixelBufferRef buffer = pool->idle.back();
      pool->idle.pop_back();
      pixel_buffer_detail::Revive(buffer);
      *out = buffer;
      return kCVReturnSuccess;
    }
  }
  CVPixelBufferRef buffer = nullptr;
  const CVReturn err = CVPixelBufferCreate(pool->attributes.width, pool->attributes.height,
                                           pool->attributes.pixelFormat, &buffer);
  if (err != kCVReturnSuccess) return err;
  std::lock_guard<std::mutex> lock(pool->mutex);
  pixel_buffer_detail::SetRecycler(buffer, Recycle, pool);
  pool->holders++;
  *out = buffer;
  return kCVReturnSuccess;
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool) {
  if (!pool) return;
  std::vector<CVPixelBufferRef> idle;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->open = false;
    idle.swap(pool->idle);
  }
  // Each idle buffer had dropped to no references: give it one and release
  // it again, which now frees it and drops its hold on the pool.
  for (CVPixelBufferRef buffer : idle) {
    pixel_buffer_detail::Revive(buffer);
    CVPixelBufferRelease(buffer);
  }
  std::unique_lock<std::mutex> lock(pool->mutex);
  DropHolder(pool, lock);
}

size_t CVPixelBufferPoolGetIdleCount(CVPixelBufferPoolRef pool) {
  if (!pool) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  return pool->idle.size();
}

}  // namespace tav
