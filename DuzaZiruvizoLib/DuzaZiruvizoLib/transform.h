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
#include <type_traits>
#include <vector>

#include "DuzaZiruvizoLib/worker_runner.h"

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

  // The tap of a kernel: the four neighbours of a sample position and their
  // weights. Tables of one size sampled at one position share it, so a caller
  // reading several such tables computes it once: blend(table, tap, out, c) is
  // then the kernel's sample, bit for bit.
  struct Tap {
    int x0, x1, y0, y1;
    float w00, w10, w01, w11;
  };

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

  template <bool WRAPX, bool WRAPY, bool NORM>
  [[gnu::always_inline]] static inline Tap tap(float x, float y, int cols, int rows) {
    if (NORM) {
      x *= static_cast<float>(cols - 1);
      y *= static_cast<float>(rows - 1);
    }
    Tap t;
    axis<WRAPX>(x, cols, t.x0, t.x1);
    axis<WRAPY>(y, rows, t.y0, t.y1);
    const float a = static_cast<float>(t.x0) + (1.0f - x);
    const float b = static_cast<float>(t.y0) + (1.0f - y);
    const float ab = a * b;
    t.w00 = ab;
    t.w10 = b - ab;
    t.w01 = a - ab;
    t.w11 = ((1.0f - a) - b) + ab;
    return t;
  }

  template <typename T>
  [[gnu::always_inline]] static inline void blend(const cv::Mat& src, const Tap& t, T& out, int channels) {
    const T* r0 = reinterpret_cast<const T*>(src.data + src.step[0] * static_cast<size_t>(t.y0));
    const T* r1 = reinterpret_cast<const T*>(src.data + src.step[0] * static_cast<size_t>(t.y1));
    using E = typename T::value_type;
    constexpr int kN = T::channels;
#if defined(__SSE2__)
    if constexpr (std::is_same<E, uchar>::value && kN >= 3 && kN <= 4) {
      // Four lanes, one per channel, with the scalar order of operations, so
      // the result is bit-identical to the scalar path below.
      // Below the last row a whole-word load of a 3-byte pixel stays inside
      // the image (its fourth byte belongs to the next row or the row gap).
      const bool word = kN == 4 || (t.y0 < src.rows - 1 && t.y1 < src.rows - 1);
      const __m128 sum = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(load4(r0 + t.x0, word), _mm_set1_ps(t.w00)),
                                _mm_mul_ps(load4(r0 + t.x1, word), _mm_set1_ps(t.w10))),
                     _mm_mul_ps(load4(r1 + t.x0, word), _mm_set1_ps(t.w01))),
          _mm_mul_ps(load4(r1 + t.x1, word), _mm_set1_ps(t.w11)));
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
      p00[k] = static_cast<float>(r0[t.x0][k]);
      p10[k] = static_cast<float>(r0[t.x1][k]);
      p01[k] = static_cast<float>(r1[t.x0][k]);
      p11[k] = static_cast<float>(r1[t.x1][k]);
    }
    float s[kN];
#pragma GCC unroll 4
    for (int k = 0; k < kN; ++k) s[k] = ((p00[k] * t.w00 + p10[k] * t.w10) + p01[k] * t.w01) + p11[k] * t.w11;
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

 private:
  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  [[gnu::always_inline]] static inline void sample(const cv::Mat& src, const cv::Vec<float, 2>& pt, T& out,
                                                   int channels) {
    if (channels <= 0) return;
    blend<T>(src, tap<WRAPX, WRAPY, NORM>(pt[0], pt[1], src.cols, src.rows), out, channels);
  }

#if defined(__SSE2__)
  // The channels of one 8-bit pixel as floats (zero beyond the pixel).
  template <typename T>
  [[gnu::always_inline]] static inline __m128 load4(const T* px, bool wholeWord) {
    const uchar* b8 = reinterpret_cast<const uchar*>(px);
    int word;
    if (wholeWord) {
      std::memcpy(&word, b8, 4);
      if constexpr (sizeof(T) == 3) word &= 0xFFFFFF;
    } else {
      // Built in registers: a 3-byte copy into a stack word stalls the load.
      word = b8[0] | (b8[1] << 8) | (b8[2] << 16);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
  }

  // min(v, hi) for 32-bit lanes (SSE2 has no integer min).
  static inline __m128i minEpi32(__m128i v, __m128i hi) {
    const __m128i over = _mm_cmpgt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
  }

  // One axis of four positions at once, lane by lane the same operations as
  // `axis`. False when a wrapped lane needs the scalar remainder.
  template <bool WRAP>
  [[gnu::always_inline]] static inline bool axis4(__m128& c, int size, __m128i& c0, __m128i& c1) {
    const __m128 s = _mm_set1_ps(static_cast<float>(size));
    if (WRAP) {
      const __m128 inside = _mm_and_ps(_mm_cmpge_ps(c, _mm_setzero_ps()), _mm_cmplt_ps(c, s));
      if (_mm_movemask_ps(inside) != 0xF) return false;
      c0 = _mm_cvttps_epi32(c);
      const __m128i next = _mm_add_epi32(c0, _mm_set1_epi32(1));
      c1 = _mm_andnot_si128(_mm_cmpgt_epi32(next, _mm_set1_epi32(size - 1)), next);
    } else {
      // minps/maxps pick their second operand on NaN, as the scalar form does.
      c = _mm_max_ps(_mm_min_ps(c, _mm_sub_ps(s, _mm_set1_ps(1.0f))), _mm_setzero_ps());
      c0 = _mm_cvttps_epi32(c);
      c1 = minEpi32(_mm_add_epi32(c0, _mm_set1_epi32(1)), _mm_set1_epi32(size - 1));
    }
    return true;
  }

  // Taps of the four map entries at `xy` (x, y interleaved).
  template <bool WRAPX, bool WRAPY, bool NORM>
  [[gnu::always_inline]] static inline void taps4(const float* xy, int cols, int rows, Tap* out) {
    const __m128 lo = _mm_loadu_ps(xy), hi = _mm_loadu_ps(xy + 4);
    __m128 x = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 y = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    if (NORM) {
      x = _mm_mul_ps(x, _mm_set1_ps(static_cast<float>(cols - 1)));
      y = _mm_mul_ps(y, _mm_set1_ps(static_cast<float>(rows - 1)));
    }
    __m128i x0, x1, y0, y1;
    if (!axis4<WRAPX>(x, cols, x0, x1) || !axis4<WRAPY>(y, rows, y0, y1)) {
      for (int k = 0; k < 4; ++k) out[k] = tap<WRAPX, WRAPY, NORM>(xy[2 * k], xy[2 * k + 1], cols, rows);
      return;
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 a = _mm_add_ps(_mm_cvtepi32_ps(x0), _mm_sub_ps(one, x));
    const __m128 b = _mm_add_ps(_mm_cvtepi32_ps(y0), _mm_sub_ps(one, y));
    const __m128 ab = _mm_mul_ps(a, b);
    alignas(16) int ix0[4], ix1[4], iy0[4], iy1[4];
    alignas(16) float w00[4], w10[4], w01[4], w11[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix0), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(ix1), x1);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy0), y0);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy1), y1);
    _mm_store_ps(w00, ab);
    _mm_store_ps(w10, _mm_sub_ps(b, ab));
    _mm_store_ps(w01, _mm_sub_ps(a, ab));
    _mm_store_ps(w11, _mm_add_ps(_mm_sub_ps(_mm_sub_ps(one, a), b), ab));
    for (int k = 0; k < 4; ++k) out[k] = Tap{ix0[k], ix1[k], iy0[k], iy1[k], w00[k], w10[k], w01[k], w11[k]};
  }
#endif

  // Rows [rowBegin, rowEnd) of an 8-bit colour remap through a map of the
  // destination's size, eight pixels per step on AVX2 machines, bit-identical
  // to the per-pixel kernel `kernel` (wrap + 4 * norm). False, with nothing
  // written, when this machine or these images can't take that path.
  static bool colourBandWide(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                             int kernel, int rowBegin, int rowEnd);

  // Destination tile of the remap bands (rows, columns), and the rows of a
  // band one thread takes at a time.
  static constexpr int kTileRows = 16, kTileCols = 512, kUnitRows = 16;

  // Whether the pixel bytes of two images share memory.
  static bool overlaps(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) return false;
    const uchar* aEnd = a.data + a.step[0] * static_cast<size_t>(a.rows - 1) + a.cols * a.elemSize();
    const uchar* bEnd = b.data + b.step[0] * static_cast<size_t>(b.rows - 1) + b.cols * b.elemSize();
    return a.data < bEnd && b.data < aEnd;
  }

  // Columns [begin, end) of one destination row from a map row of the same size.
  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  [[gnu::always_inline]] static inline void span(const cv::Mat& src, T* out, const cv::Vec2f* mrow, const uchar* mk,
                                                 int begin, int end, int channels) {
    int j = begin;
#if defined(__SSE2__)
    for (; j + 4 <= end; j += 4) {
      Tap taps[4];
      taps4<WRAPX, WRAPY, NORM>(mrow[j].val, src.cols, src.rows, taps);
      for (int k = 0; k < 4; ++k) {
        if (mk && mk[j + k] == 0) continue;
        if (mrow[j + k][0] == 0.0f && mrow[j + k][1] == 0.0f) continue;
        blend<T>(src, taps[k], out[j + k], channels);
      }
    }
#endif
    for (; j < end; ++j) {
      if (mk && mk[j] == 0) continue;
      const cv::Vec2f pt = mrow[j];
      if (pt[0] == 0.0f && pt[1] == 0.0f) continue;
      sample<T, WRAPX, WRAPY, NORM>(src, pt, out[j], channels);
    }
  }

  template <typename T, bool WRAPX, bool WRAPY, bool NORM>
  static void rowBand(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                      int rowBegin, int rowEnd, int channels) {
    if (channels <= 0) return;
    const bool same = map.rows == dst.rows && map.cols == dst.cols;
    if constexpr (std::is_same<T, cv::Vec3b>::value) {
      if (same && channels == 3 &&
          colourBandWide(src, dst, map, mask, 2 * WRAPX + WRAPY + 4 * NORM, rowBegin, rowEnd)) {
        return;
      }
    }
    const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
    const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
    if (same) {
      // Tiles of the band rather than whole rows: neighbouring destination
      // pixels of a fisheye map read neighbouring source rows, which then stay
      // in the cache. Every pixel is computed on its own, so the order changes
      // nothing unless the destination shares the source's memory; then the
      // rows go one after the other.
      const bool tiled = !overlaps(src, dst);
      const int tileRows = tiled ? kTileRows : 1, tileCols = tiled ? kTileCols : dst.cols;
      for (int rb = rowBegin; rb < rowEnd; rb += tileRows) {
        const int re = std::min(rb + tileRows, rowEnd);
        for (int cb = 0; cb < dst.cols; cb += tileCols) {
          const int ce = std::min(cb + tileCols, dst.cols);
          for (int i = rb; i < re; ++i) {
            span<T, WRAPX, WRAPY, NORM>(src, dst.ptr<T>(i), map.ptr<cv::Vec2f>(i),
                                        mask ? mask->ptr<uchar>(i) : nullptr, cb, ce, channels);
          }
        }
      }
      return;
    }
    for (int i = rowBegin; i < rowEnd; ++i) {
      T* out = dst.ptr<T>(i);
      const uchar* mk = mask ? mask->ptr<uchar>(i) : nullptr;
      for (int j = 0; j < dst.cols; ++j) {
        if (mk && mk[j] == 0) continue;
        cv::Vec2f pt;
        sample<cv::Vec2f, true, false, false>(map, cv::Vec2f(static_cast<float>(j) * sx, static_cast<float>(i) * sy),
                                              pt, 2);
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
    const int channels = src.channels();
    // Bands of kUnitRows rows handed out to the threads as they come free:
    // rows near a fisheye's rim cost less than its centre, so fixed shares
    // left threads waiting on the slowest. A thread that cannot start leaves
    // none running and no band half written; the error then passes on.
    const int units = (dst.rows + kUnitRows - 1) / kUnitRows;
    runTiles(units, threads, [&](int u) {
      band(src, dst, map, mask, u * kUnitRows, std::min(dst.rows, (u + 1) * kUnitRows), channels);
    });
  }
};

}  // namespace tav
