// The update-available window: the two versions, the release note, the
// startup switch and the buttons, driven as a user would.
#include "widgets/dialogs/update_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "app/workspace_settings.h"
#include "testsupport/dialog_helpers.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"

namespace update_dialog_test {

using zelvo::UpdateDialog;
using zelvo::WorkspaceSettings;

// Drives real UpdateDialog windows against the settings object that the whole process shares.
// SetUp runs before each test: it gets the application, then turns the startup switch on and
// syncs, because a test may have left it off. The tests find widgets through Child by object name,
// act with mouse and keys, and read the outcome from the widgets, the dialog's result or the
// stored settings.
class UpdateDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelvo::test::DialogsApp();
    WorkspaceSettings::singleton()->setCheckUpdatesOnStartup(true);
    WorkspaceSettings::singleton()->sync();
  }
  static std::function<void()> Flush() {
    return [] { WorkspaceSettings::singleton()->sync(); };
  }
  // A missing widget fails the test with its name but still returns null: gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  template <typename T>
  static T* Child(const UpdateDialog& dialog, const char* name) {
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
};

TEST_F(UpdateDialogTest, VersionsCharacterForCharacter) {
  const QString latest = "3.3.0-beta <b>2</b> &amp; more";
  UpdateDialog dialog(latest, "Fixes.", nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Updates Available");
  auto* current = Child<QLabel>(dialog, "currentVersionLabel");
  // The lookup is by exact string, so this spelling has to match the dialog's object name.
  auto* newer = Child<QLabel>(dialog, "latestVersionlLabel");
  EXPECT_EQ(current->text(), "3.2.2");
  EXPECT_EQ(newer->text(), latest);
  // Shown as typed, not as markup.
  EXPECT_EQ(current->textFormat(), Qt::PlainText);
  // QLabel::text() returns the string it was given even when it renders markup, so the comparisons
  // above would not notice a rich-text label.
  EXPECT_EQ(newer->textFormat(), Qt::PlainText);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(UpdateDialogTest, HtmlNoteFormattedPlainNoteKeepsLines) {
  {
    UpdateDialog dialog("3.3.0", "<h3>What's new</h3><ul><li>Faster <b>export</b></li></ul>", nullptr);
    auto* notes = Child<QTextEdit>(dialog, "udpateNotes");
    EXPECT_TRUE(notes->isReadOnly());
    const QString shown = notes->toPlainText();
    EXPECT_TRUE(shown.contains("What's new")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Faster export")) << shown.toStdString();
    EXPECT_FALSE(shown.contains('<')) << shown.toStdString();
    // Bold comes back from toHtml() as a font weight, which shows that the tag took effect and was
    // not merely stripped.
    EXPECT_TRUE(notes->toHtml().contains("font-weight:600")) << notes->toHtml().toStdString();
  }
  {
    // Read as HTML, the line breaks and the two leading spaces would collapse, so an exact match
    // needs the plain-text path.
    const QString note = "Line one\nLine two\n  indented <not a tag";
    UpdateDialog dialog("3.3.0", note, nullptr);
    EXPECT_EQ(Child<QTextEdit>(dialog, "udpateNotes")->toPlainText(), note);
  }
}

TEST_F(UpdateDialogTest, SwitchStoredOnlyWhenToggled) {
  zelvo::test::UnchangedFile ini(WorkspaceSettings::singleton()->fileName(), Flush());
  {
    // The inner scope destroys this dialog before the file is compared, so a write on closing or
    // destruction would count too.
    UpdateDialog dialog("3.3.0", "", nullptr);
    EXPECT_TRUE(Child<QCheckBox>(dialog, "checkOnStartup")->isChecked());
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
    QTest::mouseClick(Child<QPushButton>(dialog, "laterButton"), Qt::LeftButton);
  }
  EXPECT_TRUE(ini.unchanged()) << ini.changes().toStdString();

  UpdateDialog dialog("3.3.0", "", nullptr);
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  auto* box = Child<QCheckBox>(dialog, "checkOnStartup");
  zelvo::test::ClickButton(box);
  EXPECT_FALSE(WorkspaceSettings::singleton()->checkUpdatesOnStartup());
  zelvo::test::ClickButton(box);
  EXPECT_TRUE(WorkspaceSettings::singleton()->checkUpdatesOnStartup());
  // The third click takes the switch from on, off, on to off, so the final state differs from the
  // one SetUp stored and the file must change.
  zelvo::test::ClickButton(box);
  QTest::mouseClick(Child<QPushButton>(dialog, "laterButton"), Qt::LeftButton);
  EXPECT_FALSE(WorkspaceSettings::singleton()->checkUpdatesOnStartup());
  EXPECT_FALSE(ini.unchanged());
  // The next opening shows the stored state.
  UpdateDialog next("3.3.0", "", nullptr);
  EXPECT_FALSE(Child<QCheckBox>(next, "checkOnStartup")->isChecked());
}

TEST_F(UpdateDialogTest, LaterCloseAndEscapeRejectDownloadAccepts) {
  const struct {
    const char* name;
    std::function<void(UpdateDialog&)> act;
    int result;
  } cases[] = {
      {"Later", [](UpdateDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "laterButton"), Qt::LeftButton); },
       QDialog::Rejected},
      {"close button", [](UpdateDialog& d) { d.close(); }, QDialog::Rejected},
      {"Escape", [](UpdateDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
      {"Download", [](UpdateDialog& d) { QTest::mouseClick(Child<QPushButton>(d, "downloadButton"), Qt::LeftButton); },
       QDialog::Accepted},
  };
  for (const auto& c : cases) {
    UpdateDialog dialog("3.3.0", "Notes", nullptr);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
    // Must follow open(), which resets the result to 0. That equals Rejected, so without -1 a
    // window that was merely hidden would pass as rejected.
    dialog.setResult(-1);
    c.act(dialog);
    EXPECT_FALSE(dialog.isVisible()) << c.name;
    EXPECT_EQ(dialog.result(), c.result) << c.name;
  }
}

TEST_F(UpdateDialogTest, Screenshot) {
  UpdateDialog dialog("3.3.0",
                      "<p><b>Tavrolux Zelvo 3.3.0</b></p><ul><li>Faster batch export</li>"
                      "<li>Sharper seams</li></ul>",
                      nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  for (const char* name :
       {"currentVersionLabel", "latestVersionlLabel", "udpateNotes", "laterButton", "downloadButton"}) {
    // Checked part by part, since one blank widget would not make the whole window look blank.
    EXPECT_TRUE(zelvo::test::PartShows(shot, &dialog, dialog.findChild<QWidget*>(name))) << name;
  }
  // The checks above do not stop the test, so the picture is saved even when a part failed.
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "update_dialog").isEmpty());
}

}  // namespace update_dialog_test
