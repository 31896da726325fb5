#pragma once
// Helpers shared by the texture readers' sources.
#include <cstdint>

struct AVFrame;

namespace Lumen {
class Gfx;
class Id;
}  // namespace Lumen

namespace qelrender::readerutil {

// A GL 2D RGBA8 texture of the size (nearest, repeat) with a framework pass
// on it, both in the caller's current label. `pass` is the invalid id when
// either cannot be made (a size above the GL limit). Returns the GL name.
uint32_t NewRenderTexture(Lumen::Gfx& gfx, int width, int height, Lumen::Id* pass);

// A frame without buffers gets them at width x height (its format already
// set); a frame with buffers must already be of that size. False, with an E
// line under `file`, otherwise.
bool AllocateAt(AVFrame* frame, int width, int height, const char* file);

// Converts RGBA pixels (rows `stride` apart) into the frame's allocated
// planes by its format: 4:2:0 video or full range, NV12 in either range
// (by the frame's colour range), RGBA. False, with an E line, for any other
// format or a failed temporary allocation.
bool ConvertFromRgba(const uint8_t* src, int stride, AVFrame* frame, const char* file);

}  // namespace qelrender::readerutil
