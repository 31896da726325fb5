// Camera photos with known truth: a ".tavp" still, a quality-100 JPEG of the
// dual-fisheye frame a known calibration renders of a known pattern, with
// EXIF and GPS tags written by exiftool and the camera's trailer appended.
// The one generator of camera photos for the still export's tests and
// benchmark.
//
// Typical use:
//   zelvo::test::CameraPhotoSpec spec;
//   spec.width = 1536;
//   const zelvo::test::CameraPhoto photo = zelvo::test::MakeCameraPhoto(dir.File("a.tavp"), spec);
//   ... compare a stitched export with RenderEquirect(photo.pattern, w, h) over CoveredSphere(...)
#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "testsupport/camera_file.h"
#include "testsupport/dual_fisheye.h"

namespace zelvo::test {

struct CameraPhotoSpec {
  // The side-by-side frame, 2:1.
  int width = 1536;
  // 4, 13 or 24, as for camera clips (CameraClipCalibration).
  int lensType = 4;
  SpherePattern pattern = SmoothPattern;
  // The frame to store as it is (8-bit BGR of width x width / 2, as the
  // camera records it) instead of the pattern's render.
  cv::Mat frame;
  std::string cameraType = "Tavrolux YENDA";
  // EXIF (Make, Model, DateTimeOriginal, ImageDescription) and a GPS fix
  // written by exiftool; the values below.
  bool exifAndGps = true;
  // Last edit of the trailer metadata (offset, size and camera filled in).
  std::function<void(CameraMetadata&)> editMetadata;
};

// The tags exiftool writes when `exifAndGps` is set.
extern const char* const kPhotoDateTimeOriginal;  // "2026:01:02 03:04:05"
extern const char* const kPhotoDescription;
constexpr double kPhotoLatitude = 22.5;     // north
constexpr double kPhotoLongitude = 114.25;  // east

struct CameraPhoto {
  std::string path;
  std::string offset;
  DualFisheyeCalibration calibration;
  FisheyeLensModel lens;
  SpherePattern pattern;
  cv::Mat frame;  // the encoded frame, 8-bit BGR
};

// Writes the photo; throws std::runtime_error when encoding or exiftool fails.
CameraPhoto MakeCameraPhoto(const std::string& path, const CameraPhotoSpec& spec);

// 255 where an equirectangular pixel's direction (tests' convention) lies at
// least `marginDeg` inside the image circle of the lens that sees it best.
cv::Mat CoveredSphere(int width, int height, const DualFisheyeCalibration& cal,
                      const FisheyeLensModel& lens, double marginDeg);

}  // namespace zelvo::test
