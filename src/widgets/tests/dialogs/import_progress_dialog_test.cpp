// The import progress window, driven the way the main window's import loop
// drives it.
#include "widgets/dialogs/import_progress_dialog.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"
#include "testsupport/hang_limit.h"

namespace import_progress_dialog_test {

using zelvo::ImportProgressDialog;

// The main window's loop over N paths: a cancel seen before a path stops the
// import; after each path the label and value move on. `import` stands for
// loading one file and may act on the dialog. Returns the paths loaded.
int ImportLoop(ImportProgressDialog& dialog, int count, const std::function<void(int)>& import) {
  int done = 0;
  for (int i = 0; i < count; ++i) {
    if (dialog.wasCanceled()) {
      dialog.setValue(count);
      break;
    }
    import(i);
    ++done;
    QCoreApplication::processEvents();
    dialog.setValue(done);
    dialog.setLabelText(QString("Loading file...(%1/%2)").arg(done).arg(count));
  }
  dialog.setValue(count);
  return done;
}

class ImportProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { zelvo::test::DialogsApp(); }
};

TEST_F(ImportProgressDialogTest, ThinBarWithoutTextWindowModal) {
  ImportProgressDialog dialog(QString("Loading files...(1/%1)").arg(5), "Cancel", 0, 5, nullptr);
  EXPECT_EQ(dialog.labelText(), "Loading files...(1/5)");
  EXPECT_EQ(dialog.windowTitle(), "Processing");
  EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog.minimumDuration(), 1000);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  const QList<QProgressBar*> bars = dialog.findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 1);
  EXPECT_FALSE(bars[0]->isTextVisible());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  EXPECT_EQ(bars[0]->height(), 5);
  EXPECT_EQ(bars[0]->maximumHeight(), 5);
  EXPECT_EQ(bars[0]->minimum(), 0);
  EXPECT_EQ(bars[0]->maximum(), 5);
  EXPECT_EQ(dialog.findChild<QPushButton*>()->text(), "Cancel");
}

TEST_F(ImportProgressDialogTest, LabelsAndHidingAtTheEnd) {
  for (const int count : {1, 3}) {
    ImportProgressDialog dialog(QString("Loading files...(1/%1)").arg(count), "Cancel", 0, count, nullptr);
    EXPECT_EQ(dialog.labelText(), QString("Loading files...(1/%1)").arg(count));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
    QStringList labels;
    QList<bool> shown;
    const int done = ImportLoop(dialog, count, [&](int) {
      labels << dialog.labelText();
      shown << dialog.isVisible();
    });
    EXPECT_EQ(done, count);
    QStringList expected{QString("Loading files...(1/%1)").arg(count)};
    for (int k = 1; k < count; ++k) expected << QString("Loading file...(%1/%2)").arg(k).arg(count);
    EXPECT_EQ(labels, expected);
    EXPECT_FALSE(shown.contains(false)) << count;
    // Reaching the maximum resets and hides the dialog.
    EXPECT_FALSE(dialog.isVisible()) << count;
    EXPECT_FALSE(dialog.wasCanceled());
  }
}

TEST_F(ImportProgressDialogTest, CancelDuringTheSecondOfFiveStopsBeforeTheThird) {
  ImportProgressDialog dialog(QString("Loading files...(1/%1)").arg(5), "Cancel", 0, 5, nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  QList<int> loaded;
  bool hiddenAtOnce = false;
  bool canceled = false;
  const int done = ImportLoop(dialog, 5, [&](int i) {
    if (i == 1) {
      QTest::mouseClick(dialog.findChild<QPushButton*>(), Qt::LeftButton);
      hiddenAtOnce = !dialog.isVisible();
      canceled = dialog.wasCanceled();
    }
    loaded << i;
  });
  EXPECT_TRUE(hiddenAtOnce);
  EXPECT_TRUE(canceled);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(loaded, (QList<int>{0, 1}));
  EXPECT_FALSE(dialog.isVisible());
  // Reaching the maximum resets the dialog, which forgets the press.
  EXPECT_FALSE(dialog.wasCanceled());
}

// Counts the resize events that reach a widget.
class ResizeCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) ++count;
    return false;
  }
};

TEST_F(ImportProgressDialogTest, ResizedOncePerResizeAfterTheLayout) {
  ImportProgressDialog dialog("Loading files...(1/2)", "Cancel", 0, 2, nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  auto* bar = dialog.findChild<QProgressBar*>();
  ResizeCounter counter;
  dialog.installEventFilter(&counter);
  // The dialog's width less the bar's at each signal: the same margin each
  // time once the bar was laid out for the new size.
  QList<int> margins;
  QObject::connect(&dialog, &ImportProgressDialog::resized, [&] { margins << dialog.width() - bar->width(); });
  QSignalSpy spy(&dialog, &ImportProgressDialog::resized);
  for (const int width : {460, 560}) {
    dialog.resize(width, dialog.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.width() == width; }, zelvo::test::kHangLimitMs));
    // The layout the resize asked for.
    QCoreApplication::processEvents();
  }
  EXPECT_GE(counter.count, 2);
  EXPECT_EQ(spy.count(), counter.count);
  ASSERT_FALSE(margins.isEmpty());
  for (const int margin : margins) EXPECT_EQ(margin, margins.first());
  EXPECT_EQ(dialog.width() - bar->width(), margins.first());
}

TEST_F(ImportProgressDialogTest, Screenshot) {
  ImportProgressDialog dialog("Loading file...(2/5)", "Cancel", 0, 5, nullptr);
  dialog.setValue(2);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  EXPECT_TRUE(zelvo::test::PartShows(shot, &dialog, dialog.findChild<QProgressBar*>()));
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "import_progress_dialog").isEmpty());
}

}  // namespace import_progress_dialog_test
