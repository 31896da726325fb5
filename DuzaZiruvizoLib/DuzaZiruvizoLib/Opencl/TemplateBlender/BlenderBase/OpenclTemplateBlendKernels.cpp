// The blend program: every kernel of a family is one body, told apart by
// macro switches, so that the plain, gain, logo, 16-bit and cube members
// cannot drift apart. Absent parameters become local zeros, which the
// compiler folds away with the switches that read them.
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"

namespace tav::opencl_template {

// Hands out one string literal, which the caller must not free. The C++ compiler does not look
// inside it, so a mistake in a kernel shows only when the OpenCL program is built. Kernel names
// and argument order are a contract with the host code that sets the arguments. Within the long
// macros each backslash joins the next line on, so a note there must be a block comment: a double
// slash would swallow the rest of the body.
const char* templateBlendProgramText() {
  // The samplers treat a table as a closed ring of longitude with poles at its first and last row.
  // With w = 100, x = -0.5 becomes 99.5 and mixes columns 99 and 0 half and half, so no seam shows
  // at the edge. Rows are clamped instead: at y = h - 1 the fraction is 0 and both row indices are
  // h - 1, so nothing past the table is read. The 16-bit sampler fills only the first component,
  // so 16-bit pictures are handled as single planes.
  return R"CLC(
// The bilinear sampler of n interleaved channels: columns wrap, rows clamp.
#define SLERP_N(NAME, T)                                                                                    \
  inline float4 NAME(__global const T* img, float x, float y, int w, int h, int n) {                       \
    if (x < 0.0f) x = fmod(x, (float)w) + (float)w;                                                         \
    if (x >= (float)w) x = fmod(x, (float)w);                                                               \
    if (x >= (float)w) x = 0.0f; /* a tiny negative x wraps onto w itself */                                \
    if (y < 0.0f) y = 0.0f;                                                                                 \
    if (y >= (float)(h - 1)) y = (float)(h - 1);                                                            \
    int ix = (int)x, iy = (int)y;                                                                           \
    int nx = ix + 1 >= w ? ix + 1 - w : ix + 1;                                                             \
    int ny = iy + 1 >= h - 1 ? h - 1 : iy + 1;                                                              \
    float fx = x - ix, fy = y - iy;                                                                         \
    float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;   \
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};                                                                  \
    if (n >= 1 && n <= 4) {                                                                                 \
      for (int c = 0; c < n; ++c) {                                                                         \
        v[c] = img[(iy * w + ix) * n + c] * w00 + img[(iy * w + nx) * n + c] * w10 +                        \
               img[(ny * w + ix) * n + c] * w01 + img[(ny * w + nx) * n + c] * w11;                         \
      }                                                                                                     \
    }                                                                                                       \
    return (float4)(v[0], v[1], v[2], v[3]);                                                                \
  }

SLERP_N(opencl_slerp_floatn, float)
SLERP_N(opencl_slerp_ucharn, uchar)

inline float4 opencl_slerpUshort_00(__global const ushort* img, float x, float y, int w, int h) {
  if (x < 0.0f) x = fmod(x, (float)w) + (float)w;
  if (x >= (float)w) x = fmod(x, (float)w);
  if (x >= (float)w) x = 0.0f;
  if (y < 0.0f) y = 0.0f;
  if (y >= (float)(h - 1)) y = (float)(h - 1);
  int ix = (int)x, iy = (int)y;
  int nx = ix + 1 >= w ? ix + 1 - w : ix + 1;
  int ny = iy + 1 >= h - 1 ? h - 1 : iy + 1;
  float fx = x - ix, fy = y - iy;
  float v = img[iy * w + ix] * ((1.0f - fx) * (1.0f - fy)) + img[iy * w + nx] * (fx * (1.0f - fy)) +
            img[ny * w + ix] * ((1.0f - fx) * fy) + img[ny * w + nx] * (fx * fy);
  return (float4)(v, 0.0f, 0.0f, 0.0f);
}

inline void kernel_RotationCoord(__global const float* sphereMap, __global const float* R, int mapWidth,
                                 int mapHeight, float* mx, float* my) {
  float4 d = opencl_slerp_floatn(sphereMap, *mx, *my, mapWidth, mapHeight, 3);
  float3 r = (float3)(R[0] * d.x + R[1] * d.y + R[2] * d.z, R[3] * d.x + R[4] * d.y + R[5] * d.z,
                      R[6] * d.x + R[7] * d.y + R[8] * d.z);
  r = normalize(r);
  float theta = acos(clamp(r.z, -1.0f, 1.0f));
  float phi = fmod(atan2(r.y, r.x) + 2.0f * M_PI_F, 2.0f * M_PI_F);
  *mx = (2.0f * M_PI_F - phi) / (2.0f * M_PI_F) * mapWidth;
  *my = theta / M_PI_F * (mapHeight - 1);
}

inline void kernel_cube2SphereCoord(int x, int y, int outWidth, __global const float* R, int rotate, int mapWidth,
                                    int mapHeight, float* mx, float* my) {
  const float expend_coef = 1.01f;
  int F = outWidth / 3;
  int col = x < F ? 0 : (x < 2 * F ? 1 : 2);
  int row = y < F ? 0 : 1;
  float tx = ((x - col * F + 0.5f) / F - 0.5f) * expend_coef + 0.5f;
  float ty = ((y - row * F + 0.5f) / F - 0.5f) * expend_coef + 0.5f;
  float3 d;
  if (row == 0 && col == 0) d = (float3)(tx - 0.5f, 0.5f, 0.5f - ty);
  else if (row == 0 && col == 1) d = (float3)(0.5f - tx, -0.5f, 0.5f - ty);
  else if (row == 0) d = (float3)(0.5f - ty, tx - 0.5f, 0.5f);
  else if (col == 0) d = (float3)(ty - 0.5f, tx - 0.5f, -0.5f);
  else if (col == 1) d = (float3)(-0.5f, tx - 0.5f, 0.5f - ty);
  else d = (float3)(0.5f, 0.5f - tx, 0.5f - ty);
  if (rotate) {
    d = (float3)(R[0] * d.x + R[1] * d.y + R[2] * d.z, R[3] * d.x + R[4] * d.y + R[5] * d.z,
                 R[6] * d.x + R[7] * d.y + R[8] * d.z);
  }
  d = normalize(d);
  float phi = atan2(-d.y, d.x) / (2.0f * M_PI_F);
  if (phi < 0.0f) phi += 1.0f;
  float theta = acos(clamp(d.z, -1.0f, 1.0f)) / M_PI_F;
  *mx = phi * mapWidth;
  *my = min(theta * (mapHeight - 1), (float)(mapHeight - 1));
}

// The lens bits of the four cells the samplers read around (mx, my).
inline uchar getImageIndex(__global const uchar* index, float mx, float my, int mapWidth, int mapHeight) {
  if (mx < 0.0f) mx = fmod(mx, (float)mapWidth) + (float)mapWidth;
  if (mx >= (float)mapWidth) mx = fmod(mx, (float)mapWidth);
  if (mx >= (float)mapWidth) mx = 0.0f;
  my = clamp(my, 0.0f, (float)(mapHeight - 1));
  int ix = (int)mx, iy = (int)my;
  int nx = ix + 1 >= mapWidth ? 0 : ix + 1;
  int ny = iy + 1 >= mapHeight - 1 ? mapHeight - 1 : iy + 1;
  return index[iy * mapWidth + ix] | index[iy * mapWidth + nx] | index[ny * mapWidth + ix] |
         index[ny * mapWidth + nx];
}

inline void blend_restore_ucharn(__global uchar* out, int at, float4 C, float A, int channels) {
  float v[4] = {C.x / A + 0.5f, C.y / A + 0.5f, C.z / A + 0.5f, C.w / A + 0.5f};
  for (int c = 0; c < channels && c < 4; ++c) out[at * channels + c] = convert_uchar_sat(v[c]);
}

inline void blend_restore_ushort(__global ushort* out, int at, float C, float A) {
  out[at] = convert_ushort_sat(C / A + 0.5f);
}

// Sampling of a lens picture and of the logo, by element type.
#define SAMPLE_uchar(img, x, y, w, h, n) opencl_slerp_ucharn(img, x, y, w, h, n)
#define SAMPLE_ushort(img, x, y, w, h, n) opencl_slerpUshort_00(img, x, y, w, h)
#define RESTORE_uchar(C, A) blend_restore_ucharn(outImage, at, C, A, channels)
#define RESTORE_ushort(C, A) blend_restore_ushort(outImage, at, (C).x, A)

// Parameter groups; the absent ones become local zeros.
#define P_LOGO(LT) , __global const LT* logoImage, __global const LT* logoAlpha
#define P_GAIN , __global const float* BGRAlphaVect
#define P_SPHERE , __global const float* sphereMap
#define P_LOGO_SIZE , int logoWidth, int logoHeight
#define NO_LOGO(LT) __global const LT* logoImage = 0; __global const LT* logoAlpha = 0; int logoWidth = 0, logoHeight = 0;
#define NO_GAIN __global const float* BGRAlphaVect = 0;
#define NO_SPHERE __global const float* sphereMap = 0;

// Table position of output pixel (x, y).
#define COORD_EQUI                                                                             \
  float mx = x * ((float)mapWidth / outWidth);                                                 \
  float my = y * ((float)(mapHeight - 1) / (outHeight - 1));                                   \
  if (rotWidth == 3 && rotHeight == 3) kernel_RotationCoord(sphereMap, rotation, mapWidth, mapHeight, &mx, &my); \
  my = min(my, (float)(mapHeight - 1));
#define COORD_CUBE                                                                             \
  float mx, my;                                                                                \
  kernel_cube2SphereCoord(x, y, outWidth, rotation, rotWidth == 3 && rotHeight == 3, mapWidth, mapHeight, &mx, &my);

// The blend of every equirectangular and cube member (KIND EQUI or CUBE;
// pasted, so that its commas never split an argument). T the picture element,
// LT the logo element, GAIN and LOGO 0 or 1, INSCALE the picture's scale
// (size - 1, or the size for the one member that samples so).
#define BLEND_BODY(T, LT, KIND, GAIN, LOGO, INSCALE)                                               \
  int x = get_global_id(0), y = get_global_id(1);                                                  \
  if (x >= outWidth || y >= outHeight) return;                                                     \
  COORD_##KIND                                                                                     \
  uchar m = getImageIndex(sphereAlphaIndex, mx, my, mapWidth, mapHeight);                          \
  int cells = mapWidth * mapHeight;                                                                \
  float4 C = (float4)(0.0f);                                                                       \
  float A = 0.0f;                                                                                  \
  for (int i = 0; i < circleNum; ++i) {                                                            \
    if (i >= 8 || !(m & (1 << i))) continue;                                                       \
    float w = opencl_slerp_floatn(SphereAlpha + i * cells, mx, my, mapWidth, mapHeight, 1).x;      \
    if (!(w > 0.0f)) continue;                                                                     \
    float4 uv = opencl_slerp_floatn(SphereMapVect + i * cells * 2, mx, my, mapWidth, mapHeight, 2); \
    float4 s = (float4)(0.0f);                                                                     \
    float sx = uv.x * (inWidth - INSCALE), sy = uv.y * (inHeight - INSCALE);                       \
    if (i == 0) s = SAMPLE_##T(image0, sx, sy, inWidth, inHeight, channels);                       \
    else if (i == 1) s = SAMPLE_##T(image1, sx, sy, inWidth, inHeight, channels);                  \
    if (GAIN) {                                                                                    \
      float4 g = opencl_slerp_floatn(BGRAlphaVect + i * cells * 3, mx, my, mapWidth, mapHeight, 3); \
      s.xyz *= g.xyz;                                                                              \
    }                                                                                              \
    C += w * s;                                                                                    \
    A += w;                                                                                        \
  }                                                                                                \
  if (A <= 0.0f) A = 1.0f;                                                                         \
  if (LOGO) {                                                                                      \
    float logoHeightRation = logoHeight / (logoWidth / 2.0f);                                      \
    float top = (1.0f - logoHeightRation) * mapHeight;                                             \
    if (my >= top) {                                                                               \
      float logoMapRatio = (float)logoWidth / mapWidth;                                            \
      float lx = mx * logoMapRatio + 0.5f, ly = (my - top) * logoMapRatio + 0.5f;                  \
      float4 L = SAMPLE_##LT(logoImage, lx, ly, logoWidth, logoHeight, channels);                  \
      float a = SAMPLE_##LT(logoAlpha, lx, ly, logoWidth, logoHeight, 1).x / 255.0f;               \
      C = C * (1.0f - a) + L * A * a + 0.5f;                                                       \
    }                                                                                              \
  }                                                                                                \
  /* A shifted write past either end of the output is dropped. */                                \
  int at = y * outWidth + x + index_offset;                                                        \
  if (at < 0 || at >= outWidth * outHeight) return;                                                \
  RESTORE_##T(C, A);

#define BLEND_KERNEL(NAME, T, LT, LOGO_BUF, GAIN_BUF, SPHERE_BUF, LOGO_INT, ABSENT, KIND, GAIN, LOGO, INSCALE)  \
  __kernel void NAME(__global const T* image0, __global const T* image1, __global T* outImage LOGO_BUF,        \
                     __global const float* SphereMapVect, __global const float* SphereAlpha GAIN_BUF,           \
                     __global const uchar* sphereAlphaIndex SPHERE_BUF, __global const float* rotation,          \
                     int mapWidth, int mapHeight, int inWidth, int inHeight, int outWidth,                      \
                     int outHeight LOGO_INT, int rotWidth, int rotHeight, int channels, int circleNum,          \
                     int index_offset) {                                                                        \
    ABSENT                                                                                                      \
    BLEND_BODY(T, LT, KIND, GAIN, LOGO, INSCALE)                                                                \
  }

BLEND_KERNEL(kernel_template_alphaBlend_ucharN, uchar, uchar, , , P_SPHERE, , NO_LOGO(uchar) NO_GAIN, EQUI, 0, 0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ucharN_logo, uchar, uchar, P_LOGO(uchar), , P_SPHERE, P_LOGO_SIZE, NO_GAIN,
             EQUI, 0, 1, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ucharN_BGRAlpha, uchar, uchar, , P_GAIN, P_SPHERE, , NO_LOGO(uchar),
             EQUI, 1, 0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ucharN_BGRAlpha_logo, uchar, uchar, P_LOGO(uchar), P_GAIN, P_SPHERE,
             P_LOGO_SIZE, , EQUI, 1, 1, 1)
BLEND_KERNEL(kernel_alphaBlend_template_logo_BGRAlpha, uchar, uchar, P_LOGO(uchar), P_GAIN, P_SPHERE, P_LOGO_SIZE, ,
             EQUI, 1, 1, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ushort, ushort, uchar, , , P_SPHERE, , NO_LOGO(uchar) NO_GAIN, EQUI, 0,
             0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ushort_logo, ushort, uchar, P_LOGO(uchar), , P_SPHERE, P_LOGO_SIZE, NO_GAIN,
             EQUI, 0, 1, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ushort_BGRAlpha, ushort, uchar, , P_GAIN, P_SPHERE, , NO_LOGO(uchar),
             EQUI, 1, 0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_ushort_BGRAlpha_logo, ushort, uchar, P_LOGO(uchar), P_GAIN, P_SPHERE,
             P_LOGO_SIZE, , EQUI, 1, 1, 1)
BLEND_KERNEL(kernel_template_alphaBlend_cube_ucharN, uchar, uchar, , , , , NO_LOGO(uchar) NO_GAIN NO_SPHERE,
             CUBE, 0, 0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_cube_ucharN_logo, uchar, uchar, P_LOGO(uchar), , , P_LOGO_SIZE,
             NO_GAIN NO_SPHERE, CUBE, 0, 1, 1)
BLEND_KERNEL(kernel_template_alphaBlend_cube_ushort, ushort, uchar, , , , , NO_LOGO(uchar) NO_GAIN NO_SPHERE,
             CUBE, 0, 0, 1)
BLEND_KERNEL(kernel_template_alphaBlend_cube_ushort_logo, ushort, ushort, P_LOGO(ushort), , , P_LOGO_SIZE,
             NO_GAIN NO_SPHERE, CUBE, 0, 1, 0)

// One picture per lens, each unweighted in its own half of the output.
#define PER_LENS_KERNEL(NAME, T)                                                                           \
  __kernel void NAME(__global const T* image0, __global const T* image1, __global T* outImage,              \
                     __global const float* SphereMapVect, __global const float* SphereAlpha,                \
                     __global const uchar* sphereAlphaIndex, __global const float* sphereMap,               \
                     __global const float* rotation, int mapWidth, int mapHeight, int inWidth, int inHeight, \
                     int outWidth, int outHeight, int rotWidth, int rotHeight, int channels, int circleNum,  \
                     int index_offset) {                                                                   \
    int x = get_global_id(0), Y = get_global_id(1);                                                        \
    if (x >= outWidth || Y >= 2 * outHeight) return;                                                       \
    int i = Y >= outHeight ? 1 : 0;                                                                        \
    int y = Y - i * outHeight;                                                                             \
    COORD_EQUI                                                                                             \
    if (i >= circleNum || getImageIndex(sphereAlphaIndex, mx, my, mapWidth, mapHeight) == 0) return;       \
    int cells = mapWidth * mapHeight;                                                                      \
    float w = opencl_slerp_floatn(SphereAlpha + i * cells, mx, my, mapWidth, mapHeight, 1).x;              \
    if (!(w > 0.0f)) return;                                                                               \
    float4 uv = opencl_slerp_floatn(SphereMapVect + i * cells * 2, mx, my, mapWidth, mapHeight, 2);        \
    float sx = uv.x * (inWidth - 1), sy = uv.y * (inHeight - 1);                                           \
    float4 C = i == 0 ? SAMPLE_##T(image0, sx, sy, inWidth, inHeight, channels)                            \
                      : SAMPLE_##T(image1, sx, sy, inWidth, inHeight, channels);                           \
    int at = Y * outWidth + x + index_offset;                                                              \
    if (at < 0 || at >= 2 * outWidth * outHeight) return;                                                  \
    RESTORE_##T(C, 1.0f);                                                                                  \
  }

PER_LENS_KERNEL(kernel_template_alphaBlend3d_ucharN, uchar)
PER_LENS_KERNEL(kernel_template_alphaBlend3d_ushort, ushort)

// VR180: the middle half of longitude of lens 0 on the left, of lens 1 on the
// right, faded into blackVal by the mask.
#define VR180_KERNEL(NAME, N)                                                                                \
  __kernel void NAME(__global const uchar* image0, __global const uchar* image1, __global uchar* outImage,    \
                     __global const float* SphereMapVect, __global const float* vr180Mask,                    \
                     __global const float* sphereMap, __global const float* rotation, int mapWidth,           \
                     int mapHeight, int inWidth, int inHeight, int outWidth, int outHeight, int rotWidth,     \
                     int rotHeight, int blackVal, int circleNum) {                                            \
    int x = get_global_id(0), y = get_global_id(1);                                                          \
    if (x >= outWidth || y >= outHeight) return;                                                             \
    int halfW = outWidth / 2;                                                                               \
    int i = x < halfW ? 0 : 1;                                                                              \
    int x0 = x - i * halfW;                                                                                 \
    float mx = (x0 + outWidth / 4) * ((float)mapWidth / outWidth);                                           \
    float my = y * ((float)(mapHeight - 1) / (outHeight - 1));                                               \
    float m = opencl_slerp_floatn(vr180Mask, mx, my, mapWidth, mapHeight, 1).x;                              \
    if (rotWidth == 3 && rotHeight == 3) kernel_RotationCoord(sphereMap, rotation, mapWidth, mapHeight, &mx, &my); \
    my = min(my, (float)(mapHeight - 1));                                                                    \
    float4 uv = opencl_slerp_floatn(SphereMapVect + i * mapWidth * mapHeight * 2, mx, my, mapWidth, mapHeight, 2); \
    float sx = uv.x * (inWidth - 1), sy = uv.y * (inHeight - 1);                                             \
    float4 s = i == 0 ? opencl_slerp_ucharn(image0, sx, sy, inWidth, inHeight, N)                            \
                      : opencl_slerp_ucharn(image1, sx, sy, inWidth, inHeight, N);                           \
    float v[4] = {s.x, s.y, s.z, s.w};                                                                       \
    int at = y * outWidth + x;                                                                               \
    for (int c = 0; c < N; ++c) outImage[at * N + c] = convert_uchar_sat(v[c] * m + blackVal * (1.0f - m) + 0.5f); \
  }

VR180_KERNEL(kernel_template_alphaBlend3d_PanoLeftRight_uchar1, 1)
VR180_KERNEL(kernel_template_alphaBlend3d_PanoLeftRight_uchar2, 2)
VR180_KERNEL(kernel_template_alphaBlend3d_PanoLeftRight_uchar3, 3)
)CLC";
}

}  // namespace tav::opencl_template
