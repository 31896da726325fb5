// The footage panel: the drop hint, imports, removal through the delete
// button, and how it looks with files listed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "testsupport/camera_file.h"
#include "utilities/metadata_cache.h"
#include "models/project_manager.h"
#include "widgets/custom_button.h"
#include "widgets/footage_list_panel.h"
#include "widgets/footage_list_widget.h"
#include "widgets/tests/panels_test_app.h"

namespace zelvo::test {
namespace footage_panel_test {

// Drives a real FootageListPanel with mouse clicks and checks its list, its drop hint and the
// previewFile signals it sends. Files are first written to a temporary directory, then added to a
// panel already shown by ShowAt, because visibility and row positions mean little before that. The
// panel only asks for previews, so the tests call setCurrentSource on the shared PanelsApp()
// themselves to make a file the active one. The remaining tests pin the look of the hint and of a
// filled panel.
QStringList CameraFiles(const TempDir& dir, const std::vector<std::string>& names) {
  QStringList paths;
  for (const std::string& name : names) {
    CameraFileSpec spec;
    spec.media = MakeMediaBytes(128);
    WriteCameraFile(dir.File(name), spec);
    // Same order as `names`, so the tests can use paths[i] for the file in row i.
    paths << QPath(dir.File(name));
  }
  return paths;
}

// Matches the whole tooltip exactly and returns the first hit, or nullptr when no button carries
// that tip.
CustomButton* ButtonWithTip(QWidget& panel, const QString& tip) {
  for (CustomButton* button : panel.findChildren<CustomButton*>()) {
    if (button->toolTip() == tip) return button;
  }
  return nullptr;
}

// The click goes to the viewport because visualItemRect gives viewport coordinates. The row must
// exist in a list that is already laid out.
void ClickPanelRow(FootageListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(list->item(row)).center());
}

using FootagePanelTest = PanelsTest;

TEST_F(FootagePanelTest, DropHintUntilTheFirstImportAndAfterTheLastRemoval) {
  TempDir dir;
  const QStringList paths = CameraFiles(dir, {"VID_20260101_120000_00_001.tavv", "IMG_20260101_120100_00_002.tavp"});
  FootageListPanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(260, 500)));
  FootageListWidget* list = panel.footageList();
  auto* hint = panel.findChild<FootageListPlaceHolder*>();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_FALSE(list->isVisible());

  // Attached before the first import, so the counts below are totals: previews goes 0, 1, 2 and
  // stays at 2.
  QSignalSpy previews(&panel, &FootageListPanel::previewFile);
  QSignalSpy cleared(&panel, &FootageListPanel::footageListCleared);
  // An empty import must neither preview anything nor swap the hint for the list.
  panel.addFootage({});
  EXPECT_EQ(previews.count(), 0);
  EXPECT_TRUE(hint->isVisible());

  panel.addFootage(paths);
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(hint->isVisible());
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentRow(), 0);
  // One preview for the whole batch of two, and it is for the first file.
  ASSERT_EQ(previews.count(), 1);
  EXPECT_EQ(previews.at(0).at(0).toString(), paths[0]);
  // What the main window's preview command does with it.
  PanelsApp()->setCurrentSource(paths[0]);

  panel.addFootage({paths[1]});  // listed already: previewed again, no new row
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentRow(), 1);
  ASSERT_EQ(previews.count(), 2);
  EXPECT_EQ(previews.at(1).at(0).toString(), paths[1]);

  // A disabled panel greys the delete button but keeps the list usable.
  CustomButton* remove = ButtonWithTip(panel, "Delete Footage");
  ASSERT_NE(remove, nullptr);
  panel.enableUIStates(false, paths[0]);
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_TRUE(list->isEnabled());
  // Must be enabled again here, as a disabled button would ignore the delete click further down.
  panel.enableUIStates(true, paths[0]);
  EXPECT_TRUE(remove->isEnabled());

  // The plain click selects row 0 alone and the Shift click extends the selection to row 1, so one
  // press of the button removes both.
  ClickPanelRow(list, 0);
  ClickPanelRow(list, 1, Qt::ShiftModifier);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(list->isVisible());
  EXPECT_TRUE(hint->isVisible());
  // Still the two from the imports: with no file left, the removal has nothing to preview.
  EXPECT_EQ(previews.count(), 2);

  // Collapsing hides everything below the header strip.
  panel.onCollapseClicked();
  // The list is empty, so the hint was showing until now; only the collapse can have hidden it.
  EXPECT_FALSE(hint->isVisible());
  EXPECT_FALSE(panel.findChild<QWidget*>("footageButtonsSection")->isVisible());
  EXPECT_TRUE(panel.findChild<QWidget*>("footageCollapseSection")->isVisible());
}

// Rows 1 (active) and 2 are removed together. The next preview must skip row 2, which is going as
// well, and land on row 3.
TEST_F(FootagePanelTest, SelectionOrderNeverPreviewsARemovedFile) {
  TempDir dir;
  const QStringList paths = CameraFiles(
      dir, {"VID_20260101_120000_00_001.tavv", "VID_20260101_120100_00_002.tavv",
            "VID_20260101_120200_00_003.tavv", "VID_20260101_120300_00_004.tavv"});
  FootageListPanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(260, 500)));
  panel.addFootage(paths);
  PanelsApp()->setCurrentSource(paths[0]);
  FootageListWidget* list = panel.footageList();
  // The active file was paths[0] just before, so the check after this proves that the double click
  // itself changed it.
  DoubleClickAt(list->viewport(), list->visualItemRect(list->item(1)).center());
  ASSERT_EQ(PanelsApp()->currentSource, paths[1]);

  // The row after the active one first, then the active one.
  ClickPanelRow(list, 2);
  // Control adds row 1 to the selection and keeps row 2 in it.
  ClickPanelRow(list, 1, Qt::ControlModifier);
  // Created after the double click, so it counts only what the removal sends.
  QSignalSpy previews(&panel, &FootageListPanel::previewFile);
  QTest::mouseClick(ButtonWithTip(panel, "Delete Footage"), Qt::LeftButton);
  ASSERT_EQ(previews.count(), 1);
  EXPECT_EQ(previews.at(0).at(0).toString(), paths[3]);
  ASSERT_EQ(list->count(), 2);
  // Old rows 0 and 3 remain, so the fourth file has moved up from row 3 to row 1.
  EXPECT_EQ(list->item(1)->data(FootageListWidget::kPathRole).toString(), paths[3]);
}

TEST_F(FootagePanelTest, DropHintForm) {
  FootageListPlaceHolder hint;
  EXPECT_EQ(hint.objectName(), "footageListPlaceHolder");
  EXPECT_EQ(hint.size(), QSize(305, 403));
  auto* frame = hint.findChild<QFrame*>("footagePlaceHolder");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
  EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
  // The picture sits in the label named "label" and the text in the one named "image"; lookups by
  // name rely on this pairing.
  auto* picture = hint.findChild<QLabel*>("label");
  auto* text = hint.findChild<QLabel*>("image");
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(text, nullptr);
  // ReturnByValue picks the overload that returns a QPixmap, which is null when none was set.
  EXPECT_FALSE(picture->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(picture->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
  EXPECT_EQ(picture->styleSheet(), "border: none;");
  EXPECT_EQ(text->text(), "Drag&Drop 360 degree video/picture here\nSupport mp4, mp3, tavp, tavv");
  EXPECT_EQ(text->alignment(), Qt::AlignHCenter | Qt::AlignTop);
  EXPECT_EQ(text->font().family(), QString::fromUtf8("微软雅黑"));
  EXPECT_EQ(text->font().pointSize(), 10);
  // A palette holds separate colours for each group, so a colour set for Active alone would be
  // lost once the window is inactive or disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QPalette palette = text->palette();
    EXPECT_EQ(palette.color(group, QPalette::WindowText), QColor(191, 191, 191));
    EXPECT_EQ(palette.color(group, QPalette::ButtonText), QColor(191, 191, 191));
    EXPECT_EQ(palette.color(group, QPalette::Window), QColor(35, 35, 35));
    EXPECT_EQ(palette.color(group, QPalette::Base), QColor(35, 35, 35));
  }
}

TEST_F(FootagePanelTest, ScreenshotWithThreeFiles) {
  TempDir dir;
  const QStringList paths = CameraFiles(
      dir, {"VID_20260101_120000_00_001.tavv", "IMG_20260101_120100_00_002.tavp",
            "VID_20260101_120200_00_003.tavv"});
  FootageListPanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(260, 420)));
  // Taken before the import, to be compared with the filled panel at the end.
  const QImage empty = panel.grab().toImage();
  panel.addFootage(paths);
  PanelsApp()->setCurrentSource(paths[0]);
  panel.footageList()->item(2)->setSelected(true);
  panel.enableUIStates(true, paths[0]);
  QCoreApplication::processEvents();
  const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save("footage_panel.png"));
  EXPECT_TRUE(empty.save("footage_panel_empty.png"));
  EXPECT_GT(CountColours(shot), 8);
  // At 260 by 420 this is pixel (258, 210), near the right edge at half height. It is the
  // reference colour for the checks below.
  const QRgb background = shot.pixel(shot.width() - 2, shot.height() / 2);
  for (const char* name : {"footageLabelsSection", "footageButtonsSection"}) {
    EXPECT_TRUE(ShowsSomething(shot, &panel, panel.findChild<QWidget*>(name), background)) << name;
  }
  FootageListWidget* list = panel.footageList();
  for (int row = 0; row < 3; ++row) {
    // Moved from viewport to panel coordinates, since the picture shows the whole panel.
    const QRect rect = list->visualItemRect(list->item(row)).translated(list->viewport()->mapTo(&panel, QPoint()));
    bool drawn = false;
    for (int x = rect.left(); x < rect.right() && !drawn; ++x) {
      // The mask drops the alpha byte; one differing pixel on the row's middle line is enough.
      drawn = (shot.pixel(x, rect.center().y()) & 0xffffff) != (background & 0xffffff);
    }
    EXPECT_TRUE(drawn) << row;
  }
  // Converted to the format of `shot`, so that a mere difference in format cannot make the images
  // unequal.
  EXPECT_NE(shot, empty.convertToFormat(QImage::Format_RGB32));
}

}  // namespace footage_panel_test
}  // namespace zelvo::test
