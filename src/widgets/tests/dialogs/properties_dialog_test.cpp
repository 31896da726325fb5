// The file properties window on generated camera files, photos and sparse
// files, against the file system and ffprobe.
#include "widgets/dialogs/properties_dialog.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "testsupport/camera_file.h"
#include "testsupport/hang_limit.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"

namespace properties_dialog_test {

using zelvo::PropertiesDialog;
using zelvo::test::CameraFileSpec;
using zelvo::test::CameraMetadata;

// Builds small media files in temporary directories, opens a PropertiesDialog on each and reads
// the text of its line edits back by object name. Clip and Jpeg return generated media as bytes,
// which Camera or Plain then write under the name a test needs; the name matters, since extension
// and numbering steer some results. Most fields are compared as soon as the constructor returns,
// but a video's bit rate arrives later and has to be waited for. The metadata cache is one object
// shared by all tests, so it is emptied around each of them.
QString Q(const std::string& text) { return QString::fromStdString(text); }

class PropertiesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelvo::test::DialogsApp();
    // The cache outlives a test. The test that looks for the parser's log line on a first opening
    // needs it to start empty.
    zelvo::MetadataCache::singleton()->clearAll();
  }
  void TearDown() override { zelvo::MetadataCache::singleton()->clearAll(); }

  // An H.264 clip of the given size and rate, no sound.
  std::string Clip(int width, int height, const std::string& rate = "25", double seconds = 0.4) {
    zelvo::test::MediaFixtureSpec spec;
    spec.width = width;
    spec.height = height;
    spec.fps = 25;
    // The rate is text so that a fraction can be passed exactly: "30000/1001" is about 29.97
    // frames a second. For the default the field is left alone and fps decides.
    if (rate != "25") spec.rate = rate;
    spec.seconds = seconds;
    spec.gop = 1;
    spec.audio = false;
    // The counter, shared with Jpeg, gives each source its own name. Returning bytes instead of a
    // path lets one clip be written under several names, as the pair of streams below needs.
    return zelvo::test::ReadFileText(MakeMediaFixture(media_.path(), "c" + std::to_string(clips_++), spec));
  }
  // `media` followed by a camera trailer holding `metadata`.
  QString Camera(const std::string& name, const std::string& media, const CameraMetadata& metadata = {}) {
    CameraFileSpec spec;
    spec.media = media;
    spec.metadata = metadata;
    const std::string path = dir_.File(name);
    // Calling this again with the same name writes to the same path, which is how a later test
    // replaces a recording.
    WriteCameraFile(path, spec);
    return Q(path);
  }
  // Writes the bytes as they are, with no camera trailer, so the file carries only what its own
  // format holds.
  QString Plain(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    zelvo::test::WriteFileText(path, bytes);
    return Q(path);
  }
  // A flat JPEG, with the EXIF camera model when given.
  std::string Jpeg(int width, int height, const std::string& model = "") {
    const std::string path = media_.File("still" + std::to_string(clips_++) + ".jpg");
    // cv::Mat takes rows first, hence height before width. EXPECT is used because ASSERT cannot
    // return from a function that has a value to give back.
    EXPECT_TRUE(cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 140))));
    if (!model.empty()) {
      std::string output;
      // Without -overwrite_original, exiftool would keep a backup copy beside the edited file.
      EXPECT_EQ(zelvo::test::RunProcess({"exiftool", "-q", "-overwrite_original", "-Model=" + model, path}, &output), 0)
          << output;
    }
    return zelvo::test::ReadFileText(path);
  }
  // A missing edit fails the test but yields an empty text, so the remaining checks still run
  // without touching a null pointer.
  QString Field(const PropertiesDialog& dialog, const char* name) {
    auto* edit = dialog.findChild<QLineEdit*>(name);
    EXPECT_NE(edit, nullptr) << name;
    return edit ? edit->text() : QString();
  }
  // A video's bit rate, once the read off the window's thread answered.
  QString Bitrate(const PropertiesDialog& dialog) {
    // Empty means not answered yet: even a missing file ends with a text, "0.00Mbps". qWaitFor
    // keeps processing events while it waits, so the window's thread can take the answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Field(dialog, "bitrate").isEmpty(); }, zelvo::test::kHangLimitMs));
    return Field(dialog, "bitrate");
  }
  // ffprobe's container bit rate of a file, in bits per second.
  double ProbedBitrate(const QString& path) {
    const auto probe = zelvo::test::ProbeFlat({"-show_format", path.toStdString()});
    const auto it = probe.find("format.bit_rate");
    EXPECT_NE(it, probe.end());
    // The expectation above has already failed when the key is absent; -1 only avoids reading
    // through the end iterator.
    return it == probe.end() ? -1 : std::stod(it->second);
  }

  // dir_ holds the files the dialogs open, under the names being tested; media_ holds the
  // generated sources, whose names do not matter.
  zelvo::test::TempDir dir_;
  zelvo::test::TempDir media_;
  int clips_ = 0;
};

TEST_F(PropertiesDialogTest, SizeTextsOfSparseFiles) {
  // The edges of each unit. 1023 bytes is 0.999 KB and rounds up to 1.00. 1024 KB already shows as
  // MB, yet 1024 MB stays in MB; 1025 MB is past the edge and shows as 1.00GB.
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {{0, "0.00KB"},
               {1023, "1.00KB"},
               {qint64(1) << 20, "1.00MB"},
               {qint64(1024) << 20, "1024.00MB"},
               {qint64(1025) << 20, "1.00GB"}};
  for (const auto& c : cases) {
    const QString path = Q(dir_.File("sparse" + std::to_string(c.bytes) + ".bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing a file by resize writes no data, so where the file system supports holes even the 1
    // GB cases take little time or space.
    ASSERT_TRUE(file.resize(c.bytes));
    file.close();
    PropertiesDialog dialog(path, nullptr);
    EXPECT_EQ(Field(dialog, "fileSize"), c.text) << c.bytes;
    EXPECT_EQ(Field(dialog, "fileName"), QFileInfo(path).fileName());
    QFile::remove(path);
  }
}

TEST_F(PropertiesDialogTest, NameAndModificationTime) {
  const QString path = Camera("IMG_20260101_120000_00_002.tavp", Jpeg(64, 32));
  QFile file(path);
  // ReadWrite keeps the contents, where WriteOnly alone would truncate the file. setFileTime needs
  // the file open.
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QDateTime stamp(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
  ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
  file.close();
  PropertiesDialog dialog(path, nullptr);
  EXPECT_EQ(Field(dialog, "fileName"), "IMG_20260101_120000_00_002.tavp");
  // The field called creationTime shows the modification time set above, in local time.
  EXPECT_EQ(Field(dialog, "creationTime"), "2025-03-04 05:06:07");
  EXPECT_EQ(dialog.windowTitle(), "File Properties");
  // Equal minimum and maximum fix the height; only the width can grow.
  EXPECT_EQ(dialog.minimumHeight(), 230);
  EXPECT_EQ(dialog.maximumHeight(), 230);
  EXPECT_EQ(dialog.minimumWidth(), 340);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(PropertiesDialogTest, ResolutionFrameRateAndBitrate) {
  CameraMetadata yenda;
  yenda.camera_type = "Tavrolux YENDA";
  // Differs from the plain recording in sub_media_type alone, so that field accounts for the
  // 1920x1080 expected below instead of the clip's own 128x64.
  CameraMetadata bullet = yenda;
  bullet.sub_media_type = 1;
  // A pair of 2880 x 2880 streams: this file and its "_10_" partner.
  const std::string stream = Clip(2880, 2880, "5", 0.4);
  const QString dual = Camera("VID_20260101_120000_00_003.tavv", stream, yenda);
  // The path is dropped because the dialog is given only the first file; the partner just has to
  // exist. Two widths of 2880 side by side give the expected 5760.
  Camera("VID_20260101_120000_10_003.tavv", stream, yenda);
  const QString single = Camera("VID_20260101_120000_00_004.tavv", Clip(256, 128, "30000/1001"), yenda);
  const QString bulletTime = Camera("VID_20260101_120000_00_005.tavv", Clip(128, 64), bullet);
  const struct {
    QString path;
    const char* resolution;
    const char* frameRate;
    int streams;
  } cases[] = {{dual, "5760x2880", "5", 2}, {single, "256x128", "29.97", 1}, {bulletTime, "1920x1080", "25", 1}};
  for (const auto& c : cases) {
    PropertiesDialog dialog(c.path, nullptr);
    EXPECT_EQ(Field(dialog, "fileResolution"), c.resolution) << c.resolution;
    EXPECT_EQ(Field(dialog, "frameRate"), c.frameRate) << c.resolution;
    // ffprobe sees one file, while the dialog reports the pair together. Both files hold the same
    // stream, so the probed rate times two is the expected sum, in decimal megabits.
    const double megabits = ProbedBitrate(c.path) * c.streams / 1e6;
    EXPECT_EQ(Bitrate(dialog), QString::asprintf("%.2fMbps", megabits)) << c.resolution;
  }
}

TEST_F(PropertiesDialogTest, PhotosAndTheRawSwap) {
  CameraMetadata yendaX;
  yendaX.camera_type = "Tavrolux Yenda2";
  // The same portrait bytes go under two names: as a .dng with a camera trailer the sides are
  // swapped to 6000x4000, as a plain .jpg they stay 4000x6000.
  const std::string portrait = Jpeg(4000, 6000);
  const struct {
    QString path;
    const char* resolution;
  } cases[] = {{Camera("IMG_20260101_120000_00_006.dng", portrait, yendaX), "6000x4000"},
               {Plain("portrait.jpg", portrait), "4000x6000"},
               {Camera("IMG_20260101_120000_00_007.tavp", Jpeg(640, 320), yendaX), "640x320"}};
  for (const auto& c : cases) {
    PropertiesDialog dialog(c.path, nullptr);
    EXPECT_EQ(Field(dialog, "fileResolution"), c.resolution);
    EXPECT_EQ(Field(dialog, "frameRate"), "0") << c.resolution;
    // Read with Field and no wait: a photo's zero is there once the constructor returns, and it
    // has no unit, unlike a video's "0.00Mbps".
    EXPECT_EQ(Field(dialog, "bitrate"), "0") << c.resolution;
  }
}

TEST_F(PropertiesDialogTest, CameraSerialAndFirmware) {
  CameraMetadata yendaX;
  yendaX.camera_type = "Tavrolux Yenda2";
  yendaX.serial_number = "YX2026007";
  yendaX.fw_version = "v1.0.42";
  // The serial number is left unset on purpose, to show that a gap in the record reads "Unknown"
  // while its neighbours still show.
  CameraMetadata orvex;
  orvex.camera_type = "Tavrolux ORVEX";
  orvex.fw_version = "2.0.1";
  const struct {
    QString path;
    const char* camera;
    const char* serial;
    const char* firmware;
  } cases[] = {
      {Camera("IMG_20260101_120000_00_010.tavp", Jpeg(64, 32), yendaX), "Tavrolux YENDA X", "YX2026007", "v1.0.42"},
      {Camera("IMG_20260101_120000_00_011.tavp", Jpeg(64, 32), orvex), "Tavrolux ORVEX", "Unknown", "2.0.1"},
      // The EXIF model makes the type YendaX, but no camera name was read.
      {Plain("plain.jpg", Jpeg(64, 32, "Tavrolux Yenda X")), "Unknown", "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    PropertiesDialog dialog(c.path, nullptr);
    EXPECT_EQ(Field(dialog, "cameraModel"), c.camera) << c.camera;
    EXPECT_EQ(Field(dialog, "serialNumber"), c.serial) << c.camera;
    EXPECT_EQ(Field(dialog, "firmware"), c.firmware) << c.camera;
  }
  // A reader that ignored EXIF altogether would also give three times "Unknown"; this check tells
  // the two apart.
  EXPECT_EQ(zelvo::MetadataCache::singleton()->resolveMetadata(Q(dir_.File("plain.jpg"))).cameraType, zelvo::YendaX);
}

TEST_F(PropertiesDialogTest, MissingFileFillsWhatItCan) {
  // The file is never created. Even the name stays empty, although the path contains one, and the
  // bit rate still comes by the delayed route of a video.
  PropertiesDialog dialog(Q(dir_.File("VID_20260101_120000_00_099.tavv")), nullptr);
  EXPECT_EQ(Field(dialog, "fileName"), "");
  EXPECT_EQ(Field(dialog, "fileSize"), "");
  EXPECT_EQ(Field(dialog, "creationTime"), "");
  EXPECT_EQ(Field(dialog, "fileResolution"), "0x0");
  EXPECT_EQ(Field(dialog, "frameRate"), "0");
  EXPECT_EQ(Bitrate(dialog), "0.00Mbps");
  EXPECT_EQ(Field(dialog, "cameraModel"), "Unknown");
  EXPECT_EQ(Field(dialog, "serialNumber"), "Unknown");
  EXPECT_EQ(Field(dialog, "firmware"), "Unknown");
}

// The record is read once; the container at every opening (a recording
// replaced under its name has its own rate), off the window's thread: the
// dialog comes with its other fields, the window's thread reads nothing of
// the file (an hour's index, where a day's took seconds), and the rate shows
// once read. A dialog closed before its rate came takes no answer.
TEST_F(PropertiesDialogTest, MetadataOnceContainerEveryOpeningOffTheWindowsThread) {
  CameraMetadata yenda;
  yenda.camera_type = "Tavrolux YENDA";
  const QString path = Camera("VID_20260101_120000_00_020.tavv", Clip(128, 64), yenda);
  zelvo::test::FdCapture first(1);
  {
    PropertiesDialog dialog(path, nullptr);
    // Waiting here lets the read finish before the dialog closes and the capture stops.
    Bitrate(dialog);
  }
  const std::string firstLog = first.Stop();
  EXPECT_NE(firstLog.find("FileMetaParser"), std::string::npos) << firstLog;

  // Another recording under the same name: only the container is read again.
  zelvo::test::LongRecordingSpec hour;
  hour.width = 128;
  hour.height = 64;
  const std::string recording = media_.File("hour.mp4");
  zelvo::test::WriteLongRecording(recording, hour);
  // The trailer holds the same metadata as before, so the cached record still fits the new file
  // and only the bit rate has to change.
  Camera("VID_20260101_120000_00_020.tavv", zelvo::test::ReadFileText(recording), yenda);
  { PropertiesDialog gone(path, nullptr); }
  zelvo::test::FdCapture second(1);
  // The two counts enclose the constructor alone and cover this thread alone, so reads made by
  // other threads do not add to the difference.
  const zelvo::test::SystemReads before = zelvo::test::ReadsOfThisThread();
  PropertiesDialog dialog(path, nullptr);
  const zelvo::test::SystemReads after = zelvo::test::ReadsOfThisThread();
  ASSERT_GE(before.bytes, 0);
  EXPECT_LT(after.bytes - before.bytes, 4096);
  EXPECT_EQ(Field(dialog, "fileResolution"), "128x64");
  EXPECT_EQ(Field(dialog, "fileName"), "VID_20260101_120000_00_020.tavv");
  // Must stay ahead of any wait: no events have been processed since the constructor, so the rate
  // cannot have been shown yet.
  EXPECT_EQ(Field(dialog, "bitrate"), "");
  EXPECT_EQ(Bitrate(dialog), QString::asprintf("%.2fMbps", ProbedBitrate(path) / 1e6));
  const std::string secondLog = second.Stop();
  EXPECT_EQ(secondLog.find("FileMetaParser"), std::string::npos) << secondLog;
}

TEST_F(PropertiesDialogTest, OkAcceptsAndScreenshot) {
  CameraMetadata yendaX;
  yendaX.camera_type = "Tavrolux Yenda2";
  yendaX.serial_number = "YX2026007";
  yendaX.fw_version = "v1.0.42";
  const QString path = Camera("VID_20260101_120000_00_030.tavv", Clip(256, 128, "30000/1001"), yendaX);
  PropertiesDialog dialog(path, nullptr);
  // open() returns at once, where exec() would block the test until the dialog closed.
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  // The bit rate edit is among the parts checked in the picture, so its text has to be there
  // before the grab.
  Bitrate(dialog);
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  for (const char* name : {"fileName", "fileSize", "fileResolution", "cameraModel", "bitrate"}) {
    EXPECT_TRUE(zelvo::test::PartShows(shot, &dialog, dialog.findChild<QLineEdit*>(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "properties_dialog").isEmpty());
  QTest::mouseClick(dialog.findChild<QPushButton*>("propertiesOk"), Qt::LeftButton);
  // Accepting hides the dialog without destroying it, so its result can still be read.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace properties_dialog_test
