/*
 * Keeps the imported media paths and the rows that show them in step, and turns user actions on
 * the rows into signals or project changes. listedPaths_ records what is imported, in order of
 * adding, while a row is found by the path stored under kPathRole. The menu's Remove and Clear All
 * both go through removeFootage, which asks about unsaved changes only when the active file is
 * among the paths. Which file is active is known to the application object; this widget reads it
 * there and marks it with an icon.
 */
#include "widgets/footage_list_widget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHelpEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSet>
#include <QToolTip>

#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "widgets/custom_message_box.h"
#include "widgets/footage_delegate.h"

namespace zelvo {

namespace {

const char kActiveIcon[] = ":/base/active_footage";
const char kPlainIcon[] = ":/base/padding_icon";

// Null without an application object, so callers test the result before use. The pointer is
// borrowed.
ProjectManager* Projects() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->projectManager.get() : nullptr;
}

QString ActivePath() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->currentSource : QString();
}

}  // namespace

FootageListWidget::FootageListWidget(QWidget* parent) : QListWidget(parent) {
  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("footageContextMenu");
  // The actions belong to this widget and not to the menu, because contextMenuEvent empties the
  // menu each time and QMenu::clear() deletes actions that the menu itself owns.
  removeAction_ = new QAction(tr("Remove"), this);
  propertiesAction_ = new QAction(tr("File Properties"), this);
  batchExportAction_ = new QAction(tr("Batch Export"), this);
  batchExportAction_->setShortcut(
      QKeySequence(QCoreApplication::translate("TavroluxZelvo", "Ctrl+Shift+B")));
  startExportAction_ = new QAction(tr("Start Export"), this);
  startExportAction_->setShortcut(QKeySequence(QCoreApplication::translate("TavroluxZelvo", "Ctrl+B")));
  revealAction_ = new QAction(tr("Revel in Shell"), this);
  clearAllAction_ = new QAction(tr("Clear All"), this);

  connect(removeAction_, &QAction::triggered, this, &FootageListWidget::onRemoveFootage);
  connect(propertiesAction_, &QAction::triggered, this, &FootageListWidget::onFileProps);
  connect(batchExportAction_, &QAction::triggered, this, &FootageListWidget::onStartBatchExport);
  connect(startExportAction_, &QAction::triggered, this, &FootageListWidget::onStartExport);
  connect(revealAction_, &QAction::triggered, this, &FootageListWidget::onRevelInShell);
  connect(clearAllAction_, &QAction::triggered, this, &FootageListWidget::onClearAll);
  connect(this, &QListWidget::itemDoubleClicked, this, &FootageListWidget::onItemDoubleClicked);
  initListWidget();
}

void FootageListWidget::initListWidget() {
  setAttribute(Qt::WA_MacShowFocusRect, false);
  // Without tracking, move events arrive only while a button is held, and hoverIndexChanged would
  // stay silent during plain hovering.
  setMouseTracking(true);
  setWordWrap(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A view does not take ownership of its delegate; the parent argument is what frees it.
  setItemDelegate(new FootageDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setAlternatingRowColors(false);
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideMiddle);
}

void FootageListWidget::addFootage(const QStringList& paths) {
  for (const QString& path : paths) {
    // This covers earlier imports as well as repeats within one call: {a, a, b} adds a and b.
    if (listedPaths_.contains(path)) continue;
    listedPaths_.append(path);
    addModelData(count(), path);
  }
  clearSelection();
}

// The index is ignored and the row always goes to the end. In thumbnail mode no row is made,
// though addFootage has already recorded the path, so listedPaths_ can hold more entries than the
// list has rows.
void FootageListWidget::addModelData(int /*index*/, const QString& path) {
  if (thumbnailMode_) return;
  auto* row = new QListWidgetItem();
  row->setData(kPathRole, path);
  row->setData(Qt::ToolTipRole, path);
  row->setData(Qt::DisplayRole, QFileInfo(path).fileName());
  row->setData(Qt::DecorationRole, QIcon(kPlainIcon));
  addItem(row);
}

void FootageListWidget::removeModelData(const QString& path) {
  if (thumbnailMode_) return;
  for (int i = 0; i < count(); ++i) {
    if (item(i)->data(kPathRole).toString() != path) continue;
    removeItemWidget(item(i));
    // takeItem hands the row over to the caller, so it has to be deleted here. The loop ends at
    // once because the rows behind it have moved up.
    delete takeItem(i);
    return;
  }
}

// Does nothing when no row has the path. Unlike a double click, it neither changes the
// application's current source nor emits previewingFileChanged.
void FootageListWidget::setCurrentFootage(const QString& path) {
  for (int i = 0; i < count(); ++i) {
    if (item(i)->data(kPathRole).toString() == path) {
      setCurrentRow(i);
      setActiveFootage(path);
      return;
    }
  }
}

void FootageListWidget::setActiveFootage(const QString& path) {
  // An empty path leaves the icons as they are; it does not clear the mark.
  if (path.isEmpty()) return;
  const QIcon active(kActiveIcon);
  const QIcon plain(kPlainIcon);
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* row = item(i);
    row->setData(Qt::DecorationRole, row->data(kPathRole).toString() == path ? active : plain);
  }
}

QStringList FootageListWidget::getSelectedItems() const {
  QStringList paths;
  for (const QListWidgetItem* row : selectedItems()) paths.append(row->data(kPathRole).toString());
  return paths;
}

// Must run before anything is removed, because the positions refer to listedPaths_ as it stands,
// and needs at least one position. With five files, removing {1, 2} activates 3, and removing {3,
// 4} activates 2.
QString FootageListWidget::nextActivePath(const QVector<int>& removed) const {
  const int n = listedPaths_.size();
  const int first = removed.first();
  const int last = removed.last();
  const auto stays = [&](int position) {
    return position >= 0 && position < n && !removed.contains(position);
  };
  int next;
  if (last == n - 1) {
    if (first != 0) {
      next = first - 1;
    } else {
      // Both ends of the list are going, so walk back from the end: with 0 and 4 removed out of
      // five, 4 is skipped and 3 is taken.
      next = n - 1;
      while (next >= 0 && removed.contains(next)) --next;
    }
  } else {
    next = last + 1;
  }
  // The list reports its selection in selection order, so the row beside
  // `first` or `last` may be going too: then the first staying row after
  // `last`, else the last staying row.
  if (!stays(next)) {
    // For a request in the order {2, 1}, `last` is 1 and its neighbour 2 is going too, so the
    // search from 2 onwards finds 3. For {4, 3} out of five nothing stays behind 3, and the
    // backward search finds 2.
    next = -1;
    for (int i = last + 1; i < n && next < 0; ++i) {
      if (stays(i)) next = i;
    }
    for (int i = n - 1; i >= 0 && next < 0; --i) {
      if (stays(i)) next = i;
    }
  }
  return next >= 0 ? listedPaths_.at(next) : QString();
}

bool FootageListWidget::removeFootage(const QStringList& paths) {
  if (paths.isEmpty()) return true;
  ProjectManager* projects = Projects();
  MetadataCache* metadata = MetadataCache::singleton();

  if (!paths.contains(ActivePath())) {
    // Inactive files go without a question; their metadata stays cached.
    for (const QString& path : paths) {
      listedPaths_.removeOne(path);
      if (projects) projects->unloadProject(path);
      removeModelData(path);
    }
    return true;
  }

  // The question comes before the first change, so that a cancel leaves list, projects and
  // metadata as they were.
  if (!WindowManager::singleton()->remindSaveChanges()) return false;
  removalIndices_.clear();
  // Positions are taken while the list is still whole, since each removal shifts the later ones.
  // An unlisted path gives -1 and is dropped below.
  for (const QString& path : paths) removalIndices_.append(listedPaths_.indexOf(path));

  // Everything goes only when every listed path was asked for: a duplicate
  // in the request must not stand in for a row that stays.
  const QSet<QString> requested(paths.begin(), paths.end());
  bool everything = true;
  for (const QString& path : listedPaths_) everything = everything && requested.contains(path);
  if (everything) {
    if (projects) projects->unloadAllProjects();
    for (const QString& path : listedPaths_) {
      removeModelData(path);
      metadata->removeMetadata(path);
    }
    // removeModelData touches rows only, so the loop above can walk listedPaths_. The list is
    // emptied before the signal, so that receivers find it already empty.
    listedPaths_.clear();
    emit footageCleared();
    return true;
  }

  QVector<int> listed;
  for (int position : removalIndices_) {
    if (position >= 0) listed.append(position);
  }
  // Chosen before the loop below shortens listedPaths_, which would make the positions wrong.
  const QString next = nextActivePath(listed);
  for (const QString& path : paths) {
    listedPaths_.removeOne(path);
    metadata->removeMetadata(path);
    if (projects) projects->unloadProject(path);
    removeModelData(path);
  }
  setActiveFootage(next);
  emit previewingFileChanged(next);
  return true;
}

void FootageListWidget::onRemoveFootage() { removeFootage(getSelectedItems()); }

void FootageListWidget::onClearAll() {
  // A copy, because removeFootage shortens listedPaths_ while it walks the paths it was given.
  const QStringList all = listedPaths_;
  // After a cancel the rows stay. Otherwise the loop below deletes rows that are still there, such
  // as those removeModelData skips in thumbnail mode.
  if (!removeFootage(all)) return;
  while (count() > 0) delete takeItem(0);
}

void FootageListWidget::onFileProps() {
  const QStringList selected = getSelectedItems();
  // Of several selected rows, only the first in selection order is used.
  if (!selected.isEmpty()) emit viewProperties(selected.first());
}

void FootageListWidget::onRevelInShell() {
  const QStringList selected = getSelectedItems();
  if (!selected.isEmpty()) util::Helpers::revealInShell(selected.first(), nullptr);
}

void FootageListWidget::onStartExport() {
  const QStringList selected = getSelectedItems();
  if (!selected.isEmpty()) emit startExportClicked(selected.first());
}

void FootageListWidget::onStartBatchExport() {
  const QStringList selected = getSelectedItems();
  if (!selected.isEmpty()) emit startBatchExportClicked(selected);
}

// Only stores the flag: existing rows are neither built nor dropped, but later calls of
// addModelData and removeModelData do nothing while it is set.
void FootageListWidget::onListModeChanged(bool thumbnail) { thumbnailMode_ = thumbnail; }

void FootageListWidget::selectAll() {
  for (int i = 0; i < count(); ++i) item(i)->setSelected(true);
}

void FootageListWidget::onItemDoubleClicked(QListWidgetItem* item) {
  if (!WindowManager::singleton()->remindSaveChanges()) return;
  const QString path = item ? item->data(kPathRole).toString() : QString();
  if (path.isEmpty()) return;
  // The file may have been moved or deleted since it was imported; the active file then stays as
  // it is, and so does the row.
  if (!QFileInfo::exists(path)) {
    CustomMessageBox::warning(this, QCoreApplication::applicationName(),
                              tr("The file doesn't exist in file system!"), QMessageBox::Ok);
    return;
  }
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!app || path == app->currentSource) return;
  // The application is switched before the signal goes out, so receivers run after the change of
  // source.
  app->setCurrentSource(path);
  setActiveFootage(path);
  emit previewingFileChanged(path);
}

void FootageListWidget::contextMenuEvent(QContextMenuEvent* event) {
  if (selectedItems().isEmpty()) return;
  contextMenu_->clear();
  menuPosition_ = event->pos();
  // Context-menu events reach the list from its viewport, in its coordinates.
  if (!indexAt(menuPosition_).isValid()) return;
  // One selected row offers the actions that work on a single file, several offer the batch
  // export. Remove and Clear All follow in both cases.
  if (getSelectedItems().size() == 1) {
    contextMenu_->addAction(revealAction_);
    contextMenu_->addAction(propertiesAction_);
    contextMenu_->addAction(startExportAction_);
  } else {
    contextMenu_->addAction(batchExportAction_);
  }
  contextMenu_->addAction(removeAction_);
  contextMenu_->addAction(clearAllAction_);
  // This blocks until the menu closes, and the chosen action's slot has run by then. Rows may be
  // gone afterwards, so none is used below.
  contextMenu_->exec(QCursor::pos());
  event->accept();
}

bool FootageListWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    // itemAt expects viewport coordinates, so the position is converted from those of the list.
    if (const QListWidgetItem* row = itemAt(viewport()->mapFrom(this, help->pos()))) {
      QToolTip::showText(help->globalPos(), row->data(kPathRole).toString(), this);
    }
  }
  return QListWidget::event(event);
}

void FootageListWidget::mouseMoveEvent(QMouseEvent* event) {
  // Over empty space the index is invalid and is emitted as well, which lets a receiver end its
  // hover state.
  emit hoverIndexChanged(indexAt(event->pos()));
  QListWidget::mouseMoveEvent(event);
}

}  // namespace zelvo
