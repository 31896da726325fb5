#pragma once
// The lens set of a dual- (or single-) fisheye frame, read from an offset
// string with the catalogue's lens polynomials: where a viewing direction
// falls in the decoded frame, each lens's orientation, and the offset text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace qelrender {

struct FisheyeImageModel {
  int32_t id = 0;
  float k0 = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0;
  float fov = 0;  // degrees
  float centerX = 0, centerY = 0;  // pixels in the whole frame
  float radius = 0;  // pixels at half the field of view
  float yaw = 0, pitch = 0, roll = 0;  // degrees
  int32_t width = 0, height = 0;  // the whole frame

  // Frame-normalised position (x / width, y / height, pixel centres at
  // integer x and y) of a direction in the lens frame (+z the optical axis);
  // directions beyond half the field of view land on the circle's rim.
  void MapUV(const glm::vec4& direction, float* u, float* v) const;
  // The texture coordinate that samples that position. Offset strings put
  // pixel centres at integer coordinates, while a GL texture has texel i's
  // centre at (i + 0.5) / size: half a texel is added here, before any image
  // layout transform, so GPU sampling agrees with the CPU stitching paths.
  glm::vec2 MapTexCoord(const glm::vec4& direction) const;
  // R_y(pitch + 90 degrees) R_z(yaw) R_x(roll).
  glm::mat4 RotateMatrix() const;
  // Circle, angles and frame size within 1e-6 (NaN unequal), same lens id.
  bool operator==(const FisheyeImageModel& other) const;
};

class FisheyeModel {
 public:
  FisheyeModel() = default;
  FisheyeModel(const std::vector<FisheyeImageModel>& images, unsigned blendAngle, int lensType);

  // Empty for an empty text or a text that does not parse.
  static std::shared_ptr<FisheyeModel> ModelFromOffset(const std::string& offset);

  bool SetOffset(const std::string& offset) { return ParseOffset(offset); }
  // Lenient: missing values read as 0, a missing lens type as 1028. After a
  // false result the model's contents must not be used.
  bool ParseOffset(const std::string& offset);
  std::string GetOffset() const;

  // Throws std::out_of_range for an index outside the lens list.
  void MapUV(int lensIndex, const glm::vec4& direction, float* u, float* v) const;
  void MapLeftUV(const glm::vec4& direction, float* u, float* v) const {
    MapUV(0, direction, u, v);
  }
  void MapRightUV(const glm::vec4& direction, float* u, float* v) const {
    MapUV(1, direction, u, v);
  }

  const std::vector<FisheyeImageModel>& Images() const { return images_; }
  int LensType() const { return lensType_; }
  int Version() const { return version_; }
  // (version << 8) | lens type, as offset strings carry it.
  int LensTypeValue() const;
  unsigned blendAngle = 0;
  bool narrowBottomBlend = false;
  bool mirrorFirstLens = false;

 private:
  std::vector<FisheyeImageModel> images_;
  int lensType_ = 0;
  int version_ = 0;
};

using OffsetConvertType = int32_t;

// Converts offset strings for other frame geometries.
class OffsetConverter {
 public:
  virtual std::string Convert(const std::string& offset, OffsetConvertType type) = 0;
  static OffsetConverter* DefaultConverter();

 protected:
  ~OffsetConverter() = default;
};

// Type 8: a 1520-pixel-high frame cropped to 3008 x 1504; type 0: half-height
// frames; every other type returns the offset unchanged.
class BasicOffsetConverter final : public OffsetConverter {
 public:
  std::string Convert(const std::string& offset, OffsetConvertType type) override;
  static BasicOffsetConverter instance_;
};

}  // namespace qelrender
