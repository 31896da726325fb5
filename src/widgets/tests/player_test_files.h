#pragma once
// The kinds of file the player's controls tell apart, generated with known
// metadata: a full-sphere camera video (2:1, lens offset, capture allowed), a
// bullet-time camera video, a plain 16:9 MP4 without offset and a camera
// photo. Plus a main window registered with the window manager, so that
// "modified" marks show; menu clicks come from the dialog helpers.
#include <functional>
#include <string>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "testsupport/camera_file.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "widgets/tests/panels_test_app.h"

namespace zelvo::test {
namespace player_files {

// Two lenses of a 3040 x 1520 frame.
constexpr char kOffset[] = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";

inline TempDir& FilesDir() {
  static TempDir* const dir = new TempDir();
  return *dir;
}

inline std::string MediaBytes(int width, int height) {
  MediaFixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.seconds = 0.4;
  spec.gop = 1;
  spec.audio = false;
  return ReadFileText(MakeMediaFixture(FilesDir().path(), "media_" + std::to_string(width), spec));
}

inline QString WriteCamera(const std::string& name, const std::string& media, bool bulletTime) {
  CameraFileSpec spec;
  spec.media = media;
  spec.metadata.camera_type = "Tavrolux YENDA";
  spec.metadata.offset = kOffset;
  if (bulletTime) spec.metadata.sub_media_type = 1;
  const std::string path = FilesDir().File(name);
  WriteCameraFile(path, spec);
  return QPath(path);
}

// Each made once per program.
inline QString PanoramicVideo() {
  static const QString path = WriteCamera("VID_20260101_120000_00_001.tavv", MediaBytes(128, 64), false);
  return path;
}
inline QString BulletTimeVideo() {
  static const QString path = WriteCamera("VID_20260101_120100_00_002.tavv", MediaBytes(128, 64), true);
  return path;
}
inline QString PlainVideo() {
  static const QString path = [] {
    MediaFixtureSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.seconds = 0.4;
    spec.gop = 1;
    spec.audio = false;
    return QPath(MakeMediaFixture(FilesDir().path(), "plain", spec));
  }();
  return path;
}
inline QString CameraPhoto() {
  static const QString path = WriteCamera("IMG_20260101_120200_00_003.tavp", StillJpegBytes(), false);
  return path;
}

// A least main window registered for the test's duration.
class RegisteredWindow {
 public:
  RegisteredWindow() {
    WindowManager::singleton()->setMainWindowRef(&window);
    window.setWindowModified(false);
  }
  ~RegisteredWindow() { WindowManager::singleton()->setMainWindowRef(nullptr); }
  TavroluxZelvo window;
};

}  // namespace player_files
}  // namespace zelvo::test
