// Fisheye remap tables: where viewing rays land in a fisheye image, perspective
// views of one lens, and an 8-bit resampler for such tables.
#pragma once

#include <opencv2/core.hpp>

#include "DuzaZiruvizoLib/transform.h"

namespace tav {

// One lens as the perspective view of getMapRect needs it.
struct _LenParam {
  float fov = 0;  // degrees
  float cx = 0;
  float cy = 0;
  float radius = 0;
  int32_t width = 0;  // source image size
  int32_t height = 0;
  int32_t lensType = 0;
  int32_t panoWidth = 0;  // set by the calibration, not read here
  int32_t panoHeight = 0;
  int32_t layout = 0;  // 1: the image holds this lens alone; 2: two lenses side by side
};

struct _Euler {
  float roll = 0;
  float pitch = 0;
  float yaw = 0;
};

class Dewarp {
 public:
  // a = a x b, row-major 3x3.
  static void mul(float* a, float* b);
  static void rotRoll(float angle, float* m);
  static void rotPitch(float angle, float* m);
  static void rotYaw(float angle, float* m);

  // Fills `map` (rows x cols, CV_32FC2) with the normalised source position of
  // every ray of `rays` (CV_32FC3) turned by `rotation`; misses give (0, 0).
  static void getMap(cv::Mat& map, cv::Mat& rays, float cx, float cy, float radius, int lensType,
                     int width, int height, int cols, int rows, cv::Mat& rotation);

  // Bilinear 8-bit remap of packed interleaved images; negative positions and
  // positions beyond the source leave 0.
  static void getImage(unsigned char* src, unsigned char* dst, float* map, int srcWidth, int srcHeight,
                       int dstWidth, int dstHeight, int channels, MAPTYPE type);

  // Perspective view of one lens; returns outWidth x outHeight pairs, owned by
  // the caller (delete[]).
  static float* getMapRect(_LenParam& lens, _Euler& euler, int srcWidth, int srcHeight, int outWidth,
                           int outHeight, float viewAngle, float* rotation, float extraYaw, MAPTYPE type);
};

}  // namespace tav
