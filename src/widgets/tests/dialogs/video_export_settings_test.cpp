// The video export dialog filled as a user would over generated sources:
// the proposed and linked sizes, the bit-rate choice with its estimate, the
// checks of OK in their order, the overwrite question about the final name,
// the ways out that queue nothing, and its screenshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/message_box_responder.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "testsupport/hang_limit.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/export_dialog_files.h"

namespace video_export_settings_test {

using namespace zelvo::test::export_dialog_files;
using zelvo::PanoAspectRatio;
using zelvo::VideoExportSettings;
using zelvo::WorkspaceSettings;
using zelvo::test::MessageBoxResponder;

class VideoExportSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = zelvo::test::DialogsApp();
    out = std::make_unique<zelvo::test::TempDir>();
    folder = Q(out->File("exports-1.0"));
    ASSERT_TRUE(QDir().mkpath(folder));
    WorkspaceSettings* settings = WorkspaceSettings::singleton();
    settings->setLastVisitedDir(folder);
    // Stored as the main window's docks leave it: reading it writes nothing.
    settings->defaultLogoPath();
  }
  void TearDown() override {
    app->previewerMode = zelvo::PANO_MODE;
    app->projectManager->unloadAllProjects();
    zelvo::MetadataCache::singleton()->clearAll();
  }
  // The source's document with these choices.
  void Document(const QString& path, PanoAspectRatio ratio, unsigned layout = zelvo::kLayoutHorizontalLR) {
    const auto document = app->projectManager->getProject(path);
    ASSERT_NE(document, nullptr);
    document->timeline.aspectRatio = ratio;
    document->prefs.projectionLayout = layout;
  }
  // Shown without taking the activation, so that only the test's own
  // focus moves (Leave) finish an edit.
  static void Show(QDialog& dialog) {
    dialog.setAttribute(Qt::WA_ShowWithoutActivating);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  }
  static QLineEdit* Field(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
  static QString Text(QDialog& d, const char* name) { return Field(d, name)->text(); }
  static QString Estimate(QDialog& d) { return d.findChild<QLabel*>("expectFileSize")->text(); }
  static void ClickOk(QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("videoOkButton"), Qt::LeftButton); }
  // The "Original" preset's text.
  static QString Original(VideoExportSettings& d) {
    auto* list = qobject_cast<QListWidget*>(d.findChild<QComboBox*>("bitRate")->view());
    auto* label = list ? qobject_cast<QLabel*>(list->itemWidget(list->item(0))) : nullptr;
    return label ? label->text() : QString();
  }
  // The same once the file's own rate was read, off the window's thread.
  static QString OwnRate(VideoExportSettings& d) {
    EXPECT_TRUE(QTest::qWaitFor([&d] { return Original(d).endsWith("Mbps)"); }, zelvo::test::kHangLimitMs));
    return Original(d);
  }
  // Opens the presets with F4 and clicks a row, as a user would: the list
  // takes the press, whenever it comes.
  static bool Choose(VideoExportSettings& d, int row) {
    auto* combo = d.findChild<QComboBox*>("bitRate");
    QAbstractItemView* view = combo->view();
    QTest::keyClick(combo, Qt::Key_F4);
    if (!QTest::qWaitFor([view] { return view->isVisible(); }, zelvo::test::kHangLimitMs)) return false;
    const QModelIndex index = view->model()->index(row, 0);
    if (!index.isValid()) return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    (void)QTest::qWaitFor([view] { return !view->isVisible(); }, zelvo::test::kHangLimitMs);
    return !view->isVisible() && combo->currentIndex() == row;
  }

  zelvo::ZelvoApplication* app = nullptr;
  std::unique_ptr<zelvo::test::TempDir> out;
  QString folder;
};

TEST_F(VideoExportSettingsTest, ProposedSizeFollowsModeLayoutAndRatio) {
  const struct {
    const char* name;
    std::function<QString()> source;
    zelvo::PreviewerMode mode;
    unsigned layout;
    PanoAspectRatio documentRatio;
    int width, height;
    PanoAspectRatio recordRatio;
  } rows[] = {
      {"panorama", DualPair, zelvo::PANO_MODE, 1, {16, 9}, 5760, 2880, {2, 1}},
      {"VR360 3D", DualPair, zelvo::PANO_MODE, 16, {16, 9}, 5760, 5760, {1, 1}},
      {"vertical VR180 3D", DualPair, zelvo::PANO_MODE, 4, {16, 9}, 5760, 5760, {1, 1}},
      {"capture 235:100", DualPair, zelvo::CAPTURE_MODE, 1, {235, 100}, 2544, 1080, {235, 100}},
      {"capture 16:9", DualPair, zelvo::CAPTURE_MODE, 16, {16, 9}, 1920, 1080, {16, 9}},
      {"capture 2:1", DualPair, zelvo::CAPTURE_MODE, 1, {2, 1}, 5760, 2880, {2, 1}},
      {"capture custom", DualPair, zelvo::CAPTURE_MODE, 1, {1920, 1088}, 1920, 1088, {1920, 1088}},
      {"bullet time 9:16", BulletTime, zelvo::PANO_MODE, 1, {9, 16}, 1008, 1792, {9, 16}},
      {"bullet time 1:1", BulletTime, zelvo::CAPTURE_MODE, 1, {1, 1}, 1440, 1440, {1, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = row.source();
    Document(path, row.documentRatio, row.layout);
    const auto document = app->projectManager->getProject(path);
    document->prefs.stabilization = true;
    document->prefs.directionalLock = true;
    document->prefs.shellType = zelvo::kShellDivingAir;
    app->previewerMode = row.mode;
    VideoExportSettings dialog(path, 1.5f, 3.0f, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Video Export Settings");
    EXPECT_EQ(Text(dialog, "outWidth"), QString::number(row.width));
    EXPECT_EQ(Text(dialog, "outHeight"), QString::number(row.height));
    const PersistentExportParam& record = *dialog.exportParam;
    EXPECT_EQ(record.aspectRatio, row.recordRatio);
    EXPECT_EQ(record.sourcePath, path);
    EXPECT_EQ(record.trimStart, 1.5f);
    EXPECT_EQ(record.trimEnd, 3.0f);
    EXPECT_TRUE(record.stabilization);
    EXPECT_TRUE(record.directionalLock);
    EXPECT_EQ(record.shellType, zelvo::kShellDivingAir);
    EXPECT_EQ(record.projectionLayout, row.layout);
    EXPECT_FALSE(record.offset.isEmpty());
    EXPECT_EQ(record.offset, Q(zelvo::MetadataCache::singleton()->resolveMetadata(path).renderingOffset));
    const bool bullet = path == BulletTime();
    EXPECT_EQ(record.sourceWidth, bullet ? 128 : 5760);
    EXPECT_EQ(record.sourceHeight, bullet ? 64 : 2880);
    EXPECT_FLOAT_EQ(record.frameRate, bullet ? 6.0f : 25.0f);  // a quarter for bullet time
    EXPECT_EQ(record.spherical, !bullet);
    EXPECT_EQ(record.logoPath, WorkspaceSettings::singleton()->defaultLogoPath());
    EXPECT_FLOAT_EQ(record.logoSize, WorkspaceSettings::singleton()->defaultLogoSize() * 3.1415927f * 0.5f);
    // Not written before OK.
    EXPECT_TRUE(record.outputPath.isEmpty());
    EXPECT_EQ(record.jobType, 0);
    app->projectManager->unloadAllProjects();
  }
}

TEST_F(VideoExportSettingsTest, LinkedSizesInCaptureMode) {
  const struct {
    PanoAspectRatio ratio;
    const char* field;  // typed into, then left
    const char* typed;
    const char* width;
    const char* height;
  } rows[] = {
      {{235, 100}, "outWidth", "2000", "2000", "848"},    // 851 lowered to a multiple of 8
      {{235, 100}, "outHeight", "1000", "2352", "1000"},  // 2350 lowered to 2344, plus 8
      {{235, 100}, "outHeight", "1080", "2544", "1080"},
      {{235, 100}, "outHeight", "0", "2544", "1080"},  // the ratio's default size
      {{16, 9}, "outWidth", "1000", "1000", "562"},    // no rounding
      {{16, 9}, "outHeight", "720", "1280", "720"},
      {{16, 9}, "outWidth", "40", "100", "56"},  // fixed up to the validator's least
      {{1920, 1088}, "outWidth", "960", "960", "544"},
      {{0, 1}, "outWidth", "2000", "2000", "1"},  // a damaged ratio: the height stays
      {{0, 1}, "outHeight", "500", "0", "500"},
  };
  app->previewerMode = zelvo::CAPTURE_MODE;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.field) + " " + row.typed);
    Document(DualPair(), row.ratio);
    VideoExportSettings dialog(DualPair(), 0, 10, nullptr);
    Show(dialog);
    Retype(Field(dialog, row.field), row.typed);
    Leave(Field(dialog, row.field));
    EXPECT_EQ(Text(dialog, "outWidth"), row.width);
    EXPECT_EQ(Text(dialog, "outHeight"), row.height);
    EXPECT_EQ(Estimate(dialog), "21.46MB");  // 10 s at 18 Mbps, whatever the size
    if (QString(row.height) == "562") {
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
      ClickOk(dialog);
      ASSERT_EQ(responder.seen().size(), 1);
      EXPECT_EQ(responder.seen()[0].text, "Width and height should be divisble by 8!");
      EXPECT_TRUE(dialog.isVisible());
    }
  }
}

// Every size the dialog accepts opens again, whichever field reaches it: a
// ratio's largest is named on both size fields and accepted, a larger one
// (9:16 at width 8208 exported "Finished" and was refused on reopen) is
// refused on OK with the largest named, nothing written.
TEST_F(VideoExportSettingsTest, SizesAreBoundByWhatOpensAgain) {
  const struct {
    PanoAspectRatio ratio;
    const char* field;  // typed into, then left
    const char* typed;
    int width, height;
    const char* largest;
    bool accepted;
  } rows[] = {
      {{9, 16}, "outWidth", "7664", 7664, 13624, "7664 x 13624", true},
      {{9, 16}, "outWidth", "7704", 7704, 13696, "7664 x 13624", false},
      {{9, 16}, "outWidth", "8208", 8208, 14592, "7664 x 13624", false},
      {{9, 16}, "outHeight", "14592", 8208, 14592, "7664 x 13624", false},
      {{4000, 4800}, "outWidth", "10000", 10000, 12000, "9320 x 11184", false},
      {{1920, 2576}, "outWidth", "10000", 10000, 13416, "8736 x 11720", false},
      {{1920, 2576}, "outWidth", "8736", 8736, 11720, "8736 x 11720", true},
      {{1, 1}, "outHeight", "10240", 10240, 10240, "10240 x 10240", true},
      {{1, 1}, "outHeight", "10248", 10248, 10248, "10240 x 10240", false},
      {{2, 1}, "outHeight", "7232", 14464, 7232, "14464 x 7232", true},
      {{2, 1}, "outHeight", "7240", 14480, 7240, "14464 x 7232", false},
      {{235, 100}, "outHeight", "6672", 15680, 6672, "15680 x 6672", true},
      {{235, 100}, "outHeight", "6680", 15704, 6680, "15680 x 6672", false},
      {{8192, 104}, "outHeight", "208", 16384, 208, "16384 x 208", true},
  };
  app->previewerMode = zelvo::CAPTURE_MODE;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.ratio.width) + ":" + std::to_string(row.ratio.height) + " " + row.typed);
    Document(DualPair(), row.ratio);
    VideoExportSettings dialog(DualPair(), 0, 1, nullptr);
    Show(dialog);
    const QString hint =
        QString("At most %1 at this aspect ratio: a larger export would not open again.").arg(row.largest);
    EXPECT_EQ(Field(dialog, "outWidth")->toolTip(), hint);
    EXPECT_EQ(Field(dialog, "outHeight")->toolTip(), hint);
    Retype(Field(dialog, row.field), row.typed);
    Leave(Field(dialog, row.field));
    ASSERT_EQ(Text(dialog, "outWidth"), QString::number(row.width));
    ASSERT_EQ(Text(dialog, "outHeight"), QString::number(row.height));
    MessageBoxResponder responder;
    if (!row.accepted) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    EXPECT_EQ(responder.unexpected(), 0);
    const PersistentExportParam& record = *dialog.exportParam;
    if (row.accepted) {
      EXPECT_TRUE(responder.seen().isEmpty());
      ASSERT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(record.width, row.width);
      EXPECT_EQ(record.height, row.height);
      continue;
    }
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, QString("%1 x %2 is larger than the editor can open again.\n"
                                                 "At this aspect ratio the largest size is %3.")
                                             .arg(row.width)
                                             .arg(row.height)
                                             .arg(row.largest));
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(record.outputPath.isEmpty());
    EXPECT_EQ(record.width, 0);
  }
}

// Bullet-time footage exported in panorama mode: framed by its document's
// ratio, at a quarter of the frame rate, and not a capture-mode export.
TEST_F(VideoExportSettingsTest, BulletTimeInPanoramaMode) {
  Document(BulletTime(), {16, 9});
  VideoExportSettings dialog(BulletTime(), 0, 0.25f, nullptr);
  Show(dialog);
  EXPECT_EQ(Text(dialog, "outWidth"), "1920");
  EXPECT_EQ(Text(dialog, "outHeight"), "1080");
  EXPECT_TRUE(dialog.findChild<QComboBox*>("bitRate")->isVisible());
  ClickOk(dialog);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  const PersistentExportParam& record = *dialog.exportParam;
  EXPECT_FLOAT_EQ(record.frameRate, 6.0f);
  EXPECT_FALSE(record.spherical);
  EXPECT_FALSE(record.captureMode);
  EXPECT_EQ(record.aspectRatio, (PanoAspectRatio{16, 9}));
  EXPECT_EQ(record.width, 1920);
  EXPECT_EQ(record.height, 1080);
}

TEST_F(VideoExportSettingsTest, EstimateFollowsDurationAndBitRate) {
  // Capture mode: a free bit rate from 18 Mbps, edited keystroke by keystroke.
  app->previewerMode = zelvo::CAPTURE_MODE;
  Document(DualPair(), {16, 9});
  {
    VideoExportSettings dialog(DualPair(), 0, 60.9f, nullptr);  // 60 whole seconds
    Show(dialog);
    EXPECT_FALSE(dialog.findChild<QComboBox*>("bitRate")->isVisible());
    QLineEdit* custom = Field(dialog, "customBitrate");
    EXPECT_TRUE(custom->isVisible());
    EXPECT_EQ(custom->text(), "18");
    EXPECT_EQ(custom->width(), 180);
    EXPECT_EQ(Estimate(dialog), "128.75MB");
    Retype(custom, "");
    EXPECT_EQ(Estimate(dialog), "0.00MB");
    QTest::keyClicks(custom, "3");
    EXPECT_EQ(Estimate(dialog), "21.46MB");
    QTest::keyClicks(custom, "5");
    EXPECT_EQ(Estimate(dialog), "250.34MB");
    ClickOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.exportParam->bitrate, 35000000);
    EXPECT_TRUE(dialog.exportParam->captureMode);
  }

  // Panorama mode: the presets over the file's own 100 Mbps.
  app->previewerMode = zelvo::PANO_MODE;
  {
    VideoExportSettings dialog(HundredMbps(), 0, 60, nullptr);
    Show(dialog);
    ASSERT_EQ(OwnRate(dialog), "Original(100.00Mbps)");
    auto* combo = dialog.findChild<QComboBox*>("bitRate");
    auto* list = qobject_cast<QListWidget*>(combo->view());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 5);
    const char* texts[] = {"Original(100.00Mbps)", "Superb(150Mbps)", "Medium(75Mbps)", "Low Quality(30Mbps)",
                           "Customize"};
    const double rates[] = {100, 150, 75, 30, 0};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(list->item(i)->data(256).toInt(), i + 1);
      EXPECT_DOUBLE_EQ(list->item(i)->data(257).toDouble(), rates[i]);
      auto* label = qobject_cast<QLabel*>(list->itemWidget(list->item(i)));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), texts[i]);
    }
    EXPECT_EQ(combo->currentText(), "Original(100.00Mbps)");
    EXPECT_FALSE(Field(dialog, "customBitrate")->isVisible());
    EXPECT_EQ(Estimate(dialog), "715.26MB");

    ASSERT_TRUE(Choose(dialog, 1));
    EXPECT_EQ(combo->currentText(), "Superb(150Mbps)");
    EXPECT_EQ(Estimate(dialog), "1072.88MB");
    ASSERT_TRUE(Choose(dialog, 4));
    EXPECT_EQ(combo->currentText(), "Customize");
    EXPECT_TRUE(Field(dialog, "customBitrate")->isVisible());
    EXPECT_EQ(Text(dialog, "customBitrate"), "100");
    EXPECT_EQ(Estimate(dialog), "715.26MB");
    ASSERT_TRUE(Choose(dialog, 1));
    EXPECT_FALSE(Field(dialog, "customBitrate")->isVisible());
    ClickOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.exportParam->bitrate, 150000000);
    EXPECT_FALSE(dialog.exportParam->captureMode);
  }

  // A bit rate that cannot be read: a missing file.
  {
    VideoExportSettings dialog(Q(out->File("gone.mp4")), 0, 60, nullptr);
    EXPECT_EQ(OwnRate(dialog), "Original(0.00Mbps)");
    EXPECT_EQ(dialog.findChild<QComboBox*>("bitRate")->currentText(), "Original(0.00Mbps)");
    EXPECT_EQ(Estimate(dialog), "0.00MB");
  }
}

// Once a reader waits in its open() of the FIFO at `path`, opens and closes
// the writing end: the reader then reads an empty file. False while none is
// there.
bool LetFifoReaderThrough(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The file's own rate is read from its container off the window's thread at
// each opening: on a day-long recording (whose index takes seconds) the
// dialog comes while the window's thread reads nothing of the file, and the
// "Original" preset and the estimate show the rate once read. While the read
// is held (a FIFO in the file's place, as a share that does not answer), the
// estimate is unknown and "Customize" starts empty, to take the rate once
// read; OK on "Original" gives a task without a rate, which its export reads
// for itself, and a read answering after its dialog went reaches nothing.
TEST_F(VideoExportSettingsTest, TheFilesOwnRateIsReadOffTheWindowsThread) {
  zelvo::test::LongRecordingSpec day;
  day.seconds = 86400;
  const std::string media = out->File("day.mp4");
  zelvo::test::WriteLongRecording(media, day);
  const QString path = WriteCamera("VID_20260101_000000_00_100.tavv", zelvo::test::ReadFileText(media));
  // Its record and document, as the import makes them.
  Document(path, {2, 1});
  {
    const zelvo::test::SystemReads before = zelvo::test::ReadsOfThisThread();
    VideoExportSettings dialog(path, 0, 60, nullptr);
    const zelvo::test::SystemReads after = zelvo::test::ReadsOfThisThread();
    ASSERT_GE(before.bytes, 0);
    EXPECT_LT(after.bytes - before.bytes, 4096);
    std::printf("bytes read on the window's thread opening the dialog: %lld\n", after.bytes - before.bytes);
    Show(dialog);
    const int64_t own = zelvo::util::Helpers::getFileBitrate(path);
    ASSERT_GT(own, 0);
    const QString original = QString::asprintf("Original(%.2fMbps)", static_cast<double>(own) / 1e6);
    EXPECT_EQ(OwnRate(dialog), original);
    EXPECT_EQ(dialog.findChild<QComboBox*>("bitRate")->currentText(), original);
    EXPECT_EQ(Estimate(dialog),
              QString::asprintf("%.2fMB", static_cast<double>(60 * own) * (1.0 / 1024) * (1.0 / 1024) * 0.125));
  }

  const std::string held = path.toStdString();
  ASSERT_EQ(std::remove(held.c_str()), 0);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  {
    VideoExportSettings dialog(path, 0, 60, nullptr);
    Show(dialog);
    auto* combo = dialog.findChild<QComboBox*>("bitRate");
    EXPECT_EQ(combo->currentText(), "Original");
    EXPECT_EQ(Estimate(dialog), "Unknown");
    ASSERT_TRUE(Choose(dialog, 4));
    EXPECT_TRUE(Text(dialog, "customBitrate").isEmpty());
    ASSERT_TRUE(Choose(dialog, 0));
    EXPECT_EQ(Estimate(dialog), "Unknown");
    ASSERT_TRUE(Choose(dialog, 4));
    // Read at last: an empty file, whose rate is 0.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          LetFifoReaderThrough(held);
          return Original(dialog) == "Original(0.00Mbps)";
        },
        zelvo::test::kHangLimitMs));
    EXPECT_EQ(Text(dialog, "customBitrate"), "0");
  }
  {
    VideoExportSettings dialog(path, 0, 60, nullptr);
    Show(dialog);
    ClickOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.exportParam->bitrate, 0);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return LetFifoReaderThrough(held); }, zelvo::test::kHangLimitMs));
  std::remove(held.c_str());
}

// One bad input at a time on a panorama export of the 100-Mbps file: its
// message, the dialog still open with the fields as typed, nothing queued
// and no file touched; the inputs the dialog mends are accepted.
TEST_F(VideoExportSettingsTest, OkChecksInOrder) {
  const QString blocker = Q(out->File("plain-file"));
  zelvo::test::WriteFileText(blocker.toStdString(), "x");
  const struct {
    const char* name;
    std::function<void(VideoExportSettings&)> input;
    const char* message;  // null: accepted
    QMessageBox::Icon icon;
    std::function<void(const PersistentExportParam&)> check;
  } rows[] = {
      {"empty name", [](VideoExportSettings& d) { Retype(Field(d, "fileName"), ""); },
       "File name or path can't be empty!", QMessageBox::Warning, nullptr},
      {"empty folder", [](VideoExportSettings& d) { Retype(Field(d, "filePath"), ""); },
       "File name or path can't be empty!", QMessageBox::Warning, nullptr},
      {"height 562", [](VideoExportSettings& d) { Retype(Field(d, "outHeight"), "562"); },
       "Width and height should be divisble by 8!", QMessageBox::Warning, nullptr},
      {"empty custom bit rate",
       [](VideoExportSettings& d) {
         ASSERT_TRUE(Choose(d, 4));
         Retype(Field(d, "customBitrate"), "");
       },
       "Custom bitrate shouldn't be empty!", QMessageBox::Warning, nullptr},
      {"folder below a regular file",
       [&](VideoExportSettings& d) { Retype(Field(d, "filePath"), blocker + "/inner"); },
       "Failed to create destination folder,\nplease make sure you have right to access!", QMessageBox::Question,
       nullptr},
      {"folder ending in a slash",
       [&](VideoExportSettings& d) {
         Field(d, "filePath")->setText(folder + "/");  // as Browse or the settings may give it
         Retype(Field(d, "fileName"), "clip");
       },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         EXPECT_EQ(r.outputPath, folder + "/clip.mp4");
         EXPECT_EQ(r.outputDir, folder + "/");
       }},
      {"new folder and backslashes",
       [&](VideoExportSettings& d) {
         Field(d, "filePath")->setText(folder + "\\new-dir");
         Retype(Field(d, "fileName"), "part\\clip");
       },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         EXPECT_EQ(r.outputPath, folder + "/new-dir/part/clip.mp4");
         EXPECT_EQ(r.outputDir, folder + "\\new-dir");
         EXPECT_EQ(r.fileName, "part\\clip.mp4");
         EXPECT_TRUE(QFileInfo(folder + "/new-dir/part").isDir());
       }},
      {"upper-case extension",
       [](VideoExportSettings& d) { Retype(Field(d, "fileName"), "clip.MP4"); }, nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         EXPECT_EQ(r.fileName, "clip.MP4.mp4");
         EXPECT_EQ(r.outputPath, folder + "/clip.MP4.mp4");
       }},
      {"typed folder with dashes and dots",
       [&](VideoExportSettings& d) {
         Retype(Field(d, "filePath"), folder + "/build-x/v1.2");
         Leave(Field(d, "filePath"));
       },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         EXPECT_EQ(r.outputDir, folder + "/build-x/v1.2");
         EXPECT_EQ(r.outputPath, folder + "/build-x/v1.2/hundred_mbps.mp4");
         EXPECT_TRUE(QFileInfo(r.outputDir).isDir());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
    Show(dialog);
    OwnRate(dialog);
    row.input(dialog);
    const QString nameTyped = Text(dialog, "fileName");
    const QString folderTyped = Text(dialog, "filePath");
    const QString heightTyped = Text(dialog, "outHeight");
    MessageBoxResponder responder;
    if (row.message) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    EXPECT_EQ(responder.unexpected(), 0);
    if (row.message) {
      ASSERT_EQ(responder.seen().size(), 1);
      const auto& box = responder.seen()[0];
      EXPECT_EQ(box.text, row.message);
      EXPECT_EQ(box.icon, row.icon);
      EXPECT_EQ(box.title, "Zelvo");
      EXPECT_EQ(box.buttons, QStringList{"OK"});
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(Text(dialog, "fileName"), nameTyped);
      EXPECT_EQ(Text(dialog, "filePath"), folderTyped);
      EXPECT_EQ(Text(dialog, "outHeight"), heightTyped);
      EXPECT_TRUE(dialog.exportParam->outputPath.isEmpty());
      EXPECT_EQ(dialog.exportParam->width, 0);
    } else {
      EXPECT_TRUE(responder.seen().isEmpty());
      ASSERT_EQ(dialog.result(), QDialog::Accepted);
      const PersistentExportParam& record = *dialog.exportParam;
      EXPECT_EQ(record.jobType, 3);
      EXPECT_TRUE(record.isVideo);
      EXPECT_EQ(record.width, 160);
      EXPECT_EQ(record.height, 80);
      EXPECT_EQ(record.bitrate, 100000000);
      row.check(record);
    }
  }
  EXPECT_EQ(zelvo::test::ReadFileText(blocker.toStdString()), "x");
}

// A source without a size and without a document (a missing file): 0 x 0,
// and OK reports the resolution after writing its other fields.
TEST_F(VideoExportSettingsTest, SourceWithoutSizeOrDocument) {
  const QString path = Q(out->File("gone.mp4"));
  VideoExportSettings dialog(path, 2.0f, 62.5f, nullptr);
  Show(dialog);
  EXPECT_EQ(Text(dialog, "outWidth"), "0");
  EXPECT_EQ(Text(dialog, "outHeight"), "0");
  const PersistentExportParam& record = *dialog.exportParam;
  EXPECT_FALSE(record.stabilization);
  EXPECT_FALSE(record.directionalLock);
  EXPECT_EQ(record.shellType, zelvo::kShellNone);
  EXPECT_EQ(record.projectionLayout, 1u);
  EXPECT_EQ(record.aspectRatio, (PanoAspectRatio{2, 1}));
  EXPECT_EQ(record.sourceWidth, 0);
  // The estimate still has the range's 60 seconds.
  ASSERT_TRUE(Choose(dialog, 1));
  EXPECT_EQ(Estimate(dialog), "1072.88MB");
  for (int attempt = 0; attempt < 2; ++attempt) {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "Export resolution is invalid!");
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(record.jobType, 3);
    EXPECT_EQ(record.outputPath, folder + "/gone.mp4");
    EXPECT_EQ(record.width, 0);
    EXPECT_EQ(record.bitrate, 0);
  }
}

// The overwrite question is about the file the export writes, extension
// included.
TEST_F(VideoExportSettingsTest, OverwriteIsAskedAboutTheFinalName) {
  const QString existing = folder + "/clip.mp4";
  zelvo::test::WriteFileText(existing.toStdString(), "earlier export");
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    std::vector<std::shared_ptr<PersistentExportParam>> queued;
    VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
    Show(dialog);
    Retype(Field(dialog, "fileName"), "clip");
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(overwrite ? QMessageBox::Ok : QMessageBox::Cancel));
    ClickOk(dialog);
    // Declined: the user leaves with Cancel.
    if (!overwrite) QTest::mouseClick(dialog.findChild<QPushButton*>("videoCancelButton"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    if (dialog.result() == QDialog::Accepted) queued.push_back(dialog.exportParam);
    EXPECT_EQ(responder.unexpected(), 0);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "The file alreay exists, continue to overwrite?");
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Question);
    QStringList buttons = responder.seen()[0].buttons;
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "OK"}));
    EXPECT_EQ(queued.size(), overwrite ? 1u : 0u);
    if (overwrite) {
      EXPECT_EQ(queued[0]->outputPath, existing);
    }
    EXPECT_EQ(zelvo::test::ReadFileText(existing.toStdString()), "earlier export");
  }

  // Only a file named as typed: the export writes clip.mp4 beside it, unasked.
  QFile::remove(existing);
  zelvo::test::WriteFileText((folder + "/clip").toStdString(), "not a video");
  VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
  Show(dialog);
  Retype(Field(dialog, "fileName"), "clip");
  MessageBoxResponder responder;
  ClickOk(dialog);
  EXPECT_TRUE(responder.seen().isEmpty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.exportParam->outputPath, existing);
}

// Every caption and button shows its whole text in both languages with the
// installed fonts.
TEST_F(VideoExportSettingsTest, TextsFitInBothLanguages) {
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    zelvo::test::ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
    Show(dialog);
    // The estimate as it stands once the file's own rate came.
    OwnRate(dialog);
    QCoreApplication::processEvents();
    EXPECT_EQ(zelvo::test::ClippedTexts(&dialog), QStringList());
  }
}

TEST_F(VideoExportSettingsTest, WaysOutQueueNothingAndOpeningWritesNoSetting) {
  const QString ini = zelvo::test::UseTemporaryStartupIni();
  zelvo::test::UnchangedFile check(ini, [] { WorkspaceSettings::singleton()->sync(); });
  const MessageBoxResponder::Answer ways[] = {MessageBoxResponder::ClickText("Cancel"), MessageBoxResponder::Escape(),
                                              MessageBoxResponder::Close()};
  for (const auto& way : ways) {
    std::vector<std::shared_ptr<PersistentExportParam>> queued;
    VideoExportSettings dialog(DualPair(), 0, 1, nullptr);
    MessageBoxResponder responder;
    responder.then(way);
    if (dialog.exec() == QDialog::Accepted) queued.push_back(dialog.exportParam);
    EXPECT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].title, "Video Export Settings");
    EXPECT_FALSE(responder.seen()[0].flags & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(queued.empty());
  }
  EXPECT_TRUE(check.unchanged()) << check.changes().toStdString();

  // Browse: the chosen folder goes into the field and the settings; the name
  // stays.
  const QString chosen = Q(out->File("chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  VideoExportSettings dialog(DualPair(), 0, 1, nullptr);
  Show(dialog);
  const QString name = Text(dialog, "fileName");
  EXPECT_EQ(name, "VID_20260101_120000_00_001.mp4");
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::ChooseFolder(chosen)).then(MessageBoxResponder::Escape());
  QTest::mouseClick(dialog.findChild<QPushButton*>("changeVideoDirectory"), Qt::LeftButton);
  EXPECT_EQ(Text(dialog, "filePath"), chosen);
  EXPECT_EQ(WorkspaceSettings::singleton()->lastVisitedDir(), chosen);
  EXPECT_TRUE(check.changes().contains("last_visit_dir")) << check.changes().toStdString();
  QTest::mouseClick(dialog.findChild<QPushButton*>("changeVideoDirectory"), Qt::LeftButton);
  EXPECT_EQ(Text(dialog, "filePath"), chosen);  // cancelled: unchanged
  EXPECT_EQ(Text(dialog, "fileName"), name);
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(responder.seen()[0].title, "Select Save Destination");
}

// Leaving the folder field with what is not a whole folder path puts the
// last visited folder back.
TEST_F(VideoExportSettingsTest, FolderFieldFallsBackToTheLastFolder) {
  VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
  Show(dialog);
  QLineEdit* path = Field(dialog, "filePath");
  for (const char* typed : {"", "/tmp/", "relative"}) {
    SCOPED_TRACE(typed);
    Retype(path, typed);
    Leave(path);
    EXPECT_EQ(path->text(), folder);
  }
}

TEST_F(VideoExportSettingsTest, FreeNameInTheFolder) {
  zelvo::test::WriteFileText((folder + "/hundred_mbps.mp4").toStdString(), "taken");
  VideoExportSettings dialog(HundredMbps(), 0, 1, nullptr);
  EXPECT_EQ(Text(dialog, "fileName"), "hundred_mbps(1).mp4");
  EXPECT_EQ(Text(dialog, "filePath"), folder);
}

TEST_F(VideoExportSettingsTest, Screenshot) {
  VideoExportSettings dialog(DualPair(), 0, 60, nullptr);
  Show(dialog);
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "video_export_settings").isEmpty());
  for (const char* name : {"outWidth", "outHeight", "bitRate", "expectFileSize", "fileName", "filePath",
                           "videoOkButton", "videoCancelButton"}) {
    auto* widget = dialog.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(widget->isVisible()) << name;
    const QRect area(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(shot.rect().contains(area)) << name;
    EXPECT_FALSE(zelvo::test::LooksBlank(shot.copy(area), 2)) << name;
  }
  EXPECT_EQ(Text(dialog, "outWidth"), "5760");
  EXPECT_EQ(Text(dialog, "outHeight"), "2880");

  // The five preset rows, shown open.
  auto* combo = dialog.findChild<QComboBox*>("bitRate");
  QTest::keyClick(combo, Qt::Key_F4);
  QListWidget* list = qobject_cast<QListWidget*>(combo->view());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, zelvo::test::kHangLimitMs));
  const QImage rows = zelvo::test::GrabWidget(list);
  EXPECT_FALSE(zelvo::test::LooksBlank(rows));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(rows, "video_export_settings_presets").isEmpty());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(list->itemWidget(list->item(i))->isVisible()) << i;
  combo->hidePopup();
}

}  // namespace video_export_settings_test
