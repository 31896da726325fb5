// Common controls driven as a user would: real widgets under Xvfb, QTest
// mouse and key events, looks read back from grab().
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include "widgets/custom_button.h"
#include "widgets/custom_int_validator.h"
#include "widgets/custom_style_proxy.h"
#include "widgets/gallery/controls_gallery.h"
#include "widgets/progress_button.h"
#include "widgets/qml_view.h"
#include "widgets/tests/widgets_test_app.h"
#include "widgets/toast_widget.h"

namespace controls_test {

using zelvo::test::NearColor;
using zelvo::test::OpaquePixel;

// Which state image a button shows: one pixel of its look against the four
// images' colours at that pixel.
QString ShownImage(QWidget& button, const QString& path, QPoint pixel) {
  // grab() renders the button afresh, so the answer does not depend on a pending repaint.
  const QImage look = button.grab().toImage();
  for (const QString suffix : {"", "p", "h", "d"}) {
    // The suffixes are tried in this order and the first match within 2 wins, so the pixel must
    // differ between the four images to tell them apart.
    if (NearColor(look.pixel(pixel), QImage(path + suffix).pixelColor(pixel), 2)) return suffix;
  }
  return "?";
}

// Drives one button through a table of steps. Each step starts from the state the one before it
// left, so rows cannot be moved or removed without checking those that follow.
TEST(CustomButtonTest, StateImagesFollowTheMouseAndDisableButton) {
  zelvo::test::WidgetsApp();
  const QString path = ":/timeline/zoomin";
  const QPoint pixel = OpaquePixel(QImage(path));
  ASSERT_GE(pixel.x(), 0);

  QWidget window;
  window.setGeometry(100, 100, 120, 80);
  zelvo::CustomButton button("Zoom in", path, &window);
  button.setGeometry(20, 20, 32, 32);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, zelvo::test::kHangLimitMs));
  QSignalSpy clicked(&button, &QPushButton::clicked);
  const QPoint centre(16, 16);
  // Enter and Leave are sent straight to the button, so hovering does not depend on where the real
  // pointer is.
  auto enter = [&] {
    QEvent e(QEvent::Enter);
    QApplication::sendEvent(&button, &e);
  };
  auto leave = [&] {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&button, &e);
  };

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* shows;
    int clicks;  // total so far
  };
  // The image letter and the click count are independent: a new button looks disabled (d) yet its
  // clicks still count, 1 after the click and 2 after the press and release. After a release the
  // normal image shows until the next Enter. Releasing at (60, 60) is outside the 32 by 32 button
  // and leaves the count at 3, as does the click after disableButton(true).
  const Step steps[] = {
      {"new button", [] {}, "d", 0},
      {"a new button still clicks", [&] { QTest::mouseClick(&button, Qt::LeftButton, {}, centre); }, "d", 1},
      {"hover while disabled look", enter, "d", 1},
      {"press while disabled look", [&] { QTest::mousePress(&button, Qt::LeftButton, {}, centre); }, "d", 1},
      {"release while disabled look", [&] { QTest::mouseRelease(&button, Qt::LeftButton, {}, centre); }, "d", 2},
      {"enabled", [&] { button.disableButton(false); }, "", 2},
      {"hover", enter, "h", 2},
      {"right press", [&] { QTest::mousePress(&button, Qt::RightButton, {}, centre); }, "h", 2},
      {"right release", [&] { QTest::mouseRelease(&button, Qt::RightButton, {}, centre); }, "h", 2},
      {"press", [&] { QTest::mousePress(&button, Qt::LeftButton, {}, centre); }, "p", 2},
      {"release", [&] { QTest::mouseRelease(&button, Qt::LeftButton, {}, centre); }, "", 3},
      {"hover again", enter, "h", 3},
      {"leave", leave, "", 3},
      {"press then leave", [&] { QTest::mousePress(&button, Qt::LeftButton, {}, centre); leave(); }, "", 3},
      {"release after leaving", [&] { QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 60)); }, "", 3},
      {"disabled", [&] { button.disableButton(true); }, "d", 3},
      {"hover disabled", enter, "d", 3},
      {"click disabled", [&] { QTest::mouseClick(&button, Qt::LeftButton, {}, centre); }, "d", 3},
      {"leave disabled", leave, "d", 3},
      {"enabled again", [&] { button.disableButton(false); }, "", 3},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(ShownImage(button, path, pixel), step.shows) << step.what;
    EXPECT_EQ(clicked.count(), step.clicks) << step.what;
  }

  // Hover waits for the next repaint; a press repaints at once.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  // Paints left over from the steps above are handled before the counter starts.
  QApplication::processEvents();
  button.installEventFilter(&counter);
  enter();
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  QTest::mousePress(&button, Qt::LeftButton, {}, centre);
  EXPECT_GE(counter.paints, 1);  // before any event is processed
  QTest::mouseRelease(&button, Qt::LeftButton, {}, centre);
  button.removeEventFilter(&counter);

  // Owners switch images by assigning the path.
  button.imagePath = ":/player/play";
  const QPoint playPixel = OpaquePixel(QImage(":/player/play"));
  // Assigning the path is enough here: grab() paints the button anew from the new images, and the
  // released button is in its normal state.
  EXPECT_EQ(ShownImage(button, ":/player/play", playPixel), "");
}

// A button of another shape than its image shows the image whole, centred,
// at its own aspect ratio (the square export image in the wide menu-bar
// corner), not stretched.
TEST(CustomButtonTest, ImageKeepsItsAspectRatio) {
  zelvo::test::WidgetsApp();
  const QString path = ":/base/export";
  // A new button shows its d image, and the expected rectangles hold only for a square one.
  const QImage image(path + "d");
  ASSERT_EQ(image.width(), image.height());
  QWidget window;
  window.setGeometry(100, 100, 200, 120);
  zelvo::CustomButton button("Export", path, &window);
  // The side is the smaller of width and height and the rest is split evenly: 80 by 22 gives a
  // square of 22 at x = (80 - 22) / 2 = 29, and 22 by 60 one at y = (60 - 22) / 2 = 19.
  const struct {
    QSize size;
    QRect drawn;  // where the image may paint
  } cases[] = {{QSize(80, 22), QRect(29, 0, 22, 22)}, {QSize(22, 60), QRect(0, 19, 22, 22)},
               {QSize(32, 32), QRect(0, 0, 32, 32)}};
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const auto& c : cases) {
    button.resize(c.size);
    // The painted pixels: where the look differs from the window's own.
    const QImage look = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Grows to the smallest rectangle around the painted pixels; pixel (0, 0) is taken as the
    // background.
    QRect painted;
    for (int y = 0; y < look.height(); ++y) {
      for (int x = 0; x < look.width(); ++x) {
        if (qAlpha(look.pixel(x, y)) > 0 && look.pixel(x, y) != look.pixel(0, 0)) painted |= QRect(x, y, 1, 1);
      }
    }
    ASSERT_FALSE(painted.isEmpty()) << c.size.width() << "x" << c.size.height();
    EXPECT_TRUE(c.drawn.contains(painted)) << c.size.width() << "x" << c.size.height() << ": " << painted.x() << ","
                                           << painted.y() << " " << painted.width() << "x" << painted.height();
    // Neither squeezed nor stretched: as wide as high, within a pixel of
    // the image's own extent scaled to the square.
    EXPECT_NEAR(painted.width(), painted.height(), 2) << c.size.width() << "x" << c.size.height();
  }
}

// Covers a total of zero, a partial fill, a full one and none done; 0 of 0 must fill nothing
// rather than divide by zero.
TEST(ProgressButtonTest, FillIsWidthTimesDoneOverTotal) {
  zelvo::test::StyledApp();
  struct Case {
    unsigned total, done;
    int filledTo;  // fill ends before this x
  };
  // 64 * 1 / 3 = 21 in unsigned integers.
  const Case cases[] = {{0, 0, 0}, {3, 1, 21}, {3, 3, 64}, {3, 0, 0}};
  for (const Case& c : cases) {
    zelvo::ProgressButton button(c.total, c.done, nullptr);
    // The style sheet finds its rule by object name, so the name is set before the look is read.
    button.setObjectName("progressButton");
    EXPECT_EQ(button.size(), QSize(64, 20));
    EXPECT_EQ(button.text(), QString("%1/%2").arg(c.done).arg(c.total));
    const QImage look = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Row 2 lies inside the border and above the text.
    for (int x = 2; x < 62; ++x) {
      const int alpha = qAlpha(look.pixel(x, 2));
      if (x < c.filledTo) {
        EXPECT_NEAR(alpha, 128, 2) << c.done << "/" << c.total << " x " << x;
        EXPECT_EQ(qRed(look.pixel(x, 2)), 0);
      } else {
        EXPECT_EQ(alpha, 0) << c.done << "/" << c.total << " x " << x;
      }
    }
  }
  zelvo::ProgressButton button(0, 0, nullptr);
  // The arguments are done, then total, the reverse of the constructor's order.
  button.updateProgress(2, 5);
  EXPECT_EQ(button.text(), "2/5");
}

TEST(ToastWidgetTest, TooShortOrEmptyIsNeverShown) {
  zelvo::test::WidgetsApp();
  // Two texts with too short a time and one empty text with a long one, so either reason alone is
  // seen to be enough.
  const std::pair<QString, int> cases[] = {{"Saved", 99}, {"", 2000}, {"Saved", -5}};
  for (const auto& [text, ms] : cases) {
    QWidget parent;
    auto* toast = new zelvo::ToastWidget(&parent);
    toast->showToast(text, ms);
    EXPECT_FALSE(toast->isVisible()) << ms;
    auto* timer = toast->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive()) << ms;
    // Nothing runs that could show it later.
    QCoreApplication::processEvents();
    EXPECT_FALSE(toast->isVisible());
  }
}

TEST(ToastWidgetTest, CentredOverTheParentOrTheScreen) {
  zelvo::test::WidgetsApp();
  struct Case {
    QRect parent;  // empty: no parent
    QString text;
  };
  const Case cases[] = {{QRect(100, 80, 400, 300), "Screen shot saved successfully"},
                        {QRect(7, 9, 31, 21), "Failed to save screen shot!"},
                        {QRect(), "Screen shot saved successfully"}};
  for (const Case& c : cases) {
    QWidget parent;
    if (!c.parent.isEmpty()) {
      parent.setGeometry(c.parent);
      parent.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, zelvo::test::kHangLimitMs));
    }
    auto* toast = new zelvo::ToastWidget(c.parent.isEmpty() ? nullptr : &parent);
    QPointer<zelvo::ToastWidget> alive(toast);
    toast->showToast(c.text, 5000);
    const QFontMetrics metrics(toast->font());
    const int w = metrics.horizontalAdvance(c.text), h = metrics.height();
    QPoint expected;
    if (c.parent.isEmpty()) {
      // center() and the half sizes are rounded separately: on a screen 1920 wide, a text 100 wide
      // starts at 959 - 50 = 909, not at (1920 - 100) / 2 = 910.
      expected = QGuiApplication::primaryScreen()->geometry().center() - QPoint(w / 2, h / 2);
    } else {
      // Integer division toward zero, also when the text is wider.
      expected = QPoint((c.parent.width() - w) / 2, (c.parent.height() - h) / 2) + c.parent.topLeft();
    }
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->pos(), expected) << c.text.toStdString();
    EXPECT_GE(toast->minimumWidth(), w);
    // The guarded pointer is null if the toast has deleted itself; otherwise it goes now, as in
    // the third case no parent would delete it.
    if (alive) delete toast;
  }
}

// Qt's animations on a clock the test moves: their steps do not depend on
// how fast the machine is.
class SteppedAnimationDriver : public QAnimationDriver {
 public:
  SteppedAnimationDriver() {
    // Qt starts the driver when animations run and reads its time from then.
    connect(this, &QAnimationDriver::started, [this] { now_ = 0; });
    // From here to uninstall(), Qt's animations take their time from elapsed() instead of the
    // system clock.
    install();
  }
  ~SteppedAnimationDriver() override { uninstall(); }
  // Runs what was posted (an animation starts through two queued calls),
  // then moves the clock on by `ms`.
  void Step(qint64 ms) {
    // The starts run before the clock moves, so a new animation begins at the old time and gets
    // the full step.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    now_ += ms;
    advance();
  }
  qint64 elapsed() const override { return now_; }

 private:
  qint64 now_ = 0;
};

// Follows one toast through 300 ms of fading in, its stay and 100 ms of fading out. The steps add
// up to these times: 150 + 150 ends the first fade, 50 + 50 the second.
TEST(ToastWidgetTest, FadesInToFourFifthsThenDeletesItself) {
  zelvo::test::WidgetsApp();
  QWidget parent;
  parent.setGeometry(50, 50, 300, 200);
  parent.show();
  SteppedAnimationDriver clock;
  auto* toast = new zelvo::ToastWidget(&parent);
  QSignalSpy destroyed(toast, &QObject::destroyed);
  QPointer<zelvo::ToastWidget> alive(toast);
  EXPECT_EQ(toast->windowOpacity(), 0.0);
  toast->showToast("Screen shot saved successfully", 1000);
  auto* stay = toast->findChild<QTimer*>();
  ASSERT_NE(stay, nullptr);
  EXPECT_TRUE(stay->isActive());
  EXPECT_TRUE(stay->isSingleShot());
  EXPECT_EQ(stay->interval(), 1000);
  // The test ends the stay itself, on the animations' clock.
  stay->stop();
  // 300 ms of fading in to 0.8.
  clock.Step(150);
  // Halfway through the fade; the wide bounds leave room for an easing curve.
  EXPECT_GT(toast->windowOpacity(), 0.1);
  EXPECT_LT(toast->windowOpacity(), 0.7);
  clock.Step(150);
  EXPECT_NEAR(toast->windowOpacity(), 0.8, 0.01);
  ASSERT_TRUE(alive && alive->isVisible());
  // Its text shows on its own dark grey.
  const QImage shot = alive->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save("toast.png"));
  auto* label = alive->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Screen shot saved successfully");
  // The label's rectangle in the toast's coordinates, which are those of the screenshot.
  const QRect text(label->mapTo(alive.data(), QPoint(0, 0)), label->size());
  int bright = 0, grey = 0;
  for (int y = text.top(); y <= text.bottom(); ++y) {
    for (int x = text.left(); x <= text.right(); ++x) {
      // Each comparison adds 1 or 0: light pixels are counted as text, and exact (47, 47, 47) as
      // background.
      bright += qGray(shot.pixel(x, y)) > 200;
      grey += NearColor(shot.pixel(x, y), QColor(47, 47, 47), 0);
    }
  }
  EXPECT_GT(bright, 50);
  EXPECT_GT(grey, text.width() * text.height() / 3);
  // Shown until its timer ends, then 100 ms of fading out, then gone.
  clock.Step(700);
  // Time on the animation clock does not end the stay, as that hangs on the stopped timer.
  EXPECT_NEAR(toast->windowOpacity(), 0.8, 0.01);
  EXPECT_TRUE(toast->isVisible());
  // QTimer::timeout is a private signal that outside code cannot emit, so it is invoked by name,
  // as if the timer had run out.
  QMetaObject::invokeMethod(stay, "timeout");
  clock.Step(50);
  EXPECT_GT(toast->windowOpacity(), 0.1);
  EXPECT_LT(toast->windowOpacity(), 0.7);
  EXPECT_TRUE(destroyed.isEmpty());
  clock.Step(50);
  // It closes itself; the deletion is posted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(destroyed.count(), 1);
  EXPECT_TRUE(alive.isNull());
}

TEST(CustomIntValidatorTest, FixupGivesTheBottom) {
  zelvo::test::WidgetsApp();
  QLineEdit edit;
  auto* validator = new zelvo::CustomIntValidator(100, 10000, &edit);
  edit.setValidator(validator);
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit, zelvo::test::kHangLimitMs));
  // 50 lies below the range of 100 to 10000 but may still be typed, as more digits could follow;
  // Return then runs fixup(), which puts the bottom in its place.
  QTest::keyClicks(&edit, "50");
  EXPECT_EQ(edit.text(), "50");
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(edit.text(), "100");

  // The loop variable is a copy, as fixup() edits its argument. An empty text, one above the top
  // and one that is no number all become 100; 20000 is not cut to 10000.
  for (QString input : {QString(), QString("20000"), QString("abc")}) {
    validator->fixup(input);
    EXPECT_EQ(input, "100");
  }
  // fixup() follows the range in force: 1 can still grow to 10 and is Intermediate, and it is
  // replaced by the new bottom, 2.
  validator->setRange(2, 100);
  QString input = "1";
  int pos = 0;
  EXPECT_EQ(validator->validate(input, pos), QValidator::Intermediate);
  validator->fixup(input);
  EXPECT_EQ(input, "2");
}

TEST(CustomStyleProxyTest, SmallIconsAre20Pixels) {
  zelvo::test::WidgetsApp();
  zelvo::CustomStyleProxy style(nullptr);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), 20);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize), 20);
  // Everything else is the base style's.
  zelvo::CustomStyleProxy fusion(QStyleFactory::create("Fusion"));
  std::unique_ptr<QStyle> plain(QStyleFactory::create("Fusion"));
  for (auto metric : {QStyle::PM_ButtonMargin, QStyle::PM_LargeIconSize, QStyle::PM_ScrollBarExtent}) {
    EXPECT_EQ(fusion.pixelMetric(metric), plain->pixelMetric(metric));
  }
}

TEST(QmlViewTest, PosIsTheHostsScreenCorner) {
  zelvo::test::WidgetsApp();
  QWidget window;
  window.setGeometry(120, 90, 200, 100);
  auto* host = new QWidget(&window);
  host->setGeometry(30, 20, 50, 50);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, zelvo::test::kHangLimitMs));
  // Created once the window is on screen, so mapToGlobal() gives the final place.
  auto* view = new zelvo::QmlView(host);
  EXPECT_EQ(view->parent(), host);
  EXPECT_EQ(view->pos(), host->mapToGlobal(QPoint(0, 0)));
  // Window corner plus host corner: 120 + 30 = 150 and 90 + 20 = 110. Read by property name here,
  // the way QML reaches it.
  EXPECT_EQ(view->property("pos").toPoint(), QPoint(150, 110));
}

// The object names windows set for the style sheet.
const char* const kStyledNames[] = {
    "preferenceCollapseSection", "footageCollapseSection", "footageLabelsSection", "timelineHeader",
    "footageButtonsSection", "panoMode", "captureMode", "startExport", "changeLogoButton",
    "resetChangeButton", "resetImageLogo", "changeImageLogo", "changeVideoLogo", "resetVideoLogo",
    "transitionList", "projectionList", "cornerContainer", "progressButton", "aspectRatioSwitcher",
    "viewModeSwitcher", "panoModeSwitcher", "exportControlsContainer", "exportTasksTable",
    "timelineWidget", "abortExportBtn", "deleteTaskBtn", "startExportBtn", "finishedTasks",
    "exportingTasks", "videoExportBottomContainer", "videoOkButton", "imageOkButton",
    "videoCancelButton", "imageCancelButton", "changeVideoDirectory", "changeImageDirectory",
    "macStartExport", "clearFinishedTasks", "videoStackedPage", "imageStackedPage",
    "batchCancelButton", "laterButton", "aspectRatioDialogCancel", "pageList",
    "batchPageListWidget", "buttonBoxContainer", "batchOkButton", "propertiesOk", "downloadButton",
    "settingsOkButton", "aspectRatioDialogOk", "propertyBottomContainer",
    "exportImageButtonsContainer", "updatesButtonContainer", "codecSettingsButtonContainer",
    "aspectRatioDialogButtonsContainer", "playerSwitcher", "playerToolBar", "playerWidget",
    "containerFrame", "paddingFrame", "switcherLeftContainer", "startCalibButton",
    "resetCalibButton", "deleteKeyframeButton", "keyframeSettingsTopContainer"};

// Gives an empty text when the resource cannot be opened, which the size check in the test below
// then reports.
QString SheetText() {
  QFile file(":/style/default");
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(StyleSheetTest, EveryStyledObjectNameHasARule) {
  zelvo::test::WidgetsApp();
  const QString sheet = SheetText();
  EXPECT_GT(sheet.size(), 12000);
  EXPECT_LT(sheet.size(), 20000);
  for (const char* name : kStyledNames) {
    // The lookahead ends the name, so #startExportBtn does not count as a rule for #startExport.
    // The rest must reach an opening brace with no semicolon before it, which means the name
    // stands in a selector.
    const QRegularExpression rule(QString("#%1(?![A-Za-z0-9_])[^{;]*\\{").arg(name));
    EXPECT_TRUE(rule.match(sheet).hasMatch()) << name;
  }
  for (const char* image : {"checkbox_uncheck", "checkbox_hover", "checkbox_check", "radiobox_normal",
                            "radiobox_hover", "radiobox_check", "arrow_up", "arrow_uph", "arrow_upp",
                            "arrow_down", "arrow_downh", "arrow_downp", "drop_down_arrow"}) {
    // The closing bracket is part of the search, so arrow_uph does not pass for arrow_up.
    EXPECT_TRUE(sheet.contains(QString("url(:/base/%1)").arg(image))) << image;
  }
}

// Global because a Qt message handler is a plain function pointer and cannot carry state.
QStringList g_messages;
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

// Also the gallery's screenshot: every control in the dark style.
TEST(StyleSheetTest, AppliesCleanlyAndPaintsTheGallery) {
  zelvo::test::WidgetsApp();
  g_messages.clear();
  // Installed before the sheet is applied, so that Qt's parse warnings land in g_messages.
  QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
  zelvo::test::StyledApp();
  std::unique_ptr<QWidget> gallery(zelvo::buildControlsGallery(nullptr));
  gallery->setGeometry(0, 0, 760, 620);
  gallery->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery.get(), zelvo::test::kHangLimitMs));
  const QImage shot = gallery->grab().toImage().convertToFormat(QImage::Format_RGB32);
  qInstallMessageHandler(previous);
  for (const QString& message : g_messages) {
    EXPECT_FALSE(message.contains("Could not parse")) << message.toStdString();
  }
  EXPECT_TRUE(shot.save("controls_gallery.png"));

  // The page background is the sheet's dark grey; the page is not blank.
  const QColor background(35, 35, 35);
  EXPECT_TRUE(NearColor(shot.pixel(3, 3), background, 0));
  const char* const parts[] = {"galleryImageButtons", "progressButton",   "startExport",
                               "resetCalibButton",    "galleryOptions",   "projectionList",
                               "exportTasksTable"};
  for (const char* name : parts) {
    auto* part = gallery->findChild<QWidget*>(name);
    ASSERT_NE(part, nullptr) << name;
    const QRect area(part->mapTo(gallery.get(), QPoint(0, 0)), part->size());
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) differing += shot.pixel(x, y) != background.rgb();
    }
    // More than 2 percent of the area must differ from the background: for a part of 100 by 20,
    // more than 40 pixels.
    EXPECT_GT(differing, area.width() * area.height() / 50) << name;
  }

  // The primary button is painted in the accent yellow.
  auto* start = gallery->findChild<QPushButton*>("startExport");
  // 3 pixels in from the left edge at half height; a tolerance of 0 asks for the exact colour.
  const QPoint edge = start->mapTo(gallery.get(), QPoint(3, start->height() / 2));
  EXPECT_TRUE(NearColor(shot.pixel(edge), QColor(255, 210, 0), 0));
  // The secondary one in its #2E2E2E.
  auto* reset = gallery->findChild<QPushButton*>("resetCalibButton");
  EXPECT_TRUE(NearColor(shot.pixel(reset->mapTo(gallery.get(), QPoint(3, reset->height() / 2))),
                        QColor(0x2E, 0x2E, 0x2E), 0));
}

}  // namespace controls_test
