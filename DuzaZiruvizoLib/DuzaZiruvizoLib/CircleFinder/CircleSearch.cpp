// The search of one lens region: cut and scale, stretch, ring mask, Otsu-driven
// Canny, edge selection by rim direction, random three-point circles, robust fit.
#include "DuzaZiruvizoLib/CircleFinder/CircleFinderImpl.h"
#include "DuzaZiruvizoLib/worker_runner.h"

#include "llog/llog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace tav {
namespace {

// Pixel of S, or -1 outside it: a neighbour beyond the image never passes a
// test (a small region can put the tests' reach past the border).
inline int px(const cv::Mat& S, int i, int j) {
  if (i < 0 || j < 0 || i >= S.rows || j >= S.cols) return -1;
  return S.ptr<uchar>(i)[j];
}

inline bool nonZero(const cv::Mat& E, int i, int j) {
  return i >= 0 && j >= 0 && i < E.rows && j < E.cols && E.ptr<uchar>(i)[j] != 0;
}

// Test of one edge variant at (i, j) with the inward steps h (column) and v (row).
using EdgeTest = bool (*)(const cv::Mat& S, int i, int j, int h, int v);

bool testEdge(const cv::Mat& S, int i, int j, int h, int v) {
  const int u = px(S, i, j - h);
  return px(S, i, j + h) > u && px(S, i + v, j) > px(S, i - v, j);
}

bool testEdge1(const cv::Mat& S, int i, int j, int h, int v) {
  const int u = px(S, i, j - h);
  for (int k = 1; k <= 10; ++k) {
    if (!(px(S, i, j + k * h) > u) || !(px(S, i + k * v, j) > u)) return false;
  }
  return px(S, i + v, j) > px(S, i - v, j);
}

bool testEdge10(const cv::Mat& S, int i, int j, int h, int v) {
  if (!(px(S, i + v, j) > px(S, i - v, j))) return false;
  const int u = px(S, i, j - h);
  const bool upperLeft = v > 0 && h > 0;
  const bool lowerRight = v < 0 && h < 0;
  if (!upperLeft && !(px(S, i, j + h) > u)) return false;
  const int q = lowerRight ? px(S, i, j + h) : u;
  for (int k = 1; k <= 14; ++k) {
    if (!(px(S, i + k * v, j) >= u) || !(px(S, i, j + k * h) >= q)) return false;
  }
  return true;
}

// Common frame of the variants: mask the edges, then visit the four quarters
// from the border inward on two row threads.
void selectEdges(const cv::Mat& S, cv::Mat& E, const cv::Mat& mask, EdgeTest test) {
  const cv::Mat M = mask.empty() ? cv::Mat(S.size(), CV_8UC1, cv::Scalar(1)) : mask;
  cv::multiply(E, M, E);
  const int rows = S.rows, cols = S.cols;
  auto visitRow = [&](int i, int v) {
    uchar* e = E.ptr<uchar>(i);
    const uchar* m = M.ptr<uchar>(i);
    const uchar* s = S.ptr<uchar>(i);
    auto visit = [&](int j, int h) {
      e[j] = (m[j] && e[j] && s[j] && test(S, i, j, h, v)) ? 255 : 0;
    };
    for (int j = 1; j <= cols / 2 - 2; ++j) visit(j, 1);
    for (int j = cols - 2; j >= cols / 2 + 2; --j) visit(j, -1);
  };
  runWorkers(2, [&](int part) {
    if (part == 0) {
      for (int i = 1; i <= rows / 2 - 2; ++i) visitRow(i, 1);
    } else {
      for (int i = rows - 2; i >= rows / 2 + 2; --i) visitRow(i, -1);
    }
  });
}

// Search band of the rim fit around a first fit, in working pixels: texture
// pulls a first fit inward by a pixel or two, rarely outward.
constexpr double kRimInward = 4, kRimOutward = 3;
// Smallest cosine between a rim edge's gradient and the inward ray.
constexpr double kRimCosine = 0.8;
// Beyond a rim edge the surround is black: darker than this share of the
// threshold that split the ring into surround and disc.
constexpr double kRimDark = 0.25;

// Bilinear sample of a float image, 0 outside it.
double sampleAt(const cv::Mat& G, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= G.cols || y0 + 1 >= G.rows) return 0;
  const double fx = x - x0, fy = y - y0;
  const float* a = G.ptr<float>(y0);
  const float* b = G.ptr<float>(y0 + 1);
  return (1 - fy) * ((1 - fx) * a[x0] + fx * a[x0 + 1]) + fy * ((1 - fx) * b[x0] + fx * b[x0 + 1]);
}

}  // namespace

void CircleFinderImpl::getEdgeEdge(const cv::Mat& S, cv::Mat& E, const cv::Mat& M) {
  selectEdges(S, E, M, testEdge);
}
void CircleFinderImpl::getEdgeEdge1(const cv::Mat& S, cv::Mat& E, const cv::Mat& M) {
  selectEdges(S, E, M, testEdge1);
}
void CircleFinderImpl::getEdgeEdge10(const cv::Mat& S, cv::Mat& E, const cv::Mat& M) {
  selectEdges(S, E, M, testEdge10);
}

void CircleFinderImpl::getEdgeEdge2(const cv::Mat& S, cv::Mat& E, const cv::Mat&) {
  const int rows = S.rows, cols = S.cols;
  // One pass after the other, so that the result does not hang on timing.
  auto anyAlongRow = [&](int i, int j, int step) {
    for (int k = 3; k <= 11; ++k) {
      if (nonZero(E, i, j + k * step)) return true;
    }
    return false;
  };
  auto anyAlongCol = [&](int i, int j, int step) {
    for (int k = 3; k <= 11; ++k) {
      if (nonZero(E, i + k * step, j)) return true;
    }
    return false;
  };
  for (int i = 1; i <= rows - 2; ++i) {
    uchar* e = E.ptr<uchar>(i);
    for (int j = 1; j <= cols / 2 - 2; ++j) {
      if (e[j] && anyAlongRow(i, j, 1)) e[j] = 0;
    }
    for (int j = cols - 2; j >= cols / 2 + 2; --j) {
      if (e[j] && anyAlongRow(i, j, -1)) e[j] = 0;
    }
  }
  for (int j = 1; j <= cols - 1; ++j) {
    for (int i = 1; i <= rows / 2 - 2; ++i) {
      uchar& e = E.ptr<uchar>(i)[j];
      if (e && anyAlongCol(i, j, 1)) e = 0;
    }
    for (int i = rows - 2; i >= rows / 2 + 2; --i) {
      uchar& e = E.ptr<uchar>(i)[j];
      if (e && anyAlongCol(i, j, -1)) e = 0;
    }
  }
}

int CircleFinderImpl::otsu(const cv::Mat& image, const cv::Mat& mask) {
  float hist[256] = {};
  double count = 0;
  for (int i = 0; i < image.rows; ++i) {
    const uchar* p = image.ptr<uchar>(i);
    const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(i);
    for (int j = 0; j < image.cols; ++j) {
      if (m && !m[j]) continue;
      hist[p[j]] += 1.0f;
      count += 1;
    }
  }
  if (count == 0) return 0;
  int lowest = 0, highest = 255;
  while (hist[lowest] == 0) ++lowest;
  while (hist[highest] == 0) --highest;
  float p[256];
  double muT = 0;
  for (int k = 0; k < 256; ++k) {
    p[k] = hist[k] / static_cast<float>(count);
    muT += k * static_cast<double>(p[k]);
  }
  double omega = 0, mu = 0, best = -1;
  int threshold = 0;
  for (int t = 0; t < 256; ++t) {
    omega += p[t];
    mu += t * static_cast<double>(p[t]);
    // Below the lowest or from the highest level on, one class is empty.
    if (t < lowest || t >= highest) continue;
    const double d = muT * omega - mu;
    const double sigma = d * d / ((1.0 - omega) * omega);
    if (sigma > best) {
      best = sigma;
      threshold = t;
    }
  }
  return threshold;
}

void CircleFinderImpl::findCenter(std::vector<cv::Point_<float>>& points, float* x, float* y, float* r, int cols,
                                  int rows, float minR, float maxR) {
  *x = *y = *r = 0;
  const size_t n = points.size();
  if (n < 3) return;
  const uint32_t seed = fixedSeed_ ? *fixedSeed_
                                   : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count());
  std::mt19937 gen(seed);
  const size_t trials = std::max<size_t>(2000, 2 * n);
  int bestCount = 0, bestX = 0, bestY = 0, bestR = 0;
  for (size_t trial = 0; trial < trials; ++trial) {
    size_t a, b, c;
    do {
      a = gen() % n;
      b = gen() % n;
      c = gen() % n;
    } while (a == b || b == c || a == c);
    const cv::Point_<float>& pa = points[a];
    const cv::Point_<float>& pb = points[b];
    const cv::Point_<float>& pc = points[c];
    const float A1 = 2 * (pb.x - pa.x), B1 = 2 * (pb.y - pa.y);
    const float A2 = 2 * (pc.x - pb.x), B2 = 2 * (pc.y - pb.y);
    const float C1 = pb.x * pb.x + pb.y * pb.y - pa.x * pa.x - pa.y * pa.y;
    const float C2 = pc.x * pc.x + pc.y * pc.y - pb.x * pb.x - pb.y * pb.y;
    const float D = B1 * A2 - A1 * B2;
    if (D == 0) continue;
    const float X = (B1 * C2 - B2 * C1) / D;
    const float Y = (A2 * C1 - A1 * C2) / D;
    const float radius = std::sqrt((X - pa.x) * (X - pa.x) + (Y - pa.y) * (Y - pa.y));
    const int Ri = static_cast<int>(radius + 0.5f);
    const int Xi = static_cast<int>(X + 0.5f);
    const int Yi = static_cast<int>(Y + 0.5f);
    int inliers = 0;
    if (Ri >= minR && Ri <= maxR && std::abs(Xi - cols / 2) < cols / 6 && std::abs(Yi - rows / 2) < rows / 6) {
      for (const auto& p : points) {
        const float d = std::sqrt((p.x - Xi) * (p.x - Xi) + (p.y - Yi) * (p.y - Yi));
        if (std::fabs(d - Ri) <= 2.0f) ++inliers;
      }
    }
    if (inliers > bestCount) {
      bestCount = inliers;
      bestX = Xi;
      bestY = Yi;
      bestR = Ri;
    }
    if (bestCount > 0.7 * n) break;
  }
  if (bestCount >= 9 && bestCount > 1.2 * bestR) {
    *x = static_cast<float>(bestX);
    *y = static_cast<float>(bestY);
    *r = static_cast<float>(bestR);
  }
}

void computeJacobianMatrix(std::vector<cv::Point_<float>>& points, double& r, double& cx, double& cy, cv::Mat& J,
                           cv::Mat& e) {
  const int n = static_cast<int>(points.size());
  J.create(n, 3, CV_64F);
  e.create(n, 1, CV_64F);
  std::vector<double> absErr(n);
  for (int k = 0; k < n; ++k) {
    const double px = points[k].x, py = points[k].y;
    const double d = std::sqrt((py - cy) * (py - cy) + (px - cx) * (px - cx));
    double* row = J.ptr<double>(k);
    row[0] = -1;
    row[1] = (cx - px) / d;
    row[2] = (cy - py) / d;
    e.at<double>(k) = d - r;
    absErr[k] = std::fabs(d - r);
  }
  if (n == 0) return;
  std::vector<double> sorted = absErr;
  std::sort(sorted.begin(), sorted.end());
  const double med = sorted[static_cast<size_t>(0.5 * n)];
  const double q95 = sorted[std::min<size_t>(static_cast<size_t>(0.95 * n), n - 1)];
  const double c = std::min(3.0, std::max(1.0, med));
  for (int k = 0; k < n; ++k) {
    const double a = absErr[k];
    const double w = a > q95 ? 0.0 : a <= c ? 1.0 : 1.0 / (a - c + 1.0);
    double* row = J.ptr<double>(k);
    for (int m = 0; m < 3; ++m) row[m] *= w;
    e.at<double>(k) *= w;
  }
}

void optimizeCircleParams(std::vector<cv::Point_<float>>& points, double& r, double& cx, double& cy) {
  if (points.size() < 3) return;
  // Plain calls rather than matrix expressions: OpenCV sets up the expression
  // machinery lazily, unsynchronised, and several searches run at once.
  cv::Mat J, e, H, Hinv, Jte, delta;
  for (int step = 0; step < 5; ++step) {
    computeJacobianMatrix(points, r, cx, cy, J, e);
    cv::mulTransposed(J, H, true);
    for (int k = 0; k < 3; ++k) H.at<double>(k, k) += 1e-6;
    cv::invert(H, Hinv, cv::DECOMP_LU);
    cv::gemm(J, e, 1.0, cv::noArray(), 0.0, Jte, cv::GEMM_1_T);
    cv::gemm(Hinv, Jte, -1.0, cv::noArray(), 0.0, delta);
    r += delta.at<double>(0);
    cx += delta.at<double>(1);
    cy += delta.at<double>(2);
  }
}

void fitRim(const cv::Mat& S, const cv::Mat& E, double dark, double& r, double& cx, double& cy) {
  if (r <= 0) return;
  cv::Mat gx, gy;
  cv::Sobel(S, gx, CV_32F, 1, 0);
  cv::Sobel(S, gy, CV_32F, 0, 1);
  // Derivative of S toward the centre at (x, y), the ray pointing out along (ux, uy).
  auto inward = [&](double x, double y, double ux, double uy) {
    return -(sampleAt(gx, x, y) * ux + sampleAt(gy, x, y) * uy);
  };
  // Rays about one rim pixel apart.
  const int rays = std::max(8, static_cast<int>(2 * CV_PI * r));
  std::vector<double> outermost(rays);
  std::vector<cv::Point> edge(rays);
  std::vector<cv::Point_<float>> points;
  for (const double narrow : {1.0, 0.5}) {
    const double inner = r - kRimInward * narrow, outer = r + kRimOutward * narrow;
    std::fill(outermost.begin(), outermost.end(), -1.0);
    const int top = std::max(0, static_cast<int>(cy - outer));
    const int bottom = std::min(S.rows - 1, static_cast<int>(cy + outer) + 1);
    const int left = std::max(0, static_cast<int>(cx - outer));
    const int right = std::min(S.cols - 1, static_cast<int>(cx + outer) + 1);
    for (int i = top; i <= bottom; ++i) {
      const uchar* e = E.ptr<uchar>(i);
      for (int j = left; j <= right; ++j) {
        if (!e[j]) continue;
        const double dx = j - cx, dy = i - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < inner || d > outer || d == 0) continue;
        const double ux = dx / d, uy = dy / d;
        // The rim rises inward, nearly along the ray, with black beyond it.
        const double gj = gx.ptr<float>(i)[j], gi = gy.ptr<float>(i)[j];
        if ((gj == 0 && gi == 0) || -(gj * ux + gi * uy) < kRimCosine * std::sqrt(gj * gj + gi * gi)) continue;
        auto out = [&](double t) {
          return px(S, static_cast<int>(std::lround(i + t * uy)), static_cast<int>(std::lround(j + t * ux)));
        };
        if (std::max(out(2), out(3)) > kRimDark * dark) continue;
        const int ray = std::min(rays - 1, static_cast<int>((std::atan2(dy, dx) + CV_PI) / (2 * CV_PI) * rays));
        if (d > outermost[ray]) {
          outermost[ray] = d;
          edge[ray] = cv::Point(j, i);
        }
      }
    }
    points.clear();
    for (int k = 0; k < rays; ++k) {
      if (outermost[k] < 0) continue;
      const double x = edge[k].x, y = edge[k].y;
      const double ux = (x - cx) / outermost[k], uy = (y - cy) / outermost[k];
      // To a fraction of a pixel: the peak of the inward derivative along the
      // ray, at the strongest of the pixel and its two neighbours, through a
      // parabola. The signed derivative keeps texture just inside the rim
      // from pulling the peak inward.
      double m[5];
      for (int t = -2; t <= 2; ++t) m[t + 2] = inward(x + t * ux, y + t * uy, ux, uy);
      int peak = 2;
      if (m[1] > m[peak]) peak = 1;
      if (m[3] > m[peak]) peak = 3;
      const double curve = m[peak - 1] - 2 * m[peak] + m[peak + 1];
      double shift = 0;
      if (m[peak] >= m[peak - 1] && m[peak] >= m[peak + 1] && curve < 0) {
        shift = (peak - 2) + 0.5 * (m[peak - 1] - m[peak + 1]) / curve;
      }
      points.emplace_back(static_cast<float>(x + shift * ux), static_cast<float>(y + shift * uy));
    }
    if (points.size() < 6) return;
    optimizeCircleParams(points, r, cx, cy);
  }
}

CircleFinderImpl::Region CircleFinderImpl::regionOf(int cols, int rows, int index) const {
  const cv::Vec4f& roi = rois[index];
  Region g;
  g.x0 = static_cast<int>(roi[0] * static_cast<float>(cols));
  g.y0 = static_cast<int>(roi[1] * static_cast<float>(rows));
  g.w = static_cast<int>(roi[2] * static_cast<float>(cols));
  g.h = static_cast<int>(roi[3] * static_cast<float>(rows));
  g.scale = static_cast<float>(workSize) / static_cast<float>(std::max(g.w, g.h));
  return g;
}

CircleFinderImpl::Ring CircleFinderImpl::ringOf(int sCols, int sRows, int gCols, int gRows, int index) const {
  const int cx = sCols / 2, cy = sRows / 2;
  const int small = std::min(cx, cy), large = std::max(cx, cy);
  const bool wide = gCols > gRows;
  auto ring = [&](int R, float lo, float hi, float fmin, float fmax) {
    return Ring{R, lo, hi, minRadius * fmin, maxRadius * fmax};
  };
  switch (lensType) {
    case 3:
      return ring(large, 0.4f, 1.0f, 2.8f, 4.0f);
    case 13: case 17: case 26:
      return ring(large, 0.85f, 1.6f, 1.0f, 1.0f);
    case 15: case 23:
      return wide ? ring(small, 0.5f, 1.2f, 0.8f, 1.2f) : ring(large, 0.3f, 0.6f, 1.2f, 2.8f);
    case 28:
      if (!wide) return ring(large, 0.3f, 0.6f, 1.2f, 2.8f);
      return rois[index][0] >= 0.4f ? ring(small, 0.5f, 1.2f, 0.8f, 1.2f) : ring(small, 0.3f, 0.8f, 0.5f, 0.9f);
    default:
      return ring(large, 0.85f, 1.7f, 1.0f, 1.0f);
  }
}

void CircleFinderImpl::find(cv::Mat& frame, cv::Point3_<float>& result, int index) {
  try {
    CV_Assert(frame.type() == CV_8UC1);
    cv::Mat G = frame.clone();
    if (circleMode == CIRCLE_CUT) {
      cv::Mat P(2 * G.rows, G.cols, G.type(), cv::Scalar(0));
      G.copyTo(P.rowRange(G.rows, 2 * G.rows));
      G = P;
    }
    const Region g = regionOf(G.cols, G.rows, index);
    const float s = g.scale;
    cv::Mat S;
    cv::resize(G(cv::Rect(g.x0, g.y0, g.w, g.h)), S, cv::Size(), s, s, cv::INTER_LINEAR);

    double lowest = 0, highest = 0;
    cv::minMaxLoc(S, &lowest, &highest);
    cv::subtract(S, cv::Scalar(static_cast<int>(lowest)), S);
    // A flat region has no range to stretch; it stays black and gives no edges.
    if (highest > lowest) S.convertTo(S, CV_8U, 300.0 / (highest - lowest));

    const Ring ring = ringOf(S.cols, S.rows, G.cols, G.rows, index);
    cv::Mat M(S.size(), CV_8UC1, cv::Scalar(0));
    const int cx = S.cols / 2, cy = S.rows / 2;
    const float inner = ring.lo * static_cast<float>(ring.R * ring.R);
    const float outer = ring.hi * static_cast<float>(ring.R * ring.R);
    for (int i = 0; i < S.rows; ++i) {
      uchar* m = M.ptr<uchar>(i);
      for (int j = 0; j < S.cols; ++j) {
        const float d2 = static_cast<float>((i - cy) * (i - cy) + (j - cx) * (j - cx));
        if (inner <= d2 && d2 <= outer) m[j] = 255;
      }
    }

    const int t = otsu(S, M);
    cv::Mat E;
    cv::Canny(S, E, t, 0.9 * t, 3, false);
    // The rim fit takes the edges from before the inner-edge selection of types
    // 15 and 28, which clears the rim wherever texture lies just inside it.
    cv::Mat rimEdges;
    if (lensType == 28) {
      getEdgeEdge10(S, E, M);
      rimEdges = E.clone();
      getEdgeEdge2(S, E, M);
    } else if (lensType == 15) {
      getEdgeEdge1(S, E, M);
      rimEdges = E.clone();
      getEdgeEdge2(S, E, M);
    } else {
      getEdgeEdge(S, E, M);
      rimEdges = E;
    }

    std::vector<cv::Point_<float>> points;
    points.reserve(2000);
    for (int i = 0; i < E.rows; ++i) {
      const uchar* e = E.ptr<uchar>(i);
      const uchar* m = M.ptr<uchar>(i);
      for (int j = 0; j < E.cols; ++j) {
        if (e[j] && m[j]) points.emplace_back(static_cast<float>(j), static_cast<float>(i));
      }
    }

    result = cv::Point3_<float>(0, 0, 0);
    float x = 0, y = 0, r = 0;
    if (points.size() >= 6) {
      findCenter(points, &x, &y, &r, S.cols, S.rows, ring.minR * s, ring.maxR * s);
      if (r > 0) {
        double rd = r, xd = x, yd = y;
        optimizeCircleParams(points, rd, xd, yd);
        // The ring reaches well inside the rim, and texture edges there pull
        // that fit inward: the rim alone decides the circle.
        fitRim(S, rimEdges, t, rd, xd, yd);
        r = static_cast<float>(rd);
        x = static_cast<float>(xd);
        y = static_cast<float>(yd);
      }
    }
    if (circleMode == CIRCLE_CUT) y -= static_cast<float>(S.rows / 2);
    // Pixel j of the scaled region samples the frame at (j + 0.5) / s - 0.5; a
    // found centre is mapped back the same way, or it would sit 0.5 / s - 0.5
    // pixels up and left of the rim's true centre (3 pixels on 5760-wide frames).
    // No circle leaves the region's corner.
    const float shift = r > 0 ? 0.5f / s - 0.5f : 0.0f;
    result.x = static_cast<float>(g.x0) + x / s + shift;
    result.y = static_cast<float>(g.y0) + y / s + shift;
    result.z = r / s;
    if (lensType == 15 || lensType == 28) result.z = static_cast<float>(result.z * 0.995);
    LLOGI << "circle:(" << result.z << ", " << result.x << ", " << result.y << ")";
  } catch (const std::exception&) {
    LLOGE << "error";
  }
}

}  // namespace tav
