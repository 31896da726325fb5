// Rotation products, float sampling, map composition and the typed bilinear
// kernels with the threaded remap shared by the whole stitching library.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace tav {

// Coordinate form of a remap table's entries.
enum MAPTYPE {
  MAPTYPE_PIXEL = 0,  // source pixel coordinates
  MAPTYPE_NORM = 1,   // fractions of the source size
};

class Transform {
 public:
  // m = m x R(angle), angle in degrees, m row-major 3x3.
  static void rotRoll(float angle, float* m);   // about x
  static void rotPitch(float angle, float* m);  // about y
  static void rotYaw(float angle, float* m);    // about z

  // Bilinear sample of an interleaved float image, both axes wrapped.
  static void slerpFloat(const float* src, float x, float y, float* out, int width, int height,
                         int channels);

  // out(c, r) = mapB sampled at mapA(c, r); both maps are pixel maps.
  static void mapMerge(float* mapA, float* mapB, float* out, int width, int height, int widthB,
                       int heightB, MAPTYPE type);

  // Kernels: digits are the x then y axis mode (0 clamp, 1 wrap); the Norm
  // kernels take coordinates scaled to (cols - 1, rows - 1).
  template <typename T>
  static void slerp00(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, false, false, false>(src, pt, out, channels);
  }
  template <typename T>
  static void slerp01(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, false, true, false>(src, pt, out, channels);
  }
  template <typename T>
  static void slerp10(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, true, false, false>(src, pt, out, channels);
  }
  template <typename T>
  static void slerp11(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, true, true, false>(src, pt, out, channels);
  }
  template <typename T>
  static void slerpNorm00(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, false, false, true>(src, pt, out, channels);
  }
  template <typename T>
  static void slerpNorm01(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, false, true, true>(src, pt, out, channels);
  }
  template <typename T>
  static void slerpNorm10(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, true, false, true>(src, pt, out, channels);
  }
  template <typename T>
  static void slerpNorm11(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    sample<T, true, true, true>(src, pt, out, channels);
  }

  // Remaps `src` into the caller-allocated `dst` through `map` (two floats per
  // entry; an entry of exactly (0, 0) leaves the pixel as it was) with kernel
  // wrap + 4 * norm, over `threads` row bands.
  template <typename T>
  static void getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int wrap, int norm,
                        int threads) {
    remap<T>(src, dst, map, nullptr, wrap, norm, threads);
  }
  // Same, skipping every pixel whose `mask` byte is 0.
  template <typename T>
  static void getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
                        int wrap, int norm, int threads) {
    remap<T>(src, dst, map, &mask, wrap, norm, threads);
  }

 private:
  // One axis of a kernel: neighbours c0, c1 and the coordinate they bracket.
  template <bool WRAP>
  static inline void axis(float& c, int size, int& c0, int& c1) {
    const float s = static_cast<float>(size);
    if (WRAP) {
      if (c < 0) {
        c = std::fmod(c, s) + s;
      } else if (c >= s) {
        c = std::fmod(c, s);
      }
      // A tiny negative input can round up to exactly `size`; NaN lands here too.
      if (!(c >= 0 && c < s)) c = 0;
      c0 = static_cast<int>(c);
      c1 = c0 + 1 >= size ? 0 : c0 + 1;
    } else {
      c = std::fmax(std::fmin(c, s - 1), 0.0f);
      c0 = static_cast<int>(c);
      c1 = std::min(c0 + 1, size - 1);
    }
  }

  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  static inline void sample(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
    if (channels <= 0) return;
    float x = pt[0], y = pt[1];
    if (NORM) {
      x *= static_cast<float>(src.cols - 1);
      y *= static_cast<float>(src.rows - 1);
    }
    int x0, x1, y0, y1;
    axis<WRAPX>(x, src.cols, x0, x1);
    axis<WRAPY>(y, src.rows, y0, y1);
    const float a = static_cast<float>(x0) + (1.0f - x);
    const float b = static_cast<float>(y0) + (1.0f - y);
    const float ab = a * b;
    const float w00 = ab, w10 = b - ab, w01 = a - ab, w11 = ((1.0f - a) - b) + ab;
    const T* r0 = src.ptr<T>(y0);
    const T* r1 = src.ptr<T>(y1);
    const T p00 = r0[x0], p10 = r0[x1], p01 = r1[x0], p11 = r1[x1];
    using E = typename T::value_type;
    const int n = std::min(channels, static_cast<int>(T::channels));
    for (int k = 0; k < n; ++k) {
      const float s = ((static_cast<float>(p00[k]) * w00 + static_cast<float>(p10[k]) * w10) +
                       static_cast<float>(p01[k]) * w01) +
                      static_cast<float>(p11[k]) * w11;
      if constexpr (std::is_floating_point<E>::value) {
        out[k] = s;
      } else {
        out[k] = static_cast<E>(static_cast<int>(s));
      }
    }
  }

  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  static void rowBand(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                      int rowBegin, int rowEnd, int channels) {
    const bool same = map.rows == dst.rows && map.cols == dst.cols;
    const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
    const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
    for (int i = rowBegin; i < rowEnd; ++i) {
      T* out = dst.ptr<T>(i);
      const cv::Vec2f* mrow = same ? map.ptr<cv::Vec2f>(i) : nullptr;
      const uchar* mk = mask ? mask->ptr<uchar>(i) : nullptr;
      for (int j = 0; j < dst.cols; ++j) {
        if (mk && mk[j] == 0) continue;
        cv::Vec2f pt;
        if (same) {
          pt = mrow[j];
        } else {
          sample<cv::Vec2f, true, false, false>(
              map, cv::Vec2f(static_cast<float>(j) * sx, static_cast<float>(i) * sy), pt, 2);
        }
        if (pt[0] == 0.0f && pt[1] == 0.0f) continue;
        sample<T, WRAPX, WRAPY, NORM>(src, pt, out[j], channels);
      }
    }
  }

  template <typename T>
  static void remap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask, int wrap,
                    int norm, int threads) {
    using Band = void (*)(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Mat*, int, int, int);
    static const Band kBands[8] = {
        rowBand<T, false, false, false>, rowBand<T, false, true, false>, rowBand<T, true, false, false>,
        rowBand<T, true, true, false>,   rowBand<T, false, false, true>, rowBand<T, false, true, true>,
        rowBand<T, true, false, true>,   rowBand<T, true, true, true>,
    };
    if (threads <= 0 || dst.rows <= 0 || wrap < 0 || wrap > 3 || norm < 0 || norm > 1) return;
    const Band band = kBands[wrap + 4 * norm];
    const int rowsPerBand = (dst.rows + threads - 1) / threads;
    const int channels = src.channels();
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int k = 0; k < threads; ++k) {
      const int begin = k * rowsPerBand;
      const int end = std::min(begin + rowsPerBand, dst.rows);
      if (begin >= end) break;  // the surplus bands hold no rows
      workers.emplace_back(band, std::cref(src), std::ref(dst), std::cref(map), mask, begin, end, channels);
    }
    for (auto& w : workers) w.join();
  }
};

}  // namespace tav
