#pragma once
// Image files to framework textures.
#include <cstdint>

#include "Gfx/GfxSetup.h"

namespace Lumen {
class AppContext;
}

namespace qelrender {

class ImageAsset;

// 0 turns the decoded rows upside down before the upload; any other value
// keeps the first decoded row as texture row 0.
using ReverseUpAndDown = int;

// An 8-bit RGB8 or RGBA8 texture (the hint's format, filters and wraps) of
// the image, made in the caller's current resource label; the invalid id
// when the image has no data or does not decode. `out` receives the set-up.
Lumen::Id CreateTexture(Lumen::AppContext* ctx, const Lumen::TextureSetup& hint, ImageAsset* image,
                        Lumen::TextureSetup& out, ReverseUpAndDown rowOrder);

// Swaps the rows of a packed image in place.
void ReverseRgbImageUpAndDown(uint8_t* pixels, int width, int height,
                              Lumen::PixelFormat::Code format);

}  // namespace qelrender
