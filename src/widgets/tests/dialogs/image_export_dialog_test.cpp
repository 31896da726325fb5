// The image export dialog filled as a user would over generated photos: the
// size from the metadata or the decoded image, the height following the
// width, the DNG and JPEG kinds, the checks of OK in their order, the
// overwrite question about the final name, the ways out that queue nothing,
// and its screenshot.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/hostile_media.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/message_box_responder.h"
#include "utilities/metadata_cache.h"
#include "widgets/dialogs/image_export_dialog.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/export_dialog_files.h"

namespace image_export_dialog_test {

using namespace zelvo::test::export_dialog_files;
using zelvo::ImageExportDialog;
using zelvo::PanoAspectRatio;
using zelvo::WorkspaceSettings;
using zelvo::test::MessageBoxResponder;

// The static makes the first caller write the photo, and later calls return the same path. The
// tests share this file, so they change its project in memory and not the file itself.
QString Panorama() {
  static const QString path = CameraPhoto("IMG_20260101_120000_00_001.tavp", 6080, 3040);
  return path;
}
// Taller than wide, yet the dialog is expected to offer 6080 x 3040, the same as for Panorama.
QString Portrait() {
  static const QString path = CameraPhoto("IMG_20260101_120100_00_002.tavp", 3040, 6080);
  return path;
}
// A JPEG without a camera project behind it. The lambda runs once, on the first call, so the file
// is written a single time and shared afterwards.
QString PlainJpeg() {
  static const QString path = [] {
    const std::string file = FilesDir().File("plain.jpg");
    zelvo::test::WriteFileText(file, JpegBytes(800, 400));
    return Q(file);
  }();
  return path;
}
// A raw photo by its name; its content is not read for the kind.
QString Dng() {
  // The text content gives no size, so the dialog opens at 0 x 0. A test that wants OK to accept
  // this source has to type a width first.
  static const QString path = [] {
    const std::string file = FilesDir().File("raw_shot.dng");
    zelvo::test::WriteFileText(file, "not a raw photo");
    return Q(file);
  }();
  return path;
}
// Has a photo's extension but no picture inside. The dialog still opens, with 0 x 0 in its size
// fields, and OK refuses it until a width is typed.
QString Undecodable() {
  static const QString path = [] {
    const std::string file = FilesDir().File("broken.jpg");
    zelvo::test::WriteFileText(file, "not a photo at all");
    return Q(file);
  }();
  return path;
}

// Every test gets its own output folder, while the source photos, the application, its projects
// and the settings are shared by the whole process. SetUp points the settings at the new folder
// and TearDown drops the projects and cached metadata.
class ImageExportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = zelvo::test::DialogsApp();
    out = std::make_unique<zelvo::test::TempDir>();
    // The folder name contains a dot, so the expected paths also cover a name such as "shot" that
    // must get its extension although the full path already has a dot in it.
    folder = Q(out->File("stills-2.0"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The dialog takes its initial folder from this setting, which is why the tests can expect
    // filePath to equal folder without typing it.
    WorkspaceSettings::singleton()->setLastVisitedDir(folder);
    WorkspaceSettings::singleton()->defaultLogoPath();  // stored, as the docks leave it
  }
  void TearDown() override {
    // Tests change the prefs of loaded projects, for example the 3D layout. Unloading them keeps
    // such a change from setting the size in the next test that opens the same photo.
    app->projectManager->unloadAllProjects();
    zelvo::MetadataCache::singleton()->clearAll();
  }
  // Shown without taking the activation, so that only the test's own focus
  // moves (Leave) finish an edit.
  static void Show(QDialog& dialog) {
    dialog.setAttribute(Qt::WA_ShowWithoutActivating);
    dialog.show();
    // A failed ASSERT in a helper returns from the helper only. The calling test records the
    // failure and goes on with its next line.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  }
  // Looks the field up by its object name and gives null when there is none. Text uses the result
  // directly, so its name has to exist in the dialog.
  static QLineEdit* Field(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
  static QString Text(QDialog& d, const char* name) { return Field(d, name)->text(); }
  // A question raised by OK is answered while this click is still running. Tests therefore give
  // the responder its answer before the click and can read seen() right after it.
  static void ClickOk(QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("imageOkButton"), Qt::LeftButton); }

  zelvo::ZelvoApplication* app = nullptr;
  std::unique_ptr<zelvo::test::TempDir> out;
  QString folder;
};

// Opens the dialog once per row and checks the size it proposes, the record it has filled before
// OK is pressed, and the height that follows a typed width. The proposed size and the ratio are
// separate: the 4000 x 3000 photo opens in its own shape, but its ratio is 2:1, so typing 4000
// gives 2000.
TEST_F(ImageExportDialogTest, SizeKindAndTheLinkedHeight) {
  // The followed height is the typed width times the ratio's height over its width, cut to a whole
  // number: 1001 at 2:1 gives 500, and 4002 gives 2001. Layout 4 doubles the height of a 6080 x
  // 3040 photo to 6080, which makes the ratio 1:1, so 3000 gives 3000.
  const struct {
    const char* name;
    std::function<QString()> source;
    unsigned layout;  // 0: no document change
    const char* width;
    const char* height;
    PanoAspectRatio ratio;
    const char* typed;
    const char* followed;
    const char* fileName;
    int jobType;
  } rows[] = {
      {"metadata 6080 x 3040", Panorama, 0, "6080", "3040", {2, 1}, "4000", "2000",
       "IMG_20260101_120000_00_001.jpg", 0},
      {"metadata 3040 x 6080", Portrait, 0, "6080", "3040", {2, 1}, "4000", "2000",
       "IMG_20260101_120100_00_002.jpg", 0},
      // From the checked header, in the image's own order.
      {"header 4000 x 3000", UnknownPhoto, 0, "4000", "3000", {2, 1}, "4000", "2000", "scan_4000.jpg", 0},
      {"vertical 3D layout", Panorama, 4, "6080", "6080", {1, 1}, "3000", "3000",
       "IMG_20260101_120000_00_001.jpg", 0},
      {"plain JPEG", PlainJpeg, 0, "800", "400", {2, 1}, "1001", "500", "plain.jpg", 0},
      {"DNG", Dng, 0, "0", "0", {2, 1}, "4000", "2000", "raw_shot.dng", 2},
      {"undecodable", Undecodable, 0, "0", "0", {2, 1}, "4002", "2001", "broken.jpg", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = row.source();
    // Has to come before the dialog is built, because the size fields are checked as they open. A
    // source with layout 0 keeps its default, which the record reports as 1.
    if (row.layout) app->projectManager->getProject(path)->prefs.projectionLayout = row.layout;
    ImageExportDialog dialog(path, nullptr);
    Show(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Image Export Settings");
    EXPECT_EQ(Text(dialog, "outWidth"), row.width);
    EXPECT_EQ(Text(dialog, "outHeight"), row.height);
    EXPECT_TRUE(Field(dialog, "outHeight")->isReadOnly());
    EXPECT_EQ(Text(dialog, "fileName"), row.fileName);
    EXPECT_EQ(Text(dialog, "filePath"), folder);
    // Refers to the dialog's own record, so it must not be used after the dialog is gone. The
    // fields checked here are already set without a click on OK.
    const PersistentExportParam& record = *dialog.exportParam;
    EXPECT_EQ(record.aspectRatio, row.ratio);
    EXPECT_EQ(record.jobType, row.jobType);
    EXPECT_EQ(record.projectionLayout, row.layout ? row.layout : 1u);
    EXPECT_EQ(record.sourcePath, path);
    // Each keystroke moves the height, without rounding.
    Retype(Field(dialog, "outWidth"), row.typed);
    EXPECT_EQ(Text(dialog, "outHeight"), row.followed);
    // Panorama appears in two rows. Without the unload, a layout set for one row would still apply
    // when a later row opens the same photo.
    app->projectManager->unloadAllProjects();
  }
}

// A photo no metadata reader knows is sized only when the still checks pass
// it, from its header alone, held to the format they found. Pictures of
// other kinds under a photo's name, which Qt's reader picked by content sized
// at 20000 x 20000 (drawing a gzip'd SVG whole to find it: a minute and
// gigabytes for 1 MB), have no size: OK refuses the resolution. Each costs no more than
// its bytes. (A JPEG's frame header is read by the metadata reader, which
// sizes it as every camera photo.)
TEST_F(ImageExportDialogTest, StillsTheChecksRefuseHaveNoSize) {
  // Joins two sets of files: pictures of other kinds under a photo's name, and the hostile stills
  // that do not begin with the JPEG start marker.
  std::vector<zelvo::test::NamedStill> files = zelvo::test::ContentTypedStillFiles();
  for (const zelvo::test::NamedStill& file : zelvo::test::HostileStillFiles()) {
    // Looks at the first two bytes only. A file shorter than that compares as different, so it
    // stays in the list and is tested too.
    if (file.bytes.compare(0, 2, "\xff\xd8") != 0) files.push_back(file);
  }
  for (const zelvo::test::NamedStill& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = out->File(file.name);
    zelvo::test::WriteFileText(path, file.bytes);
    // The peak only grows until it is reset. Without the reset, a large file earlier in the loop
    // could hide what this one costs.
    zelvo::test::ResetPeakResident();
    const long long before = zelvo::test::PeakResidentBytes();
    ImageExportDialog dialog(Q(path), nullptr);
    // Measured straight after construction, so it covers the work of sizing the file and not the
    // drawing in Show. The limit is 64 MiB per file.
    EXPECT_LT(zelvo::test::PeakResidentBytes() - before, 64LL << 20);
    Show(dialog);
    EXPECT_EQ(Text(dialog, "outWidth"), "0");
    EXPECT_EQ(Text(dialog, "outHeight"), "0");
    if (file.name == "svgz.jpg") {
      EXPECT_FALSE(
          zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(&dialog), "image_export_dialog_gzip_svg").isEmpty());
    }
    // The answer is set before the click because OK raises a box for a 0 x 0 size. Exactly one box
    // may appear, and the dialog must not end up accepted.
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, "Target resolution is invalid!");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  // The control: a photo the checks pass, whose metadata no reader gives.
  ImageExportDialog photo(UnknownPhoto(), nullptr);
  Show(photo);
  EXPECT_EQ(Text(photo, "outWidth"), "4000");
  EXPECT_EQ(Text(photo, "outHeight"), "3000");
  EXPECT_FALSE(zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(&photo), "image_export_dialog_photo_header").isEmpty());
}

// Every size the dialog accepts can be exported and opens again: the
// largest is named on the size fields; a photo whose own size gives a
// larger one (12000 x 6000 in a vertically stacked 3D layout: 12000 x
// 12000, which the still job could not read back) is refused on OK with
// the largest named, and accepted at its size otherwise.
TEST_F(ImageExportDialogTest, SizesAreBoundByWhatOpensAgain) {
  // The last argument comes to 1500 * 750 / 8 = 140625, that is one for every eight of the 8 x 8
  // blocks in a 12000 x 6000 frame.
  const std::string declaring = zelvo::test::JpegDeclaring(12000, 6000, size_t{12000 / 8} * (6000 / 8) / 8);
  const QString photo = WriteCamera("IMG_20260101_121000_00_005.tavp", declaring);
  // Both largest sizes come to about 134 million pixels: 16376 * 8188 = 134086688 and 11584 *
  // 11584 = 134189056. The flat photo has 72 million and passes, while the stacked one has 144
  // million and is refused.
  const struct {
    unsigned layout;
    int width, height;
    const char* largest;
    bool accepted;
  } rows[] = {
      {0, 12000, 6000, "16376 x 8188", true},
      {4, 12000, 12000, "11584 x 11584", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.layout);
    if (row.layout) app->projectManager->getProject(photo)->prefs.projectionLayout = row.layout;
    ImageExportDialog dialog(photo, nullptr);
    Show(dialog);
    ASSERT_EQ(Text(dialog, "outWidth"), QString::number(row.width));
    ASSERT_EQ(Text(dialog, "outHeight"), QString::number(row.height));
    // The largest size depends on the aspect ratio, so the hint differs between the rows. Both
    // size fields carry the same text.
    const QString hint =
        QString("At most %1 at this aspect ratio: a larger export would not open again.").arg(row.largest);
    EXPECT_EQ(Field(dialog, "outWidth")->toolTip(), hint);
    EXPECT_EQ(Field(dialog, "outHeight")->toolTip(), hint);
    MessageBoxResponder responder;
    // Only the refused row prepares an answer. In the accepted row, a box would show up in seen(),
    // which must be empty.
    if (!row.accepted) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    EXPECT_EQ(responder.unexpected(), 0);
    if (row.accepted) {
      EXPECT_TRUE(responder.seen().isEmpty());
      ASSERT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.exportParam->width, row.width);
      EXPECT_EQ(dialog.exportParam->height, row.height);
    } else {
      ASSERT_EQ(responder.seen().size(), 1);
      EXPECT_EQ(responder.seen()[0].text,
                QString("%1 x %2 is larger than the editor can open again.\nAt this aspect ratio the largest size is %3.")
                    .arg(row.width)
                    .arg(row.height)
                    .arg(row.largest));
      EXPECT_TRUE(dialog.isVisible());
      // This refusal leaves the output path empty. That differs from "Target resolution is
      // invalid!", which OkChecksInOrder expects with the path already filled in.
      EXPECT_TRUE(dialog.exportParam->outputPath.isEmpty());
    }
    // Both rows open the same photo, so the project goes before the next row sets its layout.
    app->projectManager->unloadAllProjects();
  }
}

// While typing, a width of 1 is left alone and the height follows as 1 / 2 = 0. The correction
// comes when the field loses the focus: the width rises to 100 and the height follows to 50.
TEST_F(ImageExportDialogTest, ShortWidthIsFixedUpWhenLeft) {
  ImageExportDialog dialog(Panorama(), nullptr);
  Show(dialog);
  Retype(Field(dialog, "outWidth"), "1");
  EXPECT_EQ(Text(dialog, "outHeight"), "0");
  Leave(Field(dialog, "outWidth"));
  EXPECT_EQ(Text(dialog, "outWidth"), "100");
  EXPECT_EQ(Text(dialog, "outHeight"), "50");
}

// One input at a time: its message and the dialog open with the fields as
// typed and nothing written, or the record it gives.
TEST_F(ImageExportDialogTest, OkChecksInOrder) {
  // A folder cannot be created below a regular file, which makes the "folder below a regular file"
  // row fail. The content is compared at the end to show that the attempt left the file as it was.
  const QString blocker = Q(out->File("plain-file"));
  zelvo::test::WriteFileText(blocker.toStdString(), "x");
  // The message decides which branch a row takes. With a message, the icon is compared and check
  // stays null, as it is not called; without one, check must be set and looks at the accepted
  // record.
  const struct {
    const char* name;
    std::function<QString()> source;
    std::function<void(ImageExportDialog&)> input;
    const char* message;  // null: accepted
    QMessageBox::Icon icon;
    std::function<void(const PersistentExportParam&)> check;
  } rows[] = {
      {"empty name", Panorama, [](ImageExportDialog& d) { Retype(Field(d, "fileName"), ""); },
       "File name or path can't be empty!", QMessageBox::Warning, nullptr},
      {"empty folder", Panorama, [](ImageExportDialog& d) { Retype(Field(d, "filePath"), ""); },
       "File name or path can't be empty!", QMessageBox::Warning, nullptr},
      {"folder below a regular file", Panorama,
       [&](ImageExportDialog& d) { Retype(Field(d, "filePath"), blocker + "/inner"); },
       "Failed to create destination folder,\nplease make sure you have right to access!", QMessageBox::Question,
       nullptr},
      {"odd width", Panorama, [](ImageExportDialog& d) { Retype(Field(d, "outWidth"), "4001"); },
       "Target resolution is invalid!", QMessageBox::Warning, nullptr},
      {"undecodable 0 x 0", Undecodable, [](ImageExportDialog&) {}, "Target resolution is invalid!",
       QMessageBox::Warning, nullptr},
      {"even width, odd height", Panorama, [](ImageExportDialog& d) { Retype(Field(d, "outWidth"), "4002"); },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         // Typing 4002 gives a height of 2001, and that is accepted. Typing 4001 gives 2000 and is
         // refused, so it is the width that has to be even.
         EXPECT_EQ(r.width, 4002);
         EXPECT_EQ(r.height, 2001);
         EXPECT_EQ(r.fileName, "IMG_20260101_120000_00_001.jpg");
         EXPECT_EQ(r.outputPath, folder + "/IMG_20260101_120000_00_001.jpg");
         EXPECT_EQ(r.outputDir, folder);
         EXPECT_EQ(r.jobType, 0);
       }},
      {"DNG name without extension", Dng,
       [](ImageExportDialog& d) {
         // The raw file opens at 0 x 0, so without a typed width OK would stop at the resolution
         // check and the name would not be tested.
         Retype(Field(d, "outWidth"), "4000");
         Retype(Field(d, "fileName"), "shot");
       },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         // The extension follows the kind of the source, so a bare name gets .dng here and .jpg
         // for the other photos.
         EXPECT_EQ(r.fileName, "shot.dng");
         EXPECT_EQ(r.outputPath, folder + "/shot.dng");
         EXPECT_EQ(r.jobType, 2);
       }},
      {"DNG name in capitals", Dng,
       [](ImageExportDialog& d) {
         // The name typed next ends in capitals, which do not count as the extension: shot.DNG
         // becomes shot.DNG.dng.
         Retype(Field(d, "outWidth"), "4000");
         Retype(Field(d, "fileName"), "shot.DNG");
       },
       nullptr, QMessageBox::NoIcon, [&](const PersistentExportParam& r) { EXPECT_EQ(r.fileName, "shot.DNG.dng"); }},
      {"JPEG name, folder ending in a slash and backslashes", Panorama,
       [&](ImageExportDialog& d) {
         Field(d, "filePath")->setText(folder + "/");
         Retype(Field(d, "fileName"), "sub\\shot");
       },
       nullptr, QMessageBox::NoIcon,
       [&](const PersistentExportParam& r) {
         // The record keeps the name and the folder as typed and tidies the joined path alone: the
         // doubled slash becomes one and the backslash turns into a slash, which gives
         // folder/sub/shot.jpg.
         EXPECT_EQ(r.fileName, "sub\\shot.jpg");
         EXPECT_EQ(r.outputPath, folder + "/sub/shot.jpg");
         EXPECT_EQ(r.outputDir, folder + "/");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ImageExportDialog dialog(row.source(), nullptr);
    Show(dialog);
    row.input(dialog);
    // Read after the row's input and before OK, so that the refused branch can show that the
    // user's text survives the message.
    const QString nameTyped = Text(dialog, "fileName");
    const QString folderTyped = Text(dialog, "filePath");
    const QString widthTyped = Text(dialog, "outWidth");
    MessageBoxResponder responder;
    if (row.message) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    ClickOk(dialog);
    EXPECT_EQ(responder.unexpected(), 0);
    const PersistentExportParam& record = *dialog.exportParam;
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
      EXPECT_EQ(Text(dialog, "outWidth"), widthTyped);
      // The record's width stays 0 until the dialog accepts, even though the field shows a number.
      EXPECT_EQ(record.width, 0);
      // Only the resolution check comes after the record's OK fields.
      EXPECT_EQ(record.outputPath.isEmpty(), QString(row.message) != "Target resolution is invalid!");
    } else {
      EXPECT_TRUE(responder.seen().isEmpty());
      ASSERT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(record.isVideo);
      // These two come from the workspace settings and not from a field of the dialog, so they are
      // compared with the current settings.
      EXPECT_EQ(record.opticalFlow, WorkspaceSettings::singleton()->useOpticalFlow());
      EXPECT_EQ(record.logoPath, WorkspaceSettings::singleton()->defaultLogoPath());
      row.check(record);
    }
  }
  EXPECT_EQ(zelvo::test::ReadFileText(blocker.toStdString()), "x");
}

// The prefs are changed on the loaded project, and the dialog picks the change up from there
// without a save to disk. The second dialog shows the values used for a photo without a project:
// no stabilisation and kShellNone.
TEST_F(ImageExportDialogTest, StabilisationAndShellFromTheDocumentOnOk) {
  const auto document = app->projectManager->getProject(Panorama());
  ASSERT_NE(document, nullptr);
  document->prefs.stabilization = true;
  document->prefs.shellType = zelvo::kShellWaterproofCase;
  ImageExportDialog dialog(Panorama(), nullptr);
  Show(dialog);
  ClickOk(dialog);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.exportParam->stabilization);
  EXPECT_EQ(dialog.exportParam->shellType, zelvo::kShellWaterproofCase);
  // A plain JPEG has no document.
  ImageExportDialog plain(PlainJpeg(), nullptr);
  Show(plain);
  ClickOk(plain);
  ASSERT_EQ(plain.result(), QDialog::Accepted);
  EXPECT_FALSE(plain.exportParam->stabilization);
  EXPECT_EQ(plain.exportParam->shellType, zelvo::kShellNone);
}

// The overwrite question is about the file the export writes, extension
// included, with a warning icon.
TEST_F(ImageExportDialogTest, OverwriteIsAskedAboutTheFinalName) {
  // Each kind pairs a source with the file that the typed name "shot" finally leads to. The
  // question has to be about that file and not about one called just "shot".
  const struct {
    std::function<QString()> source;
    const char* existing;
  } kinds[] = {{Panorama, "shot.jpg"}, {Dng, "shot.dng"}};
  for (const auto& kind : kinds) {
    const QString existing = folder + "/" + kind.existing;
    zelvo::test::WriteFileText(existing.toStdString(), "earlier export");
    // Declining comes first, but both passes start from the same file, as neither of them writes
    // to it.
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(kind.existing) + (overwrite ? " overwritten" : " kept"));
      // Plays the part of the dialog's caller, which takes the record over only when the result is
      // Accepted.
      std::vector<std::shared_ptr<PersistentExportParam>> queued;
      ImageExportDialog dialog(kind.source(), nullptr);
      Show(dialog);
      Retype(Field(dialog, "fileName"), "shot");
      Retype(Field(dialog, "outWidth"), "4000");
      MessageBoxResponder responder;
      responder.then(MessageBoxResponder::Click(overwrite ? QMessageBox::Ok : QMessageBox::Cancel));
      ClickOk(dialog);
      // Declined: the user leaves with Cancel.
      if (!overwrite) QTest::mouseClick(dialog.findChild<QPushButton*>("imageCancelButton"), Qt::LeftButton);
      EXPECT_FALSE(dialog.isVisible());
      if (dialog.result() == QDialog::Accepted) queued.push_back(dialog.exportParam);
      EXPECT_EQ(responder.unexpected(), 0);
      ASSERT_EQ(responder.seen().size(), 1);
      EXPECT_EQ(responder.seen()[0].text, "The file alreay exists, continue to overwrite?");
      EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
      QStringList buttons = responder.seen()[0].buttons;
      // The order of buttons in a message box depends on the platform, so the captions are sorted
      // before they are compared.
      buttons.sort();
      EXPECT_EQ(buttons, (QStringList{"Cancel", "OK"}));
      EXPECT_EQ(queued.size(), overwrite ? 1u : 0u);
      if (overwrite) {
      EXPECT_EQ(queued[0]->outputPath, existing);
    }
      // Holds after OK as well: the dialog only settles the path, and the earlier export stays as
      // it is until a job writes it.
      EXPECT_EQ(zelvo::test::ReadFileText(existing.toStdString()), "earlier export");
    }
    // Only a file named as typed: nothing is asked.
    QFile::remove(existing);
    zelvo::test::WriteFileText((folder + "/shot").toStdString(), "other");
    ImageExportDialog dialog(kind.source(), nullptr);
    Show(dialog);
    Retype(Field(dialog, "outWidth"), "4000");
    Retype(Field(dialog, "fileName"), "shot");
    MessageBoxResponder responder;
    ClickOk(dialog);
    EXPECT_TRUE(responder.seen().isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.exportParam->outputPath, existing);
    // Both kinds use the same folder, so the extensionless file is removed before the next kind
    // begins.
    QFile::remove(folder + "/shot");
  }
}

TEST_F(ImageExportDialogTest, WaysOutQueueNothingAndOpeningWritesNoSetting) {
  const QString ini = zelvo::test::UseTemporaryStartupIni();
  // Watches the settings file through the whole test. It must be unchanged after three visits that
  // were called off, and must show a change once a folder is chosen.
  zelvo::test::UnchangedFile check(ini, [] { WorkspaceSettings::singleton()->sync(); });
  const MessageBoxResponder::Answer ways[] = {MessageBoxResponder::ClickText("Cancel"), MessageBoxResponder::Escape(),
                                              MessageBoxResponder::Close()};
  for (const auto& way : ways) {
    std::vector<std::shared_ptr<PersistentExportParam>> queued;
    ImageExportDialog dialog(Panorama(), nullptr);
    MessageBoxResponder responder;
    responder.then(way);
    // exec returns once the responder has dealt with the dialog itself, so the single entry in
    // seen() is this dialog and not a message box.
    if (dialog.exec() == QDialog::Accepted) queued.push_back(dialog.exportParam);
    EXPECT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].title, "Image Export Settings");
    EXPECT_FALSE(responder.seen()[0].flags & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(queued.empty());
  }
  EXPECT_TRUE(check.unchanged()) << check.changes().toStdString();

  const QString chosen = Q(out->File("chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  ImageExportDialog dialog(Panorama(), nullptr);
  Show(dialog);
  MessageBoxResponder responder;
  // The folder chooser opens during the click, so its answer is prepared first. Choosing a folder
  // replaces filePath and leaves the file name alone.
  responder.then(MessageBoxResponder::ChooseFolder(chosen));
  QTest::mouseClick(dialog.findChild<QPushButton*>("changeImageDirectory"), Qt::LeftButton);
  EXPECT_TRUE(responder.allAnswered());
  EXPECT_EQ(Text(dialog, "filePath"), chosen);
  EXPECT_EQ(Text(dialog, "fileName"), "IMG_20260101_120000_00_001.jpg");
  EXPECT_EQ(WorkspaceSettings::singleton()->lastVisitedDir(), chosen);
  // Also proves that the watch works: the same check that found no change above does notice a
  // setting being written.
  EXPECT_TRUE(check.changes().contains("last_visit_dir")) << check.changes().toStdString();
}

// Every caption and button shows its whole text in both languages with the
// installed fonts, and the captions stay one column.
TEST_F(ImageExportDialogTest, TextsFitInBothLanguages) {
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    // Has to be in place before the dialog is built and to outlive it. The dialog is declared
    // later in the same block, so it is destroyed first.
    zelvo::test::ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    ImageExportDialog dialog(Panorama(), nullptr);
    Show(dialog);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // texts that were cut off.
    EXPECT_EQ(zelvo::test::ClippedTexts(&dialog), QStringList());
    const QWidget* fields[] = {Field(dialog, "outWidth"), Field(dialog, "fileName"), Field(dialog, "filePath")};
    // Captions differ in length between the languages, so each field is compared with the first
    // one and not with a fixed position.
    for (const QWidget* field : fields) EXPECT_EQ(field->x(), fields[0]->x()) << field->objectName().toStdString();
    EXPECT_FALSE(
        zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(&dialog), QString("image_export_dialog_") + language)
            .isEmpty());
  }
}

TEST_F(ImageExportDialogTest, Screenshot) {
  ImageExportDialog dialog(Panorama(), nullptr);
  Show(dialog);
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "image_export_dialog").isEmpty());
  for (const char* name : {"outWidth", "outHeight", "fileName", "filePath", "imageOkButton", "imageCancelButton"}) {
    auto* widget = dialog.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(widget->isVisible()) << name;
    // Maps the widget's corner into the dialog's coordinates, since a widget's own position is
    // relative to its parent. The area can then be cut from the picture of the dialog.
    const QRect area(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(shot.rect().contains(area)) << name;
    // A single control that failed to draw would not make the whole picture look blank, so each
    // one is also checked in its own cut-out.
    EXPECT_FALSE(zelvo::test::LooksBlank(shot.copy(area), 2)) << name;
  }
  EXPECT_EQ(Text(dialog, "outWidth"), "6080");
  EXPECT_EQ(Text(dialog, "outHeight"), "3040");
}

}  // namespace image_export_dialog_test
