/*
 * Blends a template into a 16-bit Bayer mosaic by splitting it into green, red and blue planes,
 * blending each one and interleaving the results. blendImage drives the sequence: the split also
 * repairs bright outliers, the relay step puts each plane's lower half to the right of its upper
 * half, and the merge uses the same phase as the split. The caller's output doubles as the green
 * plane between blend and merge.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"

#include <opencv2/core.hpp>

#include <iostream>
#include <string>
#include <utility>

#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw";
constexpr int kThreads = 6;

// The cell layout of a Bayer phase: green where x + y + p is even; which
// plane the even-row and odd-row colour samples belong to.
struct Phase {
  // Either 0 or 1: the column parity of green on even rows, so colour sits at parity 1 - p there
  // and at p on odd rows.
  int p;
  bool evenRowIsBlue;
};

Phase phaseOf(RAWTYPE type) {
  switch (type) {
    case RAW_GBRG: return {0, true};
    case RAW_BGGR: return {1, true};
    case RAW_RGGB: return {1, false};
    default: return {0, false};  // GRBG, and any other value
  }
}

// Neighbour index mirrored at the borders without repeating the edge.
inline int mirror(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

bool is16Mono(const cv::Mat& m) { return m.dims == 2 && m.type() == CV_16UC1; }

void ensure(cv::Mat& m, int rows, int cols) {
  if (!(m.dims == 2 && m.rows == rows && m.cols == cols && m.type() == CV_16UC1)) m.create(rows, cols, CV_16UC1);
}

}  // namespace

// hconcat needs halves of equal height, so an odd last row is dropped: 5 rows give half = 2, rows
// 0-1 go left, rows 2-3 go right and row 4 is left out.
void RelayTopBottomToSideBySide(cv::InputArray plane, cv::OutputArray sideBySide) {
  const int half = plane.rows() / 2;
  if (plane.isUMat()) {
    const cv::UMat u = plane.getUMat();
    cv::hconcat(u.rowRange(0, half), u.rowRange(half, 2 * half), sideBySide);
  } else {
    const cv::Mat m = plane.getMat();
    cv::hconcat(m.rowRange(0, half), m.rowRange(half, 2 * half), sideBySide);
  }
}

TemplateBlenderRaw::TemplateBlenderRaw() { LLOG_AT(kSource, "TemplateBlenderRaw", kLogI) << "TemplateBlenderRaw"; }

TemplateBlenderRaw::~TemplateBlenderRaw() = default;

// A sample is replaced when it exceeds threshold times each of its four neighbours, so a larger
// threshold repairs fewer. The threshold must be positive, and g must not share pixels with src,
// which is still read while g is written.
void TemplateBlenderRaw::splitRawWidthFixBadPixels(const cv::Mat& src, cv::Mat& r, cv::Mat& g, cv::Mat& b,
                                                   RAWTYPE type, float threshold) {
  // An odd last row or column is ignored: a 7 x 9 mosaic yields a 6 x 8 green plane and 3 x 4 red
  // and blue planes.
  const int H2 = src.rows & ~1, W2 = src.cols & ~1;
  if (!is16Mono(src) || H2 < 4 || W2 < 4) {
    LLOG_AT(kSource, "splitRawWidthFixBadPixels", kLogE)
        << "mosaic must be 16-bit one-channel with an even part of at least 4 x 4, got type " << src.type() << ", "
        << src.cols << " x " << src.rows;
    r.release();
    g.release();
    b.release();
    return;
  }
  const Phase ph = phaseOf(type);
  ensure(g, H2, W2);
  ensure(r, H2 / 2, W2 / 2);
  ensure(b, H2 / 2, W2 / 2);
  auto at = [&](int y, int x) { return src.at<ushort>(y, x); };

  // Greens against their four diagonal neighbours of the input.
  runBands(H2, kThreads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int y = begin; y < end; ++y) {
      ushort* out = g.ptr<ushort>(y);
      const int up = mirror(y - 1, H2), down = mirror(y + 1, H2);
      for (int x = (y + ph.p) & 1; x < W2; x += 2) {
        const ushort s = at(y, x);
        out[x] = s;
        const float v = static_cast<float>(s) / threshold;
        const int left = mirror(x - 1, W2), right = mirror(x + 1, W2);
        const ushort n[4] = {at(up, left), at(up, right), at(down, left), at(down, right)};
        // The sample must beat all four neighbours. With threshold 1.6 and neighbours 900, 950,
        // 980 and 990, a sample of 1600 gives v = 1000 and becomes 3820 >> 2 = 955; a single
        // neighbour of 1100 would keep it.
        if (v > n[0] && v > n[1] && v > n[2] && v > n[3]) out[x] = static_cast<ushort>((n[0] + n[1] + n[2] + n[3]) >> 2);
      }
    }
  });
  // Green at the red and blue sites from the four (repaired) greens around.
  runBands(H2, kThreads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int y = begin; y < end; ++y) {
      ushort* out = g.ptr<ushort>(y);
      const ushort* up = g.ptr<ushort>(mirror(y - 1, H2));
      const ushort* down = g.ptr<ushort>(mirror(y + 1, H2));
      // This pass writes colour sites and reads green ones, so a band can read a neighbouring
      // band's rows without a clash, provided the first pass has finished.
      for (int x = (y + ph.p + 1) & 1; x < W2; x += 2) {
        out[x] = static_cast<ushort>((down[x] + up[x] + out[mirror(x - 1, W2)] + out[mirror(x + 1, W2)]) >> 2);
      }
    }
  });
  // Red and blue per cell against the same colour in the four cells around.
  cv::Mat& evenPlane = ph.evenRowIsBlue ? b : r;
  cv::Mat& oddPlane = ph.evenRowIsBlue ? r : b;
  const int rows = H2 / 2, cols = W2 / 2;
  auto repair = [&](int i, int j, int dy, int dx, cv::Mat& plane) {
    const ushort s = at(2 * i + dy, 2 * j + dx);
    const float v = static_cast<float>(s) / threshold;
    // Cell indices are mirrored, not mosaic coordinates, so a border cell is still compared with
    // its own colour: with 4 rows of cells, row -1 becomes 1 and row 4 becomes 2.
    const ushort n[4] = {at(2 * mirror(i - 1, rows) + dy, 2 * j + dx), at(2 * mirror(i + 1, rows) + dy, 2 * j + dx),
                         at(2 * i + dy, 2 * mirror(j - 1, cols) + dx), at(2 * i + dy, 2 * mirror(j + 1, cols) + dx)};
    plane.at<ushort>(i, j) =
        v > n[0] && v > n[1] && v > n[2] && v > n[3] ? static_cast<ushort>((n[0] + n[1] + n[2] + n[3]) >> 2) : s;
  };
  runBands(rows, kThreads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int i = begin; i < end; ++i) {
      for (int j = 0; j < cols; ++j) {
        repair(i, j, 0, 1 - ph.p, evenPlane);
        repair(i, j, 1, ph.p, oddPlane);
      }
    }
  });
}

// dst must already be allocated, and it may be the same image as g: green sites are copied onto
// themselves and colour sites take their value from r or b.
void TemplateBlenderRaw::mergeRaw(const cv::Mat& r, const cv::Mat& g, const cv::Mat& b, cv::Mat& dst,
                                  RAWTYPE type) {
  const cv::Size half(dst.cols / 2, dst.rows / 2);
  if (!is16Mono(dst) || dst.rows % 2 || dst.cols % 2 || dst.rows < 4 || dst.cols < 4 || !is16Mono(g) ||
      g.size() != dst.size() || !is16Mono(r) || r.size() != half || !is16Mono(b) || b.size() != half) {
    LLOG_AT(kSource, "mergeRaw", kLogE) << "merge needs a 16-bit one-channel output of even size at least 4 x 4, a "
                                           "green plane of its size and red and blue planes of half its size";
    return;
  }
  const Phase ph = phaseOf(type);
  const cv::Mat& evenPlane = ph.evenRowIsBlue ? b : r;
  const cv::Mat& oddPlane = ph.evenRowIsBlue ? r : b;
  runBands(dst.rows, kThreads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int y = begin; y < end; ++y) {
      const ushort* gr = g.ptr<ushort>(y);
      ushort* out = dst.ptr<ushort>(y);
      const bool even = (y & 1) == 0;
      const ushort* colour = (even ? evenPlane : oddPlane).ptr<ushort>(y / 2);
      for (int x = 0; x < dst.cols; ++x) {
        // Green has column parity p on even rows and the other parity on odd rows. With p = 1, row
        // 0 takes colour[0] at x = 0 and green at x = 1; row 1 does the reverse.
        const bool atP = (x & 1) == ph.p;
        out[x] = even == atP ? gr[x] : colour[x / 2];
      }
    }
  });
}

int TemplateBlenderRaw::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  const int64 start = cv::getTickCount();
  const cv::Mat mosaic = src.getMat();
  cv::Mat out = dst.getMat();
  if (!is16Mono(mosaic) || (mosaic.rows & ~1) < 4 || (mosaic.cols & ~1) < 4 || !is16Mono(out) || out.rows % 2 ||
      out.cols % 2 || out.rows < 4 || out.cols < 4) {
    LLOG_AT(kSource, "blendImage", kLogE)
        << "raw blend needs a 16-bit one-channel mosaic with an even part of at least 4 x 4 and a 16-bit "
           "one-channel output of even size at least 4 x 4";
    return -2;
  }
  cv::Mat r, g, b;
  splitRawWidthFixBadPixels(mosaic, r, g, b, rawType_, 1.6f);
  cv::Mat gSide, bSide, rSide;
  RelayTopBottomToSideBySide(g, gSide);
  RelayTopBottomToSideBySide(b, bSide);
  RelayTopBottomToSideBySide(r, rSide);
  // Zeroed, so that rows a cancel leaves unwritten merge as black.
  cv::Mat blueOut(out.rows / 2, out.cols / 2, out.type(), cv::Scalar(0)), redOut = blueOut.clone();
  // Checked before the green plane goes into the output: a refusal writes nothing.
  const std::pair<cv::Mat*, cv::Mat*> planes[] = {{&gSide, &out}, {&bSide, &blueOut}, {&rSide, &redOut}};
  for (const auto& plane : planes) {
    const std::string why = refusal(*plane.first, *plane.second);
    if (!why.empty()) {
      LLOG_AT(kSource, "blendImage", kLogE) << "raw planes not blended: " << why;
      return -2;
    }
  }
  // All three blends run, green first, before the results are checked. Green goes straight into
  // out, so a failure found below can leave out changed but not merged.
  const int results[3] = {blend(gSide, out, 0), blend(bSide, blueOut, 0), blend(rSide, redOut, 0)};
  for (int result : results) {
    if (result != 0) return -2;
  }
  mergeRaw(redOut, out, blueOut, out, rawType_);
  std::cout << "blendImage" << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

}  // namespace tav
