/*
 * Computes per-channel gain planes that even out the colour of two overlapping lens pictures on a
 * sphere grid, using OpenCL kernels behind wrappers that check types and sizes first. Set-up
 * resamples the lens weights and lens maps into a grid pitched by 90 degrees. setImage then
 * samples both pictures there, averages them over their shared area, ramps the gains and turns
 * them back into bgrAlpha. setOffset and setSphereMap have to run before setEye2SphereMap, which
 * needs lensCount and rotMapForward from them; switching the compensation on needs all three.
 * Failures travel up as a status.
 */
#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"

#include <opencv2/core.hpp>

#include <string>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernelArgs.h"
#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/transform.h"

namespace tav {
namespace opencl_color_adjustment {
namespace {

using namespace tav::opencl_kernel;

const KernelLines kLines{CreateLine::C2, SetLine::S1, RunLine::R1};

// Strictly greater than zero: an alpha of 0.25, left where interpolation blends 0 and 0.5, still
// counts as covered and becomes 255. The bounds test lets work items beyond the image drop out
// without writing.
const char kMaskText[] = R"CLC(
__kernel void kernel_getMaskFromAlpha(__global const float* alpha, __global uchar* mask, int width, int height) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  mask[y * width + x] = alpha[y * width + x] > 0.0f ? 255 : 0;
}
)CLC";

// One work item per row of the (transposed) turned grid; the window spans
// height / 20 rows around it. Two passes: the second keeps the pairs whose
// difference stays near the first pass's mean difference.
const char kMeanText[] = R"CLC(
#define MEAN_KERNEL(NAME, T, CN, FIRST, SECOND)                                                              \
__kernel void NAME(__global const T* left, __global const T* right, __global const uchar* mask,             \
                   __global float* leftMean, __global float* rightMean, int leftIndex, int rightIndex,       \
                   int width, int height, int leftWidth, int leftHeight) {                                  \
  int y = get_global_id(1);                                                                                 \
  if (get_global_id(0) != 0 || y >= height) return;                                                         \
  int roiHeight = height / 20;                                                                              \
  int from = max(0, y - roiHeight / 2), to = min(height, y + roiHeight / 2);                                \
  float ml[3] = {0.0f, 0.0f, 0.0f}, mr[3] = {0.0f, 0.0f, 0.0f};                                              \
  int threshold = FIRST;                                                                                    \
  for (int pass = 0; pass < 2; ++pass) {                                                                    \
    float sl[3] = {0.0f, 0.0f, 0.0f}, sr[3] = {0.0f, 0.0f, 0.0f};                                            \
    int count = 0;                                                                                          \
    for (int r = from; r < to; ++r) {                                                                       \
      for (int c = 0; c < width; ++c) {                                                                     \
        int at = r * width + c;                                                                             \
        if (mask[at] == 0) continue;                                                                        \
        int diff = 0;                                                                                       \
        for (int k = 0; k < CN; ++k) diff = max(diff, (int)abs((int)left[at * CN + k] - (int)right[at * CN + k])); \
        if (diff >= threshold) continue;                                                                    \
        for (int k = 0; k < CN; ++k) {                                                                      \
          sl[k] += left[at * CN + k];                                                                       \
          sr[k] += right[at * CN + k];                                                                      \
        }                                                                                                   \
        ++count;                                                                                            \
      }                                                                                                     \
    }                                                                                                       \
    float maxDiff = 0.0f;                                                                                   \
    for (int k = 0; k < 3; ++k) {                                                                           \
      ml[k] = count > 0 ? sl[k] / count : 0.0f;                                                             \
      mr[k] = count > 0 ? sr[k] / count : 0.0f;                                                             \
      maxDiff = fmax(maxDiff, fabs(ml[k] - mr[k]));                                                         \
    }                                                                                                       \
    threshold = SECOND;                                                                                     \
  }                                                                                                         \
  vstore3((float3)(ml[0], ml[1], ml[2]), y * leftWidth + rightIndex, leftMean);                             \
  vstore3((float3)(mr[0], mr[1], mr[2]), y * leftWidth + leftIndex, rightMean);                             \
}
MEAN_KERNEL(kernel_getMean_uchar3, uchar, 3, 255, (int)(maxDiff + 30.0f))
MEAN_KERNEL(kernel_getMean_ushort, ushort, 1, 10000, (int)maxDiff + 1000)
)CLC";

// Column x of both gain planes: the smoothed means of 21 columns (wrapping)
// set the gain at the equator; each plane is 1 over the quarter of rows next
// to its own pole and ramps linearly from there. A channel without any
// measurement keeps 1.
const char kGainText[] = R"CLC(
__kernel void kernel_getBGRAlpha(__global const float* leftMeans, __global const float* rightMeans,
                                 __global float* BGRAlpha, int topIndex, int bottomIndex, int width, int height,
                                 int meanWidth) {
  int x = get_global_id(0), y0 = get_global_id(1);
  if (x >= width || y0 != 0) return;
  float3 L = (float3)(0.0f), R = (float3)(0.0f);
  for (int k = -10; k <= 10; ++k) {
    int row = (x + k + width) % width;
    if (row < 0) row += width;
    L += vload3(row * meanWidth, leftMeans);
    R += vload3(row * meanWidth, rightMeans);
  }
  L /= 21.0f;
  R /= 21.0f;
  float l[3] = {L.x, L.y, L.z}, r[3] = {R.x, R.y, R.z};
  float g0[3], g1[3];
  for (int c = 0; c < 3; ++c) {
    float median = (l[c] + r[c]) / 2.0f;
    if (!(l[c] + r[c] > 0.0f)) {
      g0[c] = g1[c] = 0.0f;
      continue;
    }
    g0[c] = 4.0f * (1.0f - l[c] / median) / height;
    g1[c] = 4.0f * (1.0f - r[c] / median) / height;
  }
  int quarter = height / 4;
  __global float* top = BGRAlpha + (size_t)topIndex * width * height * 3;
  __global float* bottom = BGRAlpha + (size_t)bottomIndex * width * height * 3;
  for (int y = 0; y < height; ++y) {
    float a = max(0, y - quarter), b = max(0, height - 1 - y - quarter);
    for (int c = 0; c < 3; ++c) {
      top[(y * width + x) * 3 + c] = fmax(0.0f, 1.0f + a * g0[c]);
      bottom[(y * width + x) * 3 + c] = fmax(0.0f, 1.0f + b * g1[c]);
    }
  }
}
)CLC";

// Resampling and compensation kernels that share one program. slerp10_floatn interpolates
// bilinearly, wrapping columns and clamping rows: at x = width - 0.5 it blends the last column
// with column 0, while y never leaves the picture. kernel_getRotMap relies on the wrap, because a
// direction with phi = 0 gives column mapWidth, which is read as column 0. With mapWidth 400, phi
// = pi / 2 gives column 300.
const char kImageText[] = R"CLC(
inline float4 slerp10_floatn(__global const float* img, float x, float y, int width, int height, int n) {
  if (x < 0.0f) x = fmod(x, (float)width) + (float)width;
  if (x >= (float)width) x = fmod(x, (float)width);
  if (x >= (float)width) x = 0.0f;
  y = clamp(y, 0.0f, (float)(height - 1));
  int ix = (int)x, iy = (int)y;
  int nx = ix + 1 >= width ? 0 : ix + 1;
  int ny = min(iy + 1, height - 1);
  float fx = x - ix, fy = y - iy;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int c = 0; c < n && c < 4; ++c) {
    v[c] = img[(iy * width + ix) * n + c] * ((1.0f - fx) * (1.0f - fy)) +
           img[(iy * width + nx) * n + c] * (fx * (1.0f - fy)) + img[(ny * width + ix) * n + c] * ((1.0f - fx) * fy) +
           img[(ny * width + nx) * n + c] * (fx * fy);
  }
  return (float4)(v[0], v[1], v[2], v[3]);
}

__kernel void kernel_getRotMap(__global float* map, __global const float* sphereMap, __global const float* rotation,
                               int outWidth, int outHeight, int mapWidth, int mapHeight) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float4 d = slerp10_floatn(sphereMap, (float)x, (float)y, mapWidth, mapHeight, 3);
  __global const float* R = rotation;
  float3 r = normalize((float3)(R[0] * d.x + R[1] * d.y + R[2] * d.z, R[3] * d.x + R[4] * d.y + R[5] * d.z,
                                R[6] * d.x + R[7] * d.y + R[8] * d.z));
  float theta = acos(clamp(r.z, -1.0f, 1.0f));
  float phi = fmod(atan2(r.y, r.x) + 2.0f * M_PI_F, 2.0f * M_PI_F);
  vstore2((float2)((2.0f * M_PI_F - phi) / (2.0f * M_PI_F) * mapWidth, theta / M_PI_F * (mapHeight - 1)),
          y * outWidth + x, map);
}

__kernel void kernel_getImage_float(__global const float* in, __global float* out, __global const float* map,
                                    int inWidth, int inHeight, int cn, int outWidth, int outHeight, int mapWidth,
                                    int mapHeight) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float2 p;
  if (mapWidth == outWidth && mapHeight == outHeight) {
    p = vload2(y * mapWidth + x, map);
  } else {
    float4 s = slerp10_floatn(map, (float)(x * mapWidth) / outWidth, (float)(y * mapHeight) / outHeight, mapWidth,
                              mapHeight, 2);
    p = (float2)(s.x, s.y);
  }
  if (cn < 1 || cn > 3) return;
  float4 v = slerp10_floatn(in, p.x, p.y, inWidth, inHeight, cn);
  float w[4] = {v.x, v.y, v.z, v.w};
  for (int c = 0; c < cn; ++c) out[(y * outWidth + x) * cn + c] = w[c];
}

__kernel void kernel_setBGRAlphaCompensate(__global const float* fisheyeMap, __global float* left,
                                           __global float* right, int width, int height, int offsetWidth,
                                           int offsetHeight, float cx0, float cy0, float radius0, float cx1,
                                           float cy1, float radius1, float minRadius) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  int i = y * width + x;
  float2 p0 = vload2(i, fisheyeMap) * (float2)(offsetWidth, offsetHeight);
  float2 p1 = vload2(i + width * height, fisheyeMap) * (float2)(offsetWidth, offsetHeight);
  float r0 = distance(p0, (float2)(cx0, cy0)) / radius0;
  float r1 = distance(p1, (float2)(cx1, cy1)) / radius1;
  if (r0 > minRadius) left[i] += r0 - minRadius;
  if (r1 > minRadius) right[i] += r1 - minRadius;
}

__kernel void kernel_MulCompensate(__global float* bgrAlpha, __global const float* BGRAlphaCompensate, int outWidth,
                                   int outHeight) {
  int x = get_global_id(0), y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  int i = y * outWidth + x;
  float k = BGRAlphaCompensate[i];
  vstore3(vload3(i, bgrAlpha) * k, i, bgrAlpha);
}
)CLC";

// Common exit of the argument checks: logs the reason under the wrapper's name and returns
// kNotServed, so a refused call has run no kernel and changed no output.
int refuse(const char* wrapper, const std::string& why) {
  logError(__FILE__, std::string(wrapper) + " refused: " + why, wrapper);
  return kNotServed;
}

// The kernels address pixels as y * width + x and know neither a row step nor a start offset. A
// view into a larger image would therefore be read and written at the wrong places, which is why
// callers copy row ranges into images of their own first.
bool whole(std::initializer_list<const cv::UMat*> images) {
  for (const cv::UMat* m : images)
    if (m->empty() || !isWholeImage(*m)) return false;
  return true;
}

// Builds a runner for each call. cols and rows are the work size, which is not always the picture
// size: getMean starts one item per row and getBGRAlpha one per column. textName and text belong
// together, and the four image wrappers pass the same pair.
int run(const char* wrapper, const char* textName, const char* text, const char* kernel, int cols, int rows,
        const std::function<int(cv::ocl::Kernel&)>& setArgs) {
  KernelRunner runner(__FILE__, textName, text);
  runner.setFunction(wrapper);
  return runner.run(kernel, kernel, kLines, cols, rows, setArgs);
}

}  // namespace

// Writes 255 where alpha is above zero and 0 elsewhere. The mask must already be allocated at the
// size of alpha; it is checked here, not created.
int getMaskFromAlpha(const cv::UMat& alpha, cv::UMat& mask) {
  if (alpha.type() != CV_32FC1 || mask.type() != CV_8UC1 || mask.size() != alpha.size())
    return refuse("getMaskFromAlpha", "needs a CV_32FC1 alpha and a CV_8UC1 mask of its size");
  if (!whole({&alpha, &mask})) return refuse("getMaskFromAlpha", "empty image or a view");
  return run("getMaskFromAlpha", "colorAdjustmentMask", kMaskText, "kernel_getMaskFromAlpha", alpha.cols, alpha.rows,
             [&](cv::ocl::Kernel& k) {
               setImages(k, cv::ocl::KernelArg::PtrReadOnly(alpha), cv::ocl::KernelArg::PtrWriteOnly(mask));
               // The number is the index of the first scalar argument and equals the count of
               // images bound before it. Adding an image to a kernel means raising it, and the
               // scalars must keep the order of the kernel's parameters.
               return setNumbers(k, 2, alpha.cols, alpha.rows);
             });
}

// Averages both pictures over a sliding band of rows, using only masked pixels whose largest
// channel difference is below a threshold. For 8-bit pictures the first pass takes differences
// under 255; if its means differ by 12, the second takes those under 42. With 1000 rows the band
// is 50 high, so row 500 averages rows 475 to 524 and row 0 only rows 0 to 24. Under 40 rows the
// band is empty. A band without accepted pixels yields means of 0.
int getMean(cv::UMat left, cv::UMat right, cv::UMat mask, cv::UMat leftMean, cv::UMat rightMean, int leftIndex,
            int rightIndex) {
  // The type picks the kernel: three 8-bit channels or one 16-bit channel. In the 16-bit case the
  // kernel still stores three values per mean, with the second and third at 0.
  const int type = left.type();
  if (type != CV_8UC3 && type != CV_16UC1) {
    logError(__FILE__, "Not Support getMean type :" + std::to_string(type), "getMean");
    return kNotServed;
  }
  // The kernel stores one mean per picture row, so the mean images need at least as many rows as
  // the pictures. Both have the same size, so checking the two column indices against leftMean
  // covers rightMean as well.
  if (right.type() != type || right.size() != left.size() || mask.type() != CV_8UC1 || mask.size() != left.size() ||
      leftMean.type() != CV_32FC3 || rightMean.type() != CV_32FC3 || leftMean.size() != rightMean.size() ||
      leftIndex < 0 || rightIndex < 0 || leftIndex >= leftMean.cols || rightIndex >= leftMean.cols ||
      leftMean.rows < left.rows)
    return refuse("getMean", "pictures, mask and means of mismatched types or sizes");
  if (!whole({&left, &right, &mask, &leftMean, &rightMean})) return refuse("getMean", "empty image or a view");
  const char* kernel = type == CV_8UC3 ? "kernel_getMean_uchar3" : "kernel_getMean_ushort";
  // A width of 1 gives one work item per row, and each item loops over its whole band by itself.
  return run("getMean", "colorAdjustmentMean", kMeanText, kernel, 1, left.rows, [&](cv::ocl::Kernel& k) {
    setImages(k, cv::ocl::KernelArg::PtrReadOnly(left), cv::ocl::KernelArg::PtrReadOnly(right),
              cv::ocl::KernelArg::PtrReadOnly(mask), cv::ocl::KernelArg::PtrWriteOnly(leftMean),
              cv::ocl::KernelArg::PtrWriteOnly(rightMean));
    return setNumbers(k, 5, leftIndex, rightIndex, left.cols, left.rows, leftMean.cols, leftMean.rows);
  });
}

// Turns the smoothed means into linear ramps that bring both pictures to the same level at the
// equator. With means 110 and 90 the median is 100, and at height 400 the slopes are -0.001 and
// +0.001 per row. At row 200 the top gain is 1 - 100 * 0.001 = 0.9, at row 199 the bottom gain is
// 1.1, and 110 * 0.9 = 90 * 1.1 = 99. The ramps run on beyond the equator and are cut off at 0.
int getBGRAlpha(cv::UMat leftMeans, cv::UMat rightMeans, cv::UMat BGRAlpha, int topIndex, int bottomIndex, int width,
                int height) {
  // Computed before width and height are checked, so negative values are raised to 0 first; cast
  // directly to size_t they would become huge. The size_t product also keeps large planes from
  // overflowing int.
  const size_t plane = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  // The highest plane index decides how much room is needed: indices 0 and 1 require two planes.
  // leftMeans needs a row for each gain column, because the kernel reads rows modulo width.
  if (width < 1 || height < 1 || leftMeans.type() != CV_32FC3 || rightMeans.size() != leftMeans.size() ||
      rightMeans.type() != CV_32FC3 || leftMeans.rows < width || BGRAlpha.type() != CV_32FC3 || topIndex < 0 ||
      bottomIndex < 0 || BGRAlpha.total() < (static_cast<size_t>(std::max(topIndex, bottomIndex)) + 1) * plane)
    return refuse("getBGRAlpha", "means or gain planes of mismatched types or sizes");
  if (!whole({&leftMeans, &rightMeans, &BGRAlpha})) return refuse("getBGRAlpha", "empty image or a view");
  // One work item per column: each computes its whole column.
  return run("getBGRAlpha", "colorAdjustmentGain", kGainText, "kernel_getBGRAlpha", width, 1, [&](cv::ocl::Kernel& k) {
    setImages(k, cv::ocl::KernelArg::PtrReadOnly(leftMeans), cv::ocl::KernelArg::PtrReadOnly(rightMeans),
              cv::ocl::KernelArg::PtrReadWrite(BGRAlpha));
    return setNumbers(k, 3, topIndex, bottomIndex, width, height, leftMeans.cols);
  });
}

// Fills map with the pixel position in the sphere grid that each output pixel has to be read from.
// The kernel takes the direction stored at the pixel, multiplies it by the row-major 3 x 3 matrix
// and converts the result back to column and row. Rows run from theta = 0 at row 0 to theta = pi
// at the last row.
int openclGetRotMap(cv::UMat& map, cv::UMat sphereMap, const cv::UMat& rotation) {
  if (map.type() != CV_32FC2 || sphereMap.type() != CV_32FC3 || rotation.type() != CV_32FC1 || rotation.total() != 9)
    return refuse("openclGetRotMap", "needs a CV_32FC2 map, a CV_32FC3 sphere map and a 3 x 3 float rotation");
  if (!whole({&map, &sphereMap, &rotation})) return refuse("openclGetRotMap", "empty image or a view");
  return run("openclGetRotMap", "colorAdjustmentImage", kImageText, "kernel_getRotMap", map.cols, map.rows,
             [&](cv::ocl::Kernel& k) {
               setImages(k, cv::ocl::KernelArg::PtrReadWrite(map), cv::ocl::KernelArg::PtrReadOnly(sphereMap),
                         cv::ocl::KernelArg::PtrReadOnly(rotation));
               return setNumbers(k, 3, map.cols, map.rows, sphereMap.cols, sphereMap.rows);
             });
}

// Resamples in through map, whose entries are pixel positions in in, not normalised coordinates. A
// map of the size of out is read entry by entry; a map of another size is itself interpolated to
// the output grid. The kernel writes pictures of one to three channels.
int openclGetImage(const cv::UMat& in, cv::UMat& out, const cv::UMat& map) {
  if (in.depth() != CV_32F || out.type() != in.type() || map.type() != CV_32FC2)
    return refuse("openclGetImage", "needs float pictures of one type and a CV_32FC2 map");
  if (!whole({&in, &out, &map})) return refuse("openclGetImage", "empty image or a view");
  return run("openclGetImage", "colorAdjustmentImage", kImageText, "kernel_getImage_float", out.cols, out.rows,
             [&](cv::ocl::Kernel& k) {
               setImages(k, cv::ocl::KernelArg::PtrReadOnly(in), cv::ocl::KernelArg::PtrWriteOnly(out),
                         cv::ocl::KernelArg::PtrReadOnly(map));
               return setNumbers(k, 3, in.cols, in.rows, in.channels(), out.cols, out.rows, map.cols, map.rows);
             });
}

// Adds to left and right the amount by which a pixel's distance from its lens centre, in units of
// that lens's radius, exceeds minRadius. With radius 700 and minRadius 0.9, a point 665 pixels out
// has ratio 0.95 and adds 0.05. The planes are accumulated into, so the caller presets them, and
// running it twice would add the amount twice.
int openclBGRAlphaCompensate(cv::UMat fisheyeMap, cv::UMat& left, cv::UMat& right, int offsetWidth, int offsetHeight,
                             float cx0, float cy0, float radius0, float cx1, float cy1, float radius1,
                             float minRadius) {
  // The second lens's coordinates start width * height entries into the map, hence the demand for
  // twice the pixels of one plane.
  if (left.type() != CV_32FC1 || right.type() != CV_32FC1 || right.size() != left.size() ||
      fisheyeMap.type() != CV_32FC2 || fisheyeMap.total() < 2 * left.total())
    return refuse("openclBGRAlphaCompensate", "needs two CV_32FC1 planes and two lens planes of their size");
  if (!whole({&fisheyeMap, &left, &right})) return refuse("openclBGRAlphaCompensate", "empty image or a view");
  return run("openclBGRAlphaCompensate", "colorAdjustmentImage", kImageText, "kernel_setBGRAlphaCompensate", left.cols,
             left.rows, [&](cv::ocl::Kernel& k) {
               setImages(k, cv::ocl::KernelArg::PtrReadOnly(fisheyeMap), cv::ocl::KernelArg::PtrReadWrite(left),
                         cv::ocl::KernelArg::PtrReadWrite(right));
               // The centres, radii and minRadius are floats in the kernel while the sizes are
               // ints. The values are passed on without conversion by name, so order and type both
               // have to match the kernel's signature.
               return setNumbers(k, 3, left.cols, left.rows, offsetWidth, offsetHeight, cx0, cy0, radius0, cx1, cy1,
                                 radius1, minRadius);
             });
}

// Scales all three channels of each gain by the factor at the same pixel, in place. A second call
// would scale them again.
int openclMulCompensate(cv::UMat& bgrAlpha, cv::UMat compensate) {
  if (bgrAlpha.type() != CV_32FC3 || compensate.type() != CV_32FC1 || compensate.size() != bgrAlpha.size())
    return refuse("openclMulCompensate", "needs CV_32FC3 gains and a CV_32FC1 factor of their size");
  if (!whole({&bgrAlpha, &compensate})) return refuse("openclMulCompensate", "empty image or a view");
  // Read-write: the kernel reads the gains it scales.
  return run("openclMulCompensate", "colorAdjustmentImage", kImageText, "kernel_MulCompensate", bgrAlpha.cols,
             bgrAlpha.rows, [&](cv::ocl::Kernel& k) {
               setImages(k, cv::ocl::KernelArg::PtrReadWrite(bgrAlpha), cv::ocl::KernelArg::PtrReadOnly(compensate));
               return setNumbers(k, 2, bgrAlpha.cols, bgrAlpha.rows);
             });
}

}  // namespace opencl_color_adjustment

namespace {

using namespace opencl_color_adjustment;

// Returns a 3 x 3 float matrix on the device, in the row-major layout kernel_getRotMap reads.
cv::UMat pitchRotation(float degrees) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Transform::rotPitch(degrees, m);
  cv::UMat u;
  // The Mat is only a header over the local array, so the values must be copied before the
  // function returns and the array goes away.
  cv::Mat(3, 3, CV_32FC1, m).copyTo(u);
  return u;
}

// Keeps the first failure.
struct FirstFailure {
  int status = 0;
  void operator()(int s) {
    // Only negative statuses count as failures, and later ones do not replace the first. The
    // set-up loops use this to carry on after an error, so their lists still get an entry for each
    // lens.
    if (status == 0 && s < 0) status = s;
  }
};

}  // namespace

OpenclColorAdjustment::OpenclColorAdjustment() = default;
OpenclColorAdjustment::~OpenclColorAdjustment() = default;

// Takes over the circles, indexed by lens, along with the lens sizes and the lens count.
// setEye2SphereMap splits its map by that count and the compensation uses the circles, so a new
// offset means repeating both. The result tells only whether the count could be read.
bool OpenclColorAdjustment::setOffset(const Offset& offset) {
  offset.getCircle(circleX, circleY, circleRadius);
  offset.getSize(lensWidths, lensHeights);
  return offset.getCircleNum(lensCount);
}

// Stores the sphere grid and derives two lookup maps from it, one for each direction of the 90
// degree turn. Alphas and lens maps turned with an earlier rotMapForward are not updated, so they
// have to be set again afterwards.
int OpenclColorAdjustment::setSphereMap(const cv::UMat& map) {
  sphereWidth = map.cols;
  sphereHeight = map.rows;
  sphereMap = map;
  FirstFailure first;
  rotMapForward = cv::UMat(map.size(), CV_32FC2, cv::Scalar::all(0));
  first(getRotMap(rotMapForward, pitchRotation(90.0f)));
  // The opposite angle undoes the forward turn; setImage uses this map to bring the finished gains
  // back to the original grid.
  rotMapBack = cv::UMat(map.size(), CV_32FC2, cv::Scalar::all(0));
  first(getRotMap(rotMapBack, pitchRotation(-90.0f)));
  return first.status;
}

int OpenclColorAdjustment::getRotMap(cv::UMat& map, const cv::UMat& rotation) {
  return openclGetRotMap(map, sphereMap, rotation);
}

// Turns each lens's weights into the pitched grid and derives its coverage mask there. Also
// allocates bgrAlpha with one plane per alpha stacked vertically, so two alphas of 1000 rows give
// 2000 rows. Needs rotMapForward from setSphereMap; without it openclGetImage refuses the empty
// map.
int OpenclColorAdjustment::setEye2SphereAlpha(const std::vector<cv::UMat>& alphas) {
  // Emptied before the check, so after a refused call setImage finds fewer than two masks and
  // refuses too, instead of working with the previous set-up.
  turnedAlphas.clear();
  lensMasks.clear();
  planeScratch.clear();
  if (alphas.empty() || alphas[0].empty()) return refuse("setEye2SphereAlpha", "no alphas");
  const cv::Size size = alphas[0].size();
  bgrAlpha = cv::UMat(static_cast<int>(alphas.size()) * size.height, size.width, CV_32FC3, cv::Scalar::all(0));
  FirstFailure first;
  for (const cv::UMat& alpha : alphas) {
    cv::UMat turned(alpha.size(), CV_32FC1, cv::Scalar(0));
    first(openclGetImage(alpha, turned, rotMapForward));
    turnedAlphas.push_back(turned);
    // Has the size of the first alpha. An alpha of a different size is turned down by
    // getMaskFromAlpha, which wants mask and alpha to match.
    cv::UMat mask(size, CV_8UC1, cv::Scalar(0));
    first(opencl_color_adjustment::getMaskFromAlpha(turned, mask));
    lensMasks.push_back(mask);
    // One buffer per lens, allocated here so that setImage can reuse it for each picture pair.
    planeScratch.emplace_back(size, CV_32FC3, cv::Scalar::all(0));
  }
  return first.status;
}

// Splits the stacked lens map into one plane per lens and turns each into the pitched grid. The
// map itself is kept unturned for setBGRAlphaCompensate, which works in the original grid.
int OpenclColorAdjustment::setEye2SphereMap(const cv::UMat& map) {
  fisheye2SphereMap = map;
  turnedMaps.clear();
  if (lensCount < 1 || map.empty()) return refuse("setEye2SphereMap", "no lens planes");
  const int planeHeight = map.rows / lensCount;
  FirstFailure first;
  for (int i = 0; i < lensCount; ++i) {
    cv::UMat plane;
    // Copied out because a row range is a view into the stacked map, and openclGetImage accepts
    // only whole images.
    map.rowRange(i * planeHeight, (i + 1) * planeHeight).copyTo(plane);
    cv::UMat turned(plane.size(), map.type(), cv::Scalar::all(0));
    first(openclGetImage(plane, turned, rotMapForward));
    turnedMaps.push_back(turned);
  }
  return first.status;
}

// Switches the brightening toward the lens rims on or off and, when on, prepares its factors.
// Needs the circles from setOffset, the grid size from setSphereMap and the map from
// setEye2SphereMap, and has to be called again when one of them changes.
int OpenclColorAdjustment::setBGRAlphaCompensate(bool on) {
  bgrAlphaCompensate = on;
  if (!on) return 0;
  if (circleX.size() < 2 || lensWidths.empty()) return refuse("setBGRAlphaCompensate", "the offset lacks two lenses");
  const int W = sphereWidth, H = sphereHeight;
  // Starts at 1 so that a kernel failure below leaves factors that change nothing.
  compensation = cv::UMat(2 * H, W, CV_32FC1, cv::Scalar(1));
  // The kernel adds to these planes, so 1 is the factor for pixels within nine tenths of the
  // radius. A pixel right on the circle ends at 1 + (1.0 - 0.9) = 1.1.
  cv::UMat left(H, W, CV_32FC1, cv::Scalar(1)), right(H, W, CV_32FC1, cv::Scalar(1));
  // The lens planes hold u = column / (width - 1), v = row / (height - 1).
  const int status = openclBGRAlphaCompensate(fisheye2SphereMap, left, right, lensWidths[0] - 1, lensHeights[0] - 1,
                                              circleX[0], circleY[0], circleRadius[0], circleX[1], circleY[1],
                                              circleRadius[1], 0.9f);
  if (status != 0) return status;
  left.copyTo(compensation.rowRange(0, H));
  right.copyTo(compensation.rowRange(H, 2 * H));
  return 0;
}

// Computes bgrAlpha for one pair of pictures from the prepared masks and maps. Returns at the
// first non-zero status, and the steps before the gain computation leave the previous bgrAlpha
// untouched.
int OpenclColorAdjustment::setImage(const std::vector<cv::UMat>& images) {
  if (lensMasks.size() < 2 || turnedMaps.size() < 2 || images.size() < 2 || planeScratch.size() < 2)
    return refuse("setImage", "set-up incomplete or fewer than two pictures");
  const int W = lensMasks[0].cols, H = lensMasks[0].rows;
  cv::UMat overlap;
  // The 8-bit product saturates: 255 * 255 stays 255 and anything times 0 is 0, so overlap marks
  // exactly the pixels covered by both lenses.
  cv::multiply(lensMasks[0], lensMasks[1], overlap, 1.0);
  std::vector<cv::UMat> samples;
  for (int i = 0; i < 2; ++i) {
    const int type = images[i].type();
    cv::UMat sample(H, W, type);
    // These are the two types getMean accepts. A picture of another type gets no further than
    // getMean's type check.
    if (type == CV_16UC1 || type == CV_8UC3) sample.setTo(cv::Scalar::all(0));
    const int status = opencl_tav::mapMaskImageNorm(images[i], sample, turnedMaps[i], overlap, 0);
    if (status != 0) return status;
    samples.push_back(sample);
  }
  // One mean per column of the turned grid, stored as rows because the pictures are transposed
  // before averaging.
  cv::UMat leftMean(W, 1, CV_32FC3, cv::Scalar::all(0)), rightMean(W, 1, CV_32FC3, cv::Scalar::all(0));
  cv::UMat t0, t1, tMask;
  // getMean slides its band over rows, while the gains are wanted per column. After transposing,
  // row x holds column x of the turned grid. The mask has to be transposed along with the pictures
  // to stay aligned with them.
  cv::transpose(samples[0], t0);
  cv::transpose(samples[1], t1);
  cv::transpose(overlap, tMask);
  int status = getMean(t0, t1, tMask, leftMean, rightMean, 0, 0);
  if (status != 0) return status;
  // Planes 0 and 1 are overwritten next; planes of further lenses keep this neutral gain of 1.
  bgrAlpha.setTo(cv::Scalar::all(1));
  status = opencl_color_adjustment::getBGRAlpha(leftMean, rightMean, bgrAlpha, 0, 1, W, H);
  if (status != 0) return status;
  for (int i = 0; i < 2; ++i) {
    cv::UMat plane;
    // openclGetImage refuses views, and resampling cannot run in place, so each plane is copied
    // out and written to a scratch image.
    bgrAlpha.rowRange(i * H, (i + 1) * H).copyTo(plane);
    status = openclGetImage(plane, planeScratch[i], rotMapBack);
    if (status != 0) return status;
  }
  // Written back only once both planes have been turned, so bgrAlpha never holds one plane in the
  // turned grid and the other in the original.
  for (int i = 0; i < 2; ++i) planeScratch[i].copyTo(bgrAlpha.rowRange(i * H, (i + 1) * H));
  // Applied last, because the factors were computed from the unturned lens map and fit the gains
  // only after these are turned back. The sizes must agree, which takes exactly two alphas of the
  // sphere map's size.
  if (bgrAlphaCompensate) return openclMulCompensate(bgrAlpha, compensation);
  return 0;
}

}  // namespace tav
