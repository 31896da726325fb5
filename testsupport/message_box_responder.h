#pragma once
// Answers the modal dialogs a test's code opens, as a user would.
//
// A widget test cannot click a message box while `exec()` blocks the test's
// own code, so the responder watches from the event loop the box runs: every
// 10 ms it looks for the application's active modal widget
// (QApplication::activeModalWidget), records what the box shows, and gives it
// the next queued answer. It needs nothing but a QApplication, so it also
// answers boxes shown before any main window exists.
//
//   using zelvo::test::MessageBoxResponder;
//   MessageBoxResponder responder;
//   responder.then(MessageBoxResponder::Click(QMessageBox::Discard));
//   const auto result = CustomMessageBox::question(parent, "Title", "Text",
//       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
//   ASSERT_EQ(responder.seen().size(), 1);
//   EXPECT_EQ(responder.seen()[0].text, "Text");
//   EXPECT_EQ(result, QMessageBox::Discard);
//
// Answers are used in the order queued, one per box. A box that appears when
// no answer is left is recorded with `unexpected` set and closed with Escape,
// so a test never hangs on it; check `allAnswered()` and `unexpected()`.
// For a box opened without blocking (`open()`, `show()`), `waitAnswered()`
// runs the event loop until every queued answer is used. `inspect` runs a
// function on each box before it is answered (grab it, resize it, read its
// geometry). Qt's own folder dialog (QFileDialog::getExistingDirectory) is
// answered like a box: `ChooseFolder(path)` goes to the folder and accepts,
// `Escape()` cancels; the responder turns native dialogs off so that the
// dialog is always Qt's widget. Indicators are left alone: a modal progress
// window (QProgressDialog) and a frameless modal window without buttons (a
// loading animation) ask nothing. Link the target `testsupport_qt`.
#include <functional>

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

class QTimer;

namespace zelvo::test {

// What one modal widget showed when it was answered.
struct SeenBox {
  QString className;  // the meta-object's class name, e.g. "zelvo::CustomMessageBox"
  QMessageBox::Icon icon = QMessageBox::NoIcon;  // NoIcon for other dialogs
  QString title;
  QString text;  // a message box's text; empty for other dialogs
  // Button texts: a message box's in QMessageBox::buttons() order (grouped by
  // role), another dialog's push buttons in child order.
  QStringList buttons;
  Qt::WindowFlags flags;
  // Where it sat: its frame in screen coordinates.
  QRect frame;
  QString clicked;  // text of the button clicked; empty when closed otherwise
  bool unexpected = false;
};

class MessageBoxResponder {
 public:
  struct Answer {
    enum Kind { kStandard, kText, kEscape, kClose, kFolder, kKey } kind = kEscape;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    Qt::Key key = Qt::Key_Escape;
    QString text;
  };
  // Clicks the box's standard button (QMessageBox::button).
  static Answer Click(QMessageBox::StandardButton button);
  // Clicks the first button whose text (without '&') equals `text`.
  static Answer ClickText(const QString& text);
  // Presses Escape on the box, as a user would.
  static Answer Escape();
  // Presses `key` in the box's window through the platform's input path, as
  // a user at the keyboard does: it reaches the widget that has the focus
  // there (Return takes the default button). `clicked` is the button that
  // closed the box, if one did.
  static Answer Press(Qt::Key key);
  // Closes the window (QWidget::close), like its title bar's close button.
  static Answer Close();
  // A folder dialog (QFileDialog) goes to `folder` and accepts it, as a
  // user who opens the folder and presses "Choose"; any other box is
  // recorded as unexpected and closed.
  static Answer ChooseFolder(const QString& folder);

  MessageBoxResponder();
  ~MessageBoxResponder();
  MessageBoxResponder(const MessageBoxResponder&) = delete;
  MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

  // Queues the answer for the next box.
  MessageBoxResponder& then(const Answer& answer);
  MessageBoxResponder& inspect(std::function<void(QWidget* box)> function);

  // Runs the event loop until every queued answer is used; false on time-out.
  bool waitAnswered(int timeoutMs = 60000);
  bool allAnswered() const { return next_ == answers_.size(); }
  int unexpected() const;
  const QList<SeenBox>& seen() const { return seen_; }

 private:
  void poll();
  void answer(QWidget* box);

  QTimer* timer_;
  QList<Answer> answers_;
  int next_ = 0;
  QList<SeenBox> seen_;
  std::function<void(QWidget*)> inspect_;
  QPointer<QWidget> lastBox_;  // answered, maybe still closing
};

}  // namespace zelvo::test
