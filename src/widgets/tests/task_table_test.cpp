// The task table's view and delegate: button geometry, clicks, hover,
// the pressed look and the override cursor.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include "widgets/abstract_no_focus_delegate.h"
#include "widgets/custom_table_view.h"
#include "widgets/tests/widgets_test_app.h"

namespace task_table_test {

using zelvo::test::NearColor;

// Feeds mouse events to the task table and checks the signals, cursor, tool tips and pixels that
// result. Events take one of two paths: TaskTable::Send calls the delegate's editorEvent directly
// and returns whether it consumed the event, while events sent to the viewport pass through the
// view first, as a user's do. Positions come from visualRect and buttonRect, so the tests follow
// the layout. The override cursor belongs to the application and outlives a table, so a test that
// ends on a button has to restore it.
QMouseEvent MouseAt(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  // Qt reports the buttons still held after the event: a press includes its own button, a release
  // no longer does.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  // The global position is the local one plus a fixed offset, not the view's real place on the
  // screen.
  return QMouseEvent(type, pos, pos + QPoint(300, 200), type == QEvent::MouseMove ? Qt::NoButton : button,
                     buttons, Qt::NoModifier);
}

struct TaskTable {
  TaskTable() : model(3, 4), view(nullptr), delegate(&view, nullptr) {
    for (int r = 0; r < 3; ++r) {
      // The model takes ownership of the items. Row 1, column 2 reads "r1c2"; column 3 stays
      // without text because the buttons are drawn there.
      for (int c = 0; c < 4; ++c) model.setItem(r, c, new QStandardItem(c == 3 ? QString() : QString("r%1c%2").arg(r).arg(c)));
    }
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    // Without tracking, QApplication drops moves made with no button held; the view passes the
    // setting on to its viewport.
    view.setMouseTracking(true);
    // The view finds the cell under the mouse and the delegate paints it, so the row highlight
    // depends on this connection.
    QObject::connect(&view, &CustomTableView::hoverIndexChanged, &delegate, &CustomTableViewDelegate::onHoverIndexChanged);
    view.verticalHeader()->hide();
    view.setGeometry(100, 100, 420, 200);
    // Four columns of 100 px fit into the 420 px width, and three rows of 40 px end at y 120,
    // which leaves empty space below them for the hover test.
    for (int c = 0; c < 4; ++c) view.setColumnWidth(c, 100);
    for (int r = 0; r < 3; ++r) view.setRowHeight(r, 40);
  }
  // Holds just what the direct calls need: the cell's rectangle, from which the buttons are
  // placed, and the enabled state.
  QStyleOptionViewItem Option(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.rect = view.visualRect(index);
    option.state = QStyle::State_Enabled;
    return option;
  }
  bool Send(QEvent::Type type, const QModelIndex& index, QPoint pos) {
    QMouseEvent event = MouseAt(type, pos);
    return delegate.editorEvent(&event, &model, Option(index), index);
  }
  // The order matters: the delegate is built with the view's address, so the view has to exist
  // first. Destruction runs backwards, and the model goes last.
  QStandardItemModel model;
  CustomTableView view;
  CustomTableViewDelegate delegate;
};

TEST(CustomTableViewDelegateTest, ButtonRectanglesOfACell) {
  zelvo::test::WidgetsApp();
  TaskTable table;
  ASSERT_EQ(table.delegate.buttonCount(), 2);
  struct Case {
    QRect cell;
    QRect first, second;
  };
  // The second button starts 16 + 5 = 21 px after the first. In the last case (30 - 37) / 2 gives
  // -3 and (13 - 16) / 2 gives -1, hence x 10 - 3 = 7 and y 5 - 1 = 4; rounding down would give 6
  // and 3.
  const Case cases[] = {
      // (100 - 2 x 16 - 5) / 2 = 31, (40 - 16) / 2 = 12.
      {QRect(0, 0, 100, 40), QRect(31, 12, 16, 16), QRect(52, 12, 16, 16)},
      {QRect(300, 80, 100, 40), QRect(331, 92, 16, 16), QRect(352, 92, 16, 16)},
      // Narrower and lower than the buttons: division toward zero.
      {QRect(10, 5, 30, 13), QRect(7, 4, 16, 16), QRect(28, 4, 16, 16)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.delegate.buttonRect(c.cell, 0), c.first) << c.cell.x();
    EXPECT_EQ(table.delegate.buttonRect(c.cell, 1), c.second) << c.cell.x();
  }
}

TEST(CustomTableViewDelegateTest, ClicksOnTheButtonsBecomeSignals) {
  zelvo::test::WidgetsApp();
  TaskTable table;
  table.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view, zelvo::test::kHangLimitMs));
  QSignalSpy open(&table.delegate, &CustomTableViewDelegate::openInFolderClicked);
  QSignalSpy remove(&table.delegate, &CustomTableViewDelegate::deleteTaskClicked);
  QSignalSpy retry(&table.delegate, &CustomTableViewDelegate::retryExportClicked);
  const QModelIndex ops = table.model.index(1, 3);
  const QRect cell = table.view.visualRect(ops);
  struct Case {
    const char* where;
    QPoint pos;
    bool consumed;
    int opens, removes;
  };
  // topRight is the last pixel inside the first image, 15 px from its left edge. Adding 3 gives
  // 18, within the gap between 16 and 21.
  const Case cases[] = {
      {"folder image", table.delegate.buttonRect(cell, 0).center(), true, 1, 0},
      {"delete image", table.delegate.buttonRect(cell, 1).center(), true, 0, 1},
      {"between the images", table.delegate.buttonRect(cell, 0).topRight() + QPoint(3, 2), false, 0, 0},
      {"cell corner", cell.topLeft() + QPoint(1, 1), false, 0, 0},
  };
  for (const Case& c : cases) {
    open.clear();
    remove.clear();
    EXPECT_EQ(table.Send(QEvent::MouseButtonPress, ops, c.pos), c.consumed) << c.where;
    EXPECT_EQ(table.Send(QEvent::MouseButtonRelease, ops, c.pos), c.consumed) << c.where;
    // Counted after both press and release, so a full click must give exactly one signal, not one
    // per event.
    EXPECT_EQ(open.count(), c.opens) << c.where;
    EXPECT_EQ(remove.count(), c.removes) << c.where;
    if (c.opens) {
      EXPECT_EQ(open[0][0].value<QModelIndex>(), ops);
    }
    if (c.removes) {
      EXPECT_EQ(remove[0][0].value<QModelIndex>(), ops);
    }
  }
  // This spy is not cleared in the loop, so zero covers all the cases together.
  EXPECT_EQ(retry.count(), 0);

  // Through the real view: a user's press and release on the folder image.
  open.clear();
  // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
  // view.
  const QPoint folder = table.delegate.buttonRect(table.view.visualRect(table.model.index(2, 3)), 0).center();
  QTest::mouseClick(table.view.viewport(), Qt::LeftButton, {}, folder);
  ASSERT_EQ(open.count(), 1);
  EXPECT_EQ(open[0][0].value<QModelIndex>(), table.model.index(2, 3));

  // Other columns are never consumed, and the base is not asked: it would
  // toggle a checkable item under the mouse.
  auto* item = table.model.item(0, 2);
  item->setCheckable(true);
  item->setCheckState(Qt::Unchecked);
  const QModelIndex check = table.model.index(0, 2);
  QStyleOptionViewItem option = table.Option(check);
  // The style computes the place of the check box from these features; the plain option from
  // Option() has none.
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.text = item->text();
  const QPoint box = QApplication::style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &table.view).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseMove}) {
    EXPECT_FALSE(table.Send(type, check, box));
  }
  EXPECT_EQ(item->checkState(), Qt::Unchecked);
  // The using declaration makes the protected editorEvent callable. This plain delegate is the
  // control: the same position must toggle the item here, or the unchanged state above would prove
  // nothing.
  struct Base : QStyledItemDelegate {
    using QStyledItemDelegate::editorEvent;
  } base;
  QMouseEvent press = MouseAt(QEvent::MouseButtonPress, box), release = MouseAt(QEvent::MouseButtonRelease, box);
  base.editorEvent(&press, &table.model, option, check);
  base.editorEvent(&release, &table.model, option, check);
  EXPECT_EQ(item->checkState(), Qt::Checked) << "the probe must be able to toggle";
}

TEST(CustomTableViewDelegateTest, OverrideCursorAndToolTipFollowTheButtons) {
  zelvo::test::WidgetsApp();
  TaskTable table;
  table.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view, zelvo::test::kHangLimitMs));
  const QModelIndex ops = table.model.index(0, 3);
  const QRect cell = table.view.visualRect(ops);
  const QPoint folder = table.delegate.buttonRect(cell, 0).center();
  const QPoint del = table.delegate.buttonRect(cell, 1).center();

  // Six moves over buttons must leave a single cursor level. If each move pushed one, the single
  // event outside the buttons below would still leave five.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(table.Send(QEvent::MouseMove, ops, folder));
    EXPECT_EQ(QToolTip::text(), "Open in folder");
    EXPECT_TRUE(table.Send(QEvent::MouseMove, ops, del));
    EXPECT_EQ(QToolTip::text(), "Delete");
  }
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  // The next event elsewhere in the column pops the one level pushed.
  EXPECT_FALSE(table.Send(QEvent::MouseMove, ops, cell.topLeft() + QPoint(1, 1)));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // A press on a button pushes nothing.
  EXPECT_TRUE(table.Send(QEvent::MouseButtonPress, ops, folder));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(CustomTableViewDelegateTest, PressedAndHoveredButtonLooks) {
  zelvo::test::StyledApp();
  TaskTable table;
  table.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view, zelvo::test::kHangLimitMs));
  const QModelIndex ops = table.model.index(0, 3);
  const QPoint folder = table.delegate.buttonRect(table.view.visualRect(ops), 0).center();
  // The user's events reach the delegate through the view.
  auto send = [&](QEvent::Type type, QPoint pos) {
    QMouseEvent event = MouseAt(type, pos);
    QApplication::sendEvent(table.view.viewport(), &event);
  };
  struct Case {
    const char* what;
    QEvent::Type event;
    QPoint pos;
    const char* image;
  };
  // The rows build on each other: the delegate keeps the state the previous event left. After the
  // release the normal image is expected, although the mouse is still over the button.
  const Case cases[] = {
      {"normal", QEvent::MouseMove, table.view.visualRect(ops).topLeft() + QPoint(1, 1), ":/dialog/folder"},
      {"hovered", QEvent::MouseMove, folder, ":/dialog/folderh"},
      {"pressed", QEvent::MouseButtonPress, folder, ":/dialog/folderd"},
      {"released", QEvent::MouseButtonRelease, folder, ":/dialog/folder"},
  };
  for (const Case& c : cases) {
    send(c.event, c.pos);
    // grab() paints the viewport anew, so the delegate draws its current state. The button's
    // centre pixel is then compared with the centre of the image file.
    const QImage look = table.view.viewport()->grab().toImage();
    const QImage source(c.image);
    const QColor glyph = source.pixelColor(source.rect().center());
    EXPECT_TRUE(NearColor(look.pixel(folder), glyph, 12))
        << c.what << " " << QColor(look.pixel(folder)).name().toStdString() << " vs " << glyph.name().toStdString();
  }
  // The move onto the folder button may leave an override cursor behind for later tests; with none
  // set this call does nothing.
  QGuiApplication::restoreOverrideCursor();
}

TEST(CustomTableViewTest, HoveringAnyCellHighlightsTheWholeRow) {
  zelvo::test::StyledApp();
  TaskTable table;
  table.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view, zelvo::test::kHangLimitMs));
  QSignalSpy hover(&table.view, &CustomTableView::hoverIndexChanged);
  auto move = [&](QPoint pos) {
    QMouseEvent event = MouseAt(QEvent::MouseMove, pos);
    QApplication::sendEvent(table.view.viewport(), &event);
  };
  // Samples column 2, 30 px right of the cell's centre: still inside the 100 px column, but away
  // from its middle.
  auto rowColor = [&](int row) {
    const QImage look = table.view.viewport()->grab().toImage();
    return QColor(look.pixel(table.view.visualRect(table.model.index(row, 2)).center() + QPoint(30, 0)));
  };
  const QColor hovered(0x27, 0x29, 0x2b);
  // The baseline: if the row had this colour before any hover, the match below would mean nothing.
  EXPECT_FALSE(NearColor(rowColor(1).rgb(), hovered, 0));

  move(table.view.visualRect(table.model.index(1, 0)).center());
  ASSERT_EQ(hover.count(), 1);
  EXPECT_EQ(hover[0][0].value<QModelIndex>(), table.model.index(1, 0));
  // The mouse is in column 0; column 2 of its row is drawn hovered too.
  EXPECT_TRUE(NearColor(rowColor(1).rgb(), hovered, 0)) << rowColor(1).name().toStdString();
  EXPECT_FALSE(NearColor(rowColor(0).rgb(), hovered, 0));

  move(table.view.visualRect(table.model.index(1, 0)).center() + QPoint(1, 0));
  EXPECT_EQ(hover.count(), 2) << "every move is reported";
  // Below the rows: an invalid index clears the highlight.
  move(QPoint(10, 190));
  ASSERT_EQ(hover.count(), 3);
  EXPECT_FALSE(hover[2][0].value<QModelIndex>().isValid());
  EXPECT_FALSE(NearColor(rowColor(1).rgb(), hovered, 0));
}

TEST(AbstractNoFocusDelegateTest, RemovesOnlyTheFocus) {
  zelvo::test::WidgetsApp();
  zelvo::AbstractNoFocusDelegate delegate(nullptr);
  QStyleOptionViewItem option;
  option.rect = QRect(1, 2, 30, 40);
  option.state = QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_HasFocus;
  const QStyleOptionViewItem out = delegate.modifyOptionState(option, QModelIndex());
  EXPECT_EQ(out.state, QStyle::State_Enabled | QStyle::State_Selected);
  EXPECT_EQ(out.rect, option.rect);
  // Without the focus flag nothing may change: the flag has to be cleared, not flipped.
  option.state = QStyle::State_Enabled;
  EXPECT_EQ(delegate.modifyOptionState(option, QModelIndex()).state, QStyle::State_Enabled);
}

}  // namespace task_table_test
