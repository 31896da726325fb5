// The custom aspect-ratio dialog filled as a user would: typed pairs, the
// checks of OK in their order, the ways out that change nothing, and its
// screenshot.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

#include "models/project_settings.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "widgets/dialogs/custom_ratio_dialog.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"

namespace custom_ratio_dialog_test {

using zelvo::CustomRatioDialog;
using zelvo::PanoAspectRatio;
using zelvo::test::MessageBoxResponder;

// Compared with the whole text of the message box, so the line break and the spelling have to
// match the dialog's string exactly.
constexpr char kDivisible[] = "Width should be divisible by 16,\nHeight should be divisble by 8.";
constexpr char kRange[] = "Width and height should be between 100 and 8192!";

class CustomRatioDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { zelvo::test::DialogsApp(); }
  static QLineEdit* Width(CustomRatioDialog& d) { return d.findChild<QLineEdit*>("widthEdit"); }
  static QLineEdit* Height(CustomRatioDialog& d) { return d.findChild<QLineEdit*>("heightEdit"); }
  // Waits until the window is exposed, so that keys and clicks reach a dialog that is on screen.
  // It returns void because ASSERT_TRUE needs that, and a failure there leaves this helper only.
  static void Show(CustomRatioDialog& d) {
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, zelvo::test::kHangLimitMs));
  }
};

// The rows pin the order of the checks. An empty field is reported first, although it would also
// fail the range. Range comes next: 9000 is no multiple of 16 (562.5) but gets the range message.
// Divisibility is last: 1000 is in range, and 1000 / 16 = 62.5 fails. An accepted 1920 x 1080 is
// stored as those numbers, not as 16:9.
TEST_F(CustomRatioDialogTest, OkChecksInOrderAndKeepsThePairUnreduced) {
  const struct {
    const char* width;
    const char* height;
    const char* warning;  // null: accepted with the typed pair
  } rows[] = {
      {"1920", "1080", nullptr},
      {"3840", "1600", nullptr},
      {"1920", "1088", nullptr},
      {"1000", "1000", kDivisible},  // a multiple of 8, not of 16
      {"1920", "1084", kDivisible},
      {"1920", "", "Width or height is empty!"},
      {"", "1080", "Width or height is empty!"},
      {"0", "1088", kRange},   // intermediate input of the validator
      {"96", "1088", kRange},  // a multiple of 16, but below the range
      {"1920", "0", kRange},
      {"9000", "1088", kRange},  // four digits above 8192 pass the validator
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.width) + " x " + row.height);
    // A new dialog for each row, so no text, ratio or result carries over from the row before.
    CustomRatioDialog dialog(nullptr);
    Show(dialog);
    EXPECT_TRUE(Width(dialog)->text().isEmpty());
    EXPECT_TRUE(Height(dialog)->text().isEmpty());
    QTest::keyClicks(Width(dialog), row.width);
    QTest::keyClicks(Height(dialog), row.height);
    EXPECT_EQ(Width(dialog)->text(), row.width);
    MessageBoxResponder responder;
    // The answer is queued before the click because the warning opens while the click is being
    // handled. For accepted rows nothing is queued, and the checks below require that no box
    // appeared.
    if (row.warning) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    QTest::mouseClick(dialog.findChild<QPushButton*>("aspectRatioDialogOk"), Qt::LeftButton);
    EXPECT_EQ(responder.unexpected(), 0);
    if (row.warning) {
      ASSERT_EQ(responder.seen().size(), 1);
      const auto& box = responder.seen()[0];
      EXPECT_EQ(box.text, row.warning);
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_EQ(box.title, "Zelvo");
      EXPECT_EQ(box.buttons, QStringList{"OK"});
      EXPECT_TRUE(dialog.isVisible());
      // Rejected is also the result of a dialog that has not finished. Together with isVisible()
      // it means that OK was refused and the user can correct the entry.
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      // 2:1 is the ratio a new dialog holds, so a refused pair must not have reached the field.
      EXPECT_EQ(dialog.ratio, (PanoAspectRatio{2, 1}));
      EXPECT_EQ(Width(dialog)->text(), row.width);  // left as typed
    } else {
      EXPECT_TRUE(responder.seen().isEmpty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.ratio, (PanoAspectRatio{QString(row.width).toInt(), QString(row.height).toInt()}));
    }
  }
}

TEST_F(CustomRatioDialogTest, ValidatorsRefuseLettersAndLongNumbers) {
  CustomRatioDialog dialog(nullptr);
  Show(dialog);
  // The validator works key by key: x and a are dropped, and the digits around them join up to
  // 1920.
  QTest::keyClicks(Width(dialog), "19x2a0");
  EXPECT_EQ(Width(dialog)->text(), "1920");
  QTest::keyClicks(Height(dialog), "10800");  // a fifth digit is refused
  EXPECT_EQ(Height(dialog)->text(), "1080");
  QTest::keyClicks(Height(dialog), "-");
  EXPECT_EQ(Height(dialog)->text(), "1080");
}

// Models a caller that copies the ratio only when exec() returns Accepted. Each of the three ways
// out must leave both the caller's pair and the dialog's own field alone.
TEST_F(CustomRatioDialogTest, CancelEscapeAndCloseKeepThePreviousRatio) {
  // The caller's ratio, accepted earlier.
  PanoAspectRatio stored{1920, 1088};
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    CustomRatioDialog dialog(nullptr);
    MessageBoxResponder responder;
    // Here the window handed to the callback is the ratio dialog itself. It types 3840 x 1600, a
    // pair that OK would accept, so an unchanged ratio is due to the way out and not to bad input.
    responder.inspect([](QWidget* box) {
      QTest::keyClicks(box->findChild<QLineEdit*>("widthEdit"), "3840");
      QTest::keyClicks(box->findChild<QLineEdit*>("heightEdit"), "1600");
    });
    // exec() blocks until the dialog closes, so the typing and the way out are both set up before
    // it is called.
    if (way == 0) responder.then(MessageBoxResponder::ClickText("Cancel"));
    if (way == 1) responder.then(MessageBoxResponder::Escape());
    if (way == 2) responder.then(MessageBoxResponder::Close());
    if (dialog.exec() == QDialog::Accepted) stored = dialog.ratio;
    EXPECT_TRUE(responder.allAnswered());
    ASSERT_EQ(responder.seen().size(), 1);
    // The only window seen is the dialog itself: leaving it with a filled-in pair raises no
    // warning or question.
    EXPECT_EQ(responder.seen()[0].title, "Customize Aspect Ratio");
    EXPECT_FALSE(responder.seen()[0].flags & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.ratio, (PanoAspectRatio{2, 1}));
    EXPECT_EQ(stored, (PanoAspectRatio{1920, 1088}));
  }
}

TEST_F(CustomRatioDialogTest, Screenshot) {
  CustomRatioDialog dialog(nullptr);
  Show(dialog);
  QTest::keyClicks(Width(dialog), "1920");
  QTest::keyClicks(Height(dialog), "1088");
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "custom_ratio_dialog").isEmpty());
  for (const char* name : {"widthEdit", "heightEdit", "aspectRatioDialogOk", "aspectRatioDialogCancel"}) {
    auto* widget = dialog.findChild<QWidget*>(name);
    // ASSERT stops the test at a missing widget, since the lines below dereference the pointer.
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(widget->isVisible()) << name;
    // mapTo() turns the widget's corner into dialog coordinates, which are those of the grab. The
    // part must lie wholly inside the picture, and its cut-out must not be blank.
    EXPECT_TRUE(shot.rect().contains(QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size()))) << name;
    EXPECT_FALSE(zelvo::test::LooksBlank(shot.copy(QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size()))))
        << name;
  }
  EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "Please enter aspect ratio in pixels");
}

}  // namespace custom_ratio_dialog_test
