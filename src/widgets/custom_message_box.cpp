/*
 * Runs modal message boxes whose buttons carry this class's own translated texts. The functions
 * named after a kind of message choose the icon, and one critical() also the title, then hand over
 * to messageBox(). That turns the button flags into an ordered list, adds and labels the buttons,
 * runs the box and returns the answer. While the box is open, every resize event emits resized(),
 * and the connection made in messageBox() answers by moving the box back over its parent's window.
 */
#include "widgets/custom_message_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace zelvo {
namespace {

// Centres `box` over the window that holds `parent`, in screen coordinates
// (a child widget's geometry is relative to its own parent, which would put
// the box anywhere), and keeps it wholly on the screen of that window.
void centreOverWindow(QWidget& box, const QWidget& parent) {
  const QWidget* window = parent.window();
  const QRect frame = window->frameGeometry();
  const QSize size = box.frameGeometry().size();
  // Half the difference in size goes on each side: a box 400 wide over a window at x 100 that is
  // 1000 wide starts at 100 + 300 = 400. A box wider than the window gets a negative offset and
  // sticks out equally on both sides.
  QPoint topLeft(frame.x() + (frame.width() - size.width()) / 2, frame.y() + (frame.height() - size.height()) / 2);
  // screenAt() returns null when the window's centre lies on no screen, for instance when it was
  // dragged mostly outside; then the screen Qt has assigned to the window is used, and last the
  // primary one.
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen && window->windowHandle()) screen = window->windowHandle()->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    // QRect::right() is left + width - 1, hence the + 1. On an area from 0 to 1919, a box 400 wide
    // wanted at 1700 moves to 1920 - 400 = 1520. The max() must be the outer call, so that the
    // left edge wins when the box does not fit.
    const QRect area = screen->availableGeometry();
    // A box larger than the screen keeps its top-left corner (title bar) on it.
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height())));
  }
  box.move(topLeft);
}

}  // namespace

CustomMessageBox::CustomMessageBox(QWidget* parent) : QMessageBox(parent) {}

QMessageBox::StandardButton CustomMessageBox::messageBox(QWidget* parent, const QString& title,
                                                         const QString& text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton,
                                                         QMessageBox::Icon icon) {
  CustomMessageBox box(parent);
  box.setIcon(icon);
  box.setWindowTitle(title);
  box.setText(text);
  box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);

  QList<QMessageBox::StandardButton> list;
  buttonsFromStandardButtons(buttons, list);
  // With no flags set the list is empty and nothing is added here; QMessageBox then supplies an OK
  // button of its own, with Qt's text.
  for (QMessageBox::StandardButton standard : list) {
    if (QPushButton* button = box.addButton(standard)) {
      button->setText(buttonTextFromStandardButton(standard));
    }
  }
  // Looks the button up among those in the box, so it has to follow the loop. NoButton matches
  // none and leaves the choice of default to Qt.
  box.setDefaultButton(defaultButton);

  // Connected before exec(), since showing the box brings the first resize event. Without a parent
  // the box stays where Qt places it. Capturing references to locals is fine here, as the
  // connection ends with the box.
  connect(&box, &CustomMessageBox::resized, &box, [&box, parent] {
    if (parent) centreOverWindow(box, *parent);
  }, Qt::DirectConnection);

  box.exec();
  // Escape counts as a click on the box's escape button if it has one. When no standard button
  // closed the box, the result is NoButton, so callers should compare with the answer they need.
  return box.standardButton(box.clickedButton());
}

// This and the functions below hide QMessageBox's static functions of the same names, so calls
// made through this class get the translated, centred box.
QMessageBox::StandardButton CustomMessageBox::critical(QWidget* parent, const QString& title,
                                                       const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
  return messageBox(parent, title, text, buttons, defaultButton, QMessageBox::Critical);
}

QMessageBox::StandardButton CustomMessageBox::critical(QWidget* parent, const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
  return messageBox(parent, QCoreApplication::applicationName(), text, buttons, defaultButton,
                    QMessageBox::Critical);
}

QMessageBox::StandardButton CustomMessageBox::information(QWidget* parent, const QString& title,
                                                          const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton) {
  return messageBox(parent, title, text, buttons, defaultButton, QMessageBox::Information);
}

QMessageBox::StandardButton CustomMessageBox::question(QWidget* parent, const QString& title,
                                                       const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
  return messageBox(parent, title, text, buttons, defaultButton, QMessageBox::Question);
}

QMessageBox::StandardButton CustomMessageBox::warning(QWidget* parent, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton) {
  return messageBox(parent, title, text, buttons, defaultButton, QMessageBox::Warning);
}

// The texts stay literals inside tr() because Qt's lupdate collects only literals for translation.
QString CustomMessageBox::buttonTextFromStandardButton(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::NoButton: return tr("NoButton");
    case QMessageBox::Ok: return tr("OK");
    case QMessageBox::Save: return tr("Save");
    case QMessageBox::SaveAll: return tr("Save All");
    case QMessageBox::Open: return tr("Open");
    case QMessageBox::Yes: return tr("Yes");
    case QMessageBox::YesToAll: return tr("Yes to All");
    case QMessageBox::No: return tr("No");
    case QMessageBox::NoToAll: return tr("No to All");
    case QMessageBox::Abort: return tr("Abort");
    case QMessageBox::Retry: return tr("Retry");
    case QMessageBox::Ignore: return tr("Ignore");
    case QMessageBox::Close: return tr("Close");
    case QMessageBox::Cancel: return tr("Cancel");
    case QMessageBox::Discard: return tr("Discard");
    case QMessageBox::Help: return tr("Help");
    case QMessageBox::Apply: return tr("Apply");
    case QMessageBox::Reset: return tr("Reset");
    case QMessageBox::RestoreDefaults: return tr("RestoreDefaults");
    default: return tr("Unknown");
  }
}

// The order of the flags in the call has no effect: Yes | No | Cancel gives Cancel, Yes, No. A
// button absent from kOrder would never reach a box, so a new one needs an entry here and a text
// in buttonTextFromStandardButton().
void CustomMessageBox::buttonsFromStandardButtons(QMessageBox::StandardButtons buttons,
                                                  QList<QMessageBox::StandardButton>& list) {
  static const QMessageBox::StandardButton kOrder[] = {
      QMessageBox::Ok,     QMessageBox::Open,     QMessageBox::Save,
      QMessageBox::Cancel, QMessageBox::Close,    QMessageBox::Discard,
      QMessageBox::Apply,  QMessageBox::Reset,    QMessageBox::RestoreDefaults,
      QMessageBox::Help,   QMessageBox::SaveAll,  QMessageBox::Yes,
      QMessageBox::YesToAll, QMessageBox::No,     QMessageBox::NoToAll,
      QMessageBox::Abort,  QMessageBox::Retry,    QMessageBox::Ignore};
  for (QMessageBox::StandardButton button : kOrder) {
    if (buttons.testFlag(button)) list.append(button);
  }
}

void CustomMessageBox::resizeEvent(QResizeEvent* event) {
  QMessageBox::resizeEvent(event);
  emit resized();
}

}  // namespace zelvo
