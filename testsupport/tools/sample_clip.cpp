// Writes the sample camera clip: five seconds of a Yenda-style dual-fisheye
// video with sound, gyro samples and each frame's number on the sphere.
//   zelvo-sample-clip <folder>
#include <cstdio>
#include <exception>

#include "testsupport/camera_clip.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  zelvo::test::CameraClipSpec spec;
  spec.width = 1920;
  spec.fps = 30;
  spec.frames = 150;
  spec.audio = true;
  spec.creationTime = "2026-01-01T12:00:00.000000Z";
  spec.motion = zelvo::test::GyroMotionParams();
  try {
    const zelvo::test::CameraClip clip = zelvo::test::MakeCameraClip(argv[1], spec);
    std::printf("%s\n", clip.Path().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
