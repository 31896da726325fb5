/*
 * Builds a still with known truth by wrapping a dual-fisheye frame in layers: JPEG encoding,
 * optional exiftool tags, then the camera trailer through WriteCameraFile. The returned
 * CameraPhoto carries the calibration, lens and pattern behind the frame, so a caller can render
 * the expected picture itself. CoveredSphere complements it with a mask of the directions worth
 * comparing.
 */
#include "testsupport/camera_photo.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "testsupport/camera_clip.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

const char* const kPhotoDateTimeOriginal = "2026:01:02 03:04:05";
const char* const kPhotoDescription = "generated camera photo";

CameraPhoto MakeCameraPhoto(const std::string& path, const CameraPhotoSpec& spec) {
  CameraPhoto photo;
  photo.path = path;
  photo.calibration = CameraClipCalibration(spec.width, spec.lensType);
  photo.lens = CameraLensModel(spec.lensType);
  photo.offset = photo.calibration.ToOffsetString();
  photo.pattern = spec.pattern;
  if (spec.frame.empty()) {
    photo.frame = RenderDualFisheye(photo.calibration, photo.lens, photo.pattern);
    // Applies only to the render; a supplied frame skips this step and must already be in the
    // recorded layout.
    StoreAsRecorded(photo.calibration, photo.frame);
  } else if (spec.frame.type() == CV_8UC3 && spec.frame.cols == photo.calibration.width &&
             spec.frame.rows == photo.calibration.height) {
    // A cv::Mat assignment shares pixels, so later writes into the caller's frame also show in
    // photo.frame.
    photo.frame = spec.frame;
  } else {
    throw std::invalid_argument("the camera photo's frame does not fit its width");
  }

  std::vector<uint8_t> jpeg;
  if (!cv::imencode(".jpg", photo.frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100})) {
    throw std::runtime_error("cannot encode the camera photo");
  }
  std::string media(jpeg.begin(), jpeg.end());
  if (spec.exifAndGps) {
    // exiftool edits a file in place, so the bare JPEG takes a detour through disk and is read
    // back before the trailer is appended.
    const std::string plain = path + ".plain.jpg";
    WriteFileText(plain, media);
    char lat[32], lon[32];
    std::snprintf(lat, sizeof lat, "%.6f", kPhotoLatitude);
    std::snprintf(lon, sizeof lon, "%.6f", kPhotoLongitude);
    std::string output;
    const int rc = RunProcess({"exiftool", "-q", "-overwrite_original", "-Make=Tavrolux",
                               "-Model=" + spec.cameraType,
                               std::string("-DateTimeOriginal=") + kPhotoDateTimeOriginal,
                               std::string("-ImageDescription=") + kPhotoDescription,
                               std::string("-GPSLatitude=") + lat, "-GPSLatitudeRef=N",
                               std::string("-GPSLongitude=") + lon, "-GPSLongitudeRef=E", plain},
                              &output);
    if (rc != 0) throw std::runtime_error("exiftool failed on the camera photo: " + output);
    media = ReadFileText(plain);
    std::remove(plain.c_str());
  }

  CameraFileSpec file;
  file.media = media;
  file.metadata.camera_type = spec.cameraType;
  file.metadata.offset = photo.offset;
  file.metadata.width = photo.calibration.width;
  file.metadata.height = photo.calibration.height;
  // Runs after the defaults are filled in, so the edit can override them. photo.offset keeps the
  // calibration's value even when the edit changes the offset in the file.
  if (spec.editMetadata) spec.editMetadata(file.metadata);
  WriteCameraFile(path, file);
  return photo;
}

cv::Mat CoveredSphere(int width, int height, const DualFisheyeCalibration& cal,
                      const FisheyeLensModel& lens, double marginDeg) {
  cv::Mat mask(height, width, CV_8U);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const Eigen::Vector3d d = EquirectDirection(x, y, width, height);
      // Stays this large when neither lens sees the direction, which makes the pixel 0 in the
      // mask.
      double best = 1e9;
      for (int i = 0; i < 2; i++) {
        Eigen::Vector2d pixel;
        double incidence = 0;
        if (ProjectToFisheye(d, cal, lens, i, &pixel, &incidence)) best = std::min(best, incidence);
      }
      // Incidence is in degrees from the lens axis: with a field of view of 200 and a margin of 5,
      // pixels up to 95 degrees count as covered.
      mask.at<uint8_t>(y, x) = best <= lens.fovDeg / 2 - marginDeg ? 255 : 0;
    }
  }
  return mask;
}

}  // namespace zelvo::test
