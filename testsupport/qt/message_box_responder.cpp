#include "testsupport/message_box_responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace zelvo::test {

namespace {

QString PlainText(const QAbstractButton* button) {
  return button->text().remove('&');
}

QList<QAbstractButton*> DialogButtons(QWidget* box) {
  if (auto* messageBox = qobject_cast<QMessageBox*>(box)) return messageBox->buttons();
  QList<QAbstractButton*> list;
  for (QPushButton* button : box->findChildren<QPushButton*>()) {
    if (button->isVisible()) list.append(button);
  }
  return list;
}

}  // namespace

MessageBoxResponder::Answer MessageBoxResponder::Click(QMessageBox::StandardButton button) {
  Answer a;
  a.kind = Answer::kStandard;
  a.standard = button;
  return a;
}

MessageBoxResponder::Answer MessageBoxResponder::ClickText(const QString& text) {
  Answer a;
  a.kind = Answer::kText;
  a.text = text;
  return a;
}

MessageBoxResponder::Answer MessageBoxResponder::Escape() { return Answer(); }

MessageBoxResponder::Answer MessageBoxResponder::Press(Qt::Key key) {
  Answer a;
  a.kind = Answer::kKey;
  a.key = key;
  return a;
}

MessageBoxResponder::Answer MessageBoxResponder::Close() {
  Answer a;
  a.kind = Answer::kClose;
  return a;
}

MessageBoxResponder::Answer MessageBoxResponder::ChooseFolder(const QString& folder) {
  Answer a;
  a.kind = Answer::kFolder;
  a.text = folder;
  return a;
}

MessageBoxResponder::MessageBoxResponder() : timer_(new QTimer()) {
  // A platform's own file dialog is no widget the responder could answer.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  timer_->setInterval(10);
  QObject::connect(timer_, &QTimer::timeout, [this] { poll(); });
  timer_->start();
}

MessageBoxResponder::~MessageBoxResponder() { delete timer_; }

MessageBoxResponder& MessageBoxResponder::then(const Answer& answer) {
  answers_.append(answer);
  return *this;
}

MessageBoxResponder& MessageBoxResponder::inspect(std::function<void(QWidget*)> function) {
  inspect_ = std::move(function);
  return *this;
}

bool MessageBoxResponder::waitAnswered(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!allAnswered() && clock.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(2);
  }
  return allAnswered();
}

int MessageBoxResponder::unexpected() const {
  int n = 0;
  for (const SeenBox& box : seen_) n += box.unexpected ? 1 : 0;
  return n;
}

void MessageBoxResponder::poll() {
  QWidget* box = QApplication::activeModalWidget();
  // A box that was answered and has closed may be shown again (a dialog kept
  // by its owner): that is a new question.
  if (lastBox_ && !lastBox_->isVisible()) lastBox_ = nullptr;
  // Wait until it shows (its layout and geometry are then final), and answer
  // each box once even while it is still closing.
  if (!box || !box->isVisible() || box == lastBox_) return;
  // Indicators are no questions: a progress window runs until its work ends,
  // a frameless window without buttons (a loading animation) until its
  // owner closes it.
  if (qobject_cast<QProgressDialog*>(box)) return;
  if ((box->windowFlags() & Qt::FramelessWindowHint) && DialogButtons(box).isEmpty()) return;
  lastBox_ = box;
  answer(box);
  // Closed at once by the answer: showing it again asks anew.
  if (lastBox_ && !lastBox_->isVisible()) lastBox_ = nullptr;
}

void MessageBoxResponder::answer(QWidget* box) {
  SeenBox seen;
  seen.className = box->metaObject()->className();
  seen.title = box->windowTitle();
  seen.flags = box->windowFlags();
  seen.frame = box->frameGeometry();
  auto* messageBox = qobject_cast<QMessageBox*>(box);
  if (messageBox) {
    seen.icon = messageBox->icon();
    seen.text = messageBox->text();
  }
  const QList<QAbstractButton*> buttons = DialogButtons(box);
  for (QAbstractButton* button : buttons) seen.buttons << PlainText(button);
  if (inspect_) inspect_(box);

  Answer answer;  // Escape for a box nobody expected
  if (next_ < answers_.size()) {
    answer = answers_[next_++];
  } else {
    seen.unexpected = true;
  }

  QAbstractButton* target = nullptr;
  if (answer.kind == Answer::kStandard && messageBox) {
    target = messageBox->button(answer.standard);
  } else if (answer.kind == Answer::kText) {
    for (QAbstractButton* button : buttons) {
      if (PlainText(button) == answer.text) {
        target = button;
        break;
      }
    }
  }
  auto* fileDialog = qobject_cast<QFileDialog*>(box);
  if (answer.kind == Answer::kFolder && !fileDialog) {
    seen.unexpected = true;
    answer.kind = Answer::kEscape;
  }
  if ((answer.kind == Answer::kStandard || answer.kind == Answer::kText) && !target) {
    // The chosen button is missing: leave rather than hang, and say so.
    seen.unexpected = true;
    answer.kind = Answer::kEscape;
  }
  if (target) seen.clicked = PlainText(target);
  seen_.append(seen);

  if (answer.kind == Answer::kFolder) {
    // With nothing typed, a folder dialog's selection is the folder shown.
    fileDialog->setDirectory(answer.text);
    seen_.last().clicked = answer.text;
    static_cast<QDialog*>(fileDialog)->accept();  // QFileDialog::accept, as "Choose" does
  } else if (target) {
    target->click();
  } else if (answer.kind == Answer::kClose) {
    box->close();
  } else if (answer.kind == Answer::kKey && box->windowHandle()) {
    // Into the window, not the widget: the key then takes the road a real
    // one takes (shortcuts, the focus widget, the dialog's default button).
    QTest::keyClick(box->windowHandle(), answer.key);
    if (messageBox && messageBox->clickedButton()) seen_.last().clicked = PlainText(messageBox->clickedButton());
  } else {
    QTest::keyClick(box, Qt::Key_Escape);
    // A box without an escape button ignores Escape; an unexpected one must
    // still go.
    if (seen_.last().unexpected && box->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->reject();
      else box->hide();
    }
  }
}

}  // namespace zelvo::test
