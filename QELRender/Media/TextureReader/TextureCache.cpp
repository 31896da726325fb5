/*
 * Lends rectangle textures for drawing into pixel buffers and copies the result into the buffer
 * when a texture is released. A texture moves between two states, told apart by its buffer
 * pointer: in use while it is set, idle when it is null. Creating a texture first looks for an
 * idle one of the same size, releasing makes it idle again, and a flush deletes the idle ones. The
 * cache owns the texture objects throughout, so callers hold only borrowed handles.
 */
#include "QELRender/Media/TextureReader/TextureCache.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Gfx/private/gl/flextGL.h"

namespace qelrender {

struct CacheTexture {
  TextureCache* cache = nullptr;
  GLuint name = 0;
  size_t width = 0;
  size_t height = 0;
  tav::CVPixelBufferRef buffer = nullptr;  // retained while in use
};

// The entries are held by unique_ptr so that the handles given out stay valid when the vector
// grows or a flush moves its elements.
struct TextureCache {
  std::vector<std::unique_ptr<CacheTexture>> textures;
  size_t flushes = 0;
};

tav::CVReturn CVOpenGLTextureCacheCreate(CVOpenGLTextureCacheRef* out) {
  if (out == nullptr) return tav::kCVReturnInvalidArgument;
  *out = nullptr;
  // glGetString returns null when no context is current, which makes it a cheap probe before
  // anything is allocated.
  if (glGetString(GL_VERSION) == nullptr) return tav::kCVReturnError;
  *out = new TextureCache;
  return tav::kCVReturnSuccess;
}

tav::CVReturn CVOpenGLTextureCacheCreateTextureFromImage(CVOpenGLTextureCacheRef cache,
                                                         tav::CVPixelBufferRef buffer,
                                                         CVOpenGLTextureRef* out) {
  if (cache == nullptr || buffer == nullptr || out == nullptr) return tav::kCVReturnInvalidArgument;
  *out = nullptr;
  if (tav::CVPixelBufferGetPixelFormatType(buffer) != tav::kCVPixelFormatType_32BGRA) {
    return tav::kCVReturnInvalidPixelFormat;
  }
  const size_t w = tav::CVPixelBufferGetWidth(buffer), h = tav::CVPixelBufferGetHeight(buffer);
  CacheTexture* texture = nullptr;
  for (auto& t : cache->textures) {
    // The size must match exactly, since the storage is fixed when the texture is made: an idle
    // 1920x1080 texture is not used for a 1280x720 buffer.
    if (t->buffer == nullptr && t->width == w && t->height == h) {
      texture = t.get();
      break;
    }
  }
  if (texture == nullptr) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
    // Checked up front because glTexImage2D would only raise a GL error for such a size. With a
    // limit of 16384, a width of 16385 is refused before a texture name is generated.
    if (w > static_cast<size_t>(maxSize) || h > static_cast<size_t>(maxSize)) {
      return tav::kCVReturnInvalidSize;
    }
    auto made = std::make_unique<CacheTexture>();
    made->cache = cache;
    made->width = w;
    made->height = h;
    glGenTextures(1, &made->name);
    glBindTexture(GL_TEXTURE_RECTANGLE, made->name);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer reserves storage without filling it, so the contents are undefined until
    // something is drawn. A reused texture still shows its last picture.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(w),
                 static_cast<GLsizei>(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    // The raw pointer is taken before the move; moving the unique_ptr does not move the object it
    // points to.
    texture = made.get();
    cache->textures.push_back(std::move(made));
  }
  // Keeps the buffer alive until the release and marks the texture as in use, which hides it from
  // the search above and from a flush.
  texture->buffer = tav::CVPixelBufferRetain(buffer);
  *out = texture;
  return tav::kCVReturnSuccess;
}

uint32_t CVOpenGLTextureGetName(CVOpenGLTextureRef texture) { return texture ? texture->name : 0; }

uint32_t CVOpenGLTextureGetTarget(CVOpenGLTextureRef) { return GL_TEXTURE_RECTANGLE; }

void CVOpenGLTextureRelease(CVOpenGLTextureRef texture) {
  // An idle texture has no buffer to copy into, so there is nothing to do.
  if (texture == nullptr || texture->buffer == nullptr) return;
  tav::CVPixelBufferRef buffer = texture->buffer;
  if (tav::CVPixelBufferLockBaseAddress(buffer, 0) == tav::kCVReturnSuccess) {
    // Pack settings belong to the whole context, so they are saved here and put back after the
    // copy, or later downloads elsewhere would use this buffer's layout.
    GLint packAlignment = 4, packRowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts the row length in pixels, and BGRA has 4 bytes each. A buffer 100 pixels wide with
    // 448 bytes per row gives 112, so GL steps over the 12 padding pixels after each row.
    glPixelStorei(GL_PACK_ROW_LENGTH,
                  static_cast<GLint>(tav::CVPixelBufferGetBytesPerRow(buffer) / 4));
    glBindTexture(GL_TEXTURE_RECTANGLE, texture->name);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                  tav::CVPixelBufferGetBaseAddress(buffer));
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    tav::CVPixelBufferUnlockBaseAddress(buffer, 0);
  }
  texture->buffer = nullptr;
  tav::CVPixelBufferRelease(buffer);
}

void CVOpenGLTextureCacheFlush(CVOpenGLTextureCacheRef cache) {
  if (cache == nullptr) return;
  cache->flushes++;
  auto& list = cache->textures;
  // The predicate deletes the GL name as it selects an entry. That works because remove_if applies
  // it exactly once to each element.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const std::unique_ptr<CacheTexture>& t) {
                              if (t->buffer != nullptr) return false;
                              glDeleteTextures(1, &t->name);
                              return true;
                            }),
             list.end());
}

void CVOpenGLTextureCacheRelease(CVOpenGLTextureCacheRef cache) {
  if (cache == nullptr) return;
  for (auto& t : cache->textures) {
    // Gives back the reference taken at creation, so that a texture still in use does not keep its
    // buffer alive for good. Its handle is dangling afterwards.
    if (t->buffer != nullptr) tav::CVPixelBufferRelease(t->buffer);
    glDeleteTextures(1, &t->name);
  }
  delete cache;
}

size_t CVOpenGLTextureCacheGetTextureCount(CVOpenGLTextureCacheRef cache) {
  return cache ? cache->textures.size() : 0;
}

size_t CVOpenGLTextureCacheGetFlushCount(CVOpenGLTextureCacheRef cache) {
  return cache ? cache->flushes : 0;
}

}  // namespace qelrender
