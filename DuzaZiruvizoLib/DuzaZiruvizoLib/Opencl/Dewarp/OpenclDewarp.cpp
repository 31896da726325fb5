/*
 * Remaps pictures on the GPU: each destination pixel looks up a normalised position in a map,
 * scales it to the source size and blends the four source pixels around it. One program text holds
 * the kernels, and two host functions choose among them by the type of dst. Both functions check
 * types and memory layout before a runner is built, because the kernels do no such checks and work
 * out buffer indices from widths and heights alone. Host and kernel agree on arguments only by
 * position, so a changed kernel signature needs the matching setImages and setNumbers calls
 * changed too.
 */
#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernelArgs.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <string>

namespace tav::opencl_tav {
namespace {

using namespace tav::opencl_kernel;

// Map lookups wrap around in x and clamp in y: at width 1024, px 1023.5 blends columns 1023 and 0
// equally. The negative test must come before the upper one, since px -1024 first becomes 1024 and
// only then 0. Source lookups clamp on both axes; in slerp00_ushort the neighbour does wrap to
// column 0, but only when px is width - 1, where its weight fx is 0. A map smaller than the output
// is read between its entries: with 512 map columns for 1024 output columns, x 101 reads 50.5,
// halfway between columns 50 and 51.
const char kDewarpText[] = R"CLC(
inline float2 slerp10_float2(__global const float* img, float px, float py, int width, int height) {
  if (px < 0.0f) px = fmod(px, (float)width) + (float)width;
  if (px >= (float)width) px = fmod(px, (float)width);
  py = clamp(py, 0.0f, (float)(height - 1));
  int ix = (int)floor(px);
  int iy = (int)floor(py);
  float fx = px - (float)ix;
  float fy = py - (float)iy;
  int nx = ix + 1 >= width ? 0 : ix + 1;
  int ny = min(iy + 1, height - 1);
  float2 a = vload2(iy * width + ix, img);
  float2 b = vload2(iy * width + nx, img);
  float2 c = vload2(ny * width + ix, img);
  float2 d = vload2(ny * width + nx, img);
  return a * ((1.0f - fx) * (1.0f - fy)) + b * (fx * (1.0f - fy)) + c * ((1.0f - fx) * fy) + d * (fx * fy);
}

inline float4 slerp10_ucharn(__global const uchar* img, float px, float py, int width, int height, int channels) {
  px = clamp(px, 0.0f, (float)(width - 1));
  py = clamp(py, 0.0f, (float)(height - 1));
  int ix = (int)floor(px);
  int iy = (int)floor(py);
  float fx = px - (float)ix;
  float fy = py - (float)iy;
  int nx = min(ix + 1, width - 1);
  int ny = min(iy + 1, height - 1);
  float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int ch = 0; ch < channels && ch < 4; ++ch) {
    v[ch] = img[(iy * width + ix) * channels + ch] * w00 + img[(iy * width + nx) * channels + ch] * w10 +
            img[(ny * width + ix) * channels + ch] * w01 + img[(ny * width + nx) * channels + ch] * w11;
  }
  return (float4)(v[0], v[1], v[2], v[3]);
}

inline float slerp00_ushort(__global const ushort* img, float px, float py, int width, int height) {
  px = clamp(px, 0.0f, (float)(width - 1));
  py = clamp(py, 0.0f, (float)(height - 1));
  int ix = (int)floor(px);
  int iy = (int)floor(py);
  float fx = px - (float)ix;
  float fy = py - (float)iy;
  int nx = ix + 1 == width ? 0 : ix + 1;
  int ny = min(iy + 1, height - 1);
  return img[iy * width + ix] * ((1.0f - fx) * (1.0f - fy)) + img[iy * width + nx] * (fx * (1.0f - fy)) +
         img[ny * width + ix] * ((1.0f - fx) * fy) + img[ny * width + nx] * (fx * fy);
}

__kernel void kernel_mapImageNorm(__global const uchar* src, __global uchar* dst, __global const float* map,
                                  int inWidth, int inHeight, int outWidth, int outHeight, int mapWidth,
                                  int mapHeight, int channels) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float2 uv;
  if (mapWidth == outWidth && mapHeight == outHeight) {
    uv = vload2(y * mapWidth + x, map);
  } else {
    uv = slerp10_float2(map, (float)(x * mapWidth) / outWidth, (float)(y * mapHeight) / outHeight, mapWidth,
                        mapHeight);
  }
  float4 v = slerp10_ucharn(src, uv.x * (inWidth - 1), uv.y * (inHeight - 1), inWidth, inHeight, channels);
  int at = y * outWidth + x;
  if (channels == 1) {
    dst[at] = convert_uchar_sat(v.x);
  } else if (channels == 2) {
    dst[2 * at] = convert_uchar_sat(v.x);
    dst[2 * at + 1] = convert_uchar_sat(v.y);
  }
}

inline int maskedPosition(__global const float* map, __global const uchar* mask, int x, int y, int outWidth,
                          int outHeight, int mapWidth, int mapHeight, int index, float2* uv) {
  __global const float* plane = map + 2 * (size_t)index * mapWidth * mapHeight;
  if (mapWidth == outWidth && mapHeight == outHeight) {
    if (mask[y * mapWidth + x] == 0) return 0;
    *uv = vload2(y * mapWidth + x, plane);
    return 1;
  }
  float mx = (float)(x * mapWidth) / outWidth;
  float my = (float)(y * mapHeight) / outHeight;
  uchar m = convert_uchar_sat(slerp10_ucharn(mask, mx, my, mapWidth, mapHeight, 1).x);
  if (m == 0) return 0;
  *uv = slerp10_float2(plane, mx, my, mapWidth, mapHeight);
  return 1;
}

__kernel void kernel_mapImageNorm_uchar3(__global const uchar* src, __global uchar* dst, __global const float* map,
                                         __global const uchar* mask, int inWidth, int inHeight, int outWidth,
                                         int outHeight, int mapWidth, int mapHeight, int index) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float2 uv;
  if (!maskedPosition(map, mask, x, y, outWidth, outHeight, mapWidth, mapHeight, index, &uv)) return;
  float4 v = slerp10_ucharn(src, uv.x * (inWidth - 1), uv.y * (inHeight - 1), inWidth, inHeight, 3);
  int at = 3 * (y * outWidth + x);
  dst[at] = convert_uchar_sat(v.x);
  dst[at + 1] = convert_uchar_sat(v.y);
  dst[at + 2] = convert_uchar_sat(v.z);
}

__kernel void kernel_mapImageNorm_ushort(__global const ushort* src, __global ushort* dst, __global const float* map,
                                         __global const uchar* mask, int inWidth, int inHeight, int outWidth,
                                         int outHeight, int mapWidth, int mapHeight, int index) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float2 uv;
  if (!maskedPosition(map, mask, x, y, outWidth, outHeight, mapWidth, mapHeight, index, &uv)) return;
  float v = slerp00_ushort(src, uv.x * (inWidth - 1), uv.y * (inHeight - 1), inWidth, inHeight);
  dst[y * outWidth + x] = convert_ushort_sat(v);
}
)CLC";

const char kRefusal[] = "refused image: a view into a larger image, or not continuous";

}  // namespace

// Hands out the same static text that both functions give their runner; the caller must not free
// it.
const char* dewarpProgramText() { return kDewarpText; }

// The size of dst sets the output size, so the caller allocates it beforehand. Map values run from
// 0 to 1 across the source: 0.5 with 1921 source columns lands on column 960, and values outside
// that range take the nearest edge pixel.
int mapImageNorm(cv::UMat& src, cv::UMat& dst, cv::UMat& map) {
  // The kernel has write branches for one and two channels only; with three it would run and store
  // nothing.
  if (dst.type() != CV_8UC1 && dst.type() != CV_8UC2) {
    logError(__FILE__, "not supported mapImageNorm type");
    return kNotServed;
  }
  // The kernel reads src with dst's channel count and map as float pairs.
  if (src.type() != dst.type() || src.empty() || map.type() != CV_32FC2 || map.empty()) {
    logError(__FILE__, "not supported mapImageNorm type");
    return kNotServed;
  }
  // The kernel finds a pixel at y * width + x from the start of the buffer and is given no step or
  // offset. In a view 100 pixels wide cut from a 1920-wide image, rows lie 1920 pixels apart, yet
  // the kernel would advance by 100.
  if (!isWholeImage(src) || !isWholeImage(dst) || !isWholeImage(map)) {
    logError(__FILE__, std::string("mapImageNorm ") + kRefusal);
    return kNotServed;
  }
  KernelRunner runner(__FILE__, "OpenclDewarp", kDewarpText);
  // One work item per dst pixel; the kernel returns early for items beyond outWidth or outHeight.
  return runner.run("kernel_mapImageNorm", "kernel_mapImageNorm", {CreateLine::C1, SetLine::S2, RunLine::R2}, dst.cols,
                    dst.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrReadOnly(src), cv::ocl::KernelArg::PtrWriteOnly(dst),
                                cv::ocl::KernelArg::PtrReadOnly(map));
                      // Numbers start at argument 3, after the three buffers. All are ints, so two
                      // swapped by mistake would still compile.
                      return setNumbers(k, 3, src.cols, src.rows, dst.cols, dst.rows, map.cols, map.rows,
                                        dst.channels());
                    });
}

// Pixels whose mask value is 0 are not written by the kernel. When the mask is not of dst's size
// it is interpolated and cut to a whole number, so a spot with a quarter of its weight on 255
// gives 63 and still counts as selected.
int mapMaskImageNorm(const cv::UMat& src, cv::UMat& dst, const cv::UMat& map, const cv::UMat& mask, int index) {
  const int type = dst.type();
  if (type != CV_16UC1 && type != CV_8UC3) {
    logError(__FILE__, "not supported mapImageNorm type :" + std::to_string(type));
    return kNotServed;
  }
  // Plane `index` of the map must lie inside its buffer.
  const size_t plane = mask.total();
  // With a 1024 x 512 mask, index 1 needs a map of at least 1048576 entries. The test for a
  // negative index must stay ahead of the size test: -1 cast to size_t plus one is 0, a bound that
  // any map meets.
  if (src.type() != type || src.empty() || map.type() != CV_32FC2 || mask.type() != CV_8UC1 || mask.empty() ||
      index < 0 || map.total() < (static_cast<size_t>(index) + 1) * plane) {
    logError(__FILE__, "not supported mapImageNorm type :" + std::to_string(type));
    return kNotServed;
  }
  if (!isWholeImage(src) || !isWholeImage(dst) || !isWholeImage(map) || !isWholeImage(mask)) {
    logError(__FILE__, std::string("mapMaskImageNorm ") + kRefusal);
    return kNotServed;
  }
  const bool wide = type == CV_16UC1;
  // The type of dst alone decides here, as src has already been checked to match it.
  const char* kernel = wide ? "kernel_mapImageNorm_ushort" : "kernel_mapImageNorm_uchar3";
  KernelRunner runner(__FILE__, "OpenclDewarp", kDewarpText);
  return runner.run(kernel, kernel, {wide ? CreateLine::C5 : CreateLine::C4, SetLine::S1, RunLine::R1}, dst.cols,
                    dst.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrReadOnly(src), cv::ocl::KernelArg::PtrWriteOnly(dst),
                                cv::ocl::KernelArg::PtrReadOnly(map), cv::ocl::KernelArg::PtrReadOnly(mask));
                      // The map size passed is that of the mask, because map.rows would count all
                      // stacked planes. The kernel skips 2 * index * mapWidth * mapHeight floats
                      // to reach its plane.
                      return setNumbers(k, 4, src.cols, src.rows, dst.cols, dst.rows, mask.cols, mask.rows, index);
                    });
}

}  // namespace tav::opencl_tav
