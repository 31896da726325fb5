#include "DuzaZiruvizoLib/transform.h"

namespace tav {
namespace {

constexpr float kDegToRad = static_cast<float>(3.14159265358979323846 / 180.0);

// m = m x r, every row read before it is overwritten.
void mulRight(float* m, const float r[9]) {
  for (int row = 0; row < 3; ++row) {
    const float a0 = m[3 * row], a1 = m[3 * row + 1], a2 = m[3 * row + 2];
    for (int col = 0; col < 3; ++col) {
      m[3 * row + col] = a0 * r[col] + a1 * r[3 + col] + a2 * r[6 + col];
    }
  }
}

void sinCos(float angle, float& s, float& c) {
  const float a = std::fmod(angle, 360.0f) * kDegToRad;
  s = std::sin(a);
  c = std::cos(a);
}

}  // namespace

void Transform::rotRoll(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  mulRight(m, r);
}

void Transform::rotPitch(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  mulRight(m, r);
}

void Transform::rotYaw(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  mulRight(m, r);
}

void Transform::slerpFloat(const float* src, float x, float y, float* out, int width, int height,
                           int channels) {
  if (channels <= 0) return;
  auto wrapAxis = [](float& c, int size, int& c0, int& c1) {
    const float s = static_cast<float>(size);
    if (c < 0) {
      c = std::fmod(c, s) + s;
    } else if (c >= s) {
      c = std::fmod(c, s);
    }
    if (!(c >= 0 && c < s)) c = 0;  // rounded up to `size`, or NaN
    c0 = static_cast<int>(c);
    c1 = c0 + 1 >= size ? 0 : c0 + 1;
  };
  int x0, x1, y0, y1;
  wrapAxis(x, width, x0, x1);
  wrapAxis(y, height, y0, y1);
  const float a = static_cast<float>(x0) + (1.0f - x);
  const float b = static_cast<float>(y0) + (1.0f - y);
  const float ab = a * b;
  const float w00 = ab, w10 = b - ab, w01 = a - ab, w11 = ((1.0f - a) - b) + ab;
  const size_t stride = static_cast<size_t>(width) * channels;
  const float* p00 = src + y0 * stride + static_cast<size_t>(x0) * channels;
  const float* p10 = src + y0 * stride + static_cast<size_t>(x1) * channels;
  const float* p01 = src + y1 * stride + static_cast<size_t>(x0) * channels;
  const float* p11 = src + y1 * stride + static_cast<size_t>(x1) * channels;
  for (int k = 0; k < channels; ++k) {
    out[k] = ((p00[k] * w00 + p10[k] * w10) + p01[k] * w01) + p11[k] * w11;
  }
}

void Transform::mapMerge(float* mapA, float* mapB, float* out, int width, int height, int widthB,
                         int heightB, MAPTYPE /*type*/) {
  if (width < 1 || height < 1) return;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const size_t k = 2 * (static_cast<size_t>(r) * width + c);
      // Read both coordinates first: `out` may be `mapA`.
      const float x = mapA[k], y = mapA[k + 1];
      slerpFloat(mapB, x, y, out + k, widthB, heightB, 2);
    }
  }
}

}  // namespace tav
