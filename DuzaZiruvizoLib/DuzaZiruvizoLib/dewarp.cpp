/*
 * Turns view directions into fisheye pixel positions and resamples images through the resulting
 * tables. getMap, for a given grid of rays, and getMapRect, for a flat view, both rotate a ray
 * into the lens frame and pass it to LensProjection::project; a ray that misses the lens leaves
 * (0, 0). getImage reads a table with bilinear weights. The normalised scales differ: getMap
 * divides a column by the width, getMapRect by the width less one. getMap and getImage split their
 * rows over kBands parallel tasks and wait for them before returning.
 */
#include "DuzaZiruvizoLib/dewarp.h"

#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"

namespace tav {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBands = 8;

void sinCos(float angle, float& s, float& c) {
  const float a = static_cast<float>(static_cast<double>(std::fmod(angle, 360.0f)) * (kPi / 180.0));
  s = std::sin(a);
  c = std::cos(a);
}

// The lens polynomial in single precision, scaled so the circle edge (half
// the field of view) lands at the circle radius.
struct LensProjection {
  float c[5];
  float halfFov;
  float scale;
  float cx, cy;

  LensProjection(int lensType, float fov, float radius, float centreX, float centreY) : cx(centreX), cy(centreY) {
    std::vector<double> k;
    Lens::getCoeff(k, lensType);
    for (int i = 0; i < 5; ++i) c[i] = static_cast<float>(k[i]);
    halfFov = fov * 0.5f;
    // Must come after c and halfFov are set, since rho reads c. Dividing by rho(halfFov) makes a
    // ray at half the field of view land exactly radius pixels from the centre.
    scale = radius / rho(halfFov);
  }

  float rho(float t) const {
    const float t2 = t * t, t3 = t * t2, t4 = t * t3;
    return (((c[0] + c[1] * t) + c[2] * t2) + c[3] * t3) + c[4] * t4;
  }

  // False when the ray misses the lens.
  bool project(float qx, float qy, float qz, float& x, float& y) const {
    const float n = std::sqrt(qx * qx + qy * qy + qz * qz);
    // Angle off the lens axis +z in degrees, the unit that rho and halfFov work in.
    const float t = static_cast<float>(static_cast<double>(std::acos(qz / n) * 180.0f) / kPi);
    const float phi = std::atan2(qy / n, qx / n);
    if (t < 0 || t > halfFov) return false;
    const float dist = rho(t) * scale;
    x = std::cos(phi) * dist + cx;
    y = std::sin(phi) * dist + cy;
    return true;
  }
};

}  // namespace

// Leaves a * b in a. Each row of a is saved before it is overwritten, but b is read throughout, so
// b must not be the same array as a. The new factor goes on the right and therefore acts on a
// vector before those already in a.
void Dewarp::mul(float* a, float* b) {
  for (int r = 0; r < 3; ++r) {
    const float a0 = a[3 * r], a1 = a[3 * r + 1], a2 = a[3 * r + 2];
    for (int c = 0; c < 3; ++c) a[3 * r + c] = a0 * b[c] + a1 * b[3 + c] + a2 * b[6 + c];
  }
}

void Dewarp::rotRoll(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  mul(m, r);
}

void Dewarp::rotPitch(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  mul(m, r);
}

void Dewarp::rotYaw(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  mul(m, r);
}

// map must already hold rows x cols cells of two floats, and rays the same grid of three floats:
// the bands write through row pointers and allocate nothing.
void Dewarp::getMap(cv::Mat& map, cv::Mat& rays, float cx, float cy, float radius, int lensType, int width,
                    int height, int cols, int rows, cv::Mat& rotation) {
  cv::Mat_<float> rot;
  rotation.convertTo(rot, CV_32F);
  float m[9];
  for (int k = 0; k < 9; ++k) m[k] = rot(k / 3, k % 3);
  const LensProjection lens(lensType, static_cast<float>(Lens::getFov(lensType)), radius, cx, cy);
  // Largest value stored: for width 2880 it is 2879 / 2880, which getImage scales back to column
  // 2879, the last one.
  const float uMax = static_cast<float>(width - 1) / static_cast<float>(width);
  const float vMax = static_cast<float>(height - 1) / static_cast<float>(height);

  auto band = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const cv::Vec3f* ray = rays.ptr<cv::Vec3f>(i);
      cv::Vec2f* out = map.ptr<cv::Vec2f>(i);
      for (int j = 0; j < cols; ++j) {
        const cv::Vec3f& p = ray[j];
        const float qx = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
        const float qy = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
        const float qz = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
        float x, y;
        if (!lens.project(qx, qy, qz, x, y)) {
          out[j] = cv::Vec2f(0, 0);
          continue;
        }
        float u = std::min(x / static_cast<float>(width), uMax);
        float v = std::min(y / static_cast<float>(height), vMax);
        // Positions left of the image are clamped to its border; the negated comparison also turns
        // a NaN into 0.
        if (!(u > 0)) u = 0;
        if (!(v > 0)) v = 0;
        out[j] = cv::Vec2f(u, v);
      }
    }
  };

  // Bands write separate rows, so no lock is needed. The last one takes the remainder: 403 rows
  // give seven bands of 50 and one of 53, and with fewer than 8 rows the last band does all the
  // work.
  const int share = rows / kBands;
  std::vector<std::thread> threads;
  for (int k = 0; k < kBands; ++k) {
    const int begin = k * share;
    const int end = k == kBands - 1 ? rows : begin + share;
    threads.emplace_back(band, begin, end);
  }
  for (auto& t : threads) t.join();
}

void Dewarp::getImage(unsigned char* src, unsigned char* dst, float* map, int srcWidth, int srcHeight,
                      int dstWidth, int dstHeight, int channels, MAPTYPE type) {
  std::fill(dst, dst + static_cast<size_t>(dstWidth) * dstHeight * channels, 0);
  const float scaleX = type == MAPTYPE_NORM ? static_cast<float>(srcWidth) : 1.0f;
  const float scaleY = type == MAPTYPE_NORM ? static_cast<float>(srcHeight) : 1.0f;
  const size_t srcStride = static_cast<size_t>(srcWidth) * channels;

  auto band = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      for (int j = 0; j < dstWidth; ++j) {
        const size_t e = static_cast<size_t>(i) * dstWidth + j;
        const float mx = scaleX * map[2 * e];
        const float my = scaleY * map[2 * e + 1];
        // Beyond the last pixel there is nothing to read either.
        if (!(mx >= 0 && my >= 0 && mx < srcWidth && my < srcHeight)) continue;
        const int x0 = static_cast<int>(mx);
        const int y0 = static_cast<int>(my);
        // getMap's (w - 1) / w limit lands exactly on the last column/row.
        const int x1 = std::min(x0 + 1, srcWidth - 1);
        const int y1 = std::min(y0 + 1, srcHeight - 1);
        // a is the weight of the left column, b that of the upper row. For mx = 10.25 and my =
        // 4.5, a = 0.75 and b = 0.5, so p00 and p01 weigh 0.375 each, p10 and p11 0.125 each, 1 in
        // total.
        const float a = static_cast<float>(x0 + 1) - mx;
        const float b = static_cast<float>(y0 + 1) - my;
        const float ab = a * b;
        const unsigned char* p00 = src + y0 * srcStride + static_cast<size_t>(x0) * channels;
        const unsigned char* p10 = src + y0 * srcStride + static_cast<size_t>(x1) * channels;
        const unsigned char* p01 = src + y1 * srcStride + static_cast<size_t>(x0) * channels;
        const unsigned char* p11 = src + y1 * srcStride + static_cast<size_t>(x1) * channels;
        unsigned char* out = dst + e * channels;
        for (int c = 0; c < channels; ++c) {
          const float s = ((static_cast<float>(p11[c]) * (((1.0f - a) - b) + ab) +
                            static_cast<float>(p01[c]) * (a - ab)) +
                           static_cast<float>(p10[c]) * (b - ab)) +
                          static_cast<float>(p00[c]) * ab + 0.5f;
          out[c] = static_cast<unsigned char>(static_cast<int>(s));
        }
      }
    }
  };

  const int share = dstHeight / kBands;
  std::vector<std::future<void>> tasks;
  for (int k = 0; k < kBands; ++k) {
    const int begin = k * share;
    const int end = k == kBands - 1 ? dstHeight : begin + share;
    tasks.push_back(std::async(std::launch::async, band, begin, end));
  }
  for (auto& t : tasks) t.get();
}

float* Dewarp::getMapRect(_LenParam& lens, _Euler& euler, int srcWidth, int srcHeight, int outWidth,
                          int outHeight, float viewAngle, float* rotation, float extraYaw, MAPTYPE type) {
  const size_t entries = static_cast<size_t>(outWidth) * outHeight;
  // Zeroed, so entries skipped below read (0, 0). The array passes to the caller, who must release
  // it with delete[].
  float* result = new float[2 * entries]();
  const bool norm = type == MAPTYPE_NORM;
  const float wv = static_cast<float>(norm ? outWidth - 1 : outWidth);
  const float hv = static_cast<float>(norm ? outHeight - 1 : outHeight);
  // One f for both axes keeps the pixels square. With viewAngle 90, xn is -1 at column 0 and
  // reaches +1 at j = wv.
  const float f = wv * 90.0f / viewAngle;

  float pose[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The extra 90 degrees turn the view direction -x onto the lens axis: with the other angles 0
  // and an identity rotation, (-1, 0, 0) becomes (0, 0, 1).
  rotPitch(euler.pitch + 90.0f, pose);
  rotYaw(euler.yaw, pose);
  rotRoll(euler.roll, pose);
  rotYaw(extraYaw, pose);
  float m[9];
  std::copy(pose, pose + 9, m);
  mul(m, rotation);

  const LensProjection proj(lens.lensType, lens.fov, lens.radius, lens.cx, lens.cy);
  const int half = srcWidth / 2;
  for (int i = 0; i < outHeight; ++i) {
    for (int j = 0; j < outWidth; ++j) {
      const float xn = static_cast<float>((2.0 * j - wv) / f);
      const float yn = static_cast<float>((hv - 2.0 * i) / f);
      const float qx = -m[0] + m[1] * xn + m[2] * yn;
      const float qy = -m[3] + m[4] * xn + m[5] * yn;
      const float qz = -m[6] + m[7] * xn + m[8] * yn;
      float x, y;
      if (!proj.project(qx, qy, qz, x, y)) continue;
      bool inside = false;
      const bool yOk = y >= 0 && y < static_cast<float>(srcHeight - 1);
      if (lens.layout == 1) {
        inside = x >= 0 && x < static_cast<float>(srcWidth - 1) && yOk;
      } else if (lens.layout == 2) {
        // Two lenses side by side: the circle centre tells which half belongs to this lens, and
        // hits in the other half are dropped. For srcWidth 2880 and cx 2160 only x from 1440 up to
        // 2879 counts.
        if (lens.cx >= static_cast<float>(half)) {
          inside = x >= static_cast<float>(half) && x < static_cast<float>(srcWidth - 1) && yOk;
        } else {
          inside = x >= 0 && x < static_cast<float>(half) && yOk;
        }
      } else {
        continue;
      }
      float* out = result + 2 * (static_cast<size_t>(i) * outWidth + j);
      if (!inside) continue;
      if (!norm) {
        out[0] = x;
        out[1] = y;
      } else {
        const float u = x / static_cast<float>(srcWidth - 1);
        const float v = y / static_cast<float>(srcHeight - 1);
        // A reader that multiplies by srcWidth must still land before the last column, so entries
        // too close to the edge stay (0, 0). For srcWidth 2880 and x = 2878.5, u * 2880 is about
        // 2879.5, not below 2879, and the entry is dropped.
        if (static_cast<float>(srcWidth) * u < static_cast<float>(srcWidth - 1) &&
            static_cast<float>(srcHeight) * v < static_cast<float>(srcHeight - 1)) {
          out[0] = u;
          out[1] = v;
        }
      }
    }
  }
  return result;
}

}  // namespace tav
