#pragma once
// How the images sit in a decoded frame, and the longitude span of an
// equirectangular picture.
#include <cstddef>
#include <cstdint>

#include <glm/mat3x3.hpp>

namespace qelrender {

// Longitude span of an equirectangular picture: FULL 360 degrees, HALF the
// 180 degrees in front of the viewer. Other values count as FULL.
enum EquirectangularType : int32_t {
  EQUIRECTANGULAR_FULL = 0,
  EQUIRECTANGULAR_HALF = 1,
};

class ImageLayout {
 public:
  // 1: a merged frame recorded in bullet-time mode; 3 to 6: the left, right,
  // first-in-v and second-in-v half of a frame, for plane textures.
  enum Value : uint8_t {
    HORIZONTAL_MERGED = 0,
    RESPECTIVE_2_IMAGES = 2,
    LEFT_RIGHT = 7,
    TOP_BOTTOM = 8,
  };

  ImageLayout(Value value = HORIZONTAL_MERGED) : value_(value) {}  // NOLINT: implicit by design
  static ImageLayout FromByte(uint8_t value) { return ImageLayout(static_cast<Value>(value)); }

  uint8_t Byte() const { return value_; }
  bool operator==(Value value) const { return value_ == value; }
  bool operator==(const ImageLayout& other) const { return value_ == other.value_; }
  bool operator!=(const ImageLayout& other) const { return value_ != other.value_; }

  // Column-major transforms of the column (u, v, 1).
  glm::mat3 ResolvePlaneUVTransform() const;
  // Turns merged-frame coordinates of a lens (lens 0 in u 0..0.5, lens 1 in
  // 0.5..1) into coordinates of the texture that holds the lens image; mirror
  // flips u about the centre of that image.
  glm::mat3 ResolveFisheyeUVTransform(size_t lensIndex, bool mirror) const;

 private:
  Value value_;
};

}  // namespace qelrender
