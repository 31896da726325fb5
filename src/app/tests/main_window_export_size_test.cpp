// The editor's largest video exports open again, made as a user makes them:
// capture mode and a ratio chosen in the player's tool bar, the largest size
// the export dialog takes at that ratio typed into it, the task run through
// the queue, and the file opened as any file is, its first frame shown.
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>

#include "main_window_fixture.h"
#include "models/custom_item_model.h"
#include "models/persistent_export_param.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/dialogs/export_tasks_list.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"

namespace zelvo::test {
namespace {

// A frame of some hundred million pixels takes a while to render, encode and
// decode in software; the limit only ends a hang.
constexpr int kLargeExportLimitMs = 4 * kHangLimitMs;

// Selects the field's text and types `text` over it, then tabs away, as a
// user does: editing finishes and the other size follows.
void TypeOver(QLineEdit* field, const QString& text) {
  // The dialog has the keyboard once the window system made it active.
  EXPECT_TRUE(QTest::qWaitForWindowActive(field->window(), kHangLimitMs));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Tab);
}

class LargestExportTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (app) savedFolder = WorkspaceSettings::singleton()->lastVisitedDir();
  }
  void TearDown() override {
    if (app) WorkspaceSettings::singleton()->setLastVisitedDir(savedFolder);
    MainWindowTest::TearDown();
  }
  QString savedFolder;
};

TEST_F(LargestExportTest, LargestSizeOfARatioExportsAndOpensAgain) {
  SmallClip spec;
  spec.name = "VID_20260101_122000_00_040";
  spec.width = 256;
  spec.frames = 2;
  TempDir sources;
  const QString clip = QPath(MakeSmallClip(sources.path(), spec).Path());
  TempDir out;
  WorkspaceSettings::singleton()->setLastVisitedDir(QDir(QPath(out.path())).canonicalPath());
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* bar = window->player()->toolBar();

  const struct {
    const char* name;
    int ratioEntry;                       // in the tool bar's ratio menu
    const char* customWidth;              // typed into the custom ratio dialog
    const char* customHeight;
    const char* field;                    // of the export dialog, typed into
    const char* typed;
    int width, height;
  } cases[] = {
      // The most pixels a 9:16 picture may have.
      {"9:16", 2, nullptr, nullptr, "outWidth", "7664", 7664, 13624},
      // The longest side, reached through the height.
      {"custom 8192:512", 5, "8192", "512", "outHeight", "1024", 16384, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ImportAndWait(clip));
    if (app->previewerMode != CAPTURE_MODE) {
      QTest::mouseClick(window->player()->switcher()->captureModeButton, Qt::LeftButton);
    }
    ASSERT_EQ(app->previewerMode, CAPTURE_MODE);
    {
      MessageBoxResponder ratioDialog;
      if (c.customWidth) {
        ratioDialog
            .inspect([&](QWidget* box) {
              QTest::keyClicks(box->findChild<QLineEdit*>("widthEdit"), c.customWidth);
              QTest::keyClicks(box->findChild<QLineEdit*>("heightEdit"), c.customHeight);
            })
            .then(MessageBoxResponder::ClickText("OK"));
      }
      ClickMenuEntry(bar->aspectRatioButton, bar->aspectRatioMenu()->actions().value(c.ratioEntry));
      ASSERT_TRUE(ratioDialog.allAnswered());
      ASSERT_EQ(ratioDialog.unexpected(), 0);
    }
    // Paused, so that every frame presented from here on is the export's.
    if (canvas->isPlaying()) QTest::mouseClick(bar->playButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !canvas->isPlaying(); }));

    // The ratio is a change of the document: the user saves it first.
    const bool modified = window->isWindowModified();
    QString hint;
    // The record the dialog fills is the task queued.
    std::shared_ptr<PersistentExportParam> task;
    MessageBoxResponder boxes;
    if (modified) boxes.then(MessageBoxResponder::Click(QMessageBox::Ok));
    boxes
        .inspect([&](QWidget* box) {
          auto* dialog = qobject_cast<VideoExportSettings*>(box);
          if (!dialog) return;
          task = dialog->exportParam;
          auto* field = box->findChild<QLineEdit*>(c.field);
          hint = field->toolTip();
          TypeOver(field, c.typed);
        })
        .then(MessageBoxResponder::ClickText("OK"))
        .then(MessageBoxResponder::Escape());  // the task table it shows
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, kHangLimitMs));
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);  // File > Export
    ASSERT_TRUE(boxes.allAnswered());
    ASSERT_EQ(boxes.unexpected(), 0);
    ASSERT_EQ(boxes.seen().size(), modified ? 3 : 2);
    EXPECT_EQ(boxes.seen()[modified ? 1 : 0].className, "zelvo::VideoExportSettings");
    EXPECT_EQ(boxes.seen().back().className, "zelvo::ExportTasksList");
    EXPECT_TRUE(hint.contains(QString("%1 x %2").arg(c.width).arg(c.height))) << hint.toStdString();
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->width, c.width);
    ASSERT_EQ(task->height, c.height);
    const QString output = task->outputPath;

    ExportTasksList* table = window->tasksList();
    int row = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
          return table->findRowIndex(output, &row) &&
                 table->model()->item(row, ExportTasksList::kStatusColumn)->data(ExportTasksList::kStatusCodeRole).toInt() ==
                     ExportTasksList::kEnded;
        },
        kLargeExportLimitMs));
    ASSERT_EQ(table->model()->item(row, ExportTasksList::kStatusColumn)->text(), "Finished");

    // Opened as any file: no message, the preview prepared, and the file's
    // own first frame presented at its full size.
    PresentedFrames frames(canvas->getPreviewer()->GetDelegate().get());
    QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
    MessageBoxResponder noMessage;
    ASSERT_TRUE(ImportAndWait(output, kLargeExportLimitMs));
    ASSERT_TRUE(WaitUntil([&] {
      const auto shown = canvas->getPreviewer()->GetDelegate()->PresentedAsset();
      return shown && QString::fromStdString(shown->Path()) == output;
    }));
    ASSERT_FALSE(frames.Times().empty());
    EXPECT_EQ(frames.Times().front(), 0);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(noMessage.seen().isEmpty());
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(output);
    EXPECT_EQ(metadata.width, c.width);
    EXPECT_EQ(metadata.height, c.height);
    EXPECT_TRUE(WaitForPicture(window.get(), canvas));
    Grab(QString("largest_export_reopened_%1").arg(c.ratioEntry));
  }
}

}  // namespace
}  // namespace zelvo::test
