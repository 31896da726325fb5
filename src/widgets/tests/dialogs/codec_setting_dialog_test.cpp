// The preferences window: stored values shown (clamped where out of range)
// without writing, each change stored at once, and pages that follow a press.
#include "widgets/dialogs/codec_setting_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include "app/workspace_settings.h"
#include "testsupport/dialog_helpers.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"

namespace codec_setting_dialog_test {

using zelvo::CodecSettingDialog;
using zelvo::WorkspaceSettings;

// Shorthand for the one settings object that these tests and the dialog under test share.
WorkspaceSettings* Settings() { return WorkspaceSettings::singleton(); }

// Each test builds its own dialog on the stack with no parent, while the settings behind it live
// on from test to test.
class CodecSettingDialogTest : public ::testing::Test {
 protected:
  // The settings singleton outlives a test, and several tests leave flags on or the thread count
  // raised. Resetting all four values and syncing gives each test the same start, whatever ran
  // before it.
  void SetUp() override {
    zelvo::test::DialogsApp();
    Settings()->setHardwareDecodingExport(false);
    Settings()->setHardwareEncodingExport(false);
    Settings()->setHardwareDecodingPreview(false);
    Settings()->setMaxExporterThread(1);
    Settings()->sync();
  }
  // Wraps sync() as a callable that can be handed to UnchangedFile together with the file name.
  static std::function<void()> Flush() {
    return [] { Settings()->sync(); };
  }
  // Syncs first, so that changes still held in memory are in the file before it is read. A file
  // that can't be opened gives an empty string, in which contains() finds no key.
  static QString IniText() {
    Settings()->sync();
    QFile file(Settings()->fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // Looks a widget up by type and object name. The ASSERT macros need a void function, so a
  // missing child is recorded with EXPECT_NE and null is still returned to the caller.
  template <typename T>
  static T* Child(const CodecSettingDialog& dialog, const char* name) {
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static int Page(const CodecSettingDialog& dialog) {
    return Child<QStackedWidget>(dialog, "stackedWidget")->currentIndex();
  }
};

// The spin box accepts 1 to 5, so a stored 9 shows as 5, and 0 or -4 shows as 1. The stored 3 is
// the control case, shown as it is. Clamping must stay a matter of display: opening the window and
// pressing OK may not write the clamped number back.
TEST_F(CodecSettingDialogTest, StoredThreadCountShownClampedWithNothingWritten) {
  const struct {
    int stored;
    int shown;
  } cases[] = {{0, 1}, {9, 5}, {3, 3}, {-4, 1}};
  for (const auto& c : cases) {
    Settings()->setMaxExporterThread(c.stored);
    // Encoding on and decoding off gives the two export boxes different states, so a mix-up
    // between them would fail the checks below.
    Settings()->setHardwareEncodingExport(true);
    // Created after the two setters, so that the test's own writes are not counted as changes made
    // by the dialog.
    zelvo::test::UnchangedFile ini(Settings()->fileName(), Flush());
    {
      // The dialog lives in an inner block so that its destructor has run before the file is
      // compared. A write made on closing or destruction is caught as well.
      CodecSettingDialog dialog(CodecSettingDialog::kMisc, nullptr);
      EXPECT_EQ(Child<QSpinBox>(dialog, "exporterCountSpinBox")->value(), c.shown) << c.stored;
      EXPECT_TRUE(Child<QCheckBox>(dialog, "exporterHwEnc")->isChecked());
      EXPECT_FALSE(Child<QCheckBox>(dialog, "exporterHwDec")->isChecked());
      dialog.open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
      QTest::mouseClick(Child<QPushButton>(dialog, "settingsOkButton"), Qt::LeftButton);
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(ini.unchanged()) << c.stored << ini.changes().toStdString();
    // The setting must still be the raw number, for example 9 and not the 5 that was shown.
    EXPECT_EQ(Settings()->maxExporterThread(), c.stored);
  }
}

// No OK press occurs anywhere here: each value is read back from the settings while the dialog is
// still open.
TEST_F(CodecSettingDialogTest, EachStepAndToggleStoredAtOnce) {
  CodecSettingDialog dialog(CodecSettingDialog::kMediaCodec, nullptr);
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  // Pairs a check box name with a pointer to the getter that reports its setting, so one loop can
  // drive all three.
  const struct {
    const char* box;
    bool (WorkspaceSettings::*stored)() const;
  } toggles[] = {{"exporterHwDec", &WorkspaceSettings::hardwareDecodingExport},
                 {"exporterHwEnc", &WorkspaceSettings::hardwareEncodingExport},
                 {"playerHwDec", &WorkspaceSettings::hardwareDecodingPreview}};
  // SetUp() left the flags off, so three clicks go on, off, on. Both directions are covered, and
  // each flag ends on for the checks after close().
  for (const auto& t : toggles) {
    auto* box = Child<QCheckBox>(dialog, t.box);
    zelvo::test::ClickButton(box);
    EXPECT_TRUE((Settings()->*t.stored)()) << t.box;
    zelvo::test::ClickButton(box);
    EXPECT_FALSE((Settings()->*t.stored)()) << t.box;
    zelvo::test::ClickButton(box);
    EXPECT_TRUE((Settings()->*t.stored)()) << t.box;
  }

  // The spin box sits on the second page, which has to be in front before keys are sent to it.
  ASSERT_TRUE(zelvo::test::ClickRow(Child<QListWidget>(dialog, "pageList"), 1));
  auto* spin = Child<QSpinBox>(dialog, "exporterCountSpinBox");
  // Starting from the 1 set in SetUp(), the keys step the stored count to 2, then 3, then back to
  // 2.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Settings()->maxExporterThread(), 2);
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(Settings()->maxExporterThread(), 3);
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(Settings()->maxExporterThread(), 2);
  // With the old text selected, the typed 5 replaces the 2. Without the selection the digit would
  // be added to it, and the result would be out of range.
  spin->selectAll();
  QTest::keyClicks(spin, "5");
  EXPECT_EQ(Settings()->maxExporterThread(), 5);
  // Typing past the range stays at the maximum.
  QTest::keyClicks(spin, "7");
  EXPECT_EQ(spin->value(), 5);
  // The title bar's close button keeps every change.
  dialog.close();
  EXPECT_EQ(Settings()->maxExporterThread(), 5);
  EXPECT_TRUE(Settings()->hardwareDecodingExport());
  EXPECT_TRUE(Settings()->hardwareEncodingExport());
  EXPECT_TRUE(Settings()->hardwareDecodingPreview());
}

TEST_F(CodecSettingDialogTest, CudaUncheckedDisabledNeverWritten) {
  // The key must be absent to begin with, otherwise the same check at the end would say nothing
  // about this dialog.
  ASSERT_FALSE(IniText().contains("cuda_accel"));
  CodecSettingDialog dialog(CodecSettingDialog::kMediaCodec, nullptr);
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  auto* cuda = Child<QCheckBox>(dialog, "useCUDA");
  EXPECT_EQ(cuda->text(), "Enable CUDA accelleration on Windows");
  EXPECT_FALSE(cuda->isChecked());
  EXPECT_FALSE(cuda->isEnabled());
  // Tries both mouse and keyboard, as a disabled box must ignore either one.
  zelvo::test::ClickButton(cuda);
  QTest::keyClick(cuda, Qt::Key_Space);
  EXPECT_FALSE(cuda->isChecked());
  // Escape closes the dialog before the file is read again, so a write made on closing would show
  // up too.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(IniText().contains("cuda_accel")) << IniText().toStdString();
}

// The current row and the visible page are separate states: arrow keys move only the row, while a
// click on a row also switches the page.
TEST_F(CodecSettingDialogTest, PagesFollowAPressNotTheArrowKeys) {
  CodecSettingDialog dialog(CodecSettingDialog::kMediaCodec, nullptr);
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  auto* list = Child<QListWidget>(dialog, "pageList");
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "Media Codec");
  EXPECT_EQ(list->item(1)->text(), "Misc");
  // Each item carries its page index in UserRole, here equal to its row.
  EXPECT_EQ(list->item(0)->data(Qt::UserRole).toInt(), 0);
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 1);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Page(dialog), 0);
  ASSERT_TRUE(zelvo::test::ClickRow(list, 1));
  EXPECT_EQ(Page(dialog), 1);
  ASSERT_TRUE(zelvo::test::ClickRow(list, 0));
  EXPECT_EQ(Page(dialog), 0);
  // Row and page now differ: row 1 is current while page 0 stays in front.
  zelvo::test::PressKeys(list, {Qt::Key_Down});
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(Page(dialog), 0);
  // Row 1 is already current, so this click changes no row, yet it must bring up page 1. The check
  // after Key_Up proves it: the row returns to 0 and the page is still 1.
  ASSERT_TRUE(zelvo::test::ClickRow(list, 1));
  zelvo::test::PressKeys(list, {Qt::Key_Up});
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Page(dialog), 1);
}

TEST_F(CodecSettingDialogTest, OpensOnTheAskedPage) {
  // The type is a plain int so that 7, which matches neither page, can be cast and passed in. Then
  // no row is current (-1) and the stack stays on page 0.
  const struct {
    int type;
    int row;
    int page;
  } cases[] = {{CodecSettingDialog::kMediaCodec, 0, 0}, {CodecSettingDialog::kMisc, 1, 1}, {7, -1, 0}};
  for (const auto& c : cases) {
    CodecSettingDialog dialog(static_cast<CodecSettingDialog::SettingType>(c.type), nullptr);
    EXPECT_EQ(Child<QListWidget>(dialog, "pageList")->currentRow(), c.row) << c.type;
    EXPECT_EQ(Page(dialog), c.page) << c.type;
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  }
}

TEST_F(CodecSettingDialogTest, ScreenshotsOfBothPages) {
  // Puts one checked box in the picture beside unchecked ones.
  Settings()->setHardwareDecodingExport(true);
  CodecSettingDialog dialog(CodecSettingDialog::kMediaCodec, nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  const QImage codec = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(codec));
  for (const char* name :
       {"pageList", "exporterCodecGroup", "exporterHwDec", "useCUDA", "playerCodecGroup", "settingsOkButton"}) {
    EXPECT_TRUE(zelvo::test::PartShows(codec, &dialog, dialog.findChild<QWidget*>(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(codec, "codec_setting_dialog_codec").isEmpty());

  // Parts of the second page can be looked for only after the click has brought it to the front,
  // hence a second grab.
  ASSERT_TRUE(zelvo::test::ClickRow(Child<QListWidget>(dialog, "pageList"), 1));
  const QImage misc = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(misc));
  for (const char* name : {"groupBox", "exporterCountSpinBox", "label_3"}) {
    EXPECT_TRUE(zelvo::test::PartShows(misc, &dialog, dialog.findChild<QWidget*>(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(misc, "codec_setting_dialog_misc").isEmpty());
}

}  // namespace codec_setting_dialog_test
