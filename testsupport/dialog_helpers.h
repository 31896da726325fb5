#pragma once
// What a dialog test needs beyond the message-box auto-responder
// (message_box_responder.h, which also answers Qt's folder dialog): a
// temporary settings file with a check that a dialog left its bytes alone,
// a user's presses on list rows and combo entries, key presses, and window
// grabs that must not be blank, saved for the closing look.
//
//   // Once per test program, before anything reads the settings singleton:
//   QCoreApplication::setOrganizationName(...); setApplicationName(...);
//   const QString ini = zelvo::test::UseTemporaryStartupIni();
//   zelvo::test::UnchangedFile check(ini, [] { WorkspaceSettings::singleton()->sync(); });
//   ... open the dialog and cancel it ...
//   EXPECT_TRUE(check.unchanged()) << check.changes().toStdString();
//
// Link the target `testsupport_qt`.
#include <functional>
#include <initializer_list>
#include <memory>

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QAction;
class QAbstractSpinBox;
class QComboBox;
class QMenu;
class QPushButton;
class QTranslator;
class QWidget;

namespace zelvo::test {

// HOME becomes a new temporary folder (removed at exit), the XDG overrides
// are cleared and the standard paths go to test mode. Returns the
// "startup.ini" that zelvo::WorkspaceSettings::singleton() then uses: the
// application's local data folder (organisation and application names must
// be set first) + "/startup.ini". Call it before the singleton is first made;
// later calls return the same path.
QString UseTemporaryStartupIni();

// The bytes of a file (none when it is missing) taken at construction;
// `flush` runs before every reading, e.g. to sync pending settings.
class UnchangedFile {
 public:
  explicit UnchangedFile(const QString& path, std::function<void()> flush = {});
  bool unchanged() const;
  // Empty when unchanged; else the file's text before and after.
  QString changes() const;
  const QByteArray& before() const { return before_; }

 private:
  QByteArray read() const;
  QString path_;
  std::function<void()> flush_;
  QByteArray before_;
};

// A left-button press and release in the middle of a row's cell, as a user
// would click it: a QListWidget emits itemPressed, then itemClicked. False
// when the row is not there.
bool PressRow(QAbstractItemView* view, int row, int column = 0);

// Opens the combo box's list with a click and clicks entry `index` there
// (the popup's view emits its pressed signals, e.g. a QListWidget's
// itemPressed). True when the list showed and the entry became current.
bool ChooseComboEntry(QComboBox* combo, int index);

// Runs `whileOpen` once `menu` shows after a click on `button` (whose menu it
// is), then closes the menu unless `whileOpen` did. The click blocks while the
// menu runs its own loop, as it does for a user.
void WithMenuOpen(QPushButton* button, QMenu* menu, const std::function<void()>& whileOpen);
// Opens `button`'s menu and clicks `action` in it.
void ClickMenuEntry(QPushButton* button, QAction* action);

// A pointer move to `pos` of `widget` with no button held, delivered to the
// widget itself: moving the display's shared pointer (QTest::mouseMove) races
// with other programs on the same display.
void HoverAt(QWidget* widget, const QPoint& pos);

// Key presses on a widget, e.g. arrow keys on a page list.
void PressKeys(QWidget* widget, std::initializer_list<int> keys);

// The widget as it paints itself (QWidget::grab).
QImage GrabWidget(QWidget* widget);
// The primary screen as the display shows it, every window on it; with
// `shown`, once that window is on screen and painted (a box just opened).
QImage GrabScreen(QWidget* shown = nullptr);

// What is wrong with where a box sits (`box`: its frame in screen
// coordinates) over `window`: empty when the box lies wholly on the screen
// that holds the window and its centre is within `tolerance` pixels of the
// window's centre.
QString PlacementFault(const QRect& box, const QWidget* window, int tolerance = 3);
// Distinct colours of an image, counting up to `limit`.
int DistinctColours(const QImage& image, int limit = 64);
// An image that shows nothing: empty, at most `fewColours` distinct colours,
// or one colour covering all but a hundredth of it.
bool LooksBlank(const QImage& image, int fewColours = 4);
// The editor's own translation of `language` ("en" or "zh") installed as
// the program installs it at start, from the build's "translations" folder
// beside the test programs' folder; removed again at destruction. Widgets
// take their texts when they are made, so make them after this.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const QString& language);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;
  bool loaded() const { return loaded_; }
  const QString& file() const { return file_; }

 private:
  std::unique_ptr<QTranslator> translator_;
  QString file_;
  bool loaded_ = false;
};

// The texts under `root` that their widget cuts off: each visible
// single-line label, push button, check box, radio button and spin box whose
// text is wider (`fontMetrics().horizontalAdvance`) than the room the widget
// gives it, as "objectName: text (needs N, has M)". A spin box is measured
// at both ends of its range (ValueTexts); a check box or radio button whose
// height follows its width wraps its text, which must fit its room's width
// and height.
QStringList ClippedTexts(QWidget* root);
// The texts a spin box shows at the ends of its range, with its prefix,
// decimals and suffix, and its special-value text.
QStringList ValueTexts(const QAbstractSpinBox* box);

// A left-button drag as a user makes it, through the window's own event
// dispatch (so the widget that took the press gets the moves with the button
// held): the press at `from`, then a move to each point, in `widget`'s
// coordinates. The button stays down until `ReleaseLeft`.
void PressAndDrag(QWidget* widget, QPoint from, std::initializer_list<QPoint> path);
void ReleaseLeft(QWidget* widget, QPoint at);

// Saves the image as "<name>.png" in a "screenshots" folder beside the test
// program (the build folder); returns the file's path, empty on failure.
QString SaveScreenshot(const QImage& image, const QString& name);

}  // namespace zelvo::test
