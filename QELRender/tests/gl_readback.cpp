// Direct GL calls of the tests, kept apart from every Qt header.
#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Media/TextureLoader/GLUpload.h"
#include "gpu_test_support.h"

namespace qelrender::test {

// Reads level 0 into tightly packed rows, in GL's row order. The channel count picks the format
// and must be 1 to 4. A current GL context is required.
std::vector<uint8_t> ReadGLTexture(uint32_t texture, bool rectangle, int width, int height,
                                   int channels) {
  const GLenum target = rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
  const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  // With GL's default alignment of 4, a 33 pixel RGB row of 99 bytes would be written as 100 and
  // overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(target, texture);
  glGetTexImage(target, 0, formats[channels - 1], GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(target, 0);
  return pixels;
}

// Any channel count other than 1 is uploaded as two channels. The source rows must be tight.
uint32_t NewRectTexture(int width, int height, int channels, const uint8_t* pixels) {
  const GLint internalFormat = channels == 1 ? GL_R8 : GL_RG8;
  const GLenum format = channels == 1 ? GL_RED : GL_RG;
  const uint32_t name =
      glupload::NewTexture(GL_TEXTURE_RECTANGLE, GL_NEAREST, internalFormat, format, width, height, false);
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
               pixels);
  // Puts back GL's default alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  return name;
}

void DeleteGLTexture(uint32_t texture) { glDeleteTextures(1, &texture); }

}  // namespace qelrender::test
