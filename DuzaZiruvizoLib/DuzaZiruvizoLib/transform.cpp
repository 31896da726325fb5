/*
 * Multiplies rotations into a 3 x 3 matrix, samples and merges float maps with wrap-around, and
 * remaps 8-bit colour rows eight pixels at a time with AVX2. mapMerge() calls slerpFloat() for
 * every output entry. colourBandWide() checks whether the wide path applies, then picks by kernel
 * number both an instance of colourRows() and the scalar kernel that handles what the wide code
 * cannot. If it returns false it has written nothing, and the band is still to be done by the
 * caller.
 */
#include "DuzaZiruvizoLib/transform.h"

#include "DuzaZiruvizoLib/wide_sample.h"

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

// Reducing in degrees first makes whole turns drop out exactly, so 450 gives the same bits as 90.
// fmod keeps the sign: -450 becomes -90.
void sinCos(float angle, float& s, float& c) {
  const float a = std::fmod(angle, 360.0f) * kDegToRad;
  s = std::sin(a);
  c = std::cos(a);
}

}  // namespace

// Multiplies `m` by a right-handed rotation about x. `m` must already hold a matrix, for instance
// the identity.
void Transform::rotRoll(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  mulRight(m, r);
}

// The same about y; the minus sign sits in the lower left so that the turn stays right-handed.
void Transform::rotPitch(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  mulRight(m, r);
}

// The same about z: at 90 degrees x goes to y.
void Transform::rotYaw(float angle, float* m) {
  float s, c;
  sinCos(angle, s, c);
  const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  mulRight(m, r);
}

// Bilinear sample of an interleaved float image whose left and right edges, and top and bottom
// edges, are joined. `width` and `height` must be positive, and `out` needs room for `channels`
// values.
void Transform::slerpFloat(const float* src, float x, float y, float* out, int width, int height,
                           int channels) {
  if (channels <= 0) return;
  // Brings a coordinate into [0, size) and finds its two neighbours. With size 4, -0.5 becomes 3.5
  // and the neighbours are columns 3 and 0.
  auto wrapAxis = [](float& c, int size, int& c0, int& c1) {
    const float s = static_cast<float>(size);
    if (c < 0) {
      c = std::fmod(c, s) + s;
    } else if (c >= s) {
      c = std::fmod(c, s);
    }
    // A tiny negative value plus `size` can round to `size` itself, which would index one past the
    // end.
    if (!(c >= 0 && c < s)) c = 0;  // rounded up to `size`, or NaN
    c0 = static_cast<int>(c);
    c1 = c0 + 1 >= size ? 0 : c0 + 1;
  };
  int x0, x1, y0, y1;
  wrapAxis(x, width, x0, x1);
  wrapAxis(y, height, y0, y1);
  // Weight of the nearer-to-zero neighbour, one minus the fraction: x = 3.25 gives 3 + (1 - 3.25)
  // = 0.75.
  const float a = static_cast<float>(x0) + (1.0f - x);
  const float b = static_cast<float>(y0) + (1.0f - y);
  const float ab = a * b;
  // The products a*b, (1-a)*b, a*(1-b) and (1-a)*(1-b), multiplied out; in the names the first
  // digit is the x neighbour and the second the y neighbour.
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

// Replaces each position in mapA by the value mapB holds there, so `out` leads straight to where
// mapB points. `out` must not share memory with mapB, since later entries still sample from it.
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

#if defined(TAV_WIDE_SAMPLE)
namespace {

using ColourKernel = void (*)(const cv::Mat&, const cv::Vec2f&, cv::Vec3b&, int);
// Remaps rows [rowBegin, rowEnd) for one combination of wrap and norm, fixed at compile time.
// `kernel` must be the scalar kernel of the same combination, or the leftover and fallback pixels
// would follow other rules.
template <bool WRAPX, bool WRAPY, bool NORM>
TAV_AVX2 void colourRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask, int rowBegin,
                         int rowEnd, ColourKernel kernel) {
  const wide::ColourSource source(src);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  // The tiles of the scalar bands, for the same reason: a tile's source rows
  // stay in the cache. Every pixel is computed on its own, so the order changes nothing.
  constexpr int tileRows = 64, tileCols = 512;
  // Rounds down to a multiple of eight: 531 columns give 528 wide ones and 3 for the scalar loop.
  const int wideCols = dst.cols & ~7;
  for (int rb = rowBegin; rb < rowEnd; rb += tileRows) {
    const int re = std::min(rb + tileRows, rowEnd);
    for (int cb = 0; cb < wideCols; cb += tileCols) {
      const int ce = std::min(cb + tileCols, wideCols);
      for (int i = rb; i < re; ++i) {
        const float* m = map.ptr<float>(i);
        uchar* out = dst.ptr<uchar>(i);
        const uchar* mk = mask ? mask->ptr<uchar>(i) : nullptr;
        for (int j = cb; j < ce; j += 8) {
          // Sixteen floats, the x, y pairs of eight pixels; no alignment is needed.
          const __m256 lo = _mm256_loadu_ps(m + 2 * j), hi = _mm256_loadu_ps(m + 2 * j + 8);
          // The shuffles leave pixels 0 1 4 5 | 2 3 6 7; the permute restores the order.
          __m256 x = _mm256_castpd_ps(_mm256_permute4x64_pd(
              _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
          __m256 y = _mm256_castpd_ps(_mm256_permute4x64_pd(
              _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
          // Tested before scaling, because a source one pixel wide would turn every x into 0.
          // Negative zero counts as zero and NaN does not, as in the scalar test.
          __m256 skip = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ),
                                      _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_EQ_OQ));
          if (mk) {
            const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mk + j)));
            skip = _mm256_or_ps(skip, _mm256_castsi256_ps(_mm256_cmpeq_epi32(bytes, _mm256_setzero_si256())));
          }
          // Bit k stands for pixel j + k; if all eight are skipped, the destination is not
          // touched.
          const int skipBits = _mm256_movemask_ps(skip);
          if (skipBits == 0xFF) continue;
          if (NORM) {
            x = _mm256_mul_ps(x, _mm256_set1_ps(static_cast<float>(source.cols() - 1)));
            y = _mm256_mul_ps(y, _mm256_set1_ps(static_cast<float>(source.rows() - 1)));
          }
          __m256i t0, t1, t2;
          // When the group cannot be sampled wide, its pixels go one by one to the scalar kernel.
          // It gets the raw map entries, not the scaled x and y, since the norm kernels scale for
          // themselves.
          if (!source.sample<WRAPX, WRAPY>(x, y, t0, t1, t2)) {
            for (int k = 0; k < 8; ++k) {
              if (skipBits & (1 << k)) continue;
              const cv::Vec2f pt(m[2 * (j + k)], m[2 * (j + k) + 1]);
              kernel(src, pt, *reinterpret_cast<cv::Vec3b*>(out + 3 * (j + k)), 3);
            }
            continue;
          }
          // Each channel narrowed to its low byte, as the scalar cast does.
          __m256i v = _mm256_or_si256(
              _mm256_or_si256(_mm256_and_si256(t0, lowByte), _mm256_slli_epi32(_mm256_and_si256(t1, lowByte), 8)),
              _mm256_slli_epi32(t2, 16));
          v = wide::packPixels(v);
          uchar* o = out + 3 * j;
          // The store covers all 24 bytes, so skipped pixels have to be given their old bytes
          // back. These are read as 16 + 8 bytes, which ends exactly with the group's last pixel.
          // The skip lanes are packed like the pixels, so each one covers its own three bytes.
          if (skipBits) {
            const __m256i old =
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o))),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o + 16)), 1);
            v = _mm256_blendv_epi8(v, old, wide::packPixels(_mm256_castps_si256(skip)));
          }
          wide::store24(o, v);
        }
      }
    }
    // The up to seven columns after the last full group, with the same skip rules as above.
    for (int i = rb; i < re; ++i) {
      const float* m = map.ptr<float>(i);
      uchar* out = dst.ptr<uchar>(i);
      const uchar* mk = mask ? mask->ptr<uchar>(i) : nullptr;
      for (int j = wideCols; j < dst.cols; ++j) {
        if (mk && mk[j] == 0) continue;
        const cv::Vec2f pt(m[2 * j], m[2 * j + 1]);
        if (pt[0] == 0.0f && pt[1] == 0.0f) continue;
        kernel(src, pt, *reinterpret_cast<cv::Vec3b*>(out + 3 * j), 3);
      }
    }
  }
}

}  // namespace
#endif

bool Transform::colourBandWide(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                               int kernel, int rowBegin, int rowEnd) {
#if defined(TAV_WIDE_SAMPLE)
  // The processor check comes before any call into AVX2 code, and the range check keeps `kernel`
  // within the two tables of eight.
  if (!wide::hasAvx2() || kernel < 0 || kernel > 7) return false;
  if (!wide::ColourSource::fits(src) || dst.type() != CV_8UC3 || map.type() != CV_32FC2) return false;
  if (mask && mask->type() != CV_8UC1) return false;
  // Eight pixels are read before any is written, in tiles: a destination
  // sharing the source's memory keeps the pixel-by-pixel, row-by-row order.
  if (overlaps(src, dst)) return false;
  using Rows = void (*)(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Mat*, int, int, ColourKernel);
  // The index is 4 * norm + 2 * wrapX + wrapY in this table and the next, so their orders must
  // match: 6 pairs colourRows<true, false, true> with slerpNorm10.
  static const Rows kRows[8] = {
      colourRows<false, false, false>, colourRows<false, true, false>, colourRows<true, false, false>,
      colourRows<true, true, false>,   colourRows<false, false, true>, colourRows<false, true, true>,
      colourRows<true, false, true>,   colourRows<true, true, true>,
  };
  static const ColourKernel kKernels[8] = {
      slerp00<cv::Vec3b>,     slerp01<cv::Vec3b>,     slerp10<cv::Vec3b>,     slerp11<cv::Vec3b>,
      slerpNorm00<cv::Vec3b>, slerpNorm01<cv::Vec3b>, slerpNorm10<cv::Vec3b>, slerpNorm11<cv::Vec3b>,
  };
  kRows[kernel](src, dst, map, mask, rowBegin, rowEnd, kKernels[kernel]);
  return true;
#else
  (void)src, (void)dst, (void)map, (void)mask, (void)kernel, (void)rowBegin, (void)rowEnd;
  return false;
#endif
}

}  // namespace tav
