#pragma once
// The footage panel: a titled frame around the footage list with a delete
// button, and a drop hint in the list's place while nothing is listed. The
// main window adds and removes files through it and listens to its signals,
// which it forwards from the list.
#include <QStringList>
#include <QWidget>

namespace Ui {
class placeholder;
}

namespace zelvo {

class CustomButton;
class FootageListWidget;

// The drop hint of the empty footage panel (the form "placeholder").
class FootageListPlaceHolder : public QWidget {
  Q_OBJECT

 public:
  explicit FootageListPlaceHolder(QWidget* parent = nullptr);
  ~FootageListPlaceHolder() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Ui::placeholder* ui_;
};

class FootageListPanel : public QWidget {
  Q_OBJECT

 public:
  explicit FootageListPanel(QWidget* parent = nullptr);

  // Lists the new paths, makes the first given path current and active and
  // asks for its preview, also when it was listed already.
  void addFootage(const QStringList& paths);
  bool removeFootage(const QStringList& paths);
  // Greys the delete button; the list stays usable.
  void enableUIStates(bool enable, const QString& path);
  FootageListWidget* footageList() const { return list_; }

 public slots:
  void onCollapseClicked();

 signals:
  void previewFile(const QString& path);
  void footageListCleared();
  void startExportClicked(const QString& path);
  void startBatchExportClicked(const QStringList& paths);
  void viewProperties(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FootageListWidget* list_;
  FootageListPlaceHolder* placeHolder_;
  CustomButton* thumbnailButton_;
  CustomButton* listButton_;
  CustomButton* deleteButton_;
  CustomButton* collapseButton_;
  QWidget* buttonsSection_;
  QWidget* collapseSection_;
  QWidget* labelsSection_;
};

}  // namespace zelvo
