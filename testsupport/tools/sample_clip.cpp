// Writes the sample camera clip: five seconds of a YENDA dual-fisheye video
// with sound, gyro samples and each frame's number on the sphere. The folder
// is made when it does not exist yet.
//   zelvo-sample-clip <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "testsupport/camera_clip.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error, unused;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, unused)) {
    std::fprintf(stderr, "cannot make the folder %s: %s\n", argv[1],
                 error ? error.message().c_str() : "a file of that name is in the way");
    return 1;
  }
  try {
    const zelvo::test::CameraClip clip = zelvo::test::MakeCameraClip(argv[1], zelvo::test::SampleClipSpec());
    std::printf("%s\n", clip.Path().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
