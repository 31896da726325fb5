// The application's message boxes, answered through the test-support
// auto-responder as a user would answer them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include "testsupport/message_box_responder.h"
#include "widgets/custom_message_box.h"
#include "widgets/tests/widgets_test_app.h"
#include "testsupport/hang_limit.h"

namespace message_box_test {

using zelvo::CustomMessageBox;
using zelvo::test::MessageBoxResponder;
using Buttons = QMessageBox::StandardButtons;

// Opens the application's message boxes and compares what they show and return with what was asked
// for. The static functions block until the box is closed, so each test queues its answers in a
// MessageBoxResponder first, then opens the box, and afterwards reads the recorded boxes from
// seen(). WidgetsApp() or StyledApp() comes first in each test because widgets need an application
// object. Other tests cover button order and texts, centring over the parent and Escape, and the
// last one checks the responder itself.
TEST(CustomMessageBoxTest, StaticFunctionsShowTheirIconTitleAndText) {
  zelvo::test::WidgetsApp();
  struct Case {
    const char* name;
    // Kept as a callable so the box opens only once its answer is queued; a direct call in the
    // table would block before a responder exists.
    std::function<QMessageBox::StandardButton()> show;
    QMessageBox::Icon icon;
    // The title passed in, except for the untitled case, where the first string is the text and
    // the function has to supply a title.
    QString title;
  };
  // No window exists: boxes without a parent, as at program start.
  const Case cases[] = {
      {"messageBox", [] { return CustomMessageBox::messageBox(nullptr, "T0", "text", QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::Question); }, QMessageBox::Question, "T0"},
      {"critical", [] { return CustomMessageBox::critical(nullptr, "T1", "text", QMessageBox::Ok, QMessageBox::NoButton); }, QMessageBox::Critical, "T1"},
      {"critical untitled", [] { return CustomMessageBox::critical(nullptr, "text", QMessageBox::Ok, QMessageBox::NoButton); }, QMessageBox::Critical, "Tavrolux Zelvo for YENDA X"},
      {"information", [] { return CustomMessageBox::information(nullptr, "T2", "text", QMessageBox::Ok, QMessageBox::NoButton); }, QMessageBox::Information, "T2"},
      {"question", [] { return CustomMessageBox::question(nullptr, "T3", "text", QMessageBox::Ok, QMessageBox::NoButton); }, QMessageBox::Question, "T3"},
      {"warning", [] { return CustomMessageBox::warning(nullptr, "T4", "text", QMessageBox::Ok, QMessageBox::NoButton); }, QMessageBox::Warning, "T4"},
  };
  for (const Case& c : cases) {
    // A new responder for each case, so seen() holds exactly one box and index 0 is the current
    // one.
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    EXPECT_EQ(c.show(), QMessageBox::Ok) << c.name;
    ASSERT_EQ(responder.seen().size(), 1) << c.name;
    const auto& seen = responder.seen()[0];
    EXPECT_EQ(seen.className, "zelvo::CustomMessageBox");
    EXPECT_EQ(seen.icon, c.icon) << c.name;
    EXPECT_EQ(seen.title, c.title) << c.name;
    EXPECT_EQ(seen.text, "text");
    EXPECT_EQ(seen.buttons, QStringList{"OK"}) << c.name;
    // This flag would put a "?" button in the title bar.
    EXPECT_FALSE(seen.flags.testFlag(Qt::WindowContextHelpButtonHint)) << c.name;
    EXPECT_EQ(responder.unexpected(), 0);
  }
}

TEST(CustomMessageBoxTest, ButtonsAreAddedInTheFixedOrder) {
  zelvo::test::WidgetsApp();
  QList<QMessageBox::StandardButton> all;
  // The mask sets bits 10 to 27, from Ok (0x400) to RestoreDefaults (0x08000000): 18 bits for the
  // 18 entries of `order`.
  CustomMessageBox::buttonsFromStandardButtons(Buttons(0x0FFFFC00), all);
  // Not the order of the flag values: Open (0x2000) comes before Save (0x800), so walking the bits
  // from low to high would not give this list.
  const QList<QMessageBox::StandardButton> order = {
      QMessageBox::Ok,    QMessageBox::Open,     QMessageBox::Save,    QMessageBox::Cancel,
      QMessageBox::Close, QMessageBox::Discard,  QMessageBox::Apply,   QMessageBox::Reset,
      QMessageBox::RestoreDefaults, QMessageBox::Help, QMessageBox::SaveAll, QMessageBox::Yes,
      QMessageBox::YesToAll, QMessageBox::No,   QMessageBox::NoToAll, QMessageBox::Abort,
      QMessageBox::Retry, QMessageBox::Ignore};
  EXPECT_EQ(all, order);
  QList<QMessageBox::StandardButton> some{QMessageBox::Help};  // appended to, not replaced
  CustomMessageBox::buttonsFromStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, some);
  // Save, Discard, Cancel come out as Save, Cancel, Discard, behind the Help that was already in
  // the list.
  EXPECT_EQ(some, (QList<QMessageBox::StandardButton>{QMessageBox::Help, QMessageBox::Save, QMessageBox::Cancel, QMessageBox::Discard}));

  EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(QMessageBox::Ok), "OK");
  EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(QMessageBox::RestoreDefaults), "RestoreDefaults");
  // Values that are not buttons get a text too, rather than an empty string.
  EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(QMessageBox::NoButton), "NoButton");
  EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(QMessageBox::FlagMask), "Unknown");

  // Each of the three answers of the save question comes back.
  for (auto answer : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel}) {
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(answer));
    EXPECT_EQ(CustomMessageBox::question(nullptr, "Zelvo", "Save?", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton), answer);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].buttons, (QStringList{"Save", "Cancel", "Discard"}));
  }
}

// Maps the class's own "Discard" only, so a box that used the platform's
// texts would still read "Discard".
class DiscardTranslator : public QTranslator {
 public:
  // A null string tells Qt that this translator has no entry, so every other text falls back to
  // its source.
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (QByteArray(context) == "zelvo::CustomMessageBox" && QByteArray(source) == "Discard") return "Verwerfen";
    return QString();
  }
  // A QTranslator with no file loaded counts as empty. This one answers from code, so it has to
  // report content.
  bool isEmpty() const override { return false; }
};

// Only Discard has a translation, so the box must show "Verwerfen" next to an unchanged "Save" and
// "Cancel".
TEST(CustomMessageBoxTest, ButtonTextsComeFromTheApplicationsTranslation) {
  zelvo::test::WidgetsApp();
  DiscardTranslator translator;
  QCoreApplication::installTranslator(&translator);
  MessageBoxResponder responder;
  // Finds the button by its visible text, so even the answer depends on the translation having
  // reached the box.
  responder.then(MessageBoxResponder::ClickText("Verwerfen"));
  const auto result = CustomMessageBox::warning(nullptr, "Zelvo", "Unsaved", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
  // Removed before the checks, so the last one reads the button's name with no translation
  // installed.
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(result, QMessageBox::Discard);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].buttons, (QStringList{"Save", "Cancel", "Verwerfen"}));
  EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(QMessageBox::Discard), "Discard");
}

// The box is measured twice while open, as first shown and after its text has grown. This happens
// in the inspect callback because information() returns only when the box is closed.
TEST(CustomMessageBoxTest, RecentresOverItsParentAfterGrowing) {
  zelvo::test::StyledApp();
  QWidget parent;
  parent.setGeometry(200, 150, 800, 600);
  parent.show();
  // Positions are compared with the parent's, so it has to be on screen before the box opens.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, zelvo::test::kHangLimitMs));
  // Both rectangles leave out the window frame. For the parent at (200, 150) sized 800 by 600, a
  // 300 by 120 box belongs at (450, 390); an odd difference is rounded down by the integer
  // division.
  auto centred = [&](const QRect& box) {
    const QRect p = parent.geometry();
    return box.topLeft() == QPoint(p.x() + (p.width() - box.width()) / 2, p.y() + (p.height() - box.height()) / 2);
  };
  // Filled in by the callback and kept out here because the box is gone when the checks run.
  QRect before, after;
  MessageBoxResponder responder;
  QImage shot;
  QList<QRect> buttonAreas;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) {
    before = box->geometry();
    // Grabbed before the text changes, so the picture and the button areas describe the same small
    // box.
    shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QAbstractButton* button : static_cast<QMessageBox*>(box)->buttons()) {
      // In box coordinates, which are also the pixel coordinates of `shot`.
      buttonAreas << QRect(button->mapTo(box, QPoint(0, 0)), button->size());
    }
    static_cast<QMessageBox*>(box)->setText(QString("A much longer text that makes the box grow.\n").repeated(8));
    // The move that recentres it reaches the window system after the resize: wait for the
    // box to stand grown and centred, however slowly the display answers.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->geometry().size() != before.size() && centred(box->geometry()); },
                                zelvo::test::kHangLimitMs));
    after = box->geometry();
  });
  EXPECT_EQ(CustomMessageBox::information(&parent, "Zelvo", "Short", QMessageBox::Ok, QMessageBox::NoButton), QMessageBox::Ok);
  // The box in the dark style: its own grey, and its button drawn on it.
  EXPECT_TRUE(shot.save("message_box.png"));
  ASSERT_EQ(buttonAreas.size(), 1);
  // A pixel near the corner, away from text and button, stands for the box's background.
  const QRgb background = shot.pixel(2, 2);
  EXPECT_TRUE(zelvo::test::NearColor(background, QColor(35, 35, 35), 0));
  int differing = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=`.
  for (int y = buttonAreas[0].top(); y <= buttonAreas[0].bottom(); ++y) {
    for (int x = buttonAreas[0].left(); x <= buttonAreas[0].right(); ++x) differing += shot.pixel(x, y) != background;
  }
  // More than half of the button's pixels must differ from the background: for 70 by 25 that is
  // more than 875 of 1750. A caption on an otherwise invisible button would not reach that.
  EXPECT_GT(differing, buttonAreas[0].width() * buttonAreas[0].height() / 2);
  EXPECT_GE(buttonAreas[0].width(), 70);
  EXPECT_GE(buttonAreas[0].height(), 25);
  EXPECT_TRUE(centred(before)) << before.x() << "," << before.y();
  EXPECT_GT(after.height(), before.height());
  EXPECT_TRUE(centred(after)) << after.x() << "," << after.y() << " " << after.width() << "x" << after.height();
}

// What Escape returns depends on the buttons: Qt takes Cancel if there is one, and a lone button
// otherwise. The expected value is therefore read from a plain QMessageBox with the same buttons.
TEST(CustomMessageBoxTest, EscapeReturnsWhatQMessageBoxReports) {
  zelvo::test::WidgetsApp();
  const Buttons cases[] = {QMessageBox::Ok, QMessageBox::Ok | QMessageBox::Cancel,
                           QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel};
  for (Buttons buttons : cases) {
    MessageBoxResponder responder;
    // Two answers for two boxes opened in turn, first the application's and then the plain one.
    responder.then(MessageBoxResponder::Escape()).then(MessageBoxResponder::Escape());
    const auto ours = CustomMessageBox::question(nullptr, "Zelvo", "Escape?", buttons, QMessageBox::NoButton);
    QMessageBox plain(QMessageBox::Question, "Zelvo", "Escape?", buttons);
    plain.exec();
    // Maps the button that Qt considers clicked back to its flag, so both results have the same
    // type.
    const auto theirs = plain.standardButton(plain.clickedButton());
    EXPECT_TRUE(responder.allAnswered());
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_EQ(ours, theirs) << int(buttons);
  }
}

// Goes through an unannounced box, an answer that cannot be given and a box that does not block.
// The counters run on over all three.
TEST(MessageBoxResponderTest, UnexpectedBoxesAreClosedAndReported) {
  zelvo::test::WidgetsApp();
  MessageBoxResponder responder;
  // Nothing queued; the box must not hang the test.
  CustomMessageBox::information(nullptr, "Zelvo", "Surprise", QMessageBox::Ok, QMessageBox::NoButton);
  EXPECT_EQ(responder.unexpected(), 1);
  // A button the box does not have.
  responder.then(MessageBoxResponder::Click(QMessageBox::Retry));
  CustomMessageBox::warning(nullptr, "Zelvo", "No retry", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
  // Running total: one for the surprise box and one for the missing Retry button.
  EXPECT_EQ(responder.unexpected(), 2);
  // A non-blocking box waited for; closed like its title bar's button.
  QMessageBox box(QMessageBox::Information, "Zelvo", "Open", QMessageBox::Ok);
  responder.then(MessageBoxResponder::Close());
  // open() returns at once, unlike the static functions, so the wait below has to give the
  // responder time to act.
  box.open();
  EXPECT_TRUE(responder.waitAnswered(zelvo::test::kHangLimitMs));
  // The box lives on the stack and outlasts its closing, so it can still be asked.
  EXPECT_FALSE(box.isVisible());
  // Boxes that were closed as unexpected are recorded as well: two of those plus the one answered
  // by Close.
  EXPECT_EQ(responder.seen().size(), 3);
}

}  // namespace message_box_test
