#pragma once
// What the application knows about one opened media file; a plain value,
// copied whole on every read.
#include <cstdint>
#include <string>

#include <QString>

namespace zelvo {

enum CameraType : int32_t {
  // Left when no camera is recognised; readers treat it like any unknown value.
  kCameraNotRecognised = -1,
  Quadrel = 0,
  Pimla = 1,
  Ostrel = 2,
  PimlaS = 3,
  Yenda = 4,
  YendaX = 5,
  Orvex = 6,
};

struct TavroMetadata {
  bool hasOffset = false;
  std::string originalOffset;
  std::string offset3d;
  std::string optimizedOffset;
  std::string renderingOffset;
  int32_t sphereMode = 1;  // 1 full sphere, 0 the Orvex 180-degree mode
  bool gyroAvailable = false;
  bool isDng = false;
  bool isYendaCamera = false;
  bool isVideo = false;
  bool captureSupported = false;
  bool isPanorama = false;
  int32_t width = 0;  // of one stream of a dual-stream recording
  int32_t height = 0;
  std::string cameraName;
  CameraType cameraType = kCameraNotRecognised;
  std::string serialNumber;
  std::string firmwareVersion;
  QString path;
  float frameRate = 0;
  int64_t durationMs = 0;
  bool bulletTime = false;
  bool waterproofCase = false;
  bool divingCaseAir = false;
  bool divingCaseWater = false;
};

bool operator==(const TavroMetadata& a, const TavroMetadata& b);
inline bool operator!=(const TavroMetadata& a, const TavroMetadata& b) { return !(a == b); }

}  // namespace zelvo
