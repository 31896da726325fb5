/*
 * Runs the three OpenCL kernels that take a 16-bit mosaic apart into two half-size colour planes
 * and a full-size green plane, and put such planes together again. The split runs two kernels in
 * order: the first copies the samples out and replaces hot ones, the second fills the green
 * plane's gaps from what the first wrote. Both directions turn the Bayer type into the same phase
 * record, so planes must be merged with the type they were split with. Sizes and layouts are
 * checked before a kernel is built, because the kernels index bare buffers by the sizes passed to
 * them.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernelArgs.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <string>

namespace tav::opencl_tav_raw {
namespace {

using namespace tav::opencl_kernel;

// Rows are packed, with no step or offset. A column past the end wraps to 0 and a row past the end
// clamps to the last one: at width and height 8, (8, 9) reads (0, 7). Negative coordinates are not
// handled, so callers must keep them at 0 or above.
const char kSampleText[] = R"CLC(
inline ushort load_ushort(__global const ushort* src, int x, int y, int width, int height) {
  if (x >= width) x = 0;
  if (y >= height - 1) y = height - 1;
  return src[y * width + x];
}

inline void store_uhsort(__global ushort* dst, int x, int y, int width, int height, ushort value) {
  if (x >= width) x = 0;
  if (y >= height - 1) y = height - 1;
  dst[y * width + x] = value;
}
)CLC";

// Each work item handles one 2 x 2 cell. Green lies at column 2x + gOffsetX of the even row and 2x
// + 1 - gOffsetX of the odd row; br0 holds the even row's other sample, br1 the odd row's. Borders
// are mirrored: of 8 columns, column 0 takes 1 as its left neighbour and column 7 takes 6 as its
// right one, which keeps the parity and so the colour. kernel_fillG can work in place because the
// four neighbours it reads are green sites, which it does not write.
const char kKernelText[] = R"CLC(
inline int prevOf(int c, int n) { return c == 0 ? 1 : c - 1; }
inline int nextOf(int c, int n) { return c == n - 1 ? n - 2 : c + 1; }

// A sample brighter than rate times each same-colour neighbour is a hot pixel:
// it takes the neighbours' mean, rounded down.
inline ushort fixHot(ushort o, ushort a, ushort b, ushort c, ushort d, float rate) {
  float s = (float)o / rate;
  if (s > (float)a && s > (float)b && s > (float)c && s > (float)d) return (ushort)(((uint)a + b + c + d) / 4);
  return o;
}

inline ushort splitBR(__global const ushort* raw, int X, int Y, int ax, int ay, int bx, int by, int cx, int cy,
                      int dx, int dy, int w, int h, float rate) {
  return fixHot(load_ushort(raw, X, Y, w, h), load_ushort(raw, ax, ay, w, h), load_ushort(raw, bx, by, w, h),
                load_ushort(raw, cx, cy, w, h), load_ushort(raw, dx, dy, w, h), rate);
}

inline ushort splitG(__global const ushort* raw, int X, int Y, int w, int h, float rate) {
  int px = prevOf(X, w), nx = nextOf(X, w), py = prevOf(Y, h), ny = nextOf(Y, h);
  return fixHot(load_ushort(raw, X, Y, w, h), load_ushort(raw, px, py, w, h), load_ushort(raw, nx, py, w, h),
                load_ushort(raw, px, ny, w, h), load_ushort(raw, nx, ny, w, h), rate);
}

__kernel void kernel_splitRawWithFixBadPixels(__global const ushort* raw, __global ushort* g, __global ushort* br0,
                                              __global ushort* br1, float badPixelRate, int gOffsetX, int rawWidth,
                                              int rawHeight, int brWidth, int brHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= brWidth || y >= brHeight) return;
  int px = prevOf(x, brWidth), nx = nextOf(x, brWidth), py = prevOf(y, brHeight), ny = nextOf(y, brHeight);
  int w = rawWidth, h = rawHeight;
  int X = 2 * x + 1 - gOffsetX, Y = 2 * y;
  store_uhsort(br0, x, y, brWidth, brHeight,
               splitBR(raw, X, Y, X, 2 * py, X, 2 * ny, 2 * px + 1 - gOffsetX, Y, 2 * nx + 1 - gOffsetX, Y, w, h,
                       badPixelRate));
  X = 2 * x + gOffsetX;
  Y = 2 * y + 1;
  store_uhsort(br1, x, y, brWidth, brHeight,
               splitBR(raw, X, Y, X, 2 * py + 1, X, 2 * ny + 1, 2 * px + gOffsetX, Y, 2 * nx + gOffsetX, Y, w, h,
                       badPixelRate));
  X = 2 * x + gOffsetX;
  Y = 2 * y;
  store_uhsort(g, X, Y, w, h, splitG(raw, X, Y, w, h, badPixelRate));
  X = 2 * x + 1 - gOffsetX;
  Y = 2 * y + 1;
  store_uhsort(g, X, Y, w, h, splitG(raw, X, Y, w, h, badPixelRate));
}

inline ushort crossMean(__global const ushort* g, int X, int Y, int w, int h) {
  uint sum = (uint)load_ushort(g, prevOf(X, w), Y, w, h) + load_ushort(g, nextOf(X, w), Y, w, h) +
             load_ushort(g, X, prevOf(Y, h), w, h) + load_ushort(g, X, nextOf(Y, h), w, h);
  return (ushort)(sum / 4);
}

__kernel void kernel_fillG(__global ushort* g, float badPixelRate, int gOffsetX, int rawWidth, int rawHeight,
                           int brWidth, int brHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= brWidth || y >= brHeight) return;
  int X = 2 * x + 1 - gOffsetX, Y = 2 * y;
  store_uhsort(g, X, Y, rawWidth, rawHeight, crossMean(g, X, Y, rawWidth, rawHeight));
  X = 2 * x + gOffsetX;
  Y = 2 * y + 1;
  store_uhsort(g, X, Y, rawWidth, rawHeight, crossMean(g, X, Y, rawWidth, rawHeight));
}

__kernel void kernel_mergeRaw(__global ushort* raw, __global const ushort* g, __global const ushort* br0,
                              __global const ushort* br1, int gOffsetX, int rawWidth, int rawHeight, int brWidth,
                              int brHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= brWidth || y >= brHeight) return;
  int X0 = 2 * x + gOffsetX, X1 = 2 * x + 1 - gOffsetX;
  int w = rawWidth, h = rawHeight;
  store_uhsort(raw, X0, 2 * y, w, h, load_ushort(g, X0, 2 * y, w, h));
  store_uhsort(raw, X1, 2 * y, w, h, load_ushort(br0, x, y, brWidth, brHeight));
  store_uhsort(raw, X0, 2 * y + 1, w, h, load_ushort(br1, x, y, brWidth, brHeight));
  store_uhsort(raw, X1, 2 * y + 1, w, h, load_ushort(g, X1, 2 * y + 1, w, h));
}
)CLC";

// The load and store helpers go first because the kernels call them. The string is built on the
// first call and lives until the program ends, so the pointer from rawProgramText stays valid.
const std::string& joinedText() {
  static const std::string text = std::string(kSampleText) + kKernelText;
  return text;
}

struct Phase {
  // Column of the green sample within the even row of a cell, 0 or 1; in the odd row it is 1 -
  // gOffsetX.
  int gOffsetX;
  bool redFirst;  // br0 is r (else b)
};

// For RGGB the even row is R G and the odd row G B: green sits in column 1, and the even row's
// other sample is red, giving {1, true}.
Phase phaseOf(int type) {
  switch (type) {
    case 0: return {0, false};  // GBRG
    case 1: return {1, false};  // BGGR
    case 2: return {1, true};   // RGGB
    default: return {0, true};  // GRBG
  }
}

const KernelLines kLines{CreateLine::C1, SetLine::S2, RunLine::R2};

bool isPlane(const cv::UMat& m, int rows, int cols) {
  return m.dims == 2 && m.type() == CV_16UC1 && m.rows == rows && m.cols == cols;
}

}  // namespace

const char* rawProgramText() { return joinedText().c_str(); }

// A hot sample must exceed the rate against all four neighbours. At rate 1.6, 1000 among 500, 500,
// 600 and 600 gives 625, above each of them, and becomes 550; were one neighbour 700, it would
// stay 1000.
int opencl_splitRawWithFixBadPixels(const cv::UMat& raw, cv::UMat& r, cv::UMat& g, cv::UMat& b, int type,
                                    float badPixelRate) {
  // The size comes from the file: a mosaic whose even part is under 4 x 4 has
  // mirrored neighbours outside it.
  if (raw.type() != CV_16UC1 || raw.dims != 2 || raw.cols / 2 < 2 || raw.rows / 2 < 2) {
    logError(__FILE__, "not supported splitRaw type :" + std::to_string(raw.type()) + " size " +
                           std::to_string(raw.cols) + "x" + std::to_string(raw.rows));
    return kNotServed;
  }
  // The kernels receive pointers without step or offset, so a view would be addressed as if it
  // began at its parent's first pixel with rows of its own width.
  if (!isWholeImage(raw) || !isWholeImage(r) || !isWholeImage(g) || !isWholeImage(b)) {
    logError(__FILE__, "splitRaw refused image: a view into a larger image, or not continuous");
    return kNotServed;
  }
  const int brWidth = raw.cols / 2, brHeight = raw.rows / 2;
  const int rawWidth = 2 * brWidth, rawHeight = 2 * brHeight;
  // The kernels index the mosaic with rows of 2 * brWidth: an odd mosaic is
  // served as a whole copy of its even part.
  cv::UMat even = raw;
  // The differing size makes copyTo allocate a new buffer for even, so the caller's raw is not
  // overwritten. A 9 x 7 mosaic is served as 8 x 6.
  if (raw.cols != rawWidth || raw.rows != rawHeight) raw(cv::Rect(0, 0, rawWidth, rawHeight)).copyTo(even);
  const Phase phase = phaseOf(type);
  KernelRunner runner(__FILE__, "OpenclTemplateBlenderRawUtils", joinedText());
  const int status = runner.run(
      "kernel_splitRawWithFixBadPixels", "kernel_splitRawWithFixBadPixels", kLines, brWidth, brHeight,
      [&](cv::ocl::Kernel& k) {
        // Outputs are (re)allocated only once the kernel exists.
        g.create(rawHeight, rawWidth, CV_16UC1);
        r.create(brHeight, brWidth, CV_16UC1);
        b.create(brHeight, brWidth, CV_16UC1);
        cv::UMat& br0 = phase.redFirst ? r : b;
        cv::UMat& br1 = phase.redFirst ? b : r;
        setImages(k, cv::ocl::KernelArg::PtrReadOnly(even), cv::ocl::KernelArg::PtrReadWrite(g),
                  cv::ocl::KernelArg::PtrReadWrite(br0), cv::ocl::KernelArg::PtrReadWrite(br1));
        // The images take arguments 0 to 3, so the numbers start at 4 and must follow the kernel's
        // parameter order.
        return setNumbers(k, 4, badPixelRate, phase.gOffsetX, rawWidth, rawHeight, brWidth, brHeight);
      });
  // Until kernel_fillG has run, g holds values only at its green sites, so it must follow a
  // successful split.
  if (status != kDone) return status;
  return runner.run("kernel_fillG", "kernel_fillG", kLines, brWidth, brHeight, [&](cv::ocl::Kernel& k) {
    setImages(k, cv::ocl::KernelArg::PtrReadWrite(g));
    return setNumbers(k, 1, badPixelRate, phase.gOffsetX, rawWidth, rawHeight, brWidth, brHeight);
  });
}

int opencl_mergeRaw(const cv::UMat& r, const cv::UMat& g, const cv::UMat& b, cv::UMat& raw, int type) {
  const bool rawOk = raw.type() == CV_16UC1 && raw.dims == 2 && raw.cols % 2 == 0 && raw.rows % 2 == 0 &&
                     raw.cols >= 4 && raw.rows >= 4;
  // Used only once rawOk has passed, as the test below stops at its first failure.
  const int brWidth = raw.cols / 2, brHeight = raw.rows / 2;
  if (!rawOk || !isPlane(g, raw.rows, raw.cols) || !isPlane(r, brHeight, brWidth) || !isPlane(b, brHeight, brWidth)) {
    logError(__FILE__, "not supported mergeRaw type :" + std::to_string(raw.type()) + " size " +
                           std::to_string(raw.cols) + "x" + std::to_string(raw.rows));
    return kNotServed;
  }
  if (!isWholeImage(raw) || !isWholeImage(r) || !isWholeImage(g) || !isWholeImage(b)) {
    logError(__FILE__, "mergeRaw refused image: a view into a larger image, or not continuous");
    return kNotServed;
  }
  const Phase phase = phaseOf(type);
  const cv::UMat& br0 = phase.redFirst ? r : b;
  const cv::UMat& br1 = phase.redFirst ? b : r;
  KernelRunner runner(__FILE__, "OpenclTemplateBlenderRawUtils", joinedText());
  return runner.run("kernel_mergeRaw", "kernel_mergeRaw", kLines, brWidth, brHeight, [&](cv::ocl::Kernel& k) {
    // When raw is g itself, the green sites get back the value just loaded from them and only the
    // other sites change, so no work item disturbs another's input.
    setImages(k, cv::ocl::KernelArg::PtrWriteOnly(raw), cv::ocl::KernelArg::PtrReadOnly(g),
              cv::ocl::KernelArg::PtrReadOnly(br0), cv::ocl::KernelArg::PtrReadOnly(br1));
    return setNumbers(k, 4, phase.gOffsetX, raw.cols, raw.rows, brWidth, brHeight);
  });
}

}  // namespace tav::opencl_tav_raw
