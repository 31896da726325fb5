/*
 * Builds the seam tables on the GPU and bends the fisheye-to-sphere table by the flow. Three
 * program texts are held as strings, and each wrapper checks its images, works out the angles
 * where it needs them, and hands a text to a KernelRunner. The sphere-to-band and band-to-sphere
 * kernels are inverse mappings, so they have to share the angles from bandAngles. The mapMerge
 * kernel chains two position tables, and getLineSphereMap combines band tables, flow and alpha
 * into the final positions. A wrapper that refuses its input logs one line and launches nothing.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderUtils.h"

#include <opencv2/core.hpp>

#include <string>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernelArgs.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/transform.h"

namespace tav::opencl_seamless {
namespace {

using namespace tav::opencl_kernel;

// Samplers clamp to the image; the weights are written as the CPU twin's.
const char kMergeText[] = R"CLC(
inline float slerp00_float(__global const float* img, float px, float py, int width, int height) {
  px = clamp(px, 0.0f, (float)(width - 1));
  py = clamp(py, 0.0f, (float)(height - 1));
  int ix = (int)px, iy = (int)py;
  int nx = min(ix + 1, width - 1), ny = min(iy + 1, height - 1);
  float rx = 1.0f - (px - ix), ry = 1.0f - (py - iy);
  return img[iy * width + ix] * (rx * ry) + img[iy * width + nx] * (ry - rx * ry) +
         img[ny * width + ix] * (rx - rx * ry) + img[ny * width + nx] * (1.0f - rx - ry + rx * ry);
}

inline float2 slerp00_float2(__global const float* img, float px, float py, int width, int height, int channels) {
  px = clamp(px, 0.0f, (float)(width - 1));
  py = clamp(py, 0.0f, (float)(height - 1));
  int ix = (int)px, iy = (int)py;
  int nx = min(ix + 1, width - 1), ny = min(iy + 1, height - 1);
  float rx = 1.0f - (px - ix), ry = 1.0f - (py - iy);
  return vload2(iy * width + ix, img) * (rx * ry) + vload2(iy * width + nx, img) * (ry - rx * ry) +
         vload2(ny * width + ix, img) * (rx - rx * ry) + vload2(ny * width + nx, img) * (1.0f - rx - ry + rx * ry);
}

__kernel void getSphereAlpha(__global const float* leftSphereIn, __global const float* rightSphereIn,
                             __global float* leftSphereOut, __global float* rightSphereOut, int inWidth,
                             int inHeight, int outWidth, int outHeight, int index) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight || outWidth < 2 || outHeight < 2) return;
  float px = x * ((inWidth - 1.0f) / (outWidth - 1.0f));
  float py = y * ((inHeight - 1.0f) / (outHeight - 1.0f));
  float l = slerp00_float(leftSphereIn, px, py, inWidth, inHeight);
  float r = slerp00_float(rightSphereIn, px, py, inWidth, inHeight);
  int at = y * outWidth + x;
  if (l > fmod(leftSphereOut[at], 1.0f)) leftSphereOut[at] = index + l;
  if (r > fmod(rightSphereOut[at], 1.0f)) rightSphereOut[at] = index + r;
}

__kernel void mapMerge(__global const float* map0, __global const float* map1, __global float* mapOut, int width0,
                       int height0, int width1, int height1) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= width0 || y >= height0) return;
  float2 p = vload2(y * width0 + x, map0);
  vstore2(slerp00_float2(map1, p.x, p.y, width1, height1, 2), y * width0 + x, mapOut);
}

// Neighbour reads stay inside the source whatever the map holds.
inline void mapWeights(__global const float* map, int x, int y, int inWidth, int inHeight, int mapWidth, int* at,
                       float* w) {
  float2 uv = vload2(y * mapWidth + x, map);
  float px = clamp(uv.x * inWidth + 0.5f, 0.0f, (float)(inWidth - 1));
  float py = clamp(uv.y * inHeight + 0.5f, 0.0f, (float)(inHeight - 1));
  int ix = (int)px, iy = (int)py;
  int nx = ix + 1 >= inWidth ? ix + 1 - inWidth : ix + 1;
  int ny = min(iy + 1, inHeight - 1);
  float rx = 1.0f - px + ix, ry = 1.0f - py + iy;
  at[0] = iy * inWidth + ix;
  at[1] = iy * inWidth + nx;
  at[2] = ny * inWidth + ix;
  at[3] = ny * inWidth + nx;
  w[0] = rx * ry;
  w[1] = ry - rx * ry;
  w[2] = rx - rx * ry;
  w[3] = 1.0f - rx - ry + rx * ry;
}

__kernel void mapImage1(__global const uchar* src, __global uchar* dst, __global const float* map, int inWidth,
                        int inHeight, int outWidth, int outHeight, int mapWidth, int mapHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight || x >= mapWidth || y >= mapHeight) return;
  int at[4];
  float w[4];
  mapWeights(map, x, y, inWidth, inHeight, mapWidth, at, w);
  dst[y * outWidth + x] = (uchar)(src[at[0]] * w[0] + src[at[1]] * w[1] + src[at[2]] * w[2] + src[at[3]] * w[3]);
}

__kernel void mapImage3(__global const uchar* src, __global uchar* dst, __global const float* map, int inWidth,
                        int inHeight, int outWidth, int outHeight, int mapWidth, int mapHeight) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight || x >= mapWidth || y >= mapHeight) return;
  int at[4];
  float w[4];
  mapWeights(map, x, y, inWidth, inHeight, mapWidth, at, w);
  float3 s = convert_float3(vload3(at[0], src)) * w[0] + convert_float3(vload3(at[1], src)) * w[1] +
             convert_float3(vload3(at[2], src)) * w[2] + convert_float3(vload3(at[3], src)) * w[3];
  vstore3(convert_uchar3_sat_rtz(s), y * outWidth + x, dst);
}

__kernel void getLineSphereMap(__global const float* fisheye2LineMap, __global const float* flow,
                               __global const float* sphereAlpha, __global const float* line2SphereMap,
                               __global float* lineSphereMap, int lineWidth, int lineHeight, int outWidth,
                               int outHeight, int index) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  float a = sphereAlpha[y * outWidth + x];
  if (!(a > 0.0f && a < 1.0f)) return;
  float2 p = vload2(y * outWidth + x, line2SphereMap);
  float2 d = slerp00_float2(flow, p.x, p.y, lineWidth, lineHeight, 2);
  float2 q = p + d * (1.0f - a);
  q.x = clamp(q.x, 0.0f, (float)(lineWidth - 1));
  q.y = clamp(q.y, 0.0f, (float)(lineHeight - 1));
  vstore2(slerp00_float2(fisheye2LineMap, q.x, q.y, lineWidth, lineHeight, 2),
          index * outWidth * outHeight + y * outWidth + x, lineSphereMap);
}
)CLC";

// Treats the band as a cylinder around the seam: the row gives the angle round it in degrees, the
// column the distance along its axis from the centre column. That point is rotated, normalised and
// turned into a (column, row) position on the sphere map. Longitude runs against phi2 and wraps:
// phi2 of -90 degrees on a map 2000 wide gives column 500. Latitude spans inHeight - 1 rows, so
// the poles fall exactly on the first and last row.
const char kSphere2LineText[] = R"CLC(
inline void sphere2Line(__global float* map, __global const float* r, int x, int y, int outWidth, float sTheta,
                        float addAngle, float cylinderRadius, int inWidth, int inHeight, float side) {
  float phi1 = (y * addAngle + sTheta) * M_PI_F / 180.0f;
  float c = (outWidth - 1) / 2.0f;
  float x1 = side * (c - x) / cylinderRadius;
  float y1 = -side * sin(phi1);
  float z1 = cos(phi1);
  float3 v = (float3)(r[0] * x1 + r[1] * y1 + r[2] * z1, r[3] * x1 + r[4] * y1 + r[5] * z1,
                      r[6] * x1 + r[7] * y1 + r[8] * z1);
  v = v / length(v);
  float phi2 = atan2(v.y, v.x);
  // acos(z) in single precision loses a few hundredths of a pixel at the
  // poles, which the seam circle crosses; this angle is the same and exact.
  float theta2 = atan2(length(v.xy), v.z);
  float twoPi = 2.0f * M_PI_F;
  vstore2((float2)(fmod((twoPi - phi2) + 2.0f * twoPi, twoPi) * inWidth / twoPi, theta2 * (inHeight - 1) / M_PI_F),
          y * outWidth + x, map);
}

// side: 1 for the left lens, -1 for the right.
__kernel void getSphere2LineMap(__global float* map, __global const float* rotation, int outWidth, int outHeight,
                                float sTheta, float eTheta, float addAngle, float cylinderRadius, float indexAngle,
                                float offsetAngle, int inWidth, int inHeight, float side) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  sphere2Line(map, rotation, x, y, outWidth, sTheta, addAngle, cylinderRadius, inWidth, inHeight, side);
}
)CLC";

// Inverts the mapping above: rotates a sphere pixel's direction, projects it on the cylinder and
// gives its band column and row. For a band 101 wide, radius 100, side 1 and p.w of 0.2, the
// column is 50 - 20 = 30. An angle of 200 degrees wraps to -160, which with sTheta -180 and
// addAngle 0.5 is row 40. Pixels whose alpha is not strictly between 0 and 1 are not written and
// keep what the table held.
const char kLine2SphereText[] = R"CLC(
inline float4 line2Sphere(__global const float* sphereMap, __global const float* r, int at) {
  float3 s = vload3(at, sphereMap);
  float3 p = (float3)(r[0] * s.x + r[1] * s.y + r[2] * s.z, r[3] * s.x + r[4] * s.y + r[5] * s.z,
                      r[6] * s.x + r[7] * s.y + r[8] * s.z);
  p = p / length(p);
  return (float4)(p, p.x / sqrt(p.y * p.y + p.z * p.z));
}

// side: 1 for the left lens, whose band angle wraps into [-180, 180), -1 for
// the right, whose angle stays in [0, 360) and whose columns run the other way.
__kernel void getLine2SphereMap(__global float* map, __global const float* alpha, __global const float* sphereMap,
                                __global const float* rotation, int outWidth, int outHeight, int lineWidth,
                                float sTheta, float addAngle, float cylinderRadius, float side) {
  int x = get_global_id(0);
  int y = get_global_id(1);
  if (x >= outWidth || y >= outHeight) return;
  int at = y * outWidth + x;
  float a = alpha[at];
  if (!(a > 0.0f && a < 1.0f)) return;
  float4 p = line2Sphere(sphereMap, rotation, at);
  float phi = fmod(atan2(-side * p.y, p.z) / (M_PI_F / 180.0f) + 360.0f, 360.0f);
  if (side > 0.0f && phi >= 180.0f) phi -= 360.0f;
  vstore2((float2)((lineWidth - 1) / 2.0f - side * p.w * cylinderRadius, (phi - sTheta) / addAngle), at, map);
}
)CLC";

// Tests for emptiness here because isWholeImage lets an empty image pass.
bool isType(const cv::UMat& m, int type) { return !m.empty() && m.dims == 2 && m.type() == type; }

// Whether m is a whole image of `type` holding at least rows x cols elements.
bool holds(const cv::UMat& m, int type, int cols, int rows) {
  // Counts elements and not the shape, so a larger image passes too. The sizes are widened before
  // multiplying, so a large product does not overflow int.
  return isType(m, type) && isWholeImage(m) && cols > 0 && rows > 0 &&
         m.total() >= static_cast<size_t>(cols) * static_cast<size_t>(rows);
}

// Ends a wrapper before any kernel is built; the line is logged under the wrapper's own name.
int refused(const char* wrapper, const std::string& why) {
  logError(__FILE__, std::string(wrapper) + " refused: " + why, wrapper);
  return kNotServed;
}

// The kernels read the nine floats row by row as r[0] to r[8]. They are copied because m lives on
// this stack frame.
cv::UMat yawMatrix(float degrees) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Transform::rotYaw(degrees, m);
  cv::UMat u;
  cv::Mat(3, 3, CV_32FC1, m).copyTo(u);
  return u;
}

// The angles shared by the table wrappers.
struct BandAngles {
  float addAngle, cylinderRadius, indexAngle, offsetAngle;
};

// Two lenses give a step of 180 degrees and an offsetAngle of 0; three give 120 and 30. The
// callers refuse fewer than two rows or no lens at all, either of which would divide by zero here.
BandAngles bandAngles(float sTheta, float eTheta, int rows, int index, int lensCount, PANOTYPE panoType) {
  const float n = static_cast<float>(lensCount);
  const float step = 360.0f / n;
  BandAngles a;
  // The first and last rows lie exactly on sTheta and eTheta: -180 to 180 over 721 rows is 0.5
  // degrees a row.
  a.addAngle = (eTheta - sTheta) / static_cast<float>(rows - 1);
  // The radius, in pixels, of a circle whose circumference is 360 degrees' worth of rows, so that
  // a pixel is as long along the axis as round it. At 0.5 degrees a row that is 720 / 6.2831855,
  // about 114.6.
  a.cylinderRadius = 360.0f / a.addAngle / 6.2831855f;
  a.indexAngle = static_cast<float>(index) * step;
  // Types 1 and 2 turn the seam by half a lens step either way: 90 degrees for two lenses.
  if (panoType == 1) a.indexAngle += 180.0f / n;
  if (panoType == 2) a.indexAngle -= 180.0f / n;
  a.offsetAngle = (180.0f - step) * 0.5f;
  return a;
}

// Serves both lenses: they differ in the rotation angle and in the sign of side. The launch covers
// cols x rows, while angleRows alone sets the angle per row.
int sphere2Line(const char* kernel, cv::UMat& map, int inWidth, int inHeight, int cols, int rows, int angleRows,
                float sTheta, float eTheta, int index, int lensCount, PANOTYPE panoType, bool right) {
  if (!holds(map, CV_32FC2, cols, rows) || map.cols != cols || map.rows != rows)
    return refused(kernel, "the table is not a whole CV_32FC2 image of " + std::to_string(cols) + " x " +
                               std::to_string(rows));
  if (lensCount < 1 || angleRows < 2 || inWidth < 1 || inHeight < 2)
    return refused(kernel, "needs a lens, two band rows and a sphere table of two rows");
  const BandAngles a = bandAngles(sTheta, eTheta, angleRows, index, lensCount, panoType);
  // With two lenses offsetAngle is 0 and both forms reduce to -indexAngle. With three lenses and
  // an indexAngle of 120, the left gets -150 and the right -90.
  cv::UMat rotation =
      yawMatrix(right ? -(a.indexAngle - a.offsetAngle) : -(a.offsetAngle + a.indexAngle));
  KernelRunner runner(__FILE__, "seamlessSphere2Line", kSphere2LineText);
  runner.setFunction(kernel);
  const float side = right ? -1.0f : 1.0f;
  return runner.run("getSphere2LineMap", kernel, {CreateLine::C1, SetLine::S1, RunLine::R1}, cols, rows,
                    [&](cv::ocl::Kernel& k) {
                      // Write-only is enough, as the kernel writes every pixel of the table.
                      setImages(k, cv::ocl::KernelArg::PtrWriteOnly(map), cv::ocl::KernelArg::PtrReadOnly(rotation));
                      // Numbers start at 2 because the two images took 0 and 1. Their order and
                      // types must match the kernel's parameters, since arguments are bound by
                      // position.
                      return setNumbers(k, 2, cols, rows, sTheta, eTheta, a.addAngle, a.cylinderRadius,
                                        a.indexAngle, a.offsetAngle, inWidth, inHeight, side);
                    });
}

}  // namespace

// These return the built-in texts, even while a ScopedProgramText replaces them.
const char* mergeProgramText() { return kMergeText; }
const char* sphere2LineProgramText() { return kSphere2LineText; }
const char* line2SphereProgramText() { return kLine2SphereText; }

// Passes on half angles: a blendAngle of 20 and a minBlendAngle of 8 give 10 and 4 for lens types
// 13 and 17, and 10 and 10 for the others.
int getLeftSphereAlpha(cv::UMat& alpha, cv::UMat sphereMap, float blendAngle, float minBlendAngle, int lensType,
                       int lensCount, int index) {
  const float half = blendAngle * 0.5f;
  // Only these two kinds narrow the seam's alpha (the template's set is wider).
  const float minimum = lensType == 13 || lensType == 17 ? minBlendAngle * 0.5f : half;
  return opencl_template::launchLeftSphereAlpha(alpha, sphereMap, half, minimum, lensCount, index, __FILE__,
                                                "getLeftSphereAlpha");
}

// For each seam pixel, reads its band position, samples the flow there, moves by flow times (1 -
// alpha), and stores the fisheye position found at the moved spot. A flow of 8 columns at alpha
// 0.25 moves it by 6. As the two lenses' alphas add up to 1, their shares of the shift do too.
// Pixels outside the seam keep their old position.
int getLeftLineSphereMap(const cv::UMat& fisheye2LineMap, const cv::UMat& flow, const cv::UMat& sphereAlpha,
                         const cv::UMat& line2SphereMap, cv::UMat& lineSphereMap, int lineWidth, int lineHeight,
                         int outWidth, int outHeight, int index) {
  const char* w = "getLeftLineSphereMap";
  if (!holds(fisheye2LineMap, CV_32FC2, lineWidth, lineHeight) || !holds(flow, CV_32FC2, lineWidth, lineHeight))
    return refused(w, "band tables or flow smaller than " + std::to_string(lineWidth) + " x " +
                          std::to_string(lineHeight) + " CV_32FC2");
  if (!holds(sphereAlpha, CV_32FC1, outWidth, outHeight) || !holds(line2SphereMap, CV_32FC2, outWidth, outHeight))
    return refused(w, "alpha or band-to-sphere table smaller than " + std::to_string(outWidth) + " x " +
                          std::to_string(outHeight));
  // The plane written lies index planes on: the table must hold it.
  if (index < 0 || !holds(lineSphereMap, CV_32FC2, outWidth, outHeight * (index + 1)))
    return refused(w, "the table holds no plane " + std::to_string(index) + " of " + std::to_string(outWidth) +
                          " x " + std::to_string(outHeight) + " CV_32FC2");
  KernelRunner runner(__FILE__, "seamlessMerge", kMergeText);
  runner.setFunction(w);
  // The range is that of the whole table, but work items beyond outWidth x outHeight return at
  // once; the plane is chosen by index inside the kernel, which for index 1 skips outWidth *
  // outHeight elements.
  return runner.run("getLineSphereMap", "getLineSphereMap", {CreateLine::C1, SetLine::S1, RunLine::R1},
                    lineSphereMap.cols, lineSphereMap.rows, [&](cv::ocl::Kernel& k) {
                      setImages(k, cv::ocl::KernelArg::PtrReadOnly(fisheye2LineMap),
                                cv::ocl::KernelArg::PtrReadOnly(flow), cv::ocl::KernelArg::PtrReadOnly(sphereAlpha),
                                cv::ocl::KernelArg::PtrReadOnly(line2SphereMap),
                                cv::ocl::KernelArg::PtrReadWrite(lineSphereMap));
                      return setNumbers(k, 5, lineWidth, lineHeight, outWidth, outHeight, index);
                    });
}

int getLeftSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int outWidth, int outHeight, float sTheta,
                          float eTheta, int index, int lensCount, PANOTYPE panoType) {
  return sphere2Line("getLeftSphere2LineMap", map, inWidth, inHeight, outWidth, outHeight, outHeight, sTheta, eTheta,
                     index, lensCount, panoType, false);
}

// Takes the launch size from the table itself; outHeight only sets the angle per row and should be
// the band's height.
int getRightSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int /*outWidth*/, int outHeight, float sTheta,
                           float eTheta, int index, int lensCount, PANOTYPE panoType) {
  return sphere2Line("getRightSphere2LineMap", map, inWidth, inHeight, map.cols, map.rows, outHeight, sTheta, eTheta,
                     index, lensCount, panoType, true);
}

// Fills the table for sphere pixels inside the seam only, so the caller has to clear it
// beforehand. The lineWidth value places the centre column, and lineHeight sets the angle per row.
int getLeftLine2SphereMap(cv::UMat& map, const cv::UMat& alpha, const cv::UMat& sphereMap, int lineWidth,
                          int lineHeight, int outWidth, int outHeight, float sTheta, float eTheta, int index,
                          int lensCount, PANOTYPE panoType) {
  const char* w = "getLeftLine2SphereMap";
  if (!holds(map, CV_32FC2, outWidth, outHeight) || !holds(alpha, CV_32FC1, outWidth, outHeight) ||
      !holds(sphereMap, CV_32FC3, outWidth, outHeight))
    return refused(w, "table, alpha or sphere map is not a whole image of " + std::to_string(outWidth) + " x " +
                          std::to_string(outHeight) + " of its type");
  if (lensCount < 1 || lineHeight < 2) return refused(w, "needs a lens and two band rows");
  const BandAngles a = bandAngles(sTheta, eTheta, lineHeight, index, lensCount, panoType);
  // The opposite sign to the left lens's angle in sphere2Line, since this table maps the other
  // way.
  cv::UMat rotation = yawMatrix(a.offsetAngle + a.indexAngle);
  KernelRunner runner(__FILE__, "seamlessLine2Sphere", kLine2SphereText);
  runner.setFunction(w);
  return runner.run("getLine2SphereMap", w, {CreateLine::C1, SetLine::S1, RunLine::R1}, outWidth, outHeight,
                    [&](cv::ocl::Kernel& k) {
                      // The table is read-write because the kernel skips pixels, and their earlier
                      // contents must survive.
                      setImages(k, cv::ocl::KernelArg::PtrReadWrite(map), cv::ocl::KernelArg::PtrReadOnly(alpha),
                                cv::ocl::KernelArg::PtrReadOnly(sphereMap), cv::ocl::KernelArg::PtrReadOnly(rotation));
                      // Side 1 selects the left lens's convention. It must be a float literal: set
                      // passes the value's own bytes and size, and the kernel expects a float.
                      return setNumbers(k, 4, outWidth, outHeight, lineWidth, sTheta, a.addAngle, a.cylinderRadius,
                                        1.0f);
                    });
}

// Replaces each position in map0 by what map1 holds there, blended from its four neighbours. A
// map0 entry of (10.25, 4) takes 0.75 of column 10 and 0.25 of column 11 in row 4. Positions
// outside map1 are clamped to its edge.
int mapMerge(const cv::UMat& map0, const cv::UMat& map1, cv::UMat& mapOut, int width0, int height0, int width1,
             int height1) {
  const char* w = "mapMerge";
  if (!holds(map0, CV_32FC2, width0, height0) || !holds(mapOut, CV_32FC2, width0, height0) ||
      !holds(map1, CV_32FC2, width1, height1))
    return refused(w, "tables smaller than their sizes, not CV_32FC2, or views");
  KernelRunner runner(__FILE__, "seamlessMerge", kMergeText);
  runner.setFunction(w);
  return runner.run(w, w, {CreateLine::C1, SetLine::S1, RunLine::R1}, width0, height0, [&](cv::ocl::Kernel& k) {
    setImages(k, cv::ocl::KernelArg::PtrReadOnly(map0), cv::ocl::KernelArg::PtrReadOnly(map1),
              cv::ocl::KernelArg::PtrWriteOnly(mapOut));
    return setNumbers(k, 3, width0, height0, width1, height1);
  });
}

}  // namespace tav::opencl_seamless
