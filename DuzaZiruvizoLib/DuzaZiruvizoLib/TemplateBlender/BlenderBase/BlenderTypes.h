// Enumerations shared by the fixed-table (template) blenders and their callers.
// Values are stored as ints; values without a name here pass through untouched.
#pragma once

namespace tav {

// Output layout.
enum PANOTYPE : int {
  PANO_EQUIRECT = 0,  // one 360-degree equirectangular panorama
  PANO_VR180 = 7,     // a VR180 left/right pair
};

// Output projection.
enum TRANSFORMTYPE : int {
  TRANSFORM_EQUIRECT = 0,
  TRANSFORM_CUBEMAP = 1,
};

// Bayer phase of a 16-bit raw mosaic, named by its first 2 x 2 cell row by row.
enum RAWTYPE : int {
  RAW_GBRG = 0,
  RAW_BGGR = 1,
  RAW_RGGB = 2,
  RAW_GRBG = 3,
};

// Blender kind: implementation and pixel format.
enum BLENDERTYPE : int {
  BLENDER_CPU_BGR = 0,
  BLENDER_OPENCL_BGR = 2,
  BLENDER_CPU_NV12 = 4,
  BLENDER_OPENCL_NV12 = 7,
  BLENDER_CPU_YUV420P = 9,
  BLENDER_OPENCL_YUV420P = 11,
  BLENDER_CPU_RAW = 13,
  BLENDER_OPENCL_RAW = 15,
};

}  // namespace tav
