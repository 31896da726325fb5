// The destination boxes the video and image export dialogs share: each
// dialog's texts are translated in its own context (the translation files
// carry them there), with its own overwrite icon.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <functional>
#include <memory>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/image_export_dialog.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/export_dialog_files.h"

namespace export_destination_test {

using namespace zelvo::test::export_dialog_files;
using zelvo::test::MessageBoxResponder;

// Both texts serve as lookup keys as well as expected messages. ContextTranslator compares them
// with qstrcmp() and the language test passes kOverwrite to translate(), so they have to equal the
// dialogs' source strings byte for byte, line break included.
constexpr char kOverwrite[] = "The file alreay exists, continue to overwrite?";
constexpr char kFolderFailed[] = "Failed to create destination folder,\nplease make sure you have right to access!";

// Answers the two destination texts with the context they were asked in.
class ContextTranslator : public QTranslator {
 public:
  // A QTranslator without a loaded file counts as empty, and installTranslator() then returns
  // false and sends no LanguageChange event. This one makes its texts in code, so it has to report
  // that it has some.
  bool isEmpty() const override { return false; }
  // A null string means "not mine": the lookup goes on to the other translators and ends at the
  // source text, so the dialogs' labels and buttons keep their usual words. For the two keys the
  // context is put in front, giving for example "zelvo::ImageExportDialog|The file ...".
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (qstrcmp(source, kOverwrite) != 0 && qstrcmp(source, kFolderFailed) != 0) return QString();
    return QString("%1|%2").arg(context, source);
  }
};

// Ties the application-wide installation to a scope, so an ASSERT that leaves the test early still
// removes the translator. It keeps a bare pointer: the translator is declared before the guard and
// so outlives it.
struct Installed {
  explicit Installed(QTranslator* translator) : translator(translator) {
    QCoreApplication::installTranslator(translator);
  }
  ~Installed() { QCoreApplication::removeTranslator(translator); }
  QTranslator* translator;
};

TEST(ExportDestinationTest, EachDialogAsksInItsOwnContext) {
  zelvo::ZelvoApplication* app = zelvo::test::DialogsApp();
  zelvo::test::TempDir out;
  const QString folder = Q(out.File("exports"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString blocker = Q(out.File("plain-file"));
  // A plain file where the path needs a folder: "plain-file/inner" can't be created whatever
  // rights the user has, which makes the folder failure repeatable.
  zelvo::test::WriteFileText(blocker.toStdString(), "x");
  zelvo::WorkspaceSettings::singleton()->setLastVisitedDir(folder);
  // One existing file for each dialog's extension, so the name "taken" meets an earlier file in
  // both.
  zelvo::test::WriteFileText((folder + "/taken.mp4").toStdString(), "earlier");
  zelvo::test::WriteFileText((folder + "/taken.jpg").toStdString(), "earlier");
  ContextTranslator translator;
  const Installed installed(&translator);

  const struct {
    const char* context;
    std::function<std::unique_ptr<QDialog>()> make;
    const char* okButton;
    QMessageBox::Icon overwriteIcon;
  } dialogs[] = {
      {"zelvo::VideoExportSettings",
       [] { return std::make_unique<zelvo::VideoExportSettings>(DualPair(), 0.0f, 0.0f, nullptr); },
       "videoOkButton", QMessageBox::Question},
      {"zelvo::ImageExportDialog",
       [] {
         return std::make_unique<zelvo::ImageExportDialog>(
             CameraPhoto("IMG_20260101_130000_00_009.tavp", 6080, 3040), nullptr);
       },
       "imageOkButton", QMessageBox::Warning},
  };
  for (const auto& kind : dialogs) {
    // An empty folder entry stands for the existing folder and leads to the overwrite question,
    // whose icon depends on the dialog. "/inner" is appended to the blocking file and leads to the
    // folder failure, with the same icon in both dialogs.
    const struct {
      const char* folder;
      const char* text;
      QMessageBox::Icon icon;
      QMessageBox::StandardButton answer;
    } boxes[] = {
        {"", kOverwrite, kind.overwriteIcon, QMessageBox::Cancel},
        {"/inner", kFolderFailed, QMessageBox::Question, QMessageBox::Ok},
    };
    for (const auto& box : boxes) {
      SCOPED_TRACE(std::string(kind.context) + ": " + box.text);
      // A new dialog for each box, so no field text or result is carried over from the box before.
      const std::unique_ptr<QDialog> dialog = kind.make();
      dialog->setAttribute(Qt::WA_ShowWithoutActivating);
      dialog->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), zelvo::test::kHangLimitMs));
      // The first character decides: for "" it is the terminator, so the real folder is entered;
      // for "/inner" it is '/', so the path runs through the plain file.
      dialog->findChild<QLineEdit*>("filePath")->setText(*box.folder ? blocker + box.folder : folder);
      Retype(dialog->findChild<QLineEdit*>("fileName"), "taken");
      MessageBoxResponder responder;
      // The answer is queued before the click because the box opens and is answered inside
      // mouseClick(); the lines after it already read what was seen.
      responder.then(MessageBoxResponder::Click(box.answer));
      QTest::mouseClick(dialog->findChild<QPushButton*>(kind.okButton), Qt::LeftButton);
      EXPECT_EQ(responder.unexpected(), 0);
      ASSERT_EQ(responder.seen().size(), 1);
      EXPECT_EQ(responder.seen()[0].text, QString("%1|%2").arg(kind.context, box.text));
      EXPECT_EQ(responder.seen()[0].icon, box.icon);
      EXPECT_NE(dialog->result(), QDialog::Accepted);
    }
  }
  // The project manager and the metadata cache belong to the whole test program. They are emptied
  // once the loop has destroyed its dialogs, so later tests don't start with these sources loaded.
  app->projectManager->unloadAllProjects();
  zelvo::MetadataCache::singleton()->clearAll();
}

// Return and Escape at the overwrite question keep the file, in both
// languages: replacing it takes the OK button itself.
TEST(ExportDestinationTest, ReturnAndEscapeAtTheOverwriteQuestionKeepTheFile) {
  zelvo::ZelvoApplication* app = zelvo::test::DialogsApp();
  zelvo::test::TempDir out;
  const QString folder = Q(out.File("exports"));
  ASSERT_TRUE(QDir().mkpath(folder));
  zelvo::WorkspaceSettings::singleton()->setLastVisitedDir(folder);
  // A file that can't be opened gives an empty array, so a deleted file differs from its earlier
  // hash just as a rewritten one does.
  const auto sha256 = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
  };
  const struct {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    const char* okButton;
    const char* existing;
  } dialogs[] = {
      {"video", [] { return std::make_unique<zelvo::VideoExportSettings>(DualPair(), 0.0f, 0.0f, nullptr); },
       "videoOkButton", "/taken.mp4"},
      {"image",
       [] {
         return std::make_unique<zelvo::ImageExportDialog>(
             CameraPhoto("IMG_20260101_130000_00_009.tavp", 6080, 3040), nullptr);
       },
       "imageOkButton", "/taken.jpg"},
  };
  for (const char* language : {"en", "zh"}) {
    // Lives for one pass of the loop, so the dialogs below are built, asked and checked under the
    // same language before the next one is loaded.
    zelvo::test::ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    for (const auto& kind : dialogs) {
      for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(std::string(language) + " " + kind.name + (key == Qt::Key_Return ? " Return" : " Escape"));
        const QString existing = folder + kind.existing;
        // Written anew for each key, so a file lost in one pass can't affect the next; the hash is
        // taken right after, before the dialog exists.
        zelvo::test::WriteFileText(existing.toStdString(), std::string("the user's own ") + kind.name);
        const QByteArray before = sha256(existing);
        const std::unique_ptr<QDialog> dialog = kind.make();
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), zelvo::test::kHangLimitMs));
        // The folder field is left alone here: the dialog starts from the last visited folder set
        // above, and the name alone leads to the existing file.
        Retype(dialog->findChild<QLineEdit*>("fileName"), "taken");
        MessageBoxResponder responder;
        responder.then(MessageBoxResponder::Press(key));
        QTest::mouseClick(dialog->findChild<QPushButton*>(kind.okButton), Qt::LeftButton);
        EXPECT_EQ(responder.unexpected(), 0);
        ASSERT_EQ(responder.seen().size(), 1);
        // The expected text is looked up while the language is still loaded, in the context of the
        // dialog at hand: names starting with 'v' take the video dialog's, the other the image
        // dialog's.
        EXPECT_EQ(responder.seen()[0].text, QCoreApplication::translate(
                                                kind.name[0] == 'v' ? "zelvo::VideoExportSettings"
                                                                    : "zelvo::ImageExportDialog",
                                                kOverwrite));
        // Return has to end at the same button as Escape. The '&' shortcut mark is stripped
        // because the responder's record holds the text without it.
        EXPECT_EQ(responder.seen()[0].clicked,
                  zelvo::CustomMessageBox::buttonTextFromStandardButton(QMessageBox::Cancel).remove('&'));
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(sha256(existing), before);
      }
    }
  }
  app->projectManager->unloadAllProjects();
  zelvo::MetadataCache::singleton()->clearAll();
}

}  // namespace export_destination_test
