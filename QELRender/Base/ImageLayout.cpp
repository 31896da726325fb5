/*
 * Turns a frame layout into 3x3 texture-coordinate matrices, built by one scale-and-shift helper
 * or left as identity.
 */
#include "QELRender/Base/ImageLayout.h"

namespace qelrender {

namespace {
// u' = a u + b, v' = c v + d.
glm::mat3 UVAffine(float a, float b, float c, float d) {
  glm::mat3 m(1.0f);
  // glm indexes the column first, so m[2] holds the shifts.
  m[0][0] = a;
  m[2][0] = b;
  m[1][1] = c;
  m[2][1] = d;
  return m;
}
}  // namespace

glm::mat3 ImageLayout::ResolvePlaneUVTransform() const {
  switch (static_cast<int>(value_)) {
    case 3:
      return UVAffine(0.5f, 0.0f, 1.0f, 0.0f);
    case 4:
      return UVAffine(0.5f, 0.5f, 1.0f, 0.0f);
    case 5:
      return UVAffine(1.0f, 0.0f, 0.5f, 0.0f);
    case 6:
      return UVAffine(1.0f, 0.0f, 0.5f, 0.5f);
    default:
      return glm::mat3(1.0f);
  }
}

glm::mat3 ImageLayout::ResolveFisheyeUVTransform(size_t lensIndex, bool mirror) const {
  if (value_ == RESPECTIVE_2_IMAGES) {
    if (lensIndex == 0) return mirror ? UVAffine(-2, 1, 1, 0) : UVAffine(2, 0, 1, 0);
    // Lens 1 spans u 0.5 to 1 and is stretched to 0 to 1: u 0.75 gives 0.5.
    if (lensIndex == 1) return mirror ? UVAffine(-2, 2, 1, 0) : UVAffine(2, -1, 1, 0);
    return mirror ? UVAffine(-2, 0, 1, 0) : UVAffine(2, 0, 1, 0);
  }
  // Mirroring stays within the lens's own half: for lens 0, u 0.1 becomes 0.4.
  if (lensIndex == 0) return mirror ? UVAffine(-1, 0.5f, 1, 0) : glm::mat3(1.0f);
  if (lensIndex == 1) return mirror ? UVAffine(-1, 1.5f, 1, 0) : glm::mat3(1.0f);
  return mirror ? UVAffine(-1, 0, 1, 0) : glm::mat3(1.0f);
}

}  // namespace qelrender
