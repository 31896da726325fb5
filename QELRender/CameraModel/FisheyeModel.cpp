/*
 * Reads and writes the offset text that describes a frame's lens circles, maps viewing directions
 * into the frame and converts offsets to other frame sizes. ParseOffset takes circles, angles and
 * frame size from the text, while the polynomial, field of view and blend settings come from the
 * catalogue through the lens type. Mapping and GetOffset then work on the stored images. Convert
 * parses a text, adjusts copies of its images and writes them out again.
 */
#include "QELRender/CameraModel/FisheyeModel.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "QELRender/CameraModel/TavroCamera.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

// Truncation toward zero that stays defined for any float.
int TruncToInt(float value) {
  if (!(value == value)) return 0;
  // 2147483647.0f rounds to 2^31, the first float above the int range, so >= is needed to keep
  // that value away from the cast.
  if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Shifting as unsigned keeps a negative version defined. Version 4 with lens 4 gives 4 * 256 + 4 =
// 1028.
int ComposeLensType(int version, int lensType) {
  return static_cast<int>(static_cast<unsigned>(version) << 8) | lensType;
}

}  // namespace

// The polynomial, in degrees, gives only the shape of the curve: dividing by its value at half the
// field of view puts the rim at exactly radius pixels, and a common factor in k0 to k4 cancels.
// With k1 alone non-zero, fov 200 and radius 1000, a direction 50 degrees off the axis lands 500
// pixels from the centre.
void FisheyeImageModel::MapUV(const glm::vec4& direction, float* u, float* v) const {
  const double x = direction.x, y = direction.y, z = direction.z;
  const double theta = std::atan2(std::sqrt(x * x + y * y), z) * 57.29578;
  const double half = fov * 0.5;
  const double t = std::min(half, theta);
  const double phi = std::atan2(y, x);
  auto poly = [this](double a) { return k0 + a * (k1 + a * (k2 + a * (k3 + a * k4))); };
  const double r = poly(t) / poly(half) * radius;
  *u = static_cast<float>((std::cos(phi) * r + centerX) / width);
  *v = static_cast<float>((std::sin(phi) * r + centerY) / height);
}

glm::vec2 FisheyeImageModel::MapTexCoord(const glm::vec4& direction) const {
  float u = 0, v = 0;
  MapUV(direction, &u, &v);
  return glm::vec2(u + 0.5f / width, v + 0.5f / height);
}

glm::mat4 FisheyeImageModel::RotateMatrix() const {
  LLOGV << "pitch:" << pitch << ", yaw:" << yaw << ", rol:" << roll;
  const float toRad = 0.017453292f;
  glm::mat4 m = glm::rotate(glm::mat4(1.0f), pitch * toRad + 1.5707964f, glm::vec3(0, 1, 0));
  m = glm::rotate(m, yaw * toRad, glm::vec3(0, 0, 1));
  return glm::rotate(m, roll * toRad, glm::vec3(1, 0, 0));
}

// The polynomial and fov are not compared; each lens id in the catalogue has one set of them.
bool FisheyeImageModel::operator==(const FisheyeImageModel& o) const {
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6; };
  return near(centerX, o.centerX) && near(centerY, o.centerY) && near(radius, o.radius) &&
         near(yaw, o.yaw) && near(pitch, o.pitch) && near(roll, o.roll) &&
         near(width, o.width) && near(height, o.height) && id == o.id;
}

FisheyeModel::FisheyeModel(const std::vector<FisheyeImageModel>& images, unsigned blendAngle_,
                           int lensType)
    : blendAngle(blendAngle_), images_(images), lensType_(lensType & 0xff),
      version_(lensType >> 8) {}

int FisheyeModel::LensTypeValue() const { return ComposeLensType(version_, lensType_); }

std::shared_ptr<FisheyeModel> FisheyeModel::ModelFromOffset(const std::string& offset) {
  if (offset.empty()) return nullptr;
  auto model = std::make_shared<FisheyeModel>();
  if (!model->ParseOffset(offset)) return nullptr;
  return model;
}

bool FisheyeModel::ParseOffset(const std::string& offset) {
  std::istringstream in(offset);
  int count = 0;
  in >> count;  // 0 when unreadable
  char separator = 0;
  // An unreadable count leaves the stream failed, so this get fails too and the text is rejected
  // below.
  const bool haveSeparator = static_cast<bool>(in.get(separator));
  LLOGV << "parse offset" << offset;
  LLOGI << "lens count: " << count;
  if (!haveSeparator) {
    return false;  // nothing follows the count
  }
  if (count < 0) {
    LLOGW << "Unknown lens type " << count;
    return false;
  }

  // Values 1 .. 6N + 3 after the count. Storage grows only with what the
  // text holds: once reading fails every further value is 0, so a damaged
  // count never sizes memory.
  const int64_t last = 6 * static_cast<int64_t>(count) + 3;
  std::vector<float> values;
  bool stoppedEarly = false;
  int64_t stopIndex = last + 1;
  for (int64_t i = 1; i <= last; i++) {
    if (separator != '_') {
      stoppedEarly = true;
      stopIndex = i;
      break;
    }
    float value = 0;
    if (!(in >> value)) {
      break;  // end of text or not a number: the rest stays 0
    }
    values.push_back(value);
    if (!in.get(separator)) {
      break;
    }
  }
  // Counts values from 1. With two lenses, 1 to 12 are the circles and angles, 13 the width, 14
  // the height and 15 the lens type.
  auto element = [&values](int64_t i) {
    return i - 1 < static_cast<int64_t>(values.size()) ? values[i - 1] : 0.0f;
  };
  if (stoppedEarly && stopIndex <= last - 1) {
    return false;  // a foreign separator before the height
  }

  float typeValue = stoppedEarly ? 0.0f : element(last);
  if (typeValue == 0.0f) typeValue = 1028.0f;
  const int lensTypeValue = TruncToInt(typeValue);
  // The number from the text is kept, not the id of the group found, so GetOffset writes 1037 back
  // as 1037 even though its group holds lens 32.
  version_ = lensTypeValue >> 8;
  lensType_ = lensTypeValue & 0xff;
  const int width = TruncToInt(element(last - 2));
  const int height = TruncToInt(element(last - 1));

  const LensGroup* group = TavroCamera::LensGroupByLensType(lensTypeValue);
  // Must come before images(count): it bounds count by the group's lens list, which also keeps
  // lenses[k] in range.
  if (group == nullptr || group->lenses.size() < static_cast<size_t>(count)) {
    LLOGW << "Unknown lens type " << lensType_;
    return false;
  }

  std::vector<FisheyeImageModel> images(count);
  for (int k = 0; k < count; k++) {
    const FishEyeLensParam& lens = group->lenses[k];
    FisheyeImageModel& image = images[k];
    image.id = lens.id;
    image.k0 = lens.k0;
    image.k1 = lens.k1;
    image.k2 = lens.k2;
    image.k3 = lens.k3;
    image.k4 = lens.k4;
    image.fov = lens.fov;
    image.radius = element(6 * k + 1);
    image.centerX = element(6 * k + 2);
    image.centerY = element(6 * k + 3);
    image.yaw = element(6 * k + 4);
    image.pitch = element(6 * k + 5);
    image.roll = element(6 * k + 6);
    image.width = width;
    image.height = height;
  }
  images_ = std::move(images);

  if (images_.size() >= 2) {
    for (const FisheyeImageModel& image : images_) {
      if (image.id != images_[0].id || images_[0].id == -1) {
        LLOGE << "lens have different type";
        return false;
      }
    }
  }
  blendAngle = static_cast<unsigned>(group->blendAngle);
  narrowBottomBlend = group->narrowBottomBlend;
  mirrorFirstLens = group->mirrorFirstLens;
  return true;
}

std::string FisheyeModel::GetOffset() const {
  char buffer[255];
  std::string text;
  std::snprintf(buffer, sizeof(buffer), "%u_", static_cast<unsigned>(images_.size()));
  text += buffer;
  for (const FisheyeImageModel& image : images_) {
    // Three decimals can move a value by up to 0.0005, more than the 1e-6 of operator==, so a
    // model read back may compare unequal.
    std::snprintf(buffer, sizeof(buffer), "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", image.radius,
                  image.centerX, image.centerY, image.yaw, image.pitch, image.roll);
    text += buffer;
  }
  const int width = images_.empty() ? 0 : images_[0].width;
  const int height = images_.empty() ? 0 : images_[0].height;
  std::snprintf(buffer, sizeof(buffer), "%d_%d_%d", width, height, LensTypeValue());
  text += buffer;
  return text;
}

void FisheyeModel::MapUV(int lensIndex, const glm::vec4& direction, float* u, float* v) const {
  images_.at(static_cast<size_t>(lensIndex)).MapUV(direction, u, v);
}

BasicOffsetConverter BasicOffsetConverter::instance_;

OffsetConverter* OffsetConverter::DefaultConverter() { return &BasicOffsetConverter::instance_; }

std::string BasicOffsetConverter::Convert(const std::string& offset, OffsetConvertType type) {
  if (type != 0 && type != 8) return offset;
  FisheyeModel model;
  if (!model.ParseOffset(offset)) return "";
  std::vector<FisheyeImageModel> images = model.Images();
  if (type == 8) {
    // Addresses lenses 0 and 1 and scales by lens 0's height.
    if (images.size() < 2 || images[0].height <= 0) return "";
    // Scales to a height of 1520, then moves the centres by the cropped margins. For a height of
    // 3040, s is 0.5: lens 1 at x 4560 goes to 2280 - 24 = 2256, and y 1520 goes to 760 - 8 = 752.
    const float s = 1520.0f / images[0].height;
    const float shiftX[2] = {8.0f, 24.0f};
    for (int k = 0; k < 2; k++) {
      images[k].centerX = images[k].centerX * s - shiftX[k];
      images[k].centerY = images[k].centerY * s - 8.0f;
      images[k].radius *= s;
      images[k].width = 3008;
      images[k].height = 1504;
    }
  } else {
    for (FisheyeImageModel& image : images) {
      const int h = image.height / 2;
      image.height = h;
      // The 64-bit product cannot overflow for any int width. With width 1920, height 1080 and
      // centerY 900 this gives 900 + 40 + 0.5 - 540 = 400.5.
      image.centerY = image.centerY + static_cast<float>(static_cast<int64_t>(image.width) * 24) / 1152 + 0.5f - h;
    }
  }
  // Blend angle and flags are not part of the text; a later parse looks them up by the unchanged
  // lens type.
  const FisheyeModel converted(images, model.blendAngle, model.LensTypeValue());
  return converted.GetOffset();
}

}  // namespace qelrender
