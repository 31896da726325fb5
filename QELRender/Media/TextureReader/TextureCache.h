#pragma once
// A GL texture cache for pixel buffers: a rectangle texture per buffer in
// use, which the renderer draws into. This platform has no shared surfaces,
// so releasing a texture copies its pixels into the buffer's memory (BGRA
// order); the buffer then holds the picture. Released textures stay in the
// cache, to be reused for the next buffer of their size, until a flush.
// Used on the thread whose GL context made the cache, with it current.
#include <cstddef>
#include <cstdint>

#include "ffcodecext/pixelbuffer/pixel_buffer.h"

namespace qelrender {

struct TextureCache;
struct CacheTexture;
using CVOpenGLTextureCacheRef = TextureCache*;
using CVOpenGLTextureRef = CacheTexture*;

// For the GL context current on this thread; kCVReturnError without one.
tav::CVReturn CVOpenGLTextureCacheCreate(CVOpenGLTextureCacheRef* out);
// A texture bound to `buffer` (BGRA only), which it retains until released.
tav::CVReturn CVOpenGLTextureCacheCreateTextureFromImage(CVOpenGLTextureCacheRef cache,
                                                         tav::CVPixelBufferRef buffer,
                                                         CVOpenGLTextureRef* out);
uint32_t CVOpenGLTextureGetName(CVOpenGLTextureRef texture);
// GL_TEXTURE_RECTANGLE.
uint32_t CVOpenGLTextureGetTarget(CVOpenGLTextureRef texture);
// Copies the texture's pixels into its buffer and hands the texture back to
// the cache. Call after the drawing was flushed.
void CVOpenGLTextureRelease(CVOpenGLTextureRef texture);
// Deletes the textures no longer in use.
void CVOpenGLTextureCacheFlush(CVOpenGLTextureCacheRef cache);
// Deletes the cache and its idle textures; textures in use must be released first.
void CVOpenGLTextureCacheRelease(CVOpenGLTextureCacheRef cache);
// Textures the cache holds, idle or in use; and flushes so far.
size_t CVOpenGLTextureCacheGetTextureCount(CVOpenGLTextureCacheRef cache);
size_t CVOpenGLTextureCacheGetFlushCount(CVOpenGLTextureCacheRef cache);

}  // namespace qelrender
