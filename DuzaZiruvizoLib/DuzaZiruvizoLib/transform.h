// Rotation products, float sampling, map composition and the typed bilinear
// kernels with the threaded remap shared by the whole stitching library.
#pragma once

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>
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
  [[gnu::always_inline]] static inline void axis(float& c, int size, int& c0, int& c1) {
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
      // min then max, written so a NaN ends at size - 1 without a libm call.
      const float hi = s - 1;
      c = c < hi ? c : hi;
      c = c > 0 ? c : 0.0f;
      c0 = static_cast<int>(c);
      c1 = std::min(c0 + 1, size - 1);
    }
  }

  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  [[gnu::always_inline]] static inline void sample(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out, int channels) {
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
    const T* r0 = reinterpret_cast<const T*>(src.data + src.step[0] * static_cast<size_t>(y0));
    const T* r1 = reinterpret_cast<const T*>(src.data + src.step[0] * static_cast<size_t>(y1));
    using E = typename T::value_type;
    constexpr int kN = T::channels;
#if defined(__SSE2__)
    if constexpr (std::is_same<E, uchar>::value && kN >= 3 && kN <= 4) {
      // Four lanes, one per channel, with the scalar order of operations, so
      // the result is bit-identical to the scalar path below.
      const __m128 sum = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(load4(r0 + x0), _mm_set1_ps(w00)), _mm_mul_ps(load4(r0 + x1), _mm_set1_ps(w10))),
                     _mm_mul_ps(load4(r1 + x0), _mm_set1_ps(w01))),
          _mm_mul_ps(load4(r1 + x1), _mm_set1_ps(w11)));
      const __m128i v = _mm_cvttps_epi32(sum);
      // Blends stay within 0..255, so the saturating packs only narrow.
      const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v));
      if (channels >= kN) {
#pragma GCC unroll 4
        for (int k = 0; k < kN; ++k) out[k] = static_cast<uchar>(packed >> (8 * k));
      } else {
        for (int k = 0; k < channels; ++k) out[k] = static_cast<uchar>(packed >> (8 * k));
      }
      return;
    }
#endif
    // All four neighbours are loaded before `out` is written: it may alias src.
    float p00[kN], p10[kN], p01[kN], p11[kN];
#pragma GCC unroll 4
    for (int k = 0; k < kN; ++k) {
      p00[k] = static_cast<float>(r0[x0][k]);
      p10[k] = static_cast<float>(r0[x1][k]);
      p01[k] = static_cast<float>(r1[x0][k]);
      p11[k] = static_cast<float>(r1[x1][k]);
    }
    float s[kN];
#pragma GCC unroll 4
    for (int k = 0; k < kN; ++k) s[k] = ((p00[k] * w00 + p10[k] * w10) + p01[k] * w01) + p11[k] * w11;
    auto store = [&](int k) {
      if constexpr (std::is_floating_point<E>::value) {
        out[k] = s[k];
      } else {
        out[k] = static_cast<E>(static_cast<int>(s[k]));
      }
    };
    if (channels >= kN) {
#pragma GCC unroll 4
      for (int k = 0; k < kN; ++k) store(k);  // the usual case, unrolled
    } else {
      for (int k = 0; k < channels; ++k) store(k);
    }
  }

#if defined(__SSE2__)
  // The channels of one 8-bit pixel as floats (zero beyond the pixel).
  template <typename T>
  [[gnu::always_inline]] static inline __m128 load4(const T* px) {
    // Built in registers: a 3-byte copy into a stack word stalls the load.
    const uchar* b8 = reinterpret_cast<const uchar*>(px);
    int word = b8[0] | (b8[1] << 8) | (b8[2] << 16);
    if constexpr (sizeof(T) == 4) word |= b8[3] << 24;
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
  }
#endif

  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  static void rowBand(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                      int rowBegin, int rowEnd, int channels) {
    const bool same = map.rows == dst.rows && map.cols == dst.cols;
    const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
    const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
    for (int i = rowBegin; i < rowEnd; ++i) {
      T* out = dst.ptr<T>(i);
      const uchar* mk = mask ? mask->ptr<uchar>(i) : nullptr;
      if (same) {
        const cv::Vec2f* mrow = map.ptr<cv::Vec2f>(i);
        for (int j = 0; j < dst.cols; ++j) {
          if (mk && mk[j] == 0) continue;
          const cv::Vec2f pt = mrow[j];
          if (pt[0] == 0.0f && pt[1] == 0.0f) continue;
          sample<T, WRAPX, WRAPY, NORM>(src, pt, out[j], channels);
        }
      } else {
        for (int j = 0; j < dst.cols; ++j) {
          if (mk && mk[j] == 0) continue;
          cv::Vec2f pt;
          sample<cv::Vec2f, true, false, false>(
              map, cv::Vec2f(static_cast<float>(j) * sx, static_cast<float>(i) * sy), pt, 2);
          if (pt[0] == 0.0f && pt[1] == 0.0f) continue;
          sample<T, WRAPX, WRAPY, NORM>(src, pt, out[j], channels);
        }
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
