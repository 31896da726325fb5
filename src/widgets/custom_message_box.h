#pragma once
// The application's message boxes: standard buttons carry texts translated in
// this class's own context (so they follow the application's language, not
// the platform's), no context-help button, and the box stays centred over its
// parent's window, on that window's screen, whenever it changes size. All
// functions run the box modally and return the standard button that closed it.
#include <QList>
#include <QMessageBox>

namespace zelvo {

class CustomMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  explicit CustomMessageBox(QWidget* parent = nullptr);

  static QMessageBox::StandardButton messageBox(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                QMessageBox::Icon icon);
  static QMessageBox::StandardButton critical(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  // Titled with the application name.
  static QMessageBox::StandardButton critical(
      QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton information(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton question(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton warning(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

  static QString buttonTextFromStandardButton(QMessageBox::StandardButton button);
  // Appends the buttons present in the flags in one fixed order, which is the
  // order they are added to a box.
  static void buttonsFromStandardButtons(QMessageBox::StandardButtons buttons,
                                         QList<QMessageBox::StandardButton>& list);

 signals:
  void resized();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace zelvo
