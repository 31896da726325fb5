// The blending pass and its kernels: every output pixel looks up its place in
// the coarse tables, the lenses that weigh there, their source positions and
// samples, and writes the weighted mean.
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <sstream>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SeamFinder.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/wide_sample.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl";
constexpr int kPassThreads = 8;

using Vec1b = cv::Vec<uchar, 1>;
using Vec1w = cv::Vec<ushort, 1>;
using Vec1f = cv::Vec<float, 1>;

// v + 0.5 truncated: the kernels whose sums never leave the type's range.
template <typename E>
E truncating(float v) {
  return static_cast<E>(static_cast<int>(v + 0.5f));
}

// v + 0.5 rounded half to even, then clamped: half a level above the nearest
// integer on average, as the colour kernels have always written it.
template <typename E>
E saturating(float v) {
  return cv::saturate_cast<E>(v + 0.5f);
}

// The candidate cells' columns of table coordinate sx and rows of sy, in an
// index table of w x h cells.
inline void candidateColumns(int w, float sx, int& x0, int& x1) {
  x0 = static_cast<int>(sx);
  if (x0 == w) x0 = 0;
  x1 = static_cast<int>(sx + 1);
  if (x1 >= w) x1 = 0;
  // Positions outside the table (a degenerate rotation) read its border.
  x0 = std::min(std::max(x0, 0), w - 1);
  x1 = std::min(std::max(x1, 0), w - 1);
}
inline void candidateRows(int h, float sy, int& y0, int& y1) {
  y0 = static_cast<int>(sy);
  y1 = static_cast<int>(sy + 1);
  if (y1 >= h) y1 = h - 1;
  y0 = std::min(std::max(y0, 0), h - 1);
  y1 = std::max(y1, 0);
}

// Bits of the lenses with weight in the four table cells around (sx, sy).
inline int candidates(const cv::Mat& index, float sx, float sy) {
  int x0, x1, y0, y1;
  candidateColumns(index.cols, sx, x0, x1);
  candidateRows(index.rows, sy, y0, y1);
  const uchar* r0 = index.ptr<uchar>(y0);
  const uchar* r1 = index.ptr<uchar>(y1);
  return r0[x0] | r0[x1] | r1[x0] | r1[x1];
}

// Samples every candidate lens with weight at table coordinate (sx, sy):
// add(k, sample, alpha, tap) for each; returns the sum of their weights. The
// lens views all have the table's size, so one column-wrapping tap serves the
// alpha, the map (and a gain) of every lens.
template <typename T, typename Add>
inline float forEachLens(const cv::Mat& index, const std::vector<cv::Mat>& alphaViews,
                         const std::vector<cv::Mat>& mapViews, const std::vector<cv::Mat>& images, int n, float sx,
                         float sy, Add&& add) {
  const int mask = candidates(index, sx, sy);
  float w = 0;
  if (mask == 0) return w;
  const Transform::Tap tap =
      Transform::tap<true, false, false>(sx, sy, alphaViews[0].cols, alphaViews[0].rows);
  for (int k = 0; k < n; ++k) {
    if (!(mask & (1 << k))) continue;
    Vec1f a;
    Transform::blend<Vec1f>(alphaViews[k], tap, a, 1);
    if (!(a[0] > 0)) continue;
    cv::Vec2f uv;
    Transform::blend<cv::Vec2f>(mapViews[k], tap, uv, 2);
    T p;
    Transform::slerpNorm00<T>(images[k], uv, p, T::channels);
    add(k, p, a[0], tap);
    w += a[0];
  }
  return w;
}

// Whether two images may share pixel memory (their whole buffers are compared).
inline bool sharesMemory(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && !b.empty() && a.datastart < b.dataend && b.datastart < a.dataend;
}

// Output blocks: rows, and columns per span. A span's neighbouring pixels read
// neighbouring source rows of a fisheye, which then stay in the cache; a
// whole row walks a circle of each lens across the frame.
constexpr int kBlockRows = 16, kSpanCols = 256;

// Rows [begin, end) of `out` by blocks of kBlockRows rows, each block walked
// span by span: span(y, row, first column, end column). The cancel word is read
// before each block, so a cancel leaves every row fully written or untouched.
// Every pixel is computed on its own, so the order changes nothing, unless the
// output shares an input's memory: then the rows go one after the other.
template <typename T, typename Span>
inline void walkBlocks(cv::Mat& out, const std::vector<cv::Mat>& images, int begin, int end,
                       const std::atomic<int32_t>& cancel, Span&& span) {
  bool tiled = true;
  for (const cv::Mat& in : images) tiled = tiled && !sharesMemory(in, out);
  const int blockRows = tiled ? kBlockRows : 1, spanCols = tiled ? kSpanCols : out.cols;
  for (int rb = begin; rb < end; rb += blockRows) {
    if (cancel.load() != 0) return;
    const int re = std::min(rb + blockRows, end);
    for (int cb = 0; cb < out.cols; cb += spanCols) {
      const int ce = std::min(cb + spanCols, out.cols);
      for (int y = rb; y < re; ++y) span(y, out.ptr<T>(y), cb, ce);
    }
  }
}

// walkBlocks with fn(pixel, sx, sy) at each pixel's table coordinate, turned by `turn`.
template <typename T, typename Turn, typename Fn>
inline void walkRows(cv::Mat& out, const std::vector<cv::Mat>& images, int begin, int end, float kx, float ky,
                     const std::atomic<int32_t>& cancel, Turn&& turn, Fn&& fn) {
  walkBlocks<T>(out, images, begin, end, cancel, [&](int y, T* row, int cb, int ce) {
    for (int x = cb; x < ce; ++x) {
      float sx = x * kx, sy = ky * y;
      turn(sx, sy);
      fn(row[x], sx, sy);
    }
  });
}

// The plain kernel's 8-bit three-channel body with no rotation, eight pixels
// at a time on machines with AVX2, bit for bit the per-pixel body. Without a
// rotation the table tap's x half depends only on the output column and its y
// half only on the row, so the columns' halves are prepared once per pass. An
// output column lies within a fraction of a table cell of its neighbour, so
// eight neighbours usually read their table cells from one window of four
// cells, picked by permutes; other groups gather them. Samples whose 4-byte
// loads would leave the frame, and the last columns short of a group, go to
// the per-pixel body.
class PlainWide {
 public:
  using Pixel = void (*)(const void* context, int x, int y, cv::Vec3b& px);

  PlainWide(const cv::Mat& index, const std::vector<cv::Mat>& alphaViews, const std::vector<cv::Mat>& mapViews,
            const std::vector<cv::Mat>& images, const cv::Mat& out, int n, float kx, float ky)
      : index_(index), alphaViews_(alphaViews), mapViews_(mapViews), images_(images), n_(n), ky_(ky) {
#if defined(TAV_WIDE_SAMPLE)
    if (!wide::hasAvx2() || out.type() != CV_8UC3 || n < 1 || n > 2 || index.type() != CV_8UC1 || index.empty()) {
      return;
    }
    const cv::Size table = alphaViews[0].size();
    if (table.width < 1 || table.height < 1) return;
    for (int k = 0; k < n; ++k) {
      if (alphaViews[k].type() != CV_32FC1 || alphaViews[k].size() != table || mapViews[k].type() != CV_32FC2 ||
          mapViews[k].size() != table || !wide::ColourSource::fits(images[k]) || sharesMemory(images[k], out)) {
        return;
      }
    }
    const int cols = out.cols, groups = cols / 8;
    tx0_.resize(cols), tx1_.resize(cols), cx0_.resize(cols), cx1_.resize(cols), ta_.resize(cols);
    for (int x = 0; x < cols; ++x) {
      const float sx = x * kx;
      float c = sx;
      Transform::axis<true>(c, table.width, tx0_[x], tx1_[x]);
      ta_[x] = static_cast<float>(tx0_[x]) + (1.0f - c);
      candidateColumns(index.cols, sx, cx0_[x], cx1_[x]);
    }
    window_.assign(groups, -1);
    for (int g = 0; g < groups; ++g) {
      const int base = tx0_[8 * g];
      bool near = base + 8 <= table.width && base + 8 <= index.cols;
      for (int x = 8 * g; x < 8 * g + 8 && near; ++x) {
        for (int c : {tx0_[x], tx1_[x], cx0_[x], cx1_[x]}) near = near && c >= base && c <= base + 3;
      }
      if (near) window_[g] = base;
    }
    ready_ = true;
#else
    (void)out, (void)kx;
#endif
  }

  bool ready() const { return ready_; }

  // Columns [begin, end) of output row y; begin is a multiple of 8. `trail`
  // holds, per lens and group of the row, the source offsets of the row above
  // when `above` says it was walked: the next row's samples are asked for
  // early from them.
  void span(int y, cv::Vec3b* row, int begin, int end, Pixel pixel, const void* context, int* trail,
            bool above) const;
  // Ints of `trail` per lens.
  int trailStride() const { return static_cast<int>(window_.size() + 1) * 8; }

 private:
  const cv::Mat& index_;
  const std::vector<cv::Mat>& alphaViews_;
  const std::vector<cv::Mat>& mapViews_;
  const std::vector<cv::Mat>& images_;
  int n_;
  float ky_;
  bool ready_ = false;
  std::vector<int> tx0_, tx1_, cx0_, cx1_;  // per column: the tap's and the candidates' columns
  std::vector<float> ta_;                   // per column: x0 + (1 - x)
  std::vector<int> window_;                 // per group of 8 columns: first cell of its window, or -1
};

#if defined(TAV_WIDE_SAMPLE)
// Eight column indices at `c` less `origin`.
TAV_AVX2_INLINE __m256i relative(const int* c, __m256i origin) {
  return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), origin);
}

// The bilinear tap of a float table between rows r0 and r1 at columns i0 and
// i1: from one window of eight floats at r0 and r1, or gathered.
TAV_AVX2_INLINE __m256 tableTap(const float* r0, const float* r1, __m256i i0, __m256i i1, bool window,
                                const wide::Weights8& w) {
  if (window) {
    const __m256 R0 = _mm256_loadu_ps(r0), R1 = _mm256_loadu_ps(r1);
    return wide::mix8(_mm256_permutevar8x32_ps(R0, i0), _mm256_permutevar8x32_ps(R0, i1),
                      _mm256_permutevar8x32_ps(R1, i0), _mm256_permutevar8x32_ps(R1, i1), w);
  }
  return wide::mix8(_mm256_i32gather_ps(r0, i0, 4), _mm256_i32gather_ps(r0, i1, 4), _mm256_i32gather_ps(r1, i0, 4),
                    _mm256_i32gather_ps(r1, i1, 4), w);
}

// Three channels, one per lane byte 0, 1 and 2.
TAV_AVX2_INLINE __m256i joinChannels(__m256i c0, __m256i c1, __m256i c2) {
  return _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
}

// truncating<uchar>(acc / d) in each lane, as the lane's low byte.
TAV_AVX2_INLINE __m256i truncating8(__m256 acc, __m256 d) {
  return _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_div_ps(acc, d), _mm256_set1_ps(0.5f))),
                          _mm256_set1_epi32(0xFF));
}

TAV_AVX2 void PlainWide::span(int y, cv::Vec3b* row, int begin, int end, Pixel pixel, const void* context,
                              int* trail, bool above) const {
  const int H = alphaViews_[0].rows;
  const float sy = ky_ * y;
  float yc = sy;
  int ty0, ty1, cy0, cy1;
  Transform::axis<false>(yc, H, ty0, ty1);
  const __m256 b = _mm256_set1_ps(static_cast<float>(ty0) + (1.0f - yc));
  candidateRows(index_.rows, sy, cy0, cy1);
  const uchar* i0 = index_.ptr<uchar>(cy0);
  const uchar* i1 = index_.ptr<uchar>(cy1);
  const float *a0[2], *a1[2], *m0[2], *m1[2];
  __m256 scaleX[2], scaleY[2];
  const wide::ColourSource source0(images_[0]), source1(images_[n_ > 1 ? 1 : 0]);
  const wide::ColourSource* sources[2] = {&source0, &source1};
  for (int k = 0; k < n_; ++k) {
    a0[k] = alphaViews_[k].ptr<float>(ty0), a1[k] = alphaViews_[k].ptr<float>(ty1);
    m0[k] = mapViews_[k].ptr<float>(ty0), m1[k] = mapViews_[k].ptr<float>(ty1);
    scaleX[k] = _mm256_set1_ps(static_cast<float>(images_[k].cols - 1));
    scaleY[k] = _mm256_set1_ps(static_cast<float>(images_[k].rows - 1));
  }
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i oneI = _mm256_set1_epi32(1);
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    const int base = window_[x / 8];
    const bool window = base >= 0;
    // Table columns relative to the window, or to column 0.
    const int origin = window ? base : 0;
    const __m256i originV = _mm256_set1_epi32(origin);
    const __m256i dx0 = relative(tx0_.data() + x, originV), dx1 = relative(tx1_.data() + x, originV);
    __m256i mask;
    if (window) {
      const __m256i dc0 = relative(cx0_.data() + x, originV), dc1 = relative(cx1_.data() + x, originV);
      const __m256i cells =
          _mm256_or_si256(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(i0 + base))),
                          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(i1 + base))));
      mask = _mm256_or_si256(_mm256_permutevar8x32_epi32(cells, dc0), _mm256_permutevar8x32_epi32(cells, dc1));
    } else {
      alignas(32) int bits[8];
      for (int k = 0; k < 8; ++k) {
        const int c0 = cx0_[x + k], c1 = cx1_[x + k];
        bits[k] = i0[c0] | i0[c1] | i1[c0] | i1[c1];
      }
      mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits));
    }
    const wide::Weights8 w = wide::weights8(_mm256_loadu_ps(ta_.data() + x), b);
    const __m256i iu0 = _mm256_add_epi32(dx0, dx0), iu1 = _mm256_add_epi32(dx1, dx1);
    const __m256i iv0 = _mm256_add_epi32(iu0, oneI), iv1 = _mm256_add_epi32(iu1, oneI);
    // The samples and weights of the lenses with weight in this group, in lens order.
    __m256i p[2][3];
    __m256 weight[2];
    int used = 0;
    bool done = true;
    for (int k = 0; k < n_ && done; ++k) {
      const __m256i bitK = _mm256_set1_epi32(1 << k);
      const __m256i bit = _mm256_cmpeq_epi32(_mm256_and_si256(mask, bitK), bitK);
      if (_mm256_movemask_epi8(bit) == 0) continue;
      const __m256 alpha = tableTap(a0[k] + origin, a1[k] + origin, dx0, dx1, window, w);
      const __m256 valid = _mm256_and_ps(_mm256_castsi256_ps(bit), _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ));
      if (_mm256_movemask_ps(valid) == 0) continue;
      const float *r0 = m0[k] + 2 * origin, *r1 = m1[k] + 2 * origin;
      const __m256 u = tableTap(r0, r1, iu0, iu1, window, w), v = tableTap(r0, r1, iv0, iv1, window, w);
      __m256i at;
      done = sources[k]->sample<false, false>(_mm256_mul_ps(u, scaleX[k]), _mm256_mul_ps(v, scaleY[k]), p[used][0],
                                              p[used][1], p[used][2], &at);
      if (done) {
        __m256i* last = reinterpret_cast<__m256i*>(trail + k * trailStride() + x);
        if (above) sources[k]->prefetch(_mm256_sub_epi32(_mm256_add_epi32(at, at), _mm256_loadu_si256(last)));
        _mm256_storeu_si256(last, at);
      }
      // Lanes without this lens weigh 0: adding their 0 leaves a sum as it was.
      weight[used++] = _mm256_and_ps(alpha, valid);
    }
    if (!done) {
      for (int k = x; k < x + 8; ++k) pixel(context, k, y, row[k]);
      continue;
    }
    __m256i px = _mm256_setzero_si256();
    // One lens: p a / a + 0.5 truncates to p itself while p a and the quotient
    // stay normal floats, so the mean need not be formed.
    const __m256 single = used == 1 ? _mm256_and_ps(_mm256_cmp_ps(weight[0], _mm256_set1_ps(0x1p-100f), _CMP_GE_OQ),
                                                    _mm256_cmp_ps(weight[0], _mm256_set1_ps(0x1p100f), _CMP_LE_OQ))
                                    : zero;
    if (used == 1 && _mm256_movemask_ps(single) == _mm256_movemask_ps(_mm256_cmp_ps(weight[0], zero, _CMP_GT_OQ))) {
      px = _mm256_and_si256(joinChannels(p[0][0], p[0][1], p[0][2]), _mm256_castps_si256(single));
    } else if (used > 0) {
      __m256 acc[3], wsum = weight[0];
      for (int c = 0; c < 3; ++c) acc[c] = _mm256_mul_ps(_mm256_cvtepi32_ps(p[0][c]), weight[0]);
      for (int i = 1; i < used; ++i) {
        for (int c = 0; c < 3; ++c) acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(_mm256_cvtepi32_ps(p[i][c]), weight[i]));
        wsum = _mm256_add_ps(wsum, weight[i]);
      }
      const __m256 d = _mm256_blendv_ps(one, wsum, _mm256_cmp_ps(wsum, zero, _CMP_GT_OQ));
      px = joinChannels(truncating8(acc[0], d), truncating8(acc[1], d), truncating8(acc[2], d));
    }
    wide::store24(reinterpret_cast<uchar*>(row + x), wide::packPixels(px));
  }
  for (; x < end; ++x) pixel(context, x, y, row[x]);
}
#else
void PlainWide::span(int y, cv::Vec3b* row, int begin, int end, Pixel pixel, const void* context, int*,
                     bool) const {
  for (int x = begin; x < end; ++x) pixel(context, x, y, row[x]);
}
#endif

std::vector<cv::Mat> views(const cv::Mat& table, int n, int W, int H) {
  std::vector<cv::Mat> out;
  for (int k = 0; k < n; ++k) out.push_back(table(cv::Rect(0, k * H, W, H)));
  return out;
}

void refuseType(const char* function) { LLOG_AT(kSource, function, kLogE) << "not supported outImage type!"; }

// Runs body(T tag, begin, end) over blocks of kBlockRows rows for the element
// type of `out`, if the list serves it; false when it does not. At most
// `threads` workers take the blocks in turn as they come free: rows near the
// poles and in the seam band cost differently, so fixed bands left threads
// waiting on the slowest one.
template <typename... T, typename Body>
bool runTyped(const cv::Mat& out, int threads, Body&& body) {
  bool served = false;
  auto tryOne = [&](auto tag) {
    using E = decltype(tag);
    if (served || out.type() != cv::traits::Type<E>::value) return;
    served = true;
    const int blocks = (out.rows + kBlockRows - 1) / kBlockRows;
    runTiles(blocks, threads,
             [&](int b) { body(tag, b * kBlockRows, std::min(out.rows, (b + 1) * kBlockRows)); });
  };
  (tryOne(T{}), ...);
  return served;
}

}  // namespace

void TemplateBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                       const std::vector<cv::_InputArray>& alphas) {
  logos_.assign(logos.size(), cv::Mat());
  logoAlphas_.assign(logos.size(), cv::Mat());
  for (size_t i = 0; i < logos.size(); ++i) {
    logos_[i] = logos[i].getMat();
    if (i < alphas.size()) logoAlphas_[i] = alphas[i].getMat();
  }
}

int TemplateBlenderImpl::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  bool failed = false;
  const int kind = src.kind();
  if (kind == cv::_InputArray::MAT) {
    failed = blend(src, dst, 0) != 0;
  } else if (kind == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> ins;
    src.getMatVector(ins);
    if (dst.kind() != cv::_InputArray::STD_VECTOR_MAT ||
        static_cast<const std::vector<cv::Mat>*>(dst.getObj())->size() < ins.size()) {
      LLOG_AT(kSource, "blendImage", kLogE) << "output list holds fewer planes than the " << ins.size()
                                            << " input planes";
      failed = true;
    } else {
      std::vector<cv::Mat>& outs = *static_cast<std::vector<cv::Mat>*>(dst.getObj());
      for (size_t i = 0; i < ins.size(); ++i) {
        if (blend(ins[i], outs[i], static_cast<int>(i)) != 0) failed = true;
      }
    }
  }
  const int cancel = cancel_.load();
  if (cancel != 0) return -1;
  return failed ? -2 : 0;
}

std::string TemplateBlenderImpl::refusal(const cv::Mat& in, const cv::Mat& out) const {
  std::ostringstream why;
  const int W = mapWidth_, H = mapHeight_, n = lensNum_;
  if (!ready_) return "the blender holds no tables: init was not run or refused the offset";
  if (in.empty() || out.empty()) return "empty input or output plane";
  if (in.type() != out.type()) {
    why << "input type " << in.type() << " differs from output type " << out.type();
    return why.str();
  }
  if (out.rows < 2) return "output needs at least two rows";
  if (transformType_ == TRANSFORM_CUBEMAP && out.cols < 3) return "cube map needs at least three columns";
  const cv::Size stacked(W, n * H);
  if (fisheye2SphereMap_.size() != stacked || fisheye2SphereMap_.type() != CV_32FC2 || alpha_.size() != stacked ||
      alpha_.type() != CV_32F) {
    why << "tables must be " << W << " x " << n * H << " (lens maps CV_32FC2, alphas CV_32F)";
    return why.str();
  }
  if (!rotation_.empty() && (rotation_.rows != 3 || rotation_.cols != 3 || rotation_.type() != CV_32F)) {
    return "rotation must be a 3 x 3 float matrix";
  }
  return std::string();
}

int TemplateBlenderImpl::blend(const cv::_InputArray& src, cv::_InputOutputArray dst, int planeIndex) {
  const cv::Mat in = src.getMat();
  cv::Mat out = dst.getMat();
  const std::string why = refusal(in, out);
  if (!why.empty()) {
    LLOG_AT(kSource, "blend", kLogE) << "plane " << planeIndex << " not blended: " << why;
    return -2;
  }
  const std::vector<cv::Mat> images{in, in};
  // The stages run here, on this thread, before any kernel worker starts. A
  // stage switched on after init has no object and is not called.
  try {
    if (colorAdjustment_ && colorMatcher_) colorMatcher_->setImage({in, in});
    if (seamCut_ && seamFinder_) seamFinder_->setImage(images);
  } catch (const std::exception& e) {
    LLOG_AT(kSource, "blend", kLogE) << "plane " << planeIndex << " not blended: " << e.what();
    return -2;
  }
  return runKernel(images, out, planeIndex);
}

int TemplateBlenderImpl::runKernel(const std::vector<cv::Mat>& images, cv::Mat& out, int planeIndex) {
  const int W = mapWidth_, H = mapHeight_, n = lensNum_;
  cv::Mat logo, logoAlpha;
  if (planeIndex >= 0 && planeIndex < static_cast<int>(logos_.size())) {
    logo = logos_[planeIndex];
    logoAlpha = logoAlphas_[planeIndex];
  }
  auto logoUsable = [&](int type) {
    if (logo.empty()) return true;
    if (logo.type() == type && logoAlpha.type() == CV_8UC1 && logoAlpha.size() == logo.size()) return true;
    LLOG_AT(kSource, "blend", kLogE) << "plane " << planeIndex
                                     << " not blended: logo needs its own type and an 8-bit alpha of its size";
    return false;
  };
  auto none = [&]() {
    LLOG_AT(kSource, "blend", kLogE) << "plane " << planeIndex << " not blended: no kernel for transform type "
                                     << transformType_ << ", pano type " << panoType_ << ", colour method "
                                     << colorMatchMethod_;
    return -2;
  };

  if (transformType_ == TRANSFORM_CUBEMAP) {
    if (!logoUsable(CV_MAKETYPE(CV_8U, out.channels()))) return -2;
    return alphaCubeBlendLogo(images, out, fisheye2SphereMap_, alpha_, rotation_, logo, logoAlpha, W, H, n,
                              kPassThreads);
  }
  if (transformType_ != TRANSFORM_EQUIRECT) return none();

  // A colour stage switched on after init does not exist: its rows count as off.
  const bool colourOn = colorAdjustment_ && colorMatcher_ != nullptr;
  if (lensTypes_[0] == 27 && blenderType_ == BLENDER_CPU_BGR) {
    if (lightCompensation_.size() != alpha_.size() || lightCompensation_.type() != CV_32FC3) {
      LLOG_AT(kSource, "blend", kLogE) << "plane " << planeIndex << " not blended: light compensation is missing";
      return -2;
    }
    if (out.depth() == CV_8U && !logoUsable(CV_8UC3)) return -2;
    return alphaBlendLogo(images, out, fisheye2SphereMap_, alpha_, lightCompensation_, rotation_, logo, logoAlpha,
                          W, H, n, kPassThreads);
  }
  if (colourOn) {
    if (colorMatchMethod_ == 2) {
      return alphaBlend(images, out, fisheye2SphereMap_, alpha_, colorMatcher_->getLeftMapping(),
                        colorMatcher_->getRightMapping(), rotation_, W, H, n, kPassThreads);
    }
    if (colorMatchMethod_ != 1) return none();
    cv::Mat gain;
    colorMatcher_->getBGRAlpha(gain);
    if (out.depth() == CV_8U && !logoUsable(CV_8UC3)) return -2;
    return alphaBlendLogo(images, out, fisheye2SphereMap_, alpha_, gain, rotation_, logo, logoAlpha, W, H, n,
                          kPassThreads);
  }
  if (panoType_ == PANO_VR180) {
    const int fill = planeIndex > 0 && blenderType_ != BLENDER_CPU_BGR ? 128 : 0;
    return alphaBlend3d_PanoLeftRight(images, out, vr180Mask_, fisheye2SphereMap_, rotation_, W, H, n, fill,
                                      kPassThreads);
  }
  if (panoType_ == PANO_EQUIRECT) {
    return alphaBlend(images, out, fisheye2SphereMap_, alpha_, rotation_, W, H, n, kPassThreads);
  }
  return none();
}

int TemplateBlenderImpl::alphaBlend(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s,
                                    const cv::Mat& alpha, const cv::Mat& rotation, int W, int H, int n,
                                    int threads) {
  const std::vector<cv::Mat> alphaViews = views(alpha, n, W, H), mapViews = views(f2s, n, W, H);
  const float kx = static_cast<float>(W) / out.cols, ky = static_cast<float>(H - 1) / (out.rows - 1);
  const bool rotate = !rotation.empty();
  auto turn = [&](float& sx, float& sy) {
    if (rotate) rotateCoord(sphereMap_, rotation, W, H, sx, sy);
  };
  // A rotation turns each pixel's position on its own: no wide path then.
  const PlainWide fast(alphaIndex_, alphaViews, mapViews, images, out, rotate ? 0 : n, kx, ky);
  auto body = [&](auto tag, int begin, int end) {
    using T = decltype(tag);
    using E = typename T::value_type;
    constexpr int C = T::channels;
    auto pixel = [&](T& px, float sx, float sy) {
      float acc[C] = {};
      const float w = forEachLens<T>(alphaIndex_, alphaViews, mapViews, images, n, sx, sy,
                                     [&](int, const T& p, float a, const Transform::Tap&) {
                                       for (int c = 0; c < C; ++c) acc[c] += static_cast<float>(p[c]) * a;
                                     });
      const float d = w > 0 ? w : 1.0f;
      for (int c = 0; c < C; ++c) px[c] = truncating<E>(acc[c] / d);
    };
    if constexpr (std::is_same<T, cv::Vec3b>::value) {
      if (fast.ready()) {
        auto one = [&](int x, int y, T& px) { pixel(px, x * kx, ky * y); };
        const PlainWide::Pixel thunk = [](const void* context, int x, int y, cv::Vec3b& px) {
          (*static_cast<const decltype(one)*>(context))(x, y, px);
        };
        std::vector<int> trail(2 * fast.trailStride());
        walkBlocks<T>(out, images, begin, end, cancel_, [&](int y, T* row, int cb, int ce) {
          fast.span(y, row, cb, ce, thunk, &one, trail.data(), y > begin);
        });
        return;
      }
    }
    walkRows<T>(out, images, begin, end, kx, ky, cancel_, turn, pixel);
  };
  if (!runTyped<Vec1b, cv::Vec2b, cv::Vec3b, Vec1w>(out, threads, body)) {
    refuseType("alphaBlend");
    return -2;
  }
  return 0;
}

int TemplateBlenderImpl::alphaBlend(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s,
                                    const cv::Mat& alpha, const ToneCurve& curve0, const ToneCurve& curve1,
                                    const cv::Mat& rotation, int W, int H, int n, int threads) {
  const std::vector<cv::Mat> alphaViews = views(alpha, n, W, H), mapViews = views(f2s, n, W, H);
  const ToneCurve* curves[2] = {&curve0, &curve1};
  const float kx = static_cast<float>(W) / out.cols, ky = static_cast<float>(H - 1) / (out.rows - 1);
  const bool rotate = !rotation.empty();
  auto turn = [&](float& sx, float& sy) {
    if (rotate) rotateCoord(sphereMap_, rotation, W, H, sx, sy);
  };
  auto body = [&](auto tag, int begin, int end) {
    using T = decltype(tag);
    using E = typename T::value_type;
    constexpr int C = T::channels;
    constexpr bool kCurves = std::is_same<T, cv::Vec3b>::value;
    walkRows<T>(out, images, begin, end, kx, ky, cancel_, turn, [&](T& px, float sx, float sy) {
      float acc[C] = {};
      const float w = forEachLens<T>(alphaIndex_, alphaViews, mapViews, images, std::min(n, 2), sx, sy,
                                     [&](int k, const T& p, float a, const Transform::Tap&) {
                                       for (int c = 0; c < C; ++c) {
                                         if constexpr (kCurves) {
                                           acc[c] += static_cast<float>((*curves[k])[p[c]][c]) * a;
                                         } else {
                                           acc[c] += static_cast<float>(p[c]) * a;
                                         }
                                       }
                                     });
      const float d = w > 0 ? w : 1.0f;
      for (int c = 0; c < C; ++c) px[c] = saturating<E>(acc[c] / d);
    });
  };
  if (out.type() == CV_8UC3 && (curve0.size() < 256 || curve1.size() < 256)) {
    LLOG_AT(kSource, "alphaBlend", kLogE) << "tone curves need 256 entries per lens";
    return -2;
  }
  if (!runTyped<cv::Vec3b, Vec1w>(out, threads, body)) {
    refuseType("alphaBlend");
    return -2;
  }
  return 0;
}

int TemplateBlenderImpl::alphaBlend3d_PanoLeftRight(const std::vector<cv::Mat>& images, cv::Mat& out,
                                                    const cv::Mat& mask, const cv::Mat& f2s,
                                                    const cv::Mat& rotation, int W, int H, int n, int fill,
                                                    int threads) {
  const std::vector<cv::Mat> mapViews = views(f2s, n, W, H);
  const int half = out.cols / 2, quarter = out.cols / 4;
  const float kx = static_cast<float>(W) / out.cols, ky = static_cast<float>(H - 1) / (out.rows - 1);
  const bool rotate = !rotation.empty();
  const float fillValue = static_cast<float>(fill);
  auto body = [&](auto tag, int begin, int end) {
    using T = decltype(tag);
    using E = typename T::value_type;
    constexpr int C = T::channels;
    if (out.cols < 2) return;
    for (int y = begin; y < end; ++y) {
      if (cancel_.load() != 0) return;
      T* row = out.ptr<T>(y);
      for (int x = 0; x < half; ++x) {
        float sy = ky * y, sx = (quarter + x) * kx;
        Vec1f m;
        Transform::slerp10<Vec1f>(mask, cv::Vec2f(sx, sy), m, 1);
        if (rotate) rotateCoord(sphereMap_, rotation, W, H, sx, sy);
        for (int k = 0; k < n && k < 2; ++k) {
          cv::Vec2f uv;
          Transform::slerp10<cv::Vec2f>(mapViews[k], cv::Vec2f(sx, sy), uv, 2);
          T p;
          Transform::slerpNorm00<T>(images[k], uv, p, C);
          T& o = row[k == 0 ? x : half + x];
          for (int c = 0; c < C; ++c) o[c] = saturating<E>(fillValue * (1 - m[0]) + static_cast<float>(p[c]) * m[0]);
        }
      }
    }
  };
  if (mask.size() != cv::Size(W, H) || mask.type() != CV_32F) {
    LLOG_AT(kSource, "alphaBlend3d_PanoLeftRight", kLogE) << "VR180 mask must be " << W << " x " << H << " floats";
    return -2;
  }
  if (!runTyped<Vec1b, cv::Vec2b, cv::Vec3b>(out, threads, body)) {
    refuseType("alphaBlend3d_PanoLeftRight");
    return -2;
  }
  return 0;
}

int TemplateBlenderImpl::alphaBlendLogo(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s,
                                        const cv::Mat& alpha, const cv::Mat& gain, const cv::Mat& rotation,
                                        const cv::Mat& logo, const cv::Mat& logoAlpha, int W, int H, int n,
                                        int threads) {
  const std::vector<cv::Mat> alphaViews = views(alpha, n, W, H), mapViews = views(f2s, n, W, H),
                             gainViews = views(gain, n, W, H);
  const float kx = static_cast<float>(W) / out.cols, ky = static_cast<float>(H - 1) / (out.rows - 1);
  const bool rotate = !rotation.empty();
  auto turn = [&](float& sx, float& sy) {
    if (rotate) rotateCoord(sphereMap_, rotation, W, H, sx, sy);
  };
  const bool hasLogo = !logo.empty();
  const float fy = hasLogo ? static_cast<float>(logo.rows) / (0.5f * static_cast<float>(logo.cols)) : 0.0f;
  const float fx = hasLogo ? static_cast<float>(logo.cols) / static_cast<float>(W) : 1.0f;
  auto body = [&](auto tag, int begin, int end) {
    using T = decltype(tag);
    using E = typename T::value_type;
    constexpr bool kColour = std::is_same<T, cv::Vec3b>::value;
    constexpr int C = T::channels;
    walkRows<T>(out, images, begin, end, kx, ky, cancel_, turn, [&](T& px, float sx, float sy) {
      float acc[C] = {};
      const float w = forEachLens<T>(alphaIndex_, alphaViews, mapViews, images, n, sx, sy,
                                     [&](int k, const T& p, float a, const Transform::Tap& tap) {
                                       cv::Vec3f g;
                                       Transform::blend<cv::Vec3f>(gainViews[k], tap, g, 3);
                                       for (int c = 0; c < C; ++c) {
                                         acc[c] += static_cast<float>(p[c]) * a * g[kColour ? c : 0];
                                       }
                                     });
      const float d = w > 0 ? w : 1.0f;
      const float ly = sy - static_cast<float>(H) * (1.0f - fy);
      if (kColour && hasLogo && ly >= 0) {
        const cv::Vec2f at(fx * sx, fx * ly);
        Vec1b la;
        Transform::slerp10<Vec1b>(logoAlpha, at, la, 1);
        cv::Vec3b l;
        Transform::slerp10<cv::Vec3b>(logo, at, l, 3);
        const float alphaL = la[0] / 255.0f;
        for (int c = 0; c < C; ++c) {
          px[c] = saturating<E>(static_cast<float>(l[c]) * alphaL + acc[c] / d * (1 - alphaL));
        }
      } else {
        for (int c = 0; c < C; ++c) px[c] = saturating<E>(acc[c] / d);
      }
    });
  };
  if (gain.size() != alpha.size() || gain.type() != CV_32FC3) {
    LLOG_AT(kSource, "alphaBlendLogo", kLogE) << "gain map must match the alpha table with three floats per cell";
    return -2;
  }
  if (!runTyped<cv::Vec3b, Vec1w>(out, threads, body)) {
    refuseType("alphaBlendLogo");
    return -2;
  }
  return 0;
}

void TemplateBlenderImpl::cube2SphereCoord(float x, float y, float& u, float& v, int faceSize, int W, int H,
                                           const cv::Mat& rotation) {
  const float F = static_cast<float>(faceSize);
  const int col = x < F ? 0 : x < 2 * F ? 1 : 2;
  const int row = y < F ? 0 : 1;
  const float xf = x - static_cast<float>(col) * F, yf = y - static_cast<float>(row) * F;
  const float a = (((xf + 0.5f) / F - 0.5f) * 1.01f + 0.5f) - 0.5f;
  const float b = (((yf + 0.5f) / F - 0.5f) * 1.01f + 0.5f) - 0.5f;
  float X, Y, Z;
  switch (row * 3 + col) {
    case 0: X = a, Y = 0.5f, Z = -b; break;
    case 1: X = -a, Y = -0.5f, Z = -b; break;
    case 2: X = -b, Y = a, Z = 0.5f; break;
    case 3: X = b, Y = a, Z = -0.5f; break;
    case 4: X = -0.5f, Y = a, Z = -b; break;
    default: X = 0.5f, Y = -a, Z = -b; break;
  }
  if (!rotation.empty()) {
    const float* r0 = rotation.ptr<float>(0);
    const float* r1 = rotation.ptr<float>(1);
    const float* r2 = rotation.ptr<float>(2);
    const float rx = r0[0] * X + r0[1] * Y + r0[2] * Z;
    const float ry = r1[0] * X + r1[1] * Y + r1[2] * Z;
    const float rz = r2[0] * X + r2[1] * Y + r2[2] * Z;
    X = rx, Y = ry, Z = rz;
  }
  const float norm = static_cast<float>(std::sqrt(static_cast<double>(X) * X + static_cast<double>(Y) * Y +
                                                  static_cast<double>(Z) * Z));
  X /= norm, Y /= norm, Z /= norm;
  float lon = static_cast<float>(std::atan2(-Y, X) / 6.283185307179586);
  if (lon < 0) lon += 1;
  const float lat = static_cast<float>(std::acos(Z) / 3.141592653589793);
  u = static_cast<float>(W) * lon;
  v = static_cast<float>(H - 1) * lat;
}

int TemplateBlenderImpl::alphaCubeBlendLogo(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s,
                                            const cv::Mat& alpha, const cv::Mat& rotation, const cv::Mat& logo,
                                            const cv::Mat& logoAlpha, int W, int H, int n, int threads) {
  const std::vector<cv::Mat> alphaViews = views(alpha, n, W, H), mapViews = views(f2s, n, W, H);
  const int face = out.cols / 3;
  const bool hasLogo = !logo.empty();
  const float fy = hasLogo ? static_cast<float>(logo.rows) / (0.5f * static_cast<float>(logo.cols)) : 0.0f;
  const float fx = hasLogo ? static_cast<float>(logo.cols) / static_cast<float>(W) : 1.0f;
  // No cancel check: a cube pass always writes every row.
  auto body = [&](auto tag, int begin, int end) {
    using T = decltype(tag);
    using E = typename T::value_type;
    constexpr int C = T::channels;
    for (int y = begin; y < end; ++y) {
      T* row = out.ptr<T>(y);
      for (int x = 0; x < out.cols; ++x) {
        float u, v;
        cube2SphereCoord(static_cast<float>(x), static_cast<float>(y), u, v, face, W, H, rotation);
        float acc[C] = {};
        const float w = forEachLens<T>(alphaIndex_, alphaViews, mapViews, images, n, u, v,
                                       [&](int, const T& s, float a, const Transform::Tap&) {
                                         for (int c = 0; c < C; ++c) acc[c] += static_cast<float>(s[c]) * a;
                                       });
        const float d = w > 0 ? w : 1.0f;
        const float ly = v - static_cast<float>(H) * (1.0f - fy);
        if (hasLogo && ly >= 0) {
          const cv::Vec2f at(fx * u, fx * ly);
          Vec1b la;
          Transform::slerp10<Vec1b>(logoAlpha, at, la, 1);
          T l;
          Transform::slerp10<T>(logo, at, l, C);
          const float alphaL = la[0] / 255.0f;
          for (int c = 0; c < C; ++c) row[x][c] = truncating<E>(static_cast<float>(l[c]) * alphaL + acc[c] / d * (1 - alphaL));
        } else {
          for (int c = 0; c < C; ++c) row[x][c] = truncating<E>(acc[c] / d);
        }
      }
    }
  };
  if (!runTyped<Vec1b, cv::Vec2b, cv::Vec3b>(out, threads, body)) {
    refuseType("alphaCubeBlendLogo");
    return -2;
  }
  return 0;
}

}  // namespace tav
