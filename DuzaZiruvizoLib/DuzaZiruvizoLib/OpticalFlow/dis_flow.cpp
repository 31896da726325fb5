/*
 * Computes dense flow from coarse to fine by inverse search on a grid of overlapping patches. For
 * each level, run precomputes gradient sums, lets patchInverseSearch find one vector per patch,
 * has densify blend these into a vector per pixel, refines the result and hands it doubled to the
 * next finer level. With a motion mask, pixels marked as still are pulled back towards the
 * incoming flow at each level. The level size, grid size and buffers are members that run sets
 * before the helpers read them, so one object cannot serve two calls at once.
 */
#include "DuzaZiruvizoLib/OpticalFlow/dis_flow.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace cv {
namespace tavOptflow {
namespace {

constexpr int kRefinementInstances = 10;
constexpr int kMaxCoarsest = kRefinementInstances - 1;
// Propagation does not cross stripe borders, so the stripe count affects the result. A fixed
// number keeps the flow independent of the thread count.
constexpr int kPropagationStripes = 8;

// Clamp that sends NaN to the lower bound, so that no index leaves a buffer.
inline float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Works in the units of one level, so both fields must already be scaled to it. A moved pixel
// keeps its new value. A still one keeps 2 percent of it: new 10 and initial 4 give 0.02 * 10 +
// 0.98 * 4 = 4.12.
void blendTowardsInitial(Mat_<float>& flow, const Mat_<float>& initial, const Mat& mask) {
  for (int y = 0; y < flow.rows; ++y) {
    float* f = flow[y];
    const float* f0 = initial[y];
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float k = m[x] ? 1.0f : 0.02f;
      f[x] = k * f[x] + (1.0f - k) * f0[x];
    }
  }
}

}  // namespace

// The presets trade speed for detail: a finest scale of 1 stops at half resolution and 2 at a
// quarter, with the rest covered by the final upscaling. Another preset number sets only the patch
// size and leaves the other parameters at the object's defaults.
Ptr<DISOpticalFlow> createOptFlow_DIS(int preset) {
  Ptr<DISOpticalFlow> dis = makePtr<DISOpticalFlowImpl>();
  dis->setPatchSize(8);
  if (preset == DISOpticalFlow::PRESET_ULTRAFAST) {
    dis->setFinestScale(2);
    dis->setPatchStride(4);
    dis->setDescentIterations(12);
    dis->setRefinementIterations(0);
  } else if (preset == DISOpticalFlow::PRESET_FAST) {
    dis->setFinestScale(2);
    dis->setPatchStride(4);
    dis->setDescentIterations(16);
    dis->setRefinementIterations(5);
  } else if (preset == DISOpticalFlow::PRESET_MEDIUM) {
    dis->setFinestScale(1);
    dis->setPatchStride(3);
    dis->setDescentIterations(25);
    dis->setRefinementIterations(5);
  }
  return dis;
}

DISOpticalFlowImpl::DISOpticalFlowImpl() { ensureRefiners(); }

// Does nothing while the refiners exist. run calls it too, because collectGarbage drops them. The
// index in the list is the pyramid level.
void DISOpticalFlowImpl::ensureRefiners() {
  if (!variational_refinement_processors.empty()) return;
  for (int i = 0; i < kRefinementInstances; ++i) {
    variational_refinement_processors.push_back(createVariationalFlowRefinement());
  }
}

// Takes the rounded base-2 logarithm of width / (2 * patch size), less one. For width 640 and
// patch size 8, log2(40) is 5.32, which rounds to 5 and gives level 4, where the image is 40
// pixels wide. With a mask there is at least one level above the finest.
int DISOpticalFlowImpl::coarsestScaleFor(Size imageSize, bool withMask) const {
  const int f = static_cast<int>(std::log((2 * imageSize.width) / (4.0 * patch_size)) /
                                     0.6931471805599453 +
                                 0.5);
  const int lowest = withMask ? finest_scale + 1 : finest_scale;
  int coarsest = std::max(f - 1, lowest);
  // Inputs far wider than tall (or over ten levels) would leave levels
  // without a whole patch, or without a refinement instance.
  coarsest = std::min(coarsest, std::max(kMaxCoarsest, lowest));
  // Repeats the integer halving of prepareBuffers to get the true level sizes. For a height of 100
  // and finest scale 1 the rows go 50, 25, 12, 6, so with patch size 8 the coarsest level drops to
  // 3. The search ends at `lowest` even if that level is smaller than a patch.
  while (coarsest > lowest) {
    int rows = imageSize.height >> finest_scale, cols = imageSize.width >> finest_scale;
    for (int l = finest_scale; l < coarsest; ++l) {
      rows /= 2;
      cols /= 2;
    }
    if (rows >= patch_size && cols >= patch_size) break;
    --coarsest;
  }
  return coarsest;
}

// Lists are indexed by the pyramid level itself, so entries below finest_scale exist but are not
// filled here. coarsest_scale must be set beforehand. Each coarser image is made from the level
// before it, hence the rising loop.
void DISOpticalFlowImpl::prepareBuffers(const Mat& I0, const Mat& I1, const Mat& flow,
                                        bool use_flow) {
  const int levels = coarsest_scale + 1;
  for (auto* list : {&I0s, &I1s, &I1s_ext}) list->resize(levels);
  for (auto* list : {&I0xs, &I0ys}) list->resize(levels);
  for (auto* list : {&Ux, &Uy}) list->resize(levels);
  Mat flowPlanes[2];
  if (use_flow) {
    split(flow, flowPlanes);
    initial_Ux.resize(levels);
    initial_Uy.resize(levels);
  }
  const int stride = patch_stride;
  for (int l = 0; l <= coarsest_scale; ++l) {
    const int fraction = 1 << l;
    if (l == finest_scale) {
      const int rows = I0.rows / fraction, cols = I0.cols / fraction;
      resize(I0, I0s[l], Size(cols, rows), 0, 0, INTER_AREA);
      resize(I1, I1s[l], Size(cols, rows), 0, 0, INTER_AREA);
      for (Mat_<float>* m : {&Sx, &Sy, &I0xx_buf, &I0yy_buf, &I0xy_buf, &I0x_buf, &I0y_buf}) {
        // Allocated once at the finest level; coarser levels use the top left part. The size is
        // enough because the stride does not exceed the patch size: 320 columns with patch 8 and
        // stride 3 hold 1 + 312 / 3 = 105 patches, and 320 / 3 gives 106.
        m->create(rows / stride, cols / stride);
      }
      for (Mat_<float>* m : {&I0xx_buf_aux, &I0yy_buf_aux, &I0xy_buf_aux, &I0x_buf_aux, &I0y_buf_aux}) {
        m->create(rows, cols / stride);
      }
      U.create(rows, cols);
    } else if (l > finest_scale) {
      const Size half(I0s[l - 1].cols / 2, I0s[l - 1].rows / 2);
      resize(I0s[l - 1], I0s[l], half, 0, 0, INTER_AREA);
      resize(I1s[l - 1], I1s[l], half, 0, 0, INTER_AREA);
    } else {
      continue;
    }
    const Size size = I0s[l].size();
    // The replicated border lets a patch hang over the image edge and still be read without a test
    // per pixel.
    copyMakeBorder(I1s[l], I1s_ext[l], border_size, border_size, border_size, border_size,
                   BORDER_REPLICATE);
    spatialGradient(I0s[l], I0xs[l], I0ys[l]);
    Ux[l].create(size);
    Uy[l].create(size);
    VariationalRefinement& refiner = *variational_refinement_processors[l];
    refiner.setAlpha(variational_refinement_alpha);
    refiner.setDelta(variational_refinement_delta);
    refiner.setGamma(variational_refinement_gamma);
    refiner.setSorIterations(5);
    refiner.setFixedPointIterations(variational_refinement_iter);
    if (use_flow) {
      resize(flowPlanes[0], initial_Ux[l], size, 0, 0, INTER_LINEAR);
      resize(flowPlanes[1], initial_Uy[l], size, 0, 0, INTER_LINEAR);
      // Vectors are in pixels of their own level: a shift of 8 at full size is 4 at level 1 and 2
      // at level 2.
      initial_Ux[l] /= fraction;
      initial_Uy[l] /= fraction;
    }
  }
}

// Sums over every patch of the grid by running sums: along the rows into the
// auxiliary buffers, then down their columns.
void DISOpticalFlowImpl::precomputeStructureTensor(int level) {
  // The five sums are xx, yy, xy, x and y of the gradients. The first three form the Hessian of a
  // patch, the last two serve the mean normalization. Uses w, h and ws of the current level.
  const Mat_<short>& Ix = I0xs[level];
  const Mat_<short>& Iy = I0ys[level];
  const int P = patch_size, stride = patch_stride;
  Mat_<float>* aux[5] = {&I0xx_buf_aux, &I0yy_buf_aux, &I0xy_buf_aux, &I0x_buf_aux, &I0y_buf_aux};
  Mat_<float>* dst[5] = {&I0xx_buf, &I0yy_buf, &I0xy_buf, &I0x_buf, &I0y_buf};
  for (int i = 0; i < h; ++i) {
    const short* gx = Ix[i];
    const short* gy = Iy[i];
    float s[5] = {0, 0, 0, 0, 0};
    auto terms = [&](int j, float t[5]) {
      const float x = gx[j], y = gy[j];
      t[0] = x * x;
      t[1] = y * y;
      t[2] = x * y;
      t[3] = x;
      t[4] = y;
    };
    float t[5];
    for (int j = 0; j < P; ++j) {
      terms(j, t);
      for (int k = 0; k < 5; ++k) s[k] += t[k];
    }
    for (int k = 0; k < 5; ++k) (*aux[k])(i, 0) = s[k];
    // The window moves one pixel at a time even though only multiples of the stride are stored,
    // since each sum is built from its neighbour by adding the entering pixel and removing the
    // leaving one.
    for (int start = 1; start <= w - P; ++start) {
      float in[5], out[5];
      terms(start + P - 1, in);
      terms(start - 1, out);
      for (int k = 0; k < 5; ++k) s[k] += in[k] - out[k];
      if (start % stride == 0) {
        for (int k = 0; k < 5; ++k) (*aux[k])(i, start / stride) = s[k];
      }
    }
  }
  for (int js = 0; js < ws; ++js) {
    float s[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < P; ++i) {
      for (int k = 0; k < 5; ++k) s[k] += (*aux[k])(i, js);
    }
    for (int k = 0; k < 5; ++k) (*dst[k])(0, js) = s[k];
    for (int start = 1; start <= h - P; ++start) {
      for (int k = 0; k < 5; ++k) s[k] += (*aux[k])(start + P - 1, js) - (*aux[k])(start - 1, js);
      if (start % stride == 0) {
        for (int k = 0; k < 5; ++k) (*dst[k])(start / stride, js) = s[k];
      }
    }
  }
}

// Sum of squared differences between the patch of I0 at row i, column j and the patch of I1
// shifted by (ux, uy), read bilinearly from the bordered image.
float DISOpticalFlowImpl::patchCost(int level, int i, int j, float ux, float uy) const {
  const int P = patch_size, b = border_size;
  // At the upper limit the patch and its extra bilinear row end at b + h - 1 + P. That is at most
  // the last bordered row, h + 2 * b - 1, because calc requires P <= b.
  const float y = clampf(i + uy + b, static_cast<float>(b - P + 1), static_cast<float>(b + h - 1));
  const float x = clampf(j + ux + b, static_cast<float>(b - P + 1), static_cast<float>(b + w - 1));
  const int y0 = static_cast<int>(std::floor(y)), x0 = static_cast<int>(std::floor(x));
  const float fy = y - y0, fx = x - x0;
  const float w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx), w11 = fy * fx;
  const Mat_<uchar>& E = I1s_ext[level];
  const Mat_<uchar>& I0 = I0s[level];
  float sum = 0, sumSq = 0;
  for (int a = 0; a < P; ++a) {
    const uchar* e0 = E[y0 + a] + x0;
    const uchar* e1 = E[y0 + a + 1] + x0;
    const uchar* r = I0[i + a] + j;
    for (int c = 0; c < P; ++c) {
      const float diff = w00 * e0[c] + w01 * e0[c + 1] + w10 * e1[c] + w11 * e1[c + 1] - r[c];
      sum += diff;
      sumSq += diff * diff;
    }
  }
  // Subtracting the squared mean ignores a uniform brightness offset: if all 64 differences are 3,
  // the squares sum to 576 and 192 * 192 / 64 is also 576, so the cost is 0.
  return use_mean_normalization ? sumSq - sum * sum / static_cast<float>(P * P) : sumSq;
}

// Handles one band of patch rows and writes only those rows of Sx and Sy, so stripes can run in
// parallel. With 53 rows and 8 stripes a band has 7 rows and the last one 4; with fewer rows than
// stripes some bands are empty.
void DISOpticalFlowImpl::patchInverseSearch(int level, int stripe, int stripeCount) {
  const int P = patch_size, stride = patch_stride, b = border_size;
  const int passes = use_spatial_propagation ? 2 : 1;
  // The iteration budget is shared by the passes: 25 iterations over two passes leave 12 for each.
  const int budget = static_cast<int>(std::floor(grad_descent_iter / static_cast<float>(passes)));
  const int run = (hs + stripeCount - 1) / stripeCount;
  const int rowStart = std::min(stripe * run, hs), rowEnd = std::min((stripe + 1) * run, hs);
  if (rowStart >= rowEnd) return;
  const Mat_<short>& Ix = I0xs[level];
  const Mat_<short>& Iy = I0ys[level];
  const Mat_<uchar>& E = I1s_ext[level];
  const Mat_<uchar>& I0 = I0s[level];
  const float invArea = 1.0f / static_cast<float>(P * P);

  for (int pass = 0; pass < passes; ++pass) {
    const bool forward = pass % 2 == 0;
    const int dir = forward ? 1 : -1;
    const int isFirst = forward ? rowStart : rowEnd - 1;
    const int jsFirst = forward ? 0 : ws - 1;
    for (int is = isFirst; is >= rowStart && is < rowEnd; is += dir) {
      for (int js = jsFirst; js >= 0 && js < ws; js += dir) {
        const int i = is * stride, j = js * stride;
        float sx, sy;
        if (pass == 0) {
          // The first pass starts from the dense flow handed down, read at the patch centre. The
          // second starts from the patch's own result of the first.
          sx = Ux[level](i + P / 2, j + P / 2);
          sy = Uy[level](i + P / 2, j + P / 2);
        } else {
          sx = Sx(is, js);
          sy = Sy(is, js);
        }
        float best = 0;
        // The start cost is needed only for comparison with candidates; without any, the extra
        // evaluation is saved.
        if (use_initial_flow || use_spatial_propagation) best = patchCost(level, i, j, sx, sy);
        auto tryCandidate = [&](float cx, float cy) {
          const float c = patchCost(level, i, j, cx, cy);
          if (c < best) {
            best = c;
            sx = cx;
            sy = cy;
          }
        };
        if (use_initial_flow) {
          tryCandidate(initial_Ux[level](i + P / 2, j + P / 2), initial_Uy[level](i + P / 2, j + P / 2));
        }
        if (use_spatial_propagation) {
          // Neighbours already visited in this pass: left and above going forward, right and below
          // going backward. The first row of a stripe takes no vertical candidate, which keeps
          // other stripes' rows from being read while they are written.
          if (js != jsFirst) tryCandidate(Sx(is, js - dir), Sy(is, js - dir));
          if (is != isFirst) tryCandidate(Sx(is - dir, js), Sy(is - dir, js));
        }

        // Inverse-compositional descent with the patch's fixed Hessian.
        const float xx = I0xx_buf(is, js), yy = I0yy_buf(is, js), xy = I0xy_buf(is, js);
        float det = xx * yy - xy * xy;
        // Avoids a division by zero on patches without texture. If all gradients are zero, the
        // inverse and the gradient sums are zero as well, and the vector stays at its start.
        if (std::fabs(det) < 0.001f) det = 0.001f;
        const float inv11 = yy / det, inv12 = -xy / det, inv22 = xx / det;
        const float sumIx = I0x_buf(is, js), sumIy = I0y_buf(is, js);
        float ux = sx, uy = sy;
        float prevCost = 1e10f;
        // The Hessian comes from I0 alone, so it stays valid while the sampling point in I1 moves.
        // Only the differences are recomputed in each step.
        for (int t = 0; t < budget; ++t) {
          const float y = clampf(i + uy + b, static_cast<float>(b - P + 1), static_cast<float>(b + h - 1));
          const float x = clampf(j + ux + b, static_cast<float>(b - P + 1), static_cast<float>(b + w - 1));
          const int y0 = static_cast<int>(std::floor(y)), x0 = static_cast<int>(std::floor(x));
          const float fy = y - y0, fx = x - x0;
          const float w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx),
                      w11 = fy * fx;
          float gx = 0, gy = 0, sum = 0, cost = 0;
          for (int a = 0; a < P; ++a) {
            const uchar* e0 = E[y0 + a] + x0;
            const uchar* e1 = E[y0 + a + 1] + x0;
            const uchar* r = I0[i + a] + j;
            const short* dx = Ix[i + a] + j;
            const short* dy = Iy[i + a] + j;
            for (int c = 0; c < P; ++c) {
              const float diff = w00 * e0[c] + w01 * e0[c + 1] + w10 * e1[c] + w11 * e1[c + 1] - r[c];
              gx += diff * dx[c];
              gy += diff * dy[c];
              sum += diff;
              cost += diff * diff;
            }
          }
          if (use_mean_normalization) {
            // Equals summing dx times the difference less its mean, without a second loop over the
            // patch.
            gx -= sumIx * sum * invArea;
            gy -= sumIy * sum * invArea;
            cost -= sum * sum * invArea;
          }
          ux -= inv11 * gx + inv12 * gy;
          uy -= inv12 * gx + inv22 * gy;
          // The step is applied before this test, so the last step is kept even when the cost at
          // its starting point has stopped falling.
          if (cost >= prevCost) break;
          prevCost = cost;
        }
        const float ddx = ux - sx, ddy = uy - sy;
        // Accepts the descent only if it moved at most one patch size from its start. For P = 8
        // the limit is 64: a move of (5, 5) gives 50 and is taken, (6, 6) gives 72 and is dropped.
        // A NaN fails the test too and leaves the start in place.
        if (ddx * ddx + ddy * ddy <= static_cast<float>(P * P)) {
          sx = ux;
          sy = uy;
        }
        Sx(is, js) = sx;
        Sy(is, js) = sy;
      }
    }
  }
}

void DISOpticalFlowImpl::densify(int level, int rowStart, int rowEnd) {
  const int P = patch_size, stride = patch_stride;
  const Mat_<uchar>& I0 = I0s[level];
  const Mat_<uchar>& I1 = I1s[level];
  // Cells whose patch covers index v along one axis of n cells; past the last
  // patch, the last one.
  auto cellRange = [&](int v, int n, int& first, int& last) {
    // The first index is rounded up. With P = 8 and stride 3, index 10 gets cells 1 to 3, whose
    // patches start at 3, 6 and 9. With 21 pixels there are 5 cells, the last covering 12 to 19,
    // so index 20 falls back to cell 4.
    first = v - P + 1 <= 0 ? 0 : (v - P + 1 + stride - 1) / stride;
    last = std::min(n - 1, v / stride);
    if (first > last) first = last;
  };
  // Stops just short of the last row and column, so that y0 + 1 and x0 + 1 are still inside I1,
  // which has no border here.
  const float maxY = h - 1 - 0.001f, maxX = w - 1 - 0.001f;
  for (int i = rowStart; i < rowEnd; ++i) {
    int isFirst, isLast;
    cellRange(i, hs, isFirst, isLast);
    float* outX = Ux[level][i];
    float* outY = Uy[level][i];
    const uchar* ref = I0[i];
    for (int j = 0; j < w; ++j) {
      int jsFirst, jsLast;
      cellRange(j, ws, jsFirst, jsLast);
      float sumW = 0, sumX = 0, sumY = 0;
      for (int is = isFirst; is <= isLast; ++is) {
        for (int js = jsFirst; js <= jsLast; ++js) {
          const float sx = Sx(is, js), sy = Sy(is, js);
          const float y = clampf(i + sy, 0.f, maxY), x = clampf(j + sx, 0.f, maxX);
          const int y0 = static_cast<int>(std::floor(y)), x0 = static_cast<int>(std::floor(x));
          const float fy = y - y0, fx = x - x0;
          const float sample = (1 - fy) * ((1 - fx) * I1(y0, x0) + fx * I1(y0, x0 + 1)) +
                               fy * ((1 - fx) * I1(y0 + 1, x0) + fx * I1(y0 + 1, x0 + 1));
          // Patches that match this pixel well count more: a difference of 4 grey levels weighs
          // 0.25. Differences up to 1 all weigh 1, which also bounds the weight when the match is
          // exact.
          const float weight = 1.0f / std::max(1.0f, std::fabs(sample - ref[j]));
          sumW += weight;
          sumX += weight * sx;
          sumY += weight * sy;
        }
      }
      outX[j] = sumX / sumW;
      outY[j] = sumY / sumW;
    }
  }
}

void DISOpticalFlowImpl::calc(InputArray I0, InputArray I1, InputOutputArray flow) {
  CV_Assert(!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1);
  CV_Assert(!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1);
  CV_Assert(I0.sameSize(I1));
  CV_Assert(I0.isContinuous());
  CV_Assert(I1.isContinuous());
  CV_Assert(patch_size > 0 && patch_size <= border_size && patch_stride > 0 && patch_stride <= patch_size);
  run(I0.getMat(), I1.getMat(), flow, nullptr);
}

void DISOpticalFlowImpl::calc(InputArray I0, InputArray I1, InputOutputArray flow,
                              InputArray motion_mask) {
  CV_Assert(!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1);
  CV_Assert(!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1);
  CV_Assert(I0.sameSize(I1));
  CV_Assert(I0.isContinuous());
  CV_Assert(I1.isContinuous());
  CV_Assert(patch_size > 0 && patch_size <= border_size && patch_stride > 0 && patch_stride <= patch_size);
  // With a mask the flow must come in filled, since still pixels are blended with it. This check
  // also ensures that run builds the initial_Ux and initial_Uy that the blend reads.
  CV_Assert(I0.sameSize(flow) && flow.depth() == CV_32F && flow.channels() == 2);
  CV_Assert(I0.sameSize(motion_mask) && motion_mask.type() == CV_8UC1);
  const Mat mask = motion_mask.getMat();
  run(I0.getMat(), I1.getMat(), flow, &mask);
}

void DISOpticalFlowImpl::run(const Mat& I0, const Mat& I1, InputOutputArray flow, const Mat* mask) {
  // A flow of the right size and type counts as a starting guess, whatever it holds. Anything else
  // is reallocated and the search starts from zero.
  use_initial_flow = flow.sameSize(I0) && flow.depth() == CV_32F && flow.channels() == 2;
  if (!use_initial_flow) flow.create(I1.size(), CV_32FC2);
  coarsest_scale = coarsestScaleFor(I0.size(), mask != nullptr);
  const int threads = std::max(1, getNumThreads());
  ensureRefiners();
  const Mat incoming = use_initial_flow ? flow.getMat() : Mat();
  prepareBuffers(I0, I1, incoming, use_initial_flow);

  std::vector<Mat> masks;
  if (mask) {
    masks.push_back(*mask);
    for (int k = 1; k <= coarsest_scale; ++k) {
      Mat half;
      // Halved from level 0 so that the index is the level and the sizes match the images. In an
      // exact 2x2 average a lone 1 among zeros rounds to 0 and the pixel counts as still, while a
      // lone 255 gives about 64 and still counts as moved.
      resize(masks[k - 1], half, Size(masks[k - 1].cols / 2, masks[k - 1].rows / 2), 0, 0, INTER_AREA);
      masks.push_back(half);
    }
  }

  // Only the coarsest level needs a start value; the finer ones are overwritten by the upscaled
  // result of the level above.
  Ux[coarsest_scale].setTo(0);
  Uy[coarsest_scale].setTo(0);
  for (int l = coarsest_scale; l >= finest_scale; --l) {
    w = I0s[l].cols;
    h = I0s[l].rows;
    // Counts the patches that fit completely: w = 320 gives 1 + 312 / 3 = 105 for patch 8 and
    // stride 3.
    ws = 1 + (w - patch_size) / patch_stride;
    hs = 1 + (h - patch_size) / patch_stride;
    // A level below one patch (only inputs smaller than the model allows)
    // keeps the flow handed down to it.
    if (w >= patch_size && h >= patch_size) {
      precomputeStructureTensor(l);
      const int searchStripes = use_spatial_propagation ? kPropagationStripes : threads;
      // The search reads Ux and Uy and fills Sx and Sy, and densify does the reverse. The first
      // parallel loop must therefore finish before the second begins.
      parallel_for_(Range(0, searchStripes), [&](const Range& r) {
        for (int k = r.start; k < r.end; ++k) patchInverseSearch(l, k, searchStripes);
      });
      const int rowsPerStripe = (h + threads - 1) / threads;
      parallel_for_(Range(0, threads), [&](const Range& r) {
        for (int k = r.start; k < r.end; ++k) {
          densify(l, std::min(k * rowsPerStripe, h), std::min((k + 1) * rowsPerStripe, h));
        }
      });
    }
    if (variational_refinement_iter > 0) {
      variational_refinement_processors[l]->calcUV(I0s[l], I1s[l], Ux[l], Uy[l]);
    }
    if (mask) {
      // Done after the refinement and before the upscaling, so the pull towards the initial flow
      // also shapes the start of the next level.
      blendTowardsInitial(Ux[l], initial_Ux[l], masks[l]);
      blendTowardsInitial(Uy[l], initial_Uy[l], masks[l]);
    }
    if (l > finest_scale) {
      resize(Ux[l], Ux[l - 1], Ux[l - 1].size(), 0, 0, INTER_LINEAR);
      resize(Uy[l], Uy[l - 1], Uy[l - 1].size(), 0, 0, INTER_LINEAR);
      // One pixel here is two on the next finer level, so the vectors double along with the image
      // size.
      Ux[l - 1] *= 2;
      Uy[l - 1] *= 2;
    }
  }
  Mat planes[2] = {Ux[finest_scale], Uy[finest_scale]};
  merge(planes, 2, U);
  resize(U, flow, flow.size(), 0, 0, INTER_LINEAR);
  // Converts from pixels of the finest computed level to full-size pixels: a finest scale of 1
  // multiplies by 2, a scale of 2 by 4.
  multiply(flow, Scalar::all(1 << finest_scale), flow);
}

void DISOpticalFlowImpl::collectGarbage() {
  for (auto* list : {&I0s, &I1s, &I1s_ext}) list->clear();
  for (auto* list : {&I0xs, &I0ys}) list->clear();
  for (auto* list : {&Ux, &Uy}) list->clear();
  U.release();
  for (Mat_<float>* m : {&Sx, &Sy, &I0xx_buf, &I0yy_buf, &I0xy_buf, &I0xx_buf_aux, &I0yy_buf_aux,
                         &I0xy_buf_aux}) {
    m->release();
  }
  // The size test keeps a second call from indexing the refiner list after it has been emptied.
  for (int l = finest_scale; l <= coarsest_scale && l < static_cast<int>(variational_refinement_processors.size()); ++l) {
    variational_refinement_processors[l]->collectGarbage();
  }
  // The next run creates the refiners anew through ensureRefiners, and prepareBuffers sets their
  // parameters again.
  variational_refinement_processors.clear();
}

}  // namespace tavOptflow
}  // namespace cv
