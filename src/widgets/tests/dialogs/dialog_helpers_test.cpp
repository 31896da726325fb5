// The dialogs' test helpers: the folder dialog answered, the unchanged
// settings-file check, presses on rows and combo entries, and grabs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/workspace_settings.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/testsupport.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"

namespace dialog_helpers_test {

using zelvo::WorkspaceSettings;
using zelvo::test::MessageBoxResponder;

TEST(ExportDialogHelpersTest, FolderDialogIsAnsweredOrCancelled) {
  zelvo::test::DialogsApp();
  zelvo::test::TempDir dir;
  const QString chosen = QString::fromStdString(dir.File("exports"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  const auto options = QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks;

  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::ChooseFolder(chosen)).then(MessageBoxResponder::Escape());
  EXPECT_EQ(QFileDialog::getExistingDirectory(nullptr, "Select Save Destination", QDir::homePath(), options),
            chosen);
  EXPECT_EQ(QFileDialog::getExistingDirectory(nullptr, "Select Save Destination", chosen, options),
            QString());
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(responder.seen()[0].className, "QFileDialog");
  EXPECT_EQ(responder.seen()[0].title, "Select Save Destination");
  EXPECT_EQ(responder.unexpected(), 0);

  // A folder answer given to a message box is refused, not hung on.
  responder.then(MessageBoxResponder::ChooseFolder(chosen));
  QMessageBox::information(nullptr, "Title", "Text");
  EXPECT_EQ(responder.unexpected(), 1);
}

// A dialog whose OK writes the last visited folder, as the export dialogs do.
class FolderWritingDialog : public QDialog {
 public:
  FolderWritingDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      WorkspaceSettings::singleton()->setLastVisitedDir(QDir::tempPath());
      accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }
};

TEST(ExportDialogHelpersTest, UnchangedSettingsFileCatchesAWrite) {
  zelvo::test::DialogsApp();
  const QString ini = zelvo::test::UseTemporaryStartupIni();
  EXPECT_EQ(WorkspaceSettings::singleton()->fileName(), ini);
  EXPECT_TRUE(ini.startsWith(QDir::homePath()));
  WorkspaceSettings::singleton()->setLanguage("en");  // a file with something in it
  const auto sync = [] { WorkspaceSettings::singleton()->sync(); };
  zelvo::test::UnchangedFile check(ini, sync);
  EXPECT_FALSE(check.before().isEmpty());

  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::ClickText("Cancel"));
  {
    FolderWritingDialog dialog;
    dialog.exec();
  }
  EXPECT_TRUE(check.unchanged()) << check.changes().toStdString();
  EXPECT_TRUE(check.changes().isEmpty());

  responder.then(MessageBoxResponder::ClickText("OK"));
  {
    FolderWritingDialog dialog;
    dialog.exec();
  }
  EXPECT_EQ(responder.unexpected(), 0);
  EXPECT_FALSE(check.unchanged());
  EXPECT_TRUE(check.changes().contains("last_visit_dir")) << check.changes().toStdString();
}

// A combo box whose popup is a list widget, as the bit-rate choice is.
QComboBox* RatesCombo(QWidget* parent, const QStringList& entries) {
  auto* rates = new QListWidget(parent);
  rates->addItems(entries);
  auto* combo = new QComboBox(parent);
  combo->setModel(rates->model());
  combo->setView(rates);
  return combo;
}

TEST(ExportDialogHelpersTest, RowPressesComboEntriesAndKeys) {
  zelvo::test::DialogsApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* pages = new QListWidget(&window);
  pages->addItems({"Video", "Image", "Misc"});
  layout->addWidget(pages);
  auto* combo = RatesCombo(&window, {"Original", "100Mbps", "60Mbps", "30Mbps", "Customize"});
  auto* rates = static_cast<QListWidget*>(combo->view());
  layout->addWidget(combo);
  window.resize(300, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, zelvo::test::kHangLimitMs));

  QList<int> pressed;
  QObject::connect(pages, &QListWidget::itemPressed, [&](QListWidgetItem* item) { pressed << pages->row(item); });
  ASSERT_TRUE(zelvo::test::PressRow(pages, 2));
  EXPECT_EQ(pressed, QList<int>{2});
  EXPECT_EQ(pages->currentRow(), 2);
  EXPECT_FALSE(zelvo::test::PressRow(pages, 3));

  // Arrow keys move the selection without a press.
  pages->setFocus();
  zelvo::test::PressKeys(pages, {Qt::Key_Up, Qt::Key_Up});
  EXPECT_EQ(pages->currentRow(), 0);
  EXPECT_EQ(pressed.size(), 1);

  QList<int> ratePressed;
  QObject::connect(rates, &QListWidget::itemPressed, [&](QListWidgetItem* item) { ratePressed << rates->row(item); });
  QSignalSpy activated(combo, QOverload<int>::of(&QComboBox::activated));
  ASSERT_TRUE(zelvo::test::ChooseComboEntry(combo, 4));
  EXPECT_EQ(combo->currentText(), "Customize");
  EXPECT_EQ(ratePressed, QList<int>{4});
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated[0][0].toInt(), 4);
  ASSERT_TRUE(zelvo::test::ChooseComboEntry(combo, 1));
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_FALSE(zelvo::test::ChooseComboEntry(combo, 5));
}

// Another program on the shared display taking the input focus deactivates
// this one, which closes its popups: the pick opens the list again.
TEST(ExportDialogHelpersTest, ComboEntryIsPickedAfterTheListClosedOnItsOwn) {
  zelvo::test::DialogsApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* combo = RatesCombo(&window, {"Original", "100Mbps", "60Mbps"});
  layout->addWidget(combo);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, zelvo::test::kHangLimitMs));

  struct DeactivateOnFirstShow : QObject {
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show && ++shows == 1)
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::ApplicationDeactivate));
      return false;
    }
  } filter;
  combo->view()->installEventFilter(&filter);
  ASSERT_TRUE(zelvo::test::ChooseComboEntry(combo, 2));
  // At least the reopening; another program on the display may take the
  // focus again meanwhile, and the pick then opens the list once more.
  EXPECT_GE(filter.shows, 2);
  EXPECT_EQ(combo->currentText(), "60Mbps");
}

TEST(ExportDialogHelpersTest, BlankGrabsAreToldFromPaintedOnes) {
  zelvo::test::DialogsApp();
  QImage flat(200, 100, QImage::Format_RGB32);
  flat.fill(QColor(35, 35, 35));
  EXPECT_TRUE(zelvo::test::LooksBlank(flat));
  EXPECT_TRUE(zelvo::test::LooksBlank(QImage()));
  // Many colours on a tiny patch of an otherwise flat image: still blank.
  QImage speck = flat;
  for (int i = 0; i < 10; ++i) speck.setPixel(i, 0, qRgb(i * 20, 0, 0));
  EXPECT_TRUE(zelvo::test::LooksBlank(speck));
  QImage painted = flat;
  {
    QPainter painter(&painted);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 210, 0));
    painter.drawEllipse(QRect(20, 10, 120, 80));
  }
  EXPECT_FALSE(zelvo::test::LooksBlank(painted));
  EXPECT_EQ(zelvo::test::DistinctColours(flat), 1);

  // A dialog in the dark style with one line of text.
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("Export Tasks", &dialog));
  dialog.resize(200, 60);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, zelvo::test::kHangLimitMs));
  const QImage shot = zelvo::test::GrabWidget(&dialog);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  const QString path = zelvo::test::SaveScreenshot(shot, "dialog_helpers_label");
  ASSERT_FALSE(path.isEmpty());
  const QImage back(path);
  EXPECT_EQ(back.size(), shot.size());
  QFile::remove(path);
}

}  // namespace dialog_helpers_test
