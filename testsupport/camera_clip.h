// Camera video clips with known truth: a short dual-fisheye H.264 video
// rendered frame by frame from a known panorama under a known lens offset,
// with the camera's metadata trailer appended. The one generator of camera
// clips for the application's tests, benchmarks and the sample clip.
//
// Each frame's number is burnt into the panorama as kClipNumberBits blocks
// along the equator, one band facing each lens, so it reads back from a
// decoded camera frame (either stream of a pair) and from a stitched
// panorama. The clip is encoded by the ffmpeg tool.
//
// Typical use:
//   zelvo::test::CameraClipSpec spec;
//   spec.frames = 30;
//   spec.audio = true;
//   const zelvo::test::CameraClip clip = zelvo::test::MakeCameraClip(dir.path(), spec);
//   open(clip.Path()); ... ReadClipFrameNumber(decodedBgr, clip.blockIds[0]) == n
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "testsupport/camera_file.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/gyro_motion.h"

namespace zelvo::test {

// Blocks per band: frame numbers below 2^kClipNumberBits read back.
constexpr int kClipNumberBits = 10;

struct CameraClipSpec {
  // Camera-style name: at least five "_"-separated parts, the second-to-last
  // naming the stream ("00"; the second stream of a pair gets "10").
  std::string name = "VID_20260101_120000_00_001";
  std::string extension = "tavv";
  // The side-by-side frame, 2:1; each stream of a pair is height x height.
  int width = 480;
  int fps = 30;
  // The frame rate as the ffmpeg tool's text ("4801/100") when not whole;
  // empty means fps. The trailer's frame rate stays fps.
  std::string rate;
  int frames = 30;
  // The video as the camera's 8-bit H.264, or as its HEVC and 10-bit modes
  // write it: "hevc", and the tool's pixel format ("yuv420p10le",
  // "yuv422p10le"), converted from the same 8-bit frames.
  std::string videoCodec = "h264";
  std::string pixelFormat = "yuv420p";
  // 4 (version 4 lens), 24 (version 9) or 13 (version 5, the lens of the
  // camera "Tavrolux YENDA", which records lens 0 mirrored left-right in its
  // half): the lens kinds whose polynomials the renderer's catalogue and the
  // lens library share.
  int lensType = 4;
  // Two stream files, one lens each, instead of one side-by-side file.
  bool dualStream = false;
  // A sine tone in every file.
  bool audio = false;
  int sineHz = 440;
  // The container's "creation_time" ("2026-01-01T12:00:00.000000Z"); none when empty.
  std::string creationTime;
  // Trailer metadata; the offset, the frame size and the frame rate are
  // filled in from the clip. The camera type is the name the camera writes,
  // which the renderer's camera catalogue knows.
  std::string cameraType = "Tavrolux YENDA";
  std::string firmware = "1.2.3";
  std::string serial = "YD0000001";
  // "sub_media_type": 1 bullet time, 2 timelapse; absent when unset.
  std::optional<int32_t> subMediaType;
  // Gyro samples from this motion in the trailer; none when unset. Its
  // duration is set to the clip's.
  std::optional<GyroMotionParams> motion;
  // The scene the lenses see; SmoothPattern when empty.
  SpherePattern scene;
  // The picture turns with the camera as the motion's truth says: frame n
  // shows the scene in the camera's frame at gyro time n / fps +
  // gyroDelayMs, its rows read out over sweepMs (top row first, centred on
  // that time), as the editor's stabiliser assumes for the camera. The truth
  // maps world directions into the sensor's common axes, and those are the
  // offset's camera frame turned half way round its vertical. The number
  // bands stay where the camera sees them, so the block maps hold. Otherwise
  // every frame shows the scene as the offset's frame sees it.
  bool motionInPicture = false;
  double gyroDelayMs = 0;
  double sweepMs = 0;
  // Last edit of the trailer metadata, after everything above is filled in.
  std::function<void(CameraMetadata&)> editMetadata;
};

struct CameraClip {
  // One file, or the two streams of a pair, first stream first.
  std::vector<std::string> files;
  const std::string& Path() const { return files.front(); }
  std::string offset;
  DualFisheyeCalibration calibration;
  FisheyeLensModel lens;
  // The panorama without frame numbers (equirectangular BGR of the frame's
  // width), and the pattern it samples (the world's, with motion in the
  // picture).
  cv::Mat panorama;
  SpherePattern pattern;
  // Per file: 8-bit map of the frame-number blocks, bit b where the map is
  // b + 1, 0 elsewhere.
  std::vector<cv::Mat> blockIds;
  // The gyro truth when the spec asked for motion.
  std::shared_ptr<GyroMotion> motion;
  int frames = 0;
  int fps = 0;
};

// Writes the clip's files into `dir`; throws std::runtime_error when the
// spec is out of range or ffmpeg fails.
CameraClip MakeCameraClip(const std::string& dir, const CameraClipSpec& spec);

// A long camera recording with gyro data: WriteLongRecording's still picture
// and silence at `width` x width / 2, and behind them the camera's trailer:
// the metadata of the camera `cameraType` with the offset of
// CameraClipCalibration(width, 4), and `gyroHz` gyro samples a second over
// the whole length (the camera turning slowly about its vertical axis).
struct LongCameraRecordingSpec {
  int seconds = 3600;  // a multiple of 8, at most two days
  int width = 480;
  int fps = 30;
  int gyroHz = 500;  // a divisor of 1000
  std::string cameraType = "Tavrolux YENDA";
};
void WriteLongCameraRecording(const std::string& path, const LongCameraRecordingSpec& spec);

// The sample clip the editor opens when started without a file (written by
// zelvo-sample-clip): five seconds of 1920 x 960 at 30 fps of the camera
// "Tavrolux YENDA" with its lens, sound and a creation time. The camera,
// held still for the first half second, then turns and sways; its gyro
// samples say so in that camera's sensor axes, and the picture turns with
// it. The scene is SampleScene.
CameraClipSpec SampleClipSpec();

// A scene with hard edges of every size up to the lens rims (the sharp-scene
// texture the calibration tests use), under a blue-tinted sky and on
// warm-tinted ground: their border is the world's horizon. Its writing reads
// left to right from inside the sphere (InsideViewPattern).
SpherePattern SampleScene(int width);
// The untinted picture SampleScene wraps round the sphere, as wide as the
// scene.
cv::Mat SampleScenePicture(int width);

// The tilt in degrees of SampleScene's horizon in an equirectangular picture
// (test convention of dual_fisheye.h, or its mirror image): the angle
// between the world's vertical and the picture's; NaN when no horizon shows.
double HorizonTiltDeg(const cv::Mat& equirectBgr);

// The lens polynomial of lens kind 4, 13 or 24 (others throw std::invalid_argument).
FisheyeLensModel CameraLensModel(int lensType);

// The calibration MakeCameraClip uses for a frame of `width` x width / 2.
DualFisheyeCalibration CameraClipCalibration(int width, int lensType);

// The frame number of a decoded 8-bit BGR frame of one file, read through
// that file's block map; -1 when the sizes differ or a block is unclear.
int ReadClipFrameNumber(const cv::Mat& bgr, const cv::Mat& blockIds);
// The same from a stitched equirectangular panorama of any size (columns
// span longitude -180 to 180, rows latitude 90 to -90).
int ReadPanoramaFrameNumber(const cv::Mat& equirectBgr);
// The truth panorama of frame `number`.
cv::Mat ClipPanoramaAt(const CameraClip& clip, int number);

}  // namespace zelvo::test
