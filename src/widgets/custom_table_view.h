#pragma once
// The export task table's view, which reports the row under the mouse, and its
// delegate, which highlights the hovered row and draws small image buttons
// (open the output folder, delete the task) into the operations column. A
// name too long for its cell loses its start, so the file name stays seen.
#include <QModelIndex>
#include <QPoint>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

class QPushButton;

class CustomTableView : public QTableView {
  Q_OBJECT

 public:
  explicit CustomTableView(QWidget* parent);

 signals:
  // On every move the view hears; it needs mouse tracking to hear moves
  // without a pressed button.
  void hoverIndexChanged(const QModelIndex& index);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
};

class CustomTableViewDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kNameColumn = 0;
  static constexpr int kOperationsColumn = 3;

  CustomTableViewDelegate(CustomTableView* view, QWidget* parent);
  ~CustomTableViewDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // True when the event fell on a button of the operations column.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // Button `position` of an operations cell; painting and events share it.
  QRect buttonRect(const QRect& cell, int position) const;
  int buttonCount() const { return static_cast<int>(toolTips_.size()); }

 signals:
  void openInFolderClicked(const QModelIndex& index);
  void retryExportClicked(const QModelIndex& index);
  void deleteTaskClicked(const QModelIndex& index);

 public slots:
  void onHoverIndexChanged(const QModelIndex& index);

 private:
  enum PressState { kNone = -1, kHover = 0, kPressed = 1 };

  QPoint lastMousePos_;
  // Hidden, never shown: only the style's widgets, so that their style
  // sheets supply the images of each look.
  QPushButton* openButton_;
  QPushButton* retryButton_;
  QPushButton* deleteButton_;
  QStringList toolTips_;
  CustomTableView* view_;
  int spacing_ = 5;
  int buttonWidth_ = 16;
  int buttonHeight_ = 16;
  int pressState_ = kNone;
  int hoverRow_ = -1;
};
