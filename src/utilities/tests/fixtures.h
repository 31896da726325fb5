#pragma once
// Generated media and camera files for the services' tests.
#include <map>
#include <string>
#include <tuple>

#include "testsupport/camera_file.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

// Bytes of a small all-intra H.264 MP4 (no sound), made once per process
// for each size and rate.
inline const std::string& ClipBytes(int width, int height, int fps = 25, double seconds = 1.0) {
  static TempDir* const dir = new TempDir();
  static std::map<std::tuple<int, int, int, double>, std::string> clips;
  auto key = std::make_tuple(width, height, fps, seconds);
  auto it = clips.find(key);
  if (it != clips.end()) return it->second;
  MediaFixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.fps = fps;
  spec.seconds = seconds;
  spec.gop = 1;
  spec.audio = false;
  const std::string name = "clip" + std::to_string(clips.size());
  return clips[key] = ReadFileText(MakeMediaFixture(dir->path(), name, spec));
}

// A camera file: `media` followed by a version 3 trailer with `metadata`.
inline std::string WriteCamera(const std::string& path, const std::string& media,
                               const CameraMetadata& metadata) {
  CameraFileSpec spec;
  spec.media = media;
  spec.metadata = metadata;
  WriteCameraFile(path, spec);
  return path;
}

// A two-lens offset of a 3040 x 1520 frame.
constexpr const char* kOffset = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";

}  // namespace zelvo::test
