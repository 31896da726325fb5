// Eight-pixel AVX2 pieces of the bilinear kernels, for the source files whose
// hot loops take them (the remap bands, the blending pass). Each piece does,
// lane by lane, the operations of the scalar kernels in transform.h, with no
// fused multiply-add anywhere, so the results are the same bit for bit. The
// functions carry their own target: callers check hasAvx2() first.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstring>

#include <opencv2/core.hpp>

#define TAV_WIDE_SAMPLE 1
#define TAV_AVX2 __attribute__((target("avx2")))
#define TAV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tav::wide {

inline bool hasAvx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// One axis of eight positions, lane by lane the operations of
// Transform::axis. False when a wrapped lane lies outside [0, size) and needs
// the scalar remainder.
template <bool WRAP>
TAV_AVX2_INLINE bool axis8(__m256& c, int size, __m256i& c0, __m256i& c1) {
  const __m256 s = _mm256_set1_ps(static_cast<float>(size));
  const __m256i last = _mm256_set1_epi32(size - 1);
  if (WRAP) {
    const __m256 inside =
        _mm256_and_ps(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps(c, s, _CMP_LT_OQ));
    if (_mm256_movemask_ps(inside) != 0xFF) return false;
    c0 = _mm256_cvttps_epi32(c);
    const __m256i next = _mm256_add_epi32(c0, _mm256_set1_epi32(1));
    c1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(next, last), next);
  } else {
    // minps/maxps return their second operand on NaN, as the scalar form does.
    c = _mm256_max_ps(_mm256_min_ps(c, _mm256_sub_ps(s, _mm256_set1_ps(1.0f))), _mm256_setzero_ps());
    c0 = _mm256_cvttps_epi32(c);
    c1 = _mm256_min_epi32(_mm256_add_epi32(c0, _mm256_set1_epi32(1)), last);
  }
  return true;
}

// The tap weights of Transform::tap from a = x0 + (1 - x) and b = y0 + (1 - y).
struct Weights8 {
  __m256 w00, w10, w01, w11;
};
TAV_AVX2_INLINE Weights8 weights8(__m256 a, __m256 b) {
  const __m256 ab = _mm256_mul_ps(a, b);
  return {ab, _mm256_sub_ps(b, ab), _mm256_sub_ps(a, ab),
          _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), a), b), ab)};
}

// ((p00 w00 + p10 w10) + p01 w01) + p11 w11, in the scalar order.
TAV_AVX2_INLINE __m256 mix8(__m256 p00, __m256 p10, __m256 p01, __m256 p11, const Weights8& w) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p00, w.w00), _mm256_mul_ps(p10, w.w10)), _mm256_mul_ps(p01, w.w01)),
      _mm256_mul_ps(p11, w.w11));
}

// One channel (picked by `sel`) of eight gathered pixels, as floats.
TAV_AVX2_INLINE __m256 channel8(__m256i words, __m256i sel) {
  return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(words, sel));
}

// One channel of four gathered neighbours, blended and truncated.
TAV_AVX2_INLINE __m256i channel(__m256i g00, __m256i g10, __m256i g01, __m256i g11, __m256i sel, const Weights8& w) {
  return _mm256_cvttps_epi32(mix8(channel8(g00, sel), channel8(g10, sel), channel8(g01, sel), channel8(g11, sel), w));
}

// Lanes of 32 bits whose low three bytes are a pixel, packed to 24 bytes.
TAV_AVX2_INLINE __m256i packPixels(__m256i v) {
  const __m256i three = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, three), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

// Stores the 24 bytes of packPixels at `o`.
TAV_AVX2_INLINE void store24(uchar* o, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(v, 1));
}

// An 8-bit three-channel source read by 32-bit gathers.
class ColourSource {
 public:
  // False when byte offsets into `src` do not fit 32-bit lanes.
  static bool fits(const cv::Mat& src) {
    if (src.type() != CV_8UC3 || src.rows < 1 || src.cols < 1) return false;
    const size_t bytes = src.step[0] * static_cast<size_t>(src.rows - 1) + static_cast<size_t>(src.cols) * 3;
    return src.step[0] <= static_cast<size_t>(INT_MAX) && bytes <= static_cast<size_t>(INT_MAX);
  }

  TAV_AVX2 explicit ColourSource(const cv::Mat& src)
      : base_(reinterpret_cast<const int*>(src.data)),
        cols_(src.cols),
        rows_(src.rows),
        // A 4-byte load of a 3-byte pixel must end inside the image.
        lastWord_(_mm256_set1_epi32((src.rows - 1) * static_cast<int>(src.step[0]) + src.cols * 3 - 4)),
        lastPair_(_mm256_set1_epi32((src.rows - 1) * static_cast<int>(src.step[0]) + src.cols * 3 - 8)),
        step_(_mm256_set1_epi32(static_cast<int>(src.step[0]))),
        stepBytes_(static_cast<unsigned>(src.step[0])),
        bytes_(static_cast<unsigned>((src.rows - 1) * src.step[0] + src.cols * 3)) {}

  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // The three channels, each truncated to an int32 lane, of the samples at
  // pixel coordinates (x, y), as Transform::blend<cv::Vec3b> computes them.
  // False, with nothing read, when a lane needs the scalar kernel.
  // With `at`, also the byte offsets of the top-left neighbours there.
  template <bool WRAPX, bool WRAPY>
  TAV_AVX2_INLINE bool sample(__m256 x, __m256 y, __m256i& t0, __m256i& t1, __m256i& t2,
                              __m256i* at = nullptr) const {
    __m256i x0, x1, y0, y1;
    if (!axis8<WRAPX>(x, cols_, x0, x1) || !axis8<WRAPY>(y, rows_, y0, y1)) return false;
    const __m256i r0 = _mm256_mullo_epi32(y0, step_), r1 = _mm256_mullo_epi32(y1, step_);
    const __m256i c0 = _mm256_add_epi32(_mm256_add_epi32(x0, x0), x0);
    const __m256i c1 = _mm256_add_epi32(_mm256_add_epi32(x1, x1), x1);
    const __m256i o00 = _mm256_add_epi32(r0, c0), o10 = _mm256_add_epi32(r0, c1);
    const __m256i o01 = _mm256_add_epi32(r1, c0), o11 = _mm256_add_epi32(r1, c1);
    // Where every lane's right neighbour is the next pixel and an 8-byte load
    // ends inside the image, one 64-bit gather per row reads both neighbours:
    // half the gathered elements.
    const __m256i nearRows = _mm256_max_epi32(o00, o01);
    const bool pairs = _mm256_movemask_epi8(_mm256_cmpeq_epi32(x1, _mm256_add_epi32(x0, _mm256_set1_epi32(1)))) == -1 &&
                       _mm256_movemask_epi8(_mm256_cmpgt_epi32(nearRows, lastPair_)) == 0;
    if (!pairs) {
      const __m256i far = _mm256_max_epi32(nearRows, _mm256_max_epi32(o10, o11));
      if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(far, lastWord_)) != 0) return false;
    }
    if (at) *at = o00;
    const __m256 one = _mm256_set1_ps(1.0f);
    const Weights8 w = weights8(_mm256_add_ps(_mm256_cvtepi32_ps(x0), _mm256_sub_ps(one, x)),
                                _mm256_add_ps(_mm256_cvtepi32_ps(y0), _mm256_sub_ps(one, y)));
    __m256i g00, g10, g01, g11;
    if (pairs) {
      gatherPairs(o00, g00, g10);
      gatherPairs(o01, g01, g11);
    } else {
      g00 = _mm256_i32gather_epi32(base_, o00, 1);
      g10 = _mm256_i32gather_epi32(base_, o10, 1);
      g01 = _mm256_i32gather_epi32(base_, o01, 1);
      g11 = _mm256_i32gather_epi32(base_, o11, 1);
    }
    // Byte k of each 32-bit lane into that lane's low byte (indices are per 128 bits).
    const __m256i lane = _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12);
    const __m256i sel0 = _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(0x80808000u)));
    const __m256i sel1 = _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(0x80808001u)));
    const __m256i sel2 = _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(0x80808002u)));
    t0 = channel(g00, g10, g01, g11, sel0, w);
    t1 = channel(g00, g10, g01, g11, sel1, w);
    t2 = channel(g00, g10, g01, g11, sel2, w);
    return true;
  }

  // Asks the cache for the two rows of neighbours at the first and last of
  // eight byte offsets, those inside the image.
  TAV_AVX2_INLINE void prefetch(__m256i o) const {
    alignas(32) int at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), o);
    const char* base = reinterpret_cast<const char*>(base_);
    for (int k : {0, 7}) {
      const unsigned a = static_cast<unsigned>(at[k]);
      if (a >= bytes_) continue;
      _mm_prefetch(base + a, _MM_HINT_T0);
      if (bytes_ - a > stepBytes_) _mm_prefetch(base + a + stepBytes_, _MM_HINT_T0);
    }
  }

 private:
  // The pixels at byte offsets o (left) and o + 3 (right), one per 32-bit lane
  // in its low three bytes, from 8-byte loads at o.
  TAV_AVX2_INLINE void gatherPairs(__m256i o, __m256i& left, __m256i& right) const {
    // Eight plain 8-byte loads: two 64-bit gathers cost more on the machines
    // measured, and the loads need not wait for each other.
    alignas(32) int at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), o);
    const char* bytes = reinterpret_cast<const char*>(base_);
    long long w[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&w[k], bytes + at[k], 8);
    // Lanes 0 1 4 5 in one register, 2 3 6 7 in the other, so the in-lane
    // unpacks below give back the order 0..7.
    const __m256i a = _mm256_set_epi64x(w[5], w[4], w[1], w[0]);
    const __m256i b = _mm256_set_epi64x(w[7], w[6], w[3], w[2]);
    // Per 128 bits: left of pixel 0, left of pixel 1, right of 0, right of 1.
    const __m256i split = _mm256_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1,  //
                                           0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
    const __m256i sa = _mm256_shuffle_epi8(a, split), sb = _mm256_shuffle_epi8(b, split);
    left = _mm256_unpacklo_epi64(sa, sb);
    right = _mm256_unpackhi_epi64(sa, sb);
  }

  const int* base_;
  int cols_, rows_;
  __m256i lastWord_, lastPair_, step_;
  unsigned stepBytes_, bytes_;
};

}  // namespace tav::wide

#endif
