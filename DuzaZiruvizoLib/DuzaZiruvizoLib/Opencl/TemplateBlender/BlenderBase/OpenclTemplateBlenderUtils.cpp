/*
 * Holds the OpenCL text for the table kernels and the wrappers that check images, bind arguments
 * and launch the kernels. Tables build on one another: getSphereMap gives each cell a direction,
 * ocl_getMap projects it into a lens, getLeftSphereAlpha and getVR180MaskAlpha weight it, and
 * getAlphaIndex condenses the weights into bits. The blend wrappers, most of them through
 * blendWith, feed these tables to kernels from a shared program. Kernels receive bare buffers and
 * compute y * width + x themselves, so the wrappers refuse wrong types, short tables and views
 * before launching. A refusal is logged and returns kNotServed.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernelArgs.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <vector>

namespace tav::opencl_template {
namespace {

using namespace tav::opencl_kernel;

// Rows run from pole to pole with both ends included, hence height - 1. Columns cover a full turn
// and wrap, so they divide by width and the last column does not repeat the first. In a 4 x 3
// table, cell (1, 1) has theta pi / 2 and phi 2 pi - pi / 2 = 3 pi / 2, which gives the direction
// (0, -1, 0). vstore3 packs three floats per cell, as CV_32FC3 does.
const char kSphereText[] = R"CLC(
__kernel void getSphereMap(__global float* map, int width, int height) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= width || y >= height) return;
  float theta = y * M_PI_F / (height - 1.0f);
  float phi = 2.0f * M_PI_F - x * 2.0f * M_PI_F / width;
  vstore3((float3)(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta)), y * width + x, map);
}
)CLC";

// The lens-map text around the generated cl_getCoeff.
const char kMapTextHead[] = R"CLC(
inline void cl_getCoeff(int lensType, float* c) {
  switch (lensType & 255) {
)CLC";

// getMapNorm turns a table direction into the lens frame, takes its angle from the z axis in
// degrees, converts that to a radius by polynomial and divides the position by the image size.
// Inside the field of view the position is clamped to the image, up to (width - 1) / width;
// outside it becomes (0, 0). getMapNorm2 computes directions itself for a region and divides rows
// by outHeight, not outHeight - 1. It leaves cells outside the field of view unwritten and turns
// positions outside the image into (0, 0) instead of clamping.
const char kMapTextTail[] = R"CLC(  }
}

inline float cl_fov2Radius(float t, int lensType) {
  float c[5];
  cl_getCoeff(lensType, c);
  float t2 = t * t, t3 = t2 * t, t4 = t3 * t;
  return c[0] + c[1] * t + c[2] * t2 + c[3] * t3 + c[4] * t4;
}

inline float3 rotateUnit(__global const float* R, float3 s) {
  float3 d = (float3)(R[0] * s.x + R[1] * s.y + R[2] * s.z, R[3] * s.x + R[4] * s.y + R[5] * s.z,
                      R[6] * s.x + R[7] * s.y + R[8] * s.z);
  return normalize(d);
}

__kernel void getMapNorm(__global float* mapImage, __global const float* sphereMap, __global const float* rotation,
                         int outWidth, int outHeight, float cx, float cy, int width, int height, float ratioRDE,
                         float showFov, int lensType) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float3 d = rotateUnit(rotation, vload3(y * outWidth + x, sphereMap));
  float theta2 = acos(d.z) * 180.0f / M_PI_F;
  float phi2 = atan2(d.y, d.x);
  float2 uv = (float2)(0.0f, 0.0f);
  if (theta2 >= 0.0f && theta2 <= showFov / 2.0f) {
    float r = ratioRDE * cl_fov2Radius(theta2, lensType);
    float u = (r * cos(phi2) + cx) / width;
    float v = (r * sin(phi2) + cy) / height;
    uv.x = max(0.0f, min((width - 1.0f) / width, u));
    uv.y = max(0.0f, min((height - 1.0f) / height, v));
  }
  vstore2(uv, y * outWidth + x, mapImage);
}

__kernel void getMapNorm2(__global float* mapImage, __global const float* rotation, float cx, float cy, int width,
                          int height, float ratioRDE, int roiX, int roiY, int roiWidth, int roiHeight, int outWidth,
                          int outHeight, float showFov, int lensType) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= roiWidth || y >= roiHeight) return;
  int X = x + roiX, Y = y + roiY;
  float theta1 = Y * M_PI_F / outHeight;
  float phi1 = 2.0f * M_PI_F - X * 2.0f * M_PI_F / outWidth;
  float3 s = (float3)(sin(theta1) * cos(phi1), sin(theta1) * sin(phi1), cos(theta1));
  float3 d = rotateUnit(rotation, s);
  float theta2 = acos(d.z) * 180.0f / M_PI_F;
  float phi2 = atan2(d.y, d.x);
  if (!(theta2 >= 0.0f && theta2 <= showFov / 2.0f)) return;
  float r = ratioRDE * cl_fov2Radius(theta2, lensType);
  float u = (r * cos(phi2) + cx) / width;
  float v = (r * sin(phi2) + cy) / height;
  if (u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f) u = v = 0.0f;
  vstore2((float2)(u, v), (Y - roiY) * roiWidth + (X - roiX), mapImage);
}
)CLC";

// Mirrors u within the left half of the frame and leaves v alone: 0.1 becomes 0.4 and 0.4 becomes
// 0.1. A second run undoes the first, so it must run exactly once per table.
const char kFlipText[] = R"CLC(
__kernel void kernel_flipLeftMap(__global float* map, int width, int height) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= width || y >= height) return;
  int at = 2 * (y * width + x);
  map[at] = 0.5f - map[at];
}
)CLC";

const char kAlphaText[] = R"CLC(
inline float feather(float angle, float w) {
  return angle <= 90.0f - w ? 1.0f : 1.0f - (angle - (90.0f - w)) / (2.0f * w);
}

__kernel void kernel_getLeftSphereAlpha(__global float* alpha, __global const float* sphereMap,
                                        __global const float* rot0, __global const float* rot1, int width,
                                        int height, float blendAngle, float minBlendAngle, float indexAngle) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= width || y >= height) return;
  float3 s = vload3(y * width + x, sphereMap);
  float a = fmod(atan2(s.y, s.x) * 180.0f / M_PI_F + 360.0f + indexAngle, 360.0f);
  float w = blendAngle;
  if (s.z < 0.0f) w = blendAngle + (blendAngle - minBlendAngle) * s.z;
  float theta0 = acos(-(rot0[0] * s.x + rot0[1] * s.y + rot0[2] * s.z)) * 180.0f / M_PI_F;
  float theta1 = acos(-(rot1[0] * s.x + rot1[1] * s.y + rot1[2] * s.z)) * 180.0f / M_PI_F;
  int at = y * width + x;
  if (a >= 180.0f && a <= 360.0f && theta0 <= 90.0f + w) alpha[at] = feather(theta0, w);
  if (a >= 0.0f && a < 180.0f && theta1 <= 90.0f + w) alpha[at] = feather(theta1, w);
}
)CLC";

// Bit i is set where plane i has a weight above zero: weights 0.25 and 0.75 give 3, weights 0 and
// 1 give 2. One byte per cell leaves room for eight planes.
const char kAlphaIndexText[] = R"CLC(
__kernel void kernel_getAlphaIndex(__global const float* alphaVect, __global uchar* alphaIndex, int outWidth,
                                   int outHeight, int vectSize) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  int bits = 0;
  for (int i = 0; i < vectSize; ++i) {
    if (alphaVect[y * outWidth + x + i * outWidth * outHeight] > 0.0f) bits |= 1 << i;
  }
  alphaIndex[y * outWidth + x] = (uchar)bits;
}
)CLC";

const char kVr180Text[] = R"CLC(
inline float4 opencl_slerp_floatn(__global const float* img, float px, float py, int width, int height,
                                  int channels) {
  if (px < 0.0f) px = fmod(px, (float)width) + (float)width;
  if (px >= (float)width) px = fmod(px, (float)width);
  if (py < 0.0f) py = 0.0f;
  if (py >= (float)(height - 1)) py = (float)(height - 1);
  int ix = (int)floor(px);
  int iy = (int)floor(py);
  float fx = px - (float)ix;
  float fy = py - (float)iy;
  int nx = ix + 1 >= width ? 0 : ix + 1;
  int ny = min(iy + 1, height - 1);
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int ch = 0; ch < channels && ch < 4; ++ch) {
    v[ch] = img[(iy * width + ix) * channels + ch] * ((1.0f - fx) * (1.0f - fy)) +
            img[(iy * width + nx) * channels + ch] * (fx * (1.0f - fy)) +
            img[(ny * width + ix) * channels + ch] * ((1.0f - fx) * fy) +
            img[(ny * width + nx) * channels + ch] * (fx * fy);
  }
  return (float4)(v[0], v[1], v[2], v[3]);
}

inline float kernel_gamma(float t) {
  const float lambda = 2.5f, a = 0.5f, gamma = 1.0f;
  float s = t <= a ? a * pow(t / a, lambda) : 1.0f - (1.0f - a) * pow((1.0f - t) / (1.0f - a), lambda);
  return pow(s, gamma);
}

__kernel void kernel_getVR180MaskAlpha(__global float* VR180MaskAlpha, __global const float* sphereMap, int mapWidth,
                                       int mapHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (!(x > mapWidth / 4 && x < mapWidth * 3 / 4 && y < mapHeight)) return;
  float4 s = opencl_slerp_floatn(sphereMap, (float)x, (float)y, mapWidth, mapHeight, 3);
  float angle = acos(-s.x) * 2.0f / M_PI_F;
  float dist = angle <= 0.8f ? 1.0f : 1.0f - (angle - 0.8f) / (1.0f - 0.8f);
  VR180MaskAlpha[y * mapWidth + x] = kernel_gamma(max(0.0f, dist));
}
)CLC";

// One row of cl_getCoeff per distinct host polynomial, so that the GPU maps with
// the same lens model as the CPU tables and the calibration.
std::string generatedCoefficients() {
  // The f suffix keeps the constant in single precision; without it OpenCL C would read a double,
  // which not every device supports. A value of 0.5 becomes 5.00000000e-01f.
  auto literal = [](double value) {
    char text[40];
    // Nine significant digits bring a float back exactly.
    std::snprintf(text, sizeof text, "%.8ef", static_cast<double>(static_cast<float>(value)));
    return std::string(text);
  };
  // The rows are keyed by the values as floats, so lens types that differ only beyond float
  // precision share one. The 256 types match the kernel's lensType & 255, which leaves no type
  // without a row.
  std::map<std::array<float, 5>, std::vector<int>> rows;
  for (int t = 0; t < 256; ++t) {
    std::vector<double> c;
    Lens::getCoeff(c, t);
    std::array<float, 5> key{};
    for (int k = 0; k < 5; ++k) key[k] = static_cast<float>(c[k]);
    rows[key].push_back(t);
  }
  // The most shared row (the host's default) becomes the default label.
  auto largest = rows.begin();
  // The strict comparison keeps the first of equally large rows in key order, so the same
  // coefficients produce the same program text each time.
  for (auto it = rows.begin(); it != rows.end(); ++it)
    if (it->second.size() > largest->second.size()) largest = it;
  std::string text;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it == largest) continue;
    // Types sharing a row become stacked labels over one body: if 3 and 7 had equal coefficients,
    // "case 3:" and "case 7:" would precede a single set of assignments.
    for (int t : it->second) text += "    case " + std::to_string(t) + ":\n";
    text += "     ";
    for (int k = 0; k < 5; ++k) text += " c[" + std::to_string(k) + "] = " + literal(it->first[k]) + ";";
    text += "\n      return;\n";
  }
  text += "    default:\n     ";
  for (int k = 0; k < 5; ++k) text += " c[" + std::to_string(k) + "] = " + literal(largest->first[k]) + ";";
  text += "\n      return;\n";
  return text;
}

// An empty image fails here even if its type field happens to match.
bool isType(const cv::UMat& m, int type) { return !m.empty() && m.dims == 2 && m.type() == type; }

// Callers also come here when the size is wrong, so the type in the log may be one that the
// wrapper accepts.
int refuse(const char* wrapper, const cv::UMat& m) {
  logError(__FILE__, std::string("not supported ") + wrapper + " type :" + std::to_string(m.type()));
  return kNotServed;
}

// The kernels get a pointer without row step or offset, so a view would make them read and write
// the wrong cells.
int refuseView(const char* wrapper) {
  logError(__FILE__, std::string(wrapper) + " refused image: a view into a larger image, or not continuous");
  return kNotServed;
}

cv::UMat rotationAbout(float degrees) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Dewarp::rotYaw(degrees, m);
  cv::UMat u;
  // The matrix lives on the stack, so it is copied to a GPU image that outlasts the function.
  cv::Mat(3, 3, CV_32FC1, m).copyTo(u);
  return u;
}

}  // namespace

// Built on the first call and kept for the life of the program. The text covers every lens type,
// so changing the lens does not change the program; the type travels as a kernel argument.
const std::string& getMapProgramText() {
  static const std::string text = std::string(kMapTextHead) + generatedCoefficients() + kMapTextTail;
  return text;
}

// The caller allocates the map, and its size sets the resolution of the table.
int getSphereMap(cv::UMat& map) {
  if (!isType(map, CV_32FC3)) return refuse("getSphereMap", map);
  if (!isWholeImage(map)) return refuseView("getSphereMap");
  KernelRunner runner(__FILE__, "getSphereMap", kSphereText);
  return runner.run("getSphereMap", "getSphereMap", {CreateLine::C1, SetLine::S2, RunLine::R2}, map.cols, map.rows,
                    [&](cv::ocl::Kernel& k) {
                      // Images take the first argument slots, and the number given to setNumbers
                      // is the slot after them. Both must follow the kernel's parameter list, so a
                      // new image parameter also moves that number.
                      setImages(k, cv::ocl::KernelArg::PtrWriteOnly(map));
                      return setNumbers(k, 1, map.cols, map.rows);
                    });
}

// Fills one lens's plane; rotation carries sphere directions into that lens's frame. The map and
// the sphere table must have equal size because the kernel reads and writes both at the same cell
// index.
int ocl_getMap(cv::UMat& map, cv::UMat sphereMap, float cx, float cy, float radius, int lensType, int frameWidth,
               int frameHeight, int mapWidth, int mapHeight, cv::UMat& rotation) {
  if (!isType(map, CV_32FC2) || map.cols != mapWidth || map.rows != mapHeight) return refuse("getMap", map);
  if (!isType(sphereMap, CV_32FC3) || sphereMap.size() != map.size()) return refuse("getMap", sphereMap);
  if (!isType(rotation, CV_32FC1) || rotation.total() != 9) return refuse("getMap", rotation);
  if (!isWholeImage(map) || !isWholeImage(sphereMap) || !isWholeImage(rotation)) return refuseView("getMap");
  const float fov = static_cast<float>(Lens::getFov(lensType));
  std::vector<double> host;
  Lens::getCoeff(host, lensType);
  float c[5];
  for (int k = 0; k < 5; ++k) c[k] = static_cast<float>(host[k]);
  // P is the lens polynomial at half the field of view, so ratioRDE scales it to put the edge of
  // the view exactly on the circle's radius. With coefficients 0, 1, 0, 0, 0, a view of 200
  // degrees and a radius of 1000, P is 100 and the ratio 10; a direction 50 degrees off the axis
  // then lands 500 pixels from the centre.
  const float g = fov * 0.5f, g2 = g * g, g3 = g * g2, g4 = g * g3;
  const float P = (((c[1] * g + c[0]) + c[2] * g2) + c[3] * g3) + c[4] * g4;
  const float ratioRDE = radius / P;
  KernelRunner runner(__FILE__, "getMapNorm", getMapProgramText());
  return runner.run("getMapNorm", "getMap", {CreateLine::C3, SetLine::S1, RunLine::R1}, mapWidth, mapHeight,
                    [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrWriteOnly(map), cv::ocl::KernelArg::PtrReadOnly(sphereMap),
                                cv::ocl::KernelArg::PtrReadOnly(rotation));
                      return setNumbers(k, 3, mapWidth, mapHeight, cx, cy, frameWidth, frameHeight, ratioRDE, fov,
                                        lensType);
                    });
}

int flipLeftMap(cv::UMat& map) {
  if (!isType(map, CV_32FC2)) return refuse("flipLeftMap", map);
  if (!isWholeImage(map)) return refuseView("flipLeftMap");
  KernelRunner runner(__FILE__, "flipLeftMap", kFlipText);
  return runner.run("kernel_flipLeftMap", "kernel_flipLeftMap", {CreateLine::C1, SetLine::S2, RunLine::R2}, map.cols,
                    map.rows, [&](cv::ocl::Kernel& k) {
                      // The kernel changes the table in place, so the argument has to be bound for
                      // reading as well as writing.
                      setImages(k, cv::ocl::KernelArg::PtrReadWrite(map));
                      return setNumbers(k, 1, map.cols, map.rows);
                    });
}

// Takes half angles, that is, degrees on one side of the seam, and writes weights into an alpha
// image the caller has zeroed. The file and function names are passed in so that log lines can
// name the caller.
int launchLeftSphereAlpha(cv::UMat& alpha, const cv::UMat& sphereMap, float halfAngle, float minAngle, int lensCount,
                          int index, const char* file, const char* function) {
  auto refused = [&](const std::string& why) {
    logError(file, std::string("getLeftSphereAlpha refused: ") + why, function);
    return kNotServed;
  };
  if (!isType(alpha, CV_32FC1)) return refused("alpha of type " + std::to_string(alpha.type()));
  if (!isType(sphereMap, CV_32FC3) || sphereMap.size() != alpha.size())
    return refused("a sphere map that is not CV_32FC3 of the alpha's size");
  if (!isWholeImage(alpha) || !isWholeImage(sphereMap)) return refused("a view into a larger image");
  // The lens count is a divisor just below.
  if (lensCount < 1) return refused("no lens");
  // Two lenses give a step of 180 and an offset of 0, so index 1 turns both rotations by 180
  // degrees and they coincide. With three lenses the step is 120 and the offset 30, and index 1
  // gives turns of 150 and 90 degrees.
  const float step = 360.0f / static_cast<float>(lensCount);
  const float indexAngle = static_cast<float>(index) * step;
  const float offset = (180.0f - step) * 0.5f;
  // Both matrices are named locals so that their buffers exist until the runner returns.
  cv::UMat rot0 = rotationAbout(indexAngle + offset), rot1 = rotationAbout(indexAngle - offset);
  KernelRunner runner(file, "getLeftSphereAlpha", kAlphaText);
  runner.setFunction(function);
  return runner.run("kernel_getLeftSphereAlpha", "kernel_getLeftSphereAlpha",
                    {CreateLine::C1, SetLine::S2, RunLine::R2}, alpha.cols, alpha.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrWriteOnly(alpha), cv::ocl::KernelArg::PtrReadOnly(sphereMap),
                                cv::ocl::KernelArg::PtrReadOnly(rot0), cv::ocl::KernelArg::PtrReadOnly(rot1));
                      return setNumbers(k, 4, alpha.cols, alpha.rows, halfAngle, minAngle, indexAngle);
                    });
}

int getLeftSphereAlpha(cv::UMat& alpha, cv::UMat sphereMap, float blendAngle, float minBlendAngle, int lensType,
                       int lensCount, int index) {
  if (!isType(alpha, CV_32FC1)) return refuse("getLeftSphereAlpha", alpha);
  if (!isType(sphereMap, CV_32FC3) || sphereMap.size() != alpha.size()) return refuse("getLeftSphereAlpha", sphereMap);
  if (!isWholeImage(alpha) || !isWholeImage(sphereMap)) return refuseView("getLeftSphereAlpha");
  // The kernel feathers by w on both sides of 90 degrees, so the full angle is halved: a
  // blendAngle of 10 blends from 85 to 95.
  const float half = blendAngle * 0.5f;
  const bool narrows = lensType == 13 || lensType == 17 || lensType == 19 || lensType == 24 || lensType == 27 ||
                       lensType == 29;
  // For lens types outside the list the minimum equals the half angle. The kernel's narrowing term
  // is then zero, and the seam keeps its width over the whole sphere.
  const float minimum = narrows ? minBlendAngle * 0.5f : half;
  return launchLeftSphereAlpha(alpha, sphereMap, half, minimum, lensCount, index, __FILE__, nullptr);
}

// alphaVect holds count planes one below the other. The size test multiplies in size_t, so large
// tables do not overflow an int, and a stack larger than needed is accepted.
int getAlphaIndex(cv::UMat alphaVect, cv::UMat& alphaIndex, int width, int height, int count) {
  // Every plane read must lie inside the stack.
  if (!isType(alphaVect, CV_32FC1) || width <= 0 || height <= 0 || count < 0 ||
      alphaVect.total() < static_cast<size_t>(count) * width * height)
    return refuse("getAlphaIndex", alphaVect);
  if (!isWholeImage(alphaVect) || !isWholeImage(alphaIndex)) return refuseView("getAlphaIndex");
  // A fitting index image is reused, so anyone sharing its buffer sees the new bits. The zero fill
  // after this keeps bits of an earlier table from surviving a failed launch.
  if (alphaIndex.empty() || alphaIndex.rows != height || alphaIndex.cols != width || alphaIndex.type() != CV_8UC1)
    alphaIndex.create(height, width, CV_8UC1);
  alphaIndex.setTo(cv::Scalar(0));
  KernelRunner runner(__FILE__, "getAlphaIndex", kAlphaIndexText);
  return runner.run("kernel_getAlphaIndex", "kernel_getAlphaIndex", {CreateLine::C1, SetLine::S2, RunLine::R3}, width,
                    height, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrReadOnly(alphaVect),
                                cv::ocl::KernelArg::PtrWriteOnly(alphaIndex));
                      return setNumbers(k, 2, width, height, count);
                    });
}

int getVR180MaskAlpha(cv::UMat& mask, const cv::UMat& sphereMap) {
  if (!isType(sphereMap, CV_32FC3)) return refuse("getVR180MaskAlpha", sphereMap);
  if (!isWholeImage(sphereMap)) return refuseView("getVR180MaskAlpha");
  // The kernel skips the outer quarters of the width, so their weight is this zero fill. The
  // caller's earlier mask is replaced by a new image even if the launch then fails.
  mask = cv::UMat(sphereMap.rows, sphereMap.cols, CV_32FC1, cv::Scalar(0));
  KernelRunner runner(__FILE__, "getVR180MaskAlpha", kVr180Text);
  return runner.run("kernel_getVR180MaskAlpha", "kernel_getVR180MaskAlpha", {CreateLine::C1, SetLine::S1, RunLine::R1},
                    sphereMap.cols, sphereMap.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrWriteOnly(mask), cv::ocl::KernelArg::PtrReadOnly(sphereMap));
                      return setNumbers(k, 2, sphereMap.cols, sphereMap.rows);
                    });
}

namespace {

// Selects the kernel family in blendWith. Gain takes an extra three-channel table per lens, Plain
// does without it, and Cube writes a cube map and binds no sphere table.
enum class BlendForm { Gain, Plain, Cube };

// More elements than needed are fine, because the kernels index by the table size they are given.
// The count says nothing about the shape, and views are tested separately.
bool holds(const cv::UMat& m, int type, size_t elements) {
  return !m.empty() && m.type() == type && m.total() >= elements;
}

int refuseBlend(const char* wrapper, const std::string& why) {
  logError(__FILE__, std::string(wrapper) + " refused: " + why, wrapper);
  return kNotServed;
}

// The refusals every blend makes before building: pictures of another type or
// size than the kernels read, tables too small for the planes they index, and
// views the kernels would address wrongly.
std::string pictureProblem(const std::vector<cv::UMat>& images, const cv::UMat& out) {
  // An empty string means that no problem was found. Just the first two pictures are examined; any
  // further ones are ignored.
  if (images.size() < 2) return "two lens pictures are needed";
  for (int i = 0; i < 2; ++i) {
    if (images[i].empty() || images[i].type() != out.type())
      return "lens picture " + std::to_string(i) + " of type " + std::to_string(images[i].type()) +
             " differs from the output type " + std::to_string(out.type());
    if (images[i].size() != images[0].size()) return "the lens pictures differ in size";
  }
  return std::string();
}

// Runs one blend: checks everything the kernel will read, assembles the kernel name from form,
// depth and logo, then binds the arguments in the order that name expects. The output must already
// be allocated, since its size and type drive the choice. Every refusal comes before the launch
// and leaves the output as it was.
int blendWith(const char* wrapper, BlendForm form, const std::vector<cv::UMat>& images, cv::UMat& out,
              const cv::UMat& f2s, const cv::UMat& alpha, const cv::UMat* gain, const cv::UMat& index,
              const cv::UMat& sphere, const cv::UMat& rotation, const cv::UMat& logo, const cv::UMat& logoAlpha,
              bool rotationSet, int W, int H, int n, int indexOffset) {
  const bool cube = form == BlendForm::Cube;
  const int type = out.type();
  // Accepted outputs are 8-bit with up to four channels, or 16-bit with one.
  const bool eight = out.depth() == CV_8U && out.channels() <= 4;
  if (out.empty() || out.dims != 2 || !(eight || type == CV_16UC1)) {
    logError(__FILE__,
             std::string(cube ? "Not Support kernel_template_alphaBlend_cube_ushort_logo type :"
                              : "Not Support kernel_alphaBlendLogoTexture type :") +
                 std::to_string(type),
             wrapper);
    return kNotServed;
  }
  const std::string pictures = pictureProblem(images, out);
  if (!pictures.empty()) return refuseBlend(wrapper, pictures);
  if (cube ? out.cols < 3 : out.rows < 2)
    return refuseBlend(wrapper, cube ? "a cube map needs at least 3 columns" : "the output needs at least 2 rows");
  // Negative sizes are clamped before the conversion, as they would wrap to huge counts; the next
  // line then refuses the empty table.
  const size_t cells = static_cast<size_t>(std::max(W, 0)) * static_cast<size_t>(std::max(H, 0));
  if (W < 1 || H < 1 || n < 1) return refuseBlend(wrapper, "empty table");
  // Maps, weights and gains are stacked per lens, while the index and the sphere table exist once.
  // For 100 x 50 cells and two lenses that means 10000 elements for the former and 5000 for the
  // latter.
  if (!holds(f2s, CV_32FC2, n * cells) || !holds(alpha, CV_32FC1, n * cells) || !holds(index, CV_8UC1, cells) ||
      (gain != nullptr && !holds(*gain, CV_32FC3, n * cells)) || (!cube && !holds(sphere, CV_32FC3, cells)) ||
      !holds(rotation, CV_32FC1, 9))
    return refuseBlend(wrapper, "tables smaller than " + std::to_string(n) + " planes of " + std::to_string(W) +
                                    " x " + std::to_string(H) + " or of another type");
  const bool withLogo = !logo.empty() && logo.total() != 0;
  const bool sixteen = type == CV_16UC1;
  if (withLogo) {
    // The 16-bit cube reads its logo in 16 bits, every other kernel in 8.
    const int logoType = cube && sixteen ? CV_16UC1 : CV_MAKETYPE(CV_8U, out.channels());
    // The opacity plane has one channel of the logo's depth: CV_16UC1 for the 16-bit cube, CV_8UC1
    // otherwise.
    if (logo.type() != logoType || logoAlpha.type() != CV_MAKETYPE(CV_MAT_DEPTH(logoType), 1) ||
        logoAlpha.size() != logo.size())
      return refuseBlend(wrapper, "logo of type " + std::to_string(logo.type()) + " needs type " +
                                      std::to_string(logoType) + " and an opacity plane of its size");
  }
  for (const cv::UMat* m : std::initializer_list<const cv::UMat*>{&images[0], &images[1], &out, &f2s, &alpha, &index, &rotation})
    if (!isWholeImage(*m)) return refuseView(wrapper);
  if ((gain != nullptr && !isWholeImage(*gain)) || (!cube && !isWholeImage(sphere)) ||
      (withLogo && (!isWholeImage(logo) || !isWholeImage(logoAlpha))))
    return refuseView(wrapper);

  // An 8-bit Gain blend with a logo becomes kernel_template_alphaBlend_ucharN_BGRAlpha_logo; a
  // 16-bit Gain blend without one becomes kernel_template_alphaBlend_ushort.
  std::string kernel = cube ? "kernel_template_alphaBlend_cube_" : "kernel_template_alphaBlend_";
  kernel += sixteen ? "ushort" : "ucharN";
  // Gains never reach 16-bit output.
  if (form == BlendForm::Gain && !sixteen) kernel += "_BGRAlpha";
  if (withLogo) kernel += "_logo";
  // Must stay the same condition as the _BGRAlpha suffix. If the two differed, the arguments after
  // the gain table would land in the wrong slots.
  const bool bindGain = form == BlendForm::Gain && !sixteen;
  const KernelLines lines =
      cube ? KernelLines{CreateLine::C1, SetLine::S1, RunLine::R1} : KernelLines{CreateLine::C1, SetLine::S2, RunLine::R2};
  // The rotation matrix is bound whether or not one was set, so the argument list keeps its
  // length; this number tells the kernel which case holds.
  const int rot = rotationSet ? 3 : 0;
  KernelRunner runner(__FILE__, "templateBlend", templateBlendProgramText());
  runner.setFunction(wrapper);
  return runner.run(kernel.c_str(), kernel, lines, out.cols, out.rows, [&](cv::ocl::Kernel& k) {
    // k.set returns the next free slot, so optional arguments push the later ones along. A cube
    // without a logo has its rotation in slot 6; a Gain blend with a logo has it in slot 10, after
    // two logo images, the gain table and the sphere table. A failed set returns a negative index,
    // which later k.set calls pass on.
    int i = 0;
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(images[0]));
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(images[1]));
    i = k.set(i, cv::ocl::KernelArg::PtrWriteOnly(out));
    if (withLogo) {
      i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(logo));
      i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(logoAlpha));
    }
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(f2s));
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(alpha));
    if (bindGain) i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(*gain));
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(index));
    if (!cube) i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(sphere));
    i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(rotation));
    i = setNumbers(k, i, W, H, images[0].cols, images[0].rows, out.cols, out.rows);
    if (withLogo) i = setNumbers(k, i, logo.cols, logo.rows);
    return setNumbers(k, i, rot, rot, out.channels(), n, indexOffset);
  });
}

}  // namespace

// The gain table is checked even for 16-bit output, where it is not bound, so a missing or short
// one still refuses the blend.
int alphaBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                   const cv::UMat& SphereAlpha, const cv::UMat& BGRAlphaVect, const cv::UMat& sphereAlphaIndex,
                   const cv::UMat& sphereMap, const cv::UMat& rotation, const cv::UMat& logo,
                   const cv::UMat& logoAlpha, bool rotationSet, int mapWidth, int mapHeight, int circleNum,
                   int index_offset) {
  return blendWith("alphaBlendLogo", BlendForm::Gain, images, outImage, SphereMapVect, SphereAlpha, &BGRAlphaVect,
                   sphereAlphaIndex, sphereMap, rotation, logo, logoAlpha, rotationSet, mapWidth, mapHeight,
                   circleNum, index_offset);
}

int alphaBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                   const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex, const cv::UMat& sphereMap,
                   const cv::UMat& rotation, const cv::UMat& logo, const cv::UMat& logoAlpha, bool rotationSet,
                   int mapWidth, int mapHeight, int circleNum, int index_offset) {
  // The null gain pointer skips the gain checks as well as the binding.
  return blendWith("alphaBlendLogo", BlendForm::Plain, images, outImage, SphereMapVect, SphereAlpha, nullptr,
                   sphereAlphaIndex, sphereMap, rotation, logo, logoAlpha, rotationSet, mapWidth, mapHeight,
                   circleNum, index_offset);
}

// sphereMap is accepted for the sake of a common signature; the cube form neither checks nor binds
// it, so an empty one does no harm.
int alphaCubeBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                       const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex, const cv::UMat& sphereMap,
                       const cv::UMat& rotation, const cv::UMat& logo, const cv::UMat& logoAlpha, bool rotationSet,
                       int mapWidth, int mapHeight, int circleNum, int index_offset) {
  return blendWith("alphaCubeBlendLogo", BlendForm::Cube, images, outImage, SphereMapVect, SphereAlpha, nullptr,
                   sphereAlphaIndex, sphereMap, rotation, logo, logoAlpha, rotationSet, mapWidth, mapHeight,
                   circleNum, index_offset);
}

// Has its own argument list, with the VR180 mask in place of the stacked weights and the index,
// and takes no logo. Output is limited to 8 bits and three channels. The order of checks follows
// blendWith: output type, pictures, table sizes, then views.
int alphaBlend3d_PanoLeftRight(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& vr180Mask,
                               const cv::UMat& SphereMapVect, const cv::UMat& sphereMap, const cv::UMat& rotation,
                               bool rotationSet, int mapWidth, int mapHeight, int circleNum, int blackVal) {
  const char* wrapper = "alphaBlend3d_PanoLeftRight";
  const int type = outImage.type();
  if (outImage.empty() || outImage.dims != 2 || outImage.depth() != CV_8U || outImage.channels() > 3) {
    logError(__FILE__, "Not Support kernel_alphaBlendLogoTexture type :" + std::to_string(type), wrapper);
    return kNotServed;
  }
  const std::string pictures = pictureProblem(images, outImage);
  if (!pictures.empty()) return refuseBlend(wrapper, pictures);
  if (outImage.rows < 2) return refuseBlend(wrapper, "the output needs at least 2 rows");
  if (mapWidth < 1 || mapHeight < 1) return refuseBlend(wrapper, "empty table");
  const size_t cells = static_cast<size_t>(mapWidth) * static_cast<size_t>(mapHeight);
  // Both halves read their own plane, whatever circleNum says.
  if (!holds(SphereMapVect, CV_32FC2, 2 * cells) || !holds(vr180Mask, CV_32FC1, cells) ||
      !holds(sphereMap, CV_32FC3, cells) || !holds(rotation, CV_32FC1, 9))
    return refuseBlend(wrapper, "tables smaller than two planes of " + std::to_string(mapWidth) + " x " +
                                    std::to_string(mapHeight) + " or of another type");
  for (const cv::UMat* m : std::initializer_list<const cv::UMat*>{&images[0], &images[1], &outImage, &vr180Mask, &SphereMapVect, &sphereMap, &rotation})
    if (!isWholeImage(*m)) return refuseView(wrapper);
  // There is one kernel per channel count: a one-channel plane runs the name ending in uchar1, a
  // BGR image the one ending in uchar3.
  const std::string kernel =
      "kernel_template_alphaBlend3d_PanoLeftRight_uchar" + std::to_string(outImage.channels());
  const int rot = rotationSet ? 3 : 0;
  KernelRunner runner(__FILE__, "templateBlend", templateBlendProgramText());
  runner.setFunction(wrapper);
  return runner.run(kernel.c_str(), kernel, {CreateLine::C1, SetLine::S2, RunLine::R2}, outImage.cols,
                    outImage.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrReadOnly(images[0]),
                                cv::ocl::KernelArg::PtrReadOnly(images[1]), cv::ocl::KernelArg::PtrWriteOnly(outImage),
                                cv::ocl::KernelArg::PtrReadOnly(SphereMapVect),
                                cv::ocl::KernelArg::PtrReadOnly(vr180Mask), cv::ocl::KernelArg::PtrReadOnly(sphereMap),
                                cv::ocl::KernelArg::PtrReadOnly(rotation));
                      // The seven images fill slots 0 to 6, so the numbers start at 7. circleNum
                      // is passed on to the kernel but has no part in the size checks above.
                      return setNumbers(k, 7, mapWidth, mapHeight, images[0].cols, images[0].rows, outImage.cols,
                                        outImage.rows, rot, rot, blackVal, circleNum);
                    });
}

}  // namespace tav::opencl_template
