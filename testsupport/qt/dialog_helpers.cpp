/*
 * Drives widgets as a user would and inspects what they show, for tests of dialogs. Input helpers
 * send mouse and key events and, where a popup is involved, run the event loop until it has opened
 * or closed. Inspection helpers grab images, judge whether they are blank, and report misplaced
 * windows or texts wider than their widget, where an empty result means nothing was found. The
 * remaining helpers control a test's surroundings: a temporary home folder, a translation
 * installed for a scope, and a file compared with its earlier contents.
 */
#include "testsupport/dialog_helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstdlib>

#include "testsupport/testsupport.h"

namespace zelvo::test {

// The setup runs once, on the first call, and later calls return the same path. Call it before the
// code under test looks up its standard folders, or that code resolves them from the real home.
QString UseTemporaryStartupIni() {
  static const QString path = [] {
    // The object is not deleted, so its destructor does not remove the folder while static objects
    // are still being destroyed.
    static QTemporaryDir* const home = new QTemporaryDir();
    qputenv("HOME", home->path().toLocal8Bit());
    // These variables take precedence over HOME, so leaving them set could still lead outside the
    // temporary folder.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_DOCUMENTS_DIR",
                             "XDG_DESKTOP_DIR"}) {
      qunsetenv(name);
    }
    QStandardPaths::setTestModeEnabled(true);
    const QStringList data = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    return data.isEmpty() ? QString() : data.first() + "/startup.ini";
  }();
  return path;
}

// The flush runs before the first read as well, so writes already pending belong to the baseline
// and do not count as a change.
UnchangedFile::UnchangedFile(const QString& path, std::function<void()> flush)
    : path_(path), flush_(std::move(flush)) {
  before_ = read();
}

// A file that cannot be opened reads as empty, so a missing file and an empty one compare as
// equal.
QByteArray UnchangedFile::read() const {
  if (flush_) flush_();
  QFile file(path_);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool UnchangedFile::unchanged() const { return read() == before_; }

QString UnchangedFile::changes() const {
  // One read serves both the comparison and the report, so the two cannot disagree.
  const QByteArray now = read();
  if (now == before_) return QString();
  return "before:\n" + QString::fromUtf8(before_) + "\nafter:\n" + QString::fromUtf8(now);
}

namespace {

// The deadline only ends a hang: a loaded machine may take its time.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    // The events have to run here, since they are what brings the awaited state about; a condition
    // that already holds returns without running any.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(5);
  }
  return true;
}

}  // namespace

// Opens the button's menu with a click and calls `whileOpen` once it is visible. The timer is
// deleted as soon as mouseClick returns, so it can only fire while the click itself runs an event
// loop, and it therefore starts before the click.
void WithMenuOpen(QPushButton* button, QMenu* menu, const std::function<void()>& whileOpen) {
  auto* poll = new QTimer();
  poll->setInterval(10);
  bool done = false;
  QObject::connect(poll, &QTimer::timeout, [&] {
    if (done || !menu->isVisible()) return;
    // The flag is set and the timer stopped before the callback, so a callback that runs events
    // itself is not entered a second time.
    done = true;
    poll->stop();
    whileOpen();
    // A menu left open by the callback is hidden, so that a click waiting for it to close can
    // return.
    if (menu->isVisible()) menu->hide();
  });
  poll->start();
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  delete poll;
}

// The entry is clicked from inside WithMenuOpen because its geometry is in the menu's coordinates
// and is needed once the menu is laid out.
void ClickMenuEntry(QPushButton* button, QAction* action) {
  QMenu* menu = button->menu();
  WithMenuOpen(button, menu, [&] {
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
  });
}

// Returns false for a missing view, a view without a model, or a cell outside the model; the row
// counts below the view's root index.
bool PressRow(QAbstractItemView* view, int row, int column) {
  if (!view || !view->model()) return false;
  const QModelIndex index = view->model()->index(row, column, view->rootIndex());
  if (!index.isValid()) return false;
  // Scrolling comes first, because visualRect is relative to the viewport and changes with the
  // scroll position.
  view->scrollTo(index);
  const QPoint centre = view->visualRect(index).center();
  HoverAt(view->viewport(), centre);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  return true;
}

void HoverAt(QWidget* widget, const QPoint& pos) {
  // The event goes straight to the widget and is handled before sendEvent returns; the real
  // pointer does not move.
  QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Picks an entry through the popup list and returns true only if it ends up as the current one. A
// list that closes too early is retried, for five attempts at most.
bool ChooseComboEntry(QComboBox* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return false;
  QAbstractItemView* view = combo->view();
  // Another program taking the input focus deactivates this application, which
  // closes its popups: a list that closed before the pick is opened again, as a
  // user would.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // An inactive application's popup ignores the pick: a user's click would
    // have given the window the focus first.
    if (!combo->isActiveWindow()) {
      combo->activateWindow();
      if (!QTest::qWaitForWindowActive(combo->window(), 60000)) return false;
    }
    QTest::mouseClick(combo, Qt::LeftButton);
    if (!WaitFor([view] { return view->isVisible(); })) return false;
    // Pending events first: a deactivation queued meanwhile closes the list.
    QCoreApplication::processEvents();
    if (!view->isVisible()) {
      qWarning("ChooseComboEntry: the list closed before the pick (application state %d)",
               static_cast<int>(QGuiApplication::applicationState()));
      combo->hidePopup();
      continue;
    }
    // The list is pressed in the column the combo box displays, as its model may have several.
    if (!PressRow(view, index, combo->modelColumn())) return false;
    // The wait's result is ignored, because the current index below decides whether the pick
    // worked.
    WaitFor([view] { return !view->isVisible(); });
    if (combo->currentIndex() != index)
      qWarning("ChooseComboEntry: entry %d pressed, current %d, list %s", index, combo->currentIndex(),
               view->isVisible() ? "still open" : "closed");
    return combo->currentIndex() == index;
  }
  return false;
}

void PressKeys(QWidget* widget, std::initializer_list<int> keys) {
  for (const int key : keys) QTest::keyClick(widget, static_cast<Qt::Key>(key));
}

// The widget renders itself here, so windows covering it do not appear; GrabScreen takes what the
// display shows.
QImage GrabWidget(QWidget* widget) { return widget ? widget->grab().toImage() : QImage(); }

// With null it grabs at once. The image is null if the window is not exposed in time or there is
// no primary screen.
QImage GrabScreen(QWidget* shown) {
  if (shown) {
    if (!QTest::qWaitForWindowExposed(shown)) return QImage();
    shown->repaint();  // painted and sent to the display before the grab's request
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(0).toImage() : QImage();
}

// Checks that the box lies on the screen holding the window's centre and that both centres agree
// within the tolerance on each axis. With a tolerance of 2, centres at x 500 and 503 are a fault.
// Both faults can be reported together.
QString PlacementFault(const QRect& box, const QWidget* window, int tolerance) {
  const QRect frame = window->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) return "the window's centre is on no screen";
  const auto text = [](const QRect& r) {
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  };
  QString fault;
  if (!screen->geometry().contains(box)) fault += "box " + text(box) + " leaves the screen " + text(screen->geometry());
  const QPoint off = box.center() - frame.center();
  if (std::abs(off.x()) > tolerance || std::abs(off.y()) > tolerance) {
    if (!fault.isEmpty()) fault += "; ";
    fault += "box " + text(box) + " is not centred over the window " + text(frame);
  }
  return fault;
}

int DistinctColours(const QImage& image, int limit) {
  QHash<QRgb, bool> seen;
  // RGB32 ignores alpha and gives each pixel 32 bits, so a row can be read as QRgb values.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      seen.insert(line[x], true);
      // Counting stops at the limit, so the result is the smaller of the limit and the real number
      // of colours.
      if (seen.size() >= limit) return limit;
    }
  }
  return seen.size();
}

bool LooksBlank(const QImage& image, int fewColours) {
  if (image.isNull() || image.width() * image.height() == 0) return true;
  // Counting to one more than `fewColours` is enough to tell: with 4, the count stops at 5 and the
  // image passes this test.
  if (DistinctColours(image, fewColours + 1) <= fewColours) return true;
  QHash<QRgb, int> counts;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int most = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) most = std::max(most, ++counts[line[x]]);
  }
  const qint64 area = qint64(rgb.width()) * rgb.height();
  // One colour must cover more than 99 percent: of 10000 pixels, 9901 count as blank and 9900 do
  // not. The products are 64-bit because a count above about 21 million times 100 overflows an
  // int.
  return most * qint64(100) > area * 99;
}

ScopedLanguage::ScopedLanguage(const QString& language)
    : translator_(std::make_unique<QTranslator>()),
      file_(QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../translations/" + language + "_zelvo.qm")) {
  // English is the texts' own language: its file loads, holding nothing, and
  // installing it then reports false, as in the program.
  loaded_ = translator_->load(file_);
  // `loaded_` records the load and not what installTranslator returns, so English counts as loaded
  // too.
  if (loaded_) QCoreApplication::installTranslator(translator_.get());
}

ScopedLanguage::~ScopedLanguage() {
  if (loaded_) QCoreApplication::removeTranslator(translator_.get());
}

// Gives the texts at both ends of the range, plus the special value text if set. A QSpinBox from 0
// to 100 with the suffix " %" yields "0 %" and "100 %".
QStringList ValueTexts(const QAbstractSpinBox* box) {
  QStringList texts;
  if (const auto* field = qobject_cast<const QDoubleSpinBox*>(box)) {
    for (double value : {field->minimum(), field->maximum()}) {
      texts << field->prefix() + field->textFromValue(value) + field->suffix();
    }
  } else if (const auto* field = qobject_cast<const QSpinBox*>(box)) {
    // QSpinBox's own text of a value, which it keeps to itself.
    for (int value : {field->minimum(), field->maximum()}) {
      QString number = field->locale().toString(value);
      // The locale's toString inserts group separators that the box hides unless told to show
      // them: in English "10,000" becomes "10000".
      if (!field->isGroupSeparatorShown()) number.remove(field->locale().groupSeparator());
      texts << field->prefix() + number + field->suffix();
    }
  }
  if (!box->specialValueText().isEmpty()) texts << box->specialValueText();
  return texts;
}

// Compares the width each visible text needs with the room its widget leaves and lists those that
// do not fit. Only descendants of `root` are examined, not `root` itself.
QStringList ClippedTexts(QWidget* root) {
  QStringList clipped;
  const auto check = [&](QWidget* widget, QString text, int room) {
    // "&Save" is measured as "Save", and a doubled marker as the single character it shows.
    text.replace(QRegularExpression("&(.)"), "\\1");  // a mnemonic's marker takes no room
    const int needs = widget->fontMetrics().horizontalAdvance(text);
    if (needs > room) {
      clipped << QString("%1: %2 (needs %3, has %4)").arg(widget->objectName(), text).arg(needs).arg(room);
    }
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    // A wrapped label, like the rich text skipped below, cannot be judged by the width of one
    // line.
    if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
    if (Qt::mightBeRichText(label->text())) continue;
    // A negative indent, Qt's default, counts as 0. With contents 100 wide, a margin of 4 and an
    // indent of 6, the text has 100 - 8 - 6 = 86 pixels.
    const int indent = label->indent() > 0 ? label->indent() : 0;
    check(label, label->text(), label->contentsRect().width() - 2 * label->margin() - indent);
  }
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    // The icon and a gap of 4 pixels share the contents with the text, so a 16-pixel icon takes 20
    // from the room.
    if (!button->icon().isNull()) room -= button->iconSize().width() + 4;
    check(button, button->text(), room);
  }
  for (QAbstractButton* box : root->findChildren<QAbstractButton*>()) {
    const bool checkBox = qobject_cast<QCheckBox*>(box) != nullptr;
    // Check boxes and radio buttons share this loop; other buttons are passed over, as push
    // buttons were handled above.
    if (!checkBox && !qobject_cast<QRadioButton*>(box)) continue;
    if (!box->isVisible() || box->text().isEmpty()) continue;
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QStyle::SubElement contents = checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
    const QRect room = box->style()->subElementRect(contents, &option, box);
    // The measuring rectangle below is 65536 pixels high, so in practice only the width decides
    // where lines break.
    if (box->hasHeightForWidth()) {
      // Its text wraps: every line within the room's width, all of them
      // within its height.
      const QRect needs =
          box->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 16), Qt::TextWordWrap, box->text());
      if (needs.width() > room.width() || needs.height() > room.height()) {
        clipped << QString("%1: %2 (needs %3 x %4, has %5 x %6)")
                       .arg(box->objectName(), box->text())
                       .arg(needs.width())
                       .arg(needs.height())
                       .arg(room.width())
                       .arg(room.height());
      }
      continue;
    }
    check(box, box->text(), room.width());
  }
  for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) {
    const QLineEdit* edit = box->findChild<QLineEdit*>();
    if (!box->isVisible() || !edit) continue;
    // A line edit keeps two pixels of its own on each side of the text.
    const int room = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() - 4;
    // The ends of the range are measured and not just the current value, so a box showing 0 is
    // still reported if its maximum would not fit.
    for (const QString& text : ValueTexts(box)) check(box, text, room);
  }
  return clipped;
}

// Returns the path written, or an empty string when saving fails.
QString SaveScreenshot(const QImage& image, const QString& name) {
  const QString path = QString::fromStdString(ScreenshotPath(name.toStdString()));
  return image.save(path, "PNG") ? path : QString();
}

namespace {

// Converts through global coordinates, since the mouse events go to the top-level window. The
// widget's window must already have its native handle, as it does once shown.
QPoint InWindow(QWidget* widget, QPoint at) {
  return widget->window()->windowHandle()->mapFromGlobal(widget->mapToGlobal(at));
}

}  // namespace

// Presses at `from` and moves through the points in order, all in the widget's coordinates. The
// button stays down, so a test can look at the drag midway and then end it with ReleaseLeft.
void PressAndDrag(QWidget* widget, QPoint from, std::initializer_list<QPoint> path) {
  QWindow* window = widget->window()->windowHandle();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, InWindow(widget, from));
  for (const QPoint& to : path) QTest::mouseMove(window, InWindow(widget, to));
}

void ReleaseLeft(QWidget* widget, QPoint at) {
  QTest::mouseRelease(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, InWindow(widget, at));
}

}  // namespace zelvo::test
