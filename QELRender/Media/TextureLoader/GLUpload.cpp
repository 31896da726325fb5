/*
 * Creates, fills and deletes GL textures with direct GL calls, so the context must be current on
 * the calling thread. Texture bindings are left at 0 rather than restored, and the framework is
 * not told; callers follow up with ResetFrameworkState.
 */
#include "QELRender/Media/TextureLoader/GLUpload.h"

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"

namespace qelrender::glupload {

uint32_t NewTexture(GLenum target, GLint filter, GLint internalFormat, GLenum format, int width,
                    int height, bool allocate) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(target, name);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Without allocation the texture has no storage, so its first upload must use glTexImage2D;
  // internalFormat and format are then unused here.
  if (allocate) {
    glTexImage2D(target, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(target, 0);
  return name;
}

void UploadPlane(uint32_t texture, GLint internalFormat, GLenum format, int bytesPerPixel,
                 int width, int height, const uint8_t* data, int rowBytes, bool texImage,
                 GLenum type, bool swapBytes) {
  GLint oldAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
  // Decoders pad rows freely; tightly packed odd rows need byte alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (swapBytes) glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Row length is counted in pixels. One-byte rows of 2048 for width 1920 upload in one call with
  // row length 2048; RGB rows of 320 bytes leave a remainder of 2 and take the other branch.
  if (rowBytes % bytesPerPixel == 0) {
    const int rowPixels = rowBytes / bytesPerPixel;
    if (rowPixels > width) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
    if (texImage) {
      glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, data);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, data);
    }
  } else {
    // Rows padded to a length that is no whole number of pixels (RGB rows
    // aligned to 32 or 64 bytes) have no row length in pixels: row by row.
    if (texImage) {
      glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    }
    for (int y = 0; y < height; y++) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, format, type,
                      data + static_cast<ptrdiff_t>(y) * rowBytes);
    }
  }
  // Unpack settings outlive this call and would skew later uploads. Only the alignment returns to
  // its previous value; the others go to GL defaults.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (swapBytes) glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void DeleteTextures(const uint32_t* textures, int count) {
  glDeleteTextures(count, textures);
}

// Does nothing when the context or its graphics object is null or no longer valid.
void ResetFrameworkState(Lumen::AppContext* ctx) {
  if (ctx != nullptr && ctx->gfx() != nullptr && ctx->gfx()->IsValid()) {
    ctx->gfx()->ResetStateCache();
  }
}

}  // namespace qelrender::glupload
