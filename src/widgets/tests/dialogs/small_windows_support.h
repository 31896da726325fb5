#pragma once
// What the small windows' tests share: the source revision the build was made
// from, and a check that a part of a grabbed window shows something.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <QTest>
#include <QWidget>
#include <string>

#include "testsupport/dialog_helpers.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {

// `git rev-parse HEAD` of the checkout the program was built from; empty
// when that is no git checkout.
inline QString SourceRevision() {
  std::string output;
  if (RunProcess({"git", "-C", ZELVO_SOURCE_DIR, "rev-parse", "HEAD"}, &output) != 0) return {};
  return QString::fromStdString(output).trimmed();
}

// A left click in the middle of a row, as a user presses it (a QListWidget
// emits itemPressed). Sent to the view only: the display's shared pointer
// stays where it is.
inline bool ClickRow(QAbstractItemView* view, int row) {
  if (!view || !view->model()) return false;
  const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
  if (!index.isValid()) return false;
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
  return true;
}

// Opens the combo box's list with a click and chooses entry `index` there
// with the keys. The list ignores a mouse release that comes within the
// double-click interval of its opening, by the wall clock: whether a click
// took would depend on how fast the machine is; the keys do not.
inline bool PickComboEntry(QComboBox* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return false;
  QTest::mouseClick(combo, Qt::LeftButton);
  QAbstractItemView* view = combo->view();
  if (view->isVisible()) {
    view->setCurrentIndex(view->model()->index(index, combo->modelColumn(), view->rootIndex()));
    QTest::keyClick(view, Qt::Key_Return);
    (void)QTest::qWaitFor([view] { return !view->isVisible(); }, kHangLimitMs);
  }
  if (combo->currentIndex() == index) return true;
  // A popup that never opened or never took the choice: close it and choose with the arrow
  // keys, as a user would, which reach the combo without the display.
  if (view->isVisible()) combo->hidePopup();
  const int step = index > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up;
  for (int guard = 0; guard < combo->count() && combo->currentIndex() != index; ++guard) {
    QTest::keyClick(combo, static_cast<Qt::Key>(step));
  }
  return combo->currentIndex() == index;
}

// Clicks a button where it reacts: a check box or radio button only takes
// a click on its indicator or text, which need not reach its middle.
inline void ClickButton(QWidget* button) {
  if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
}

// The part of `shot` (a grab of `window`) that `part` covers: empty when the
// part is hidden or lies outside the grab.
inline QImage PartOf(const QImage& shot, QWidget* window, QWidget* part) {
  if (!part->isVisibleTo(window)) return {};
  const QRect area(part->mapTo(window, QPoint(0, 0)), part->size());
  if (!shot.rect().contains(area) || area.isEmpty()) return {};
  return shot.copy(area);
}

// The part is drawn: visible inside the grab, with more than one colour
// (its text, frame or bar on a background).
inline bool PartShows(const QImage& shot, QWidget* window, QWidget* part) {
  const QImage image = PartOf(shot, window, part);
  return !image.isNull() && DistinctColours(image, 2) >= 2;
}

}  // namespace zelvo::test
