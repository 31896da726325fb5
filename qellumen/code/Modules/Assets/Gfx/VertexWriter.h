#pragma once
// Packs one to four floats into the bytes of a vertex format.
#include <cstdint>

#include "Gfx/GfxTypes.h"

namespace Lumen {

class VertexWriter {
 public:
  // Each returns the address after the bytes written, or null (nothing
  // written) for a format the overload does not handle.
  static uint8_t* Write(uint8_t* dst, VertexFormat::Code format, float x);
  static uint8_t* Write(uint8_t* dst, VertexFormat::Code format, float x, float y);
  static uint8_t* Write(uint8_t* dst, VertexFormat::Code format, float x, float y, float z);
  static uint8_t* Write(uint8_t* dst, VertexFormat::Code format, float x, float y, float z,
                        float w);
};

}  // namespace Lumen
