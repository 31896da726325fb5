/*
 * Converts one to four floats to a vertex storage format and writes the packed bytes at dst. Each
 * overload returns the address just past what it wrote, or null, with nothing written, when the
 * format does not suit that number of components. Plain integer formats clamp and truncate, the N
 * formats clamp, scale and round, and float formats are copied as they are.
 */
#include "Assets/Gfx/VertexWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lumen {

namespace {

template <class T>
uint8_t* put(uint8_t* dst, T value) {
  // memcpy lets dst have any alignment; the bytes are in the machine's own order.
  std::memcpy(dst, &value, sizeof(T));
  return dst + sizeof(T);
}

// Clamped and truncated; `hi` itself stands for everything from hi up.
template <class T>
T clampTrunc(float v, float lo, float hi) {
  const float c = std::max(v, lo);
  // Clamping comes before the cast because converting an out-of-range float to an integer is
  // undefined. For Byte4, 300 gives 127 and -3.7 gives -3. A NaN fails the comparison and gives
  // hi.
  return static_cast<T>(c < hi ? std::trunc(c) : hi);
}

// Normalised: [lo, 1] scaled by `scale`, to the nearest integer.
template <class T>
T norm(float v, float lo, float scale) {
  const float c = std::max(v, lo);
  // Halves round away from zero: for Byte4N, 0.5 * 127 = 63.5 gives 64. The lowest result is -127,
  // so -128 is not produced.
  return static_cast<T>(std::round(c < 1.0f ? c * scale : scale));
}

}  // namespace

uint8_t* VertexWriter::Write(uint8_t* dst, VertexFormat::Code, float x) { return put(dst, x); }

uint8_t* VertexWriter::Write(uint8_t* dst, VertexFormat::Code format, float x, float y) {
  switch (format) {
    case VertexFormat::Float2:
      dst = put(dst, x);
      return put(dst, y);
    case VertexFormat::Short2:
      dst = put(dst, clampTrunc<int16_t>(x, -32768.0f, 32767.0f));
      return put(dst, clampTrunc<int16_t>(y, -32768.0f, 32767.0f));
    case VertexFormat::Short2N:
      dst = put(dst, norm<int16_t>(x, -1.0f, 32767.0f));
      return put(dst, norm<int16_t>(y, -1.0f, 32767.0f));
    default:
      return nullptr;
  }
}

uint8_t* VertexWriter::Write(uint8_t* dst, VertexFormat::Code format, float x, float y, float z) {
  if (format == VertexFormat::Float3) {
    dst = put(dst, x);
    dst = put(dst, y);
    return put(dst, z);
  }
  // Other formats are handled as four components with w = 0; those the four-float form does not
  // know return null.
  return Write(dst, format, x, y, z, 0.0f);
}

uint8_t* VertexWriter::Write(uint8_t* dst, VertexFormat::Code format, float x, float y, float z,
                             float w) {
  const float v[4] = {x, y, z, w};
  switch (format) {
    case VertexFormat::Float4:
      for (float f : v) dst = put(dst, f);
      return dst;
    case VertexFormat::Byte4:
      for (float f : v) dst = put(dst, clampTrunc<int8_t>(f, -128.0f, 127.0f));
      return dst;
    case VertexFormat::Byte4N:
      for (float f : v) dst = put(dst, norm<int8_t>(f, -1.0f, 127.0f));
      return dst;
    case VertexFormat::UByte4:
      for (float f : v) dst = put(dst, clampTrunc<uint8_t>(f, 0.0f, 255.0f));
      return dst;
    case VertexFormat::UByte4N:
      for (float f : v) dst = put(dst, norm<uint8_t>(f, 0.0f, 255.0f));
      return dst;
    case VertexFormat::Short4:
      for (float f : v) dst = put(dst, clampTrunc<int16_t>(f, -32768.0f, 32767.0f));
      return dst;
    case VertexFormat::Short4N:
      for (float f : v) dst = put(dst, norm<int16_t>(f, -1.0f, 32767.0f));
      return dst;
    // Packs x into bits 0 to 9, y into 10 to 19, z into 20 to 29 and w into the top two. (1, 0, 0,
    // 1) gives 1023 | 3 << 30 = 0xC00003FF.
    case VertexFormat::UInt10_2N: {
      const uint32_t xs = norm<uint32_t>(x, 0.0f, 1023.0f);
      const uint32_t ys = norm<uint32_t>(y, 0.0f, 1023.0f);
      const uint32_t zs = norm<uint32_t>(z, 0.0f, 1023.0f);
      // Two bits leave four steps for w: 0.5 * 3 = 1.5 rounds to 2.
      const uint32_t ws = norm<uint32_t>(w, 0.0f, 3.0f);
      return put(dst, (xs & 0x3FF) | ((ys & 0x3FF) << 10) | ((zs & 0x3FF) << 20) | (ws << 30));
    }
    default:
      return nullptr;
  }
}

}  // namespace Lumen
