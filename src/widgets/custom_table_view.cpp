/*
 * Draws a table whose operations column holds painted buttons instead of real widgets, and
 * highlights the whole row under the mouse. The view reports the cell under the mouse through
 * hoverIndexChanged(); onHoverIndexChanged() takes such an index, keeps its row and repaints.
 * editorEvent() records the mouse position and press state and emits the click signals, and
 * paint() reads that shared state to choose each button's look.
 */
#include "widgets/custom_table_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolTip>

CustomTableView::CustomTableView(QWidget* parent) : QTableView(parent) {}

void CustomTableView::mouseMoveEvent(QMouseEvent* event) {
  emit hoverIndexChanged(indexAt(event->localPos().toPoint()));
  QAbstractItemView::mouseMoveEvent(event);
}

namespace {

// The buttons have no parent, so the delegate's destructor deletes them. They are never shown and
// serve only as the widget handed to drawControl().
QPushButton* MakeStyleButton(const QString& styleSheet) {
  auto* button = new QPushButton();
  button->setStyleSheet(styleSheet);
  return button;
}

}  // namespace

CustomTableViewDelegate::CustomTableViewDelegate(CustomTableView* view, QWidget* parent)
    : QStyledItemDelegate(parent),
      openButton_(MakeStyleButton(
          "QPushButton {border: none; background-color: transparent; image:url(:/dialog/folder);}"
          "                                  QPushButton:hover {image:url(:/dialog/folderh);}"
          "                                  QPushButton:pressed {image:url(:/dialog/folderd);}")),
      retryButton_(MakeStyleButton(
          "QPushButton {border: none; background-color: transparent; image:url(:/dialog/reset);}"
          "                                  QPushButton:hover {image:url(:/dialog/reseth);}"
          "                                  QPushButton:pressed {image:url(:/dialog/resetd);}")),
      deleteButton_(MakeStyleButton(
          "QPushButton {border: none; background-color: transparent; image:url(:/dialog/close);}")),
      toolTips_{tr("Open in folder"), tr("Delete")},
      view_(view) {}

CustomTableViewDelegate::~CustomTableViewDelegate() {
  delete openButton_;
  delete retryButton_;
  delete deleteButton_;
}

// Centres the row of buttons in the cell. Two buttons 20 wide with a spacing of 10 in a cell 100
// wide leave (100 - 40 - 10) / 2 = 25, so they start at 25 and 55. Both paint() and editorEvent()
// use it, which keeps the drawn and the clickable areas the same.
QRect CustomTableViewDelegate::buttonRect(const QRect& cell, int position) const {
  const int n = buttonCount();
  const int x = (cell.width() - n * buttonWidth_ - (n - 1) * spacing_) / 2;
  const int y = (cell.height() - buttonHeight_) / 2;
  return QRect(cell.left() + x + position * (buttonWidth_ + spacing_), cell.top() + y,
               buttonWidth_, buttonHeight_);
}

void CustomTableViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  if (option.state & QStyle::State_HasFocus) item.state &= ~QStyle::State_HasFocus;
  if (index.row() == hoverRow_) item.state |= QStyle::State_MouseOver;
  // Names are full output paths: a renamed file differs only at the end.
  if (index.column() == kNameColumn) item.textElideMode = Qt::ElideLeft;
  QStyledItemDelegate::paint(painter, item, index);

  if (index.column() != kOperationsColumn || toolTips_.isEmpty()) return;
  // The order here must match the positions tested in editorEvent(): 0 opens the folder, 1
  // deletes, 2 retries.
  QPushButton* const buttons[] = {openButton_, deleteButton_, retryButton_};
  for (int i = 0; i < buttonCount() && i < 3; ++i) {
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect, i);
    button.state = QStyle::State_Enabled;
    if (button.rect.contains(lastMousePos_)) {
      if (pressState_ == kPressed) button.state |= QStyle::State_Sunken;
      else if (pressState_ == kHover) button.state |= QStyle::State_MouseOver;
    }
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, buttons[i]);
  }
}

bool CustomTableViewDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                          const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
  if (index.column() != kOperationsColumn) return false;
  pressState_ = kNone;
  const auto* mouse = dynamic_cast<QMouseEvent*>(event);
  if (mouse) lastMousePos_ = mouse->localPos().toPoint();
  // Takes off the cursor pushed by an earlier move, so that overrides don't pile up while the
  // mouse travels over a button. Qt ignores the call when none is set.
  QGuiApplication::restoreOverrideCursor();

  bool onButton = false;
  for (int i = 0; i < buttonCount(); ++i) {
    if (!buttonRect(option.rect, i).contains(lastMousePos_)) continue;
    onButton = true;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        pressState_ = kPressed;
        break;
      case QEvent::MouseButtonRelease:
        // The position under the release alone decides the signal; where the press began is not
        // checked.
        if (i == 0) emit openInFolderClicked(index);
        else if (i == 1) emit deleteTaskClicked(index);
        else if (i == 2) emit retryExportClicked(index);
        break;
      case QEvent::MouseMove:
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
        pressState_ = kHover;
        if (mouse) QToolTip::showText(mouse->screenPos().toPoint(), toolTips_.at(i));
        break;
      default:
        break;
    }
  }
  return onButton;
}

void CustomTableViewDelegate::onHoverIndexChanged(const QModelIndex& index) {
  // An invalid index has row -1, which matches no row and so clears the highlight. The whole
  // viewport is repainted because the row left behind changes too.
  hoverRow_ = index.row();
  if (view_) view_->viewport()->update();
}
