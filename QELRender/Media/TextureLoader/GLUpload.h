#pragma once
// GL helpers shared by the texture loaders and their frames. Includes the
// framework's GL function table: never include it beside Qt's GL headers.
#include <cstdint>

#include "Gfx/private/gl/flextGL.h"
#include "QELRender/Media/TextureFrame.h"

namespace qelrender::glupload {

// A texture of `target` without pixels; filter and clamp-to-edge on both axes.
uint32_t NewTexture(GLenum target, GLint filter, GLint internalFormat, GLenum format, int width,
                    int height, bool allocate);

// Uploads a whole plane whose rows are `rowBytes` apart. `texImage` chooses
// glTexImage2D (re-specifying the storage) over glTexSubImage2D. Rows of any
// length and alignment upload as they are. Samples are bytes, or 16-bit
// words (`type` GL_UNSIGNED_SHORT) of the machine's order or, with
// `swapBytes`, the other one.
void UploadPlane(uint32_t texture, GLint internalFormat, GLenum format, int bytesPerPixel,
                 int width, int height, const uint8_t* data, int rowBytes, bool texImage,
                 GLenum type = GL_UNSIGNED_BYTE, bool swapBytes = false);

void DeleteTextures(const uint32_t* textures, int count);

// The framework's cached GL state is stale after direct calls.
void ResetFrameworkState(Lumen::AppContext* ctx);

}  // namespace qelrender::glupload
