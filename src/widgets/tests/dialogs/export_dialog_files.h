#pragma once
// Sources of known size and kind for the export dialogs' tests, made once
// per program, and a user's typing into their fields.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QString>
#include <QTest>

#include <string>

#include "testsupport/camera_file.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test::export_dialog_files {

// Two lenses of a 5760 x 2880 frame.
constexpr char kOffset[] = "2_1440_1440_1440_0_0_0_1440_4320_1440_0_0_0_5760_2880_1028";

inline TempDir& FilesDir() {
  static TempDir* const dir = new TempDir();
  return *dir;
}

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

inline std::string ClipBytes(const std::string& name, int width, int height, int fps, double seconds) {
  MediaFixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.fps = fps;
  spec.seconds = seconds;
  spec.gop = 1;
  spec.audio = false;
  return ReadFileText(MakeMediaFixture(FilesDir().path(), name, spec));
}

inline std::string JpegBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 80, 120));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

inline QString WriteCamera(const std::string& name, const std::string& media, bool bulletTime = false) {
  CameraFileSpec spec;
  spec.media = media;
  spec.metadata.camera_type = "Tavrolux YENDA";
  spec.metadata.offset = kOffset;
  if (bulletTime) spec.metadata.sub_media_type = 1;
  const std::string path = FilesDir().File(name);
  WriteCameraFile(path, spec);
  return Q(path);
}

// A dual-stream recording: two files of one 2880 x 2880 stream each; the
// first one's path.
inline QString DualPair() {
  static const QString path = [] {
    const std::string media = ClipBytes("square", 2880, 2880, 25, 0.04);
    WriteCamera("VID_20260101_120000_10_001.tavv", media);
    return WriteCamera("VID_20260101_120000_00_001.tavv", media);
  }();
  return path;
}

// Bullet-time footage at 24 fps.
inline QString BulletTime() {
  static const QString path =
      WriteCamera("VID_20260101_120100_00_002.tavv", ClipBytes("bullet", 128, 64, 24, 0.25), true);
  return path;
}

// A plain MP4 of exactly one second padded with a free box to 12500000
// bytes: a container bit rate of 100 Mbps.
inline QString HundredMbps() {
  static const QString path = [] {
    std::string bytes = ClipBytes("hundred", 160, 80, 25, 1.0);
    const size_t pad = 12500000 - bytes.size();
    std::string box(pad, '\0');
    box[0] = static_cast<char>(pad >> 24);
    box[1] = static_cast<char>(pad >> 16);
    box[2] = static_cast<char>(pad >> 8);
    box[3] = static_cast<char>(pad);
    box.replace(4, 4, "free");
    const std::string file = FilesDir().File("hundred_mbps.mp4");
    WriteFileText(file, bytes + box);
    return Q(file);
  }();
  return path;
}

// A camera photo whose trailer and EXIF give `width` x `height`.
inline QString CameraPhoto(const std::string& name, int width, int height) {
  return WriteCamera(name, JpegBytes(width, height));
}

// A 4000 x 3000 JPEG whose EXIF block is damaged (no TIFF header): the
// metadata reader gives up on the file, Qt reads its size.
inline QString UnknownPhoto() {
  static const QString path = [] {
    const std::string jpeg = JpegBytes(4000, 3000);
    const std::string exif("\xff\xe1\x00\x14" "Exif\0\0" "MM\0*\xff\xff\xff\xff" "\0\0", 20);
    const std::string file = FilesDir().File("scan_4000.jpg");
    WriteFileText(file, jpeg.substr(0, 2) + exif + jpeg.substr(2));
    return Q(file);
  }();
  return path;
}

// Replaces a field's text as a user would: select all, then type.
inline void Retype(QLineEdit* field, const QString& text) {
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// The field loses the keyboard focus, as when the user tabs away: editing
// finishes (after the validator's fix-up).
inline void Leave(QLineEdit* field) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(field, &out);
}

}  // namespace zelvo::test::export_dialog_files
