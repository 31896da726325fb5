/*
 * Estimates a dense two-channel displacement field from one 8-bit grey image to another, coarse to
 * fine. The calc method halves both images, builds pyramids with a 0.9 step and runs patchMatch
 * from the smallest level up, handing each level's enlarged result to the next as its starting
 * field. Within a level, two opposite propagation sweeps improve each vector from its neighbours,
 * with a median filter after each. The hint only chooses the search window that seeds the coarsest
 * level. With a mask, the caller's incoming flow serves as a prior: it supplies extra candidates
 * and pulls unmasked pixels back towards it.
 */
#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>

namespace tav {
namespace {

// Search windows of the block matching, indexed by hint - 1.
constexpr int kWindowRows[5] = {3, 6, 3, 6, 10};
constexpr int kWindowCols[5] = {6, 3, 6, 3, 10};
// First offset of each window from the pixel. Hint 1 covers dy -1 to 1 and dx 0 to 5; hint 5
// covers -5 to 4 on both axes.
constexpr int kWindowRow0[5] = {-1, 0, -1, -5, -5};
constexpr int kWindowCol0[5] = {0, -1, -5, -1, -5};

// Mask byte non-zero: keep the computed value; zero: stay near the prior.
void blendWithPrior(cv::Mat& flow, const cv::Mat& prior, const cv::Mat& mask) {
  for (int y = 0; y < flow.rows; ++y) {
    cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
    const cv::Vec2f* p = prior.ptr<cv::Vec2f>(y);
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < flow.cols; ++x) {
      // Where the mask is zero a tenth of the computed value survives: computed 10 with prior 0
      // gives 1.
      const float b = m[x] ? 1.0f : 0.1f;
      f[x] = b * f[x] + (1.0f - b) * p[x];
    }
  }
}

// One propagation pass; step is +1 (top-left first) or -1 (bottom-right first).
void sweep(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x, const cv::Mat& I0y,
           const cv::Mat& I1x, const cv::Mat& I1y, cv::Mat& flow, const cv::Mat& prior,
           const cv::Mat& guide, int step) {
  const bool hasPrior = !prior.empty();
  const int rows = flow.rows, cols = flow.cols;
  for (int r = 0; r < rows; ++r) {
    const int y = step > 0 ? r : rows - 1 - r;
    // On the first row this lies outside the image, at -1 or at rows depending on the direction,
    // so both bounds are tested below.
    const int ny = y - step;  // previously visited row
    for (int c = 0; c < cols; ++c) {
      const int x = step > 0 ? c : cols - 1 - c;
      const int nx = x - step;  // previously visited column
      const cv::Point2f g = guide.at<cv::Point2f>(y, x);
      cv::Point2f f = flow.at<cv::Point2f>(y, x);
      float cost = OptFlow::errorFunction(I0, I1, I0x, I0y, I1x, I1y, x, y, g, f);
      auto tryCandidate = [&](const cv::Point2f& cand) {
        const float e = OptFlow::errorFunction(I0, I1, I0x, I0y, I1x, I1y, x, y, g, cand);
        // The strict comparison keeps the earlier vector on a tie, so the pixel's own value wins
        // over an equally good neighbour.
        if (e < cost) {
          cost = e;
          f = cand;
        }
      };
      if (hasPrior) tryCandidate(prior.at<cv::Point2f>(y, x));
      if (nx >= 0 && nx < cols) {
        // The field is updated in place, so this neighbour already holds this pass's result and a
        // good vector can travel across the whole image in one sweep.
        tryCandidate(flow.at<cv::Point2f>(y, nx));
        if (hasPrior) tryCandidate(prior.at<cv::Point2f>(y, nx));
      }
      if (ny >= 0 && ny < rows) {
        tryCandidate(flow.at<cv::Point2f>(ny, x));
        if (hasPrior) tryCandidate(prior.at<cv::Point2f>(ny, x));
      }
      // One half-length descent step refines the winner below the precision of the copied
      // candidates; cost must belong to f here.
      const cv::Point2f grad = OptFlow::errorGradient(I0, I1, I0x, I0y, I1x, I1y, x, y, f, g, cost);
      f.x -= 0.5f * grad.x;
      f.y -= 0.5f * grad.y;
      flow.at<cv::Point2f>(y, x) = f;
    }
  }
}

void median5(cv::Mat& flow) {
  cv::Mat out;
  cv::medianBlur(flow, out, 5);
  flow = out;
}

}  // namespace

OptFlow::OptFlow() : hint_(ALL_DIRECTIONS) {}
OptFlow::~OptFlow() = default;

// The flow argument is both input and output. With a mask it must arrive as CV_32FC2 at the size
// of I0, holding the prior; without one its old content does not affect the result.
void OptFlow::calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow, const cv::Mat& mask) const {
  const bool hasMask = !mask.empty();
  CV_Assert(!I0.empty() && I0.type() == CV_8UC1 && I1.type() == CV_8UC1 &&
            I0.size() == I1.size() &&
            (!hasMask || (mask.type() == CV_8UC1 && mask.size() == I0.size() &&
                          flow.type() == CV_32FC2 && flow.size() == I0.size())));
  const int W = I0.cols, H = I0.rows;
  const int w = static_cast<int>(static_cast<float>(W) * 0.5f);
  const int h = static_cast<int>(static_cast<float>(H) * 0.5f);
  const cv::Size half(w, h);

  cv::Mat halfI0, halfI1;
  for (auto [src, dst] : {std::pair<const cv::Mat*, cv::Mat*>{&I0, &halfI0}, {&I1, &halfI1}}) {
    cv::Mat small;
    cv::resize(*src, small, half, 0, 0, cv::INTER_CUBIC);
    small.convertTo(*dst, CV_32F, 0.003921568859368563f, 0);
    cv::GaussianBlur(*dst, *dst, cv::Size(5, 5), 0.25, 0, cv::BORDER_REFLECT_101);
  }

  const std::vector<cv::Mat> P0 = buildPyramid(halfI0);
  const std::vector<cv::Mat> P1 = buildPyramid(halfI1);
  const size_t N = P0.size();
  // Without a mask these stay empty matrices, which the later steps read as "no prior".
  std::vector<cv::Mat> priors(N), masks(N);
  if (hasMask) {
    cv::Mat halfMask, halfPrior;
    cv::resize(mask, halfMask, half, 0, 0, cv::INTER_LINEAR);
    cv::resize(flow, halfPrior, half, 0, 0, cv::INTER_LINEAR);
    // Vectors are in pixels, so shrinking the field also means shrinking its values.
    halfPrior *= static_cast<float>(h) / static_cast<float>(H);
    priors = buildPyramid(halfPrior);
    masks = buildPyramid(halfMask);
    for (size_t i = 1; i < priors.size(); ++i) {
      priors[i] *= static_cast<float>(priors[i].rows) / static_cast<float>(priors[0].rows);
    }
  }
  // A deep copy is needed because flow is overwritten before the final blend reads the prior.
  const cv::Mat incoming = flow.clone();

  cv::Mat F;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping. F is empty on
  // the first pass, which makes patchMatch seed it.
  for (size_t n = N; n-- > 0;) {
    patchMatch(P0[n], P1[n], F, priors[n]);
    if (n > 0) {
      cv::Mat up;
      cv::resize(F, up, P0[n - 1].size(), 0, 0, cv::INTER_CUBIC);
      // The factor is 1 / 0.9, matching the vectors to the next larger level.
      F = up * 1.1111111640930176f;
      if (!masks[n - 1].empty()) blendWithPrior(F, priors[n - 1], masks[n - 1]);
    }
  }

  cv::Mat full;
  cv::resize(F, full, I0.size(), 0, 0, cv::INTER_LINEAR);
  full *= 2.0;
  cv::GaussianBlur(full, flow, cv::Size(3, 3), 1.0, 0, cv::BORDER_REFLECT_101);
  if (hasMask) blendWithPrior(flow, incoming, mask);
}

// Level 0 is the input itself, sharing its pixels, and is present however small it is. A side of
// 28 still shrinks to 25, but 27 would give 24 and ends the pyramid.
std::vector<cv::Mat> OptFlow::buildPyramid(const cv::Mat& image) {
  std::vector<cv::Mat> pyr{image};
  while (pyr.size() < 1000) {
    const cv::Mat& last = pyr.back();
    const int nw = static_cast<int>(static_cast<float>(last.cols) * 0.9f + 0.5f);
    if (nw < 25) break;
    const int nh = static_cast<int>(static_cast<float>(last.rows) * 0.9f + 0.5f);
    if (nh < 25) break;
    cv::Mat next;
    cv::resize(last, next, cv::Size(nw, nh), 0, 0, cv::INTER_LINEAR);
    pyr.push_back(next);
  }
  return pyr;
}

void OptFlow::patchMatch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                         const cv::Mat& prior) const {
  cv::Mat I0x, I0y, I1x, I1y;
  auto derive = [](const cv::Mat& src, cv::Mat& dst, int dx, int dy) {
    cv::Sobel(src, dst, -1, dx, dy, 1, 1, 0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(dst, dst, cv::Size(3, 3), 0.5, 0, cv::BORDER_REFLECT_101);
  };
  derive(I0, I0x, 1, 0);
  derive(I0, I0y, 0, 1);
  derive(I1, I1x, 1, 0);
  derive(I1, I1y, 0, 1);

  if (flow.empty()) {
    flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    adjustInitialFlow(I0, I1, flow, I0, hint_);
  }
  cv::Mat guide;
  // Smoothed once before the sweeps, so both passes measure against the same reference field.
  cv::GaussianBlur(flow, guide, cv::Size(15, 15), 8.0, 0, cv::BORDER_REFLECT_101);
  sweepTopLeft(I0, I1, I0x, I0y, I1x, I1y, flow, prior, guide);
  // Removes isolated outliers before the return sweep can spread them.
  median5(flow);
  sweepBottomRight(I0, I1, I0x, I0y, I1x, I1y, flow, prior, guide);
  median5(flow);
}

void OptFlow::adjustInitialFlow(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                                const cv::Mat& /*other*/, int hint) {
  cv::Mat sum0, sum1;
  cv::integral(I0, sum0, CV_32F);
  cv::integral(I1, sum1, CV_32F);
  // The integral image has one extra row and column, so this corner holds the sum of the whole
  // image.
  const float s0 = sum0.at<float>(I1.rows, I0.cols);
  const float s1 = sum1.at<float>(I1.rows, I0.cols);
  // Evens out overall brightness: sums of 1000 and 800 scale I1 by 1.25.
  const cv::Mat I1n = I1 * (s0 / s1);

  const bool known = hint >= 1 && hint <= 5;
  const int winRows = known ? kWindowRows[hint - 1] : 0;
  if (winRows <= 0) {
    flow.setTo(cv::Scalar::all(0));
    return;
  }
  const int winCols = kWindowCols[hint - 1];
  const int row0 = kWindowRow0[hint - 1], col0 = kWindowCol0[hint - 1];
  for (int y = 0; y < I0.rows; ++y) {
    cv::Vec2f* out = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < I0.cols; ++x) {
      // Favours zero displacement: if staying put costs 0.10, a candidate must come in below 0.08
      // to replace it.
      float best = computePatchError(I0, x, y, I1n, x, y) * 0.8f;
      int bestX = x, bestY = y;
      for (int r = 0; r < winRows; ++r) {
        const int yy = y + row0 + r;
        if (yy < 0 || yy >= I1n.rows) continue;
        for (int c = 0; c < winCols; ++c) {
          const int xx = x + col0 + c;
          if (xx < 0 || xx >= I1n.cols) continue;
          const float e = computePatchError(I0, x, y, I1n, xx, yy);
          if (e < best) {
            best = e;
            bestX = xx;
            bestY = yy;
          }
        }
      }
      out[x] = cv::Vec2f(static_cast<float>(bestX - x), static_cast<float>(bestY - y));
    }
  }
}

void OptFlow::sweepTopLeft(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                           const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                           cv::Mat& flow, const cv::Mat& prior, const cv::Mat& guide) {
  sweep(I0, I1, I0x, I0y, I1x, I1y, flow, prior, guide, +1);
}

void OptFlow::sweepBottomRight(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                               const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                               cv::Mat& flow, const cv::Mat& prior, const cv::Mat& guide) {
  sweep(I0, I1, I0x, I0y, I1x, I1y, flow, prior, guide, -1);
}

// Mean absolute difference over a 5 x 5 patch, raised with distance: a shift of (3, 4) has length
// 5 and doubles it. Samples outside A are skipped, so a corner pixel averages 9 values, while
// positions outside B repeat its border.
float OptFlow::computePatchError(const cv::Mat& A, int x1, int y1, const cv::Mat& B, int x2,
                                 int y2) {
  float sum = 0.f;
  int used = 0;
  for (int oy = -2; oy <= 2; ++oy) {
    const int ay = y1 + oy;
    if (ay < 0 || ay >= A.rows) continue;
    const float* a = A.ptr<float>(ay);
    const float* b = B.ptr<float>(std::clamp(y2 + oy, 0, B.rows - 1));
    for (int ox = -2; ox <= 2; ++ox) {
      const int ax = x1 + ox;
      if (ax < 0 || ax >= A.cols) continue;
      sum += std::fabs(a[ax] - b[std::clamp(x2 + ox, 0, B.cols - 1)]);
      ++used;
    }
  }
  const float mean = used > 0 ? sum / static_cast<float>(used) : 0.f;
  const double ddx = x2 - x1, ddy = y2 - y1;
  const float d = static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy));
  return mean * (d / 5.0f + 1.0f);
}

}  // namespace tav
