// The footage list driven as a user drives it: rows added and removed,
// double clicks, context menus, the unsaved-changes question.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "models/project_manager.h"
#include "testsupport/camera_file.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "utilities/metadata_cache.h"
#include "utilities/reveal_launcher.h"
#include "widgets/footage_list_widget.h"
#include "widgets/tests/panels_test_app.h"

namespace zelvo::test {
namespace footage_list_test {

// Small camera photos (arbitrary media bytes, an empty trailer): enough for
// the list, the project manager and the metadata cache.
struct Footage {
  // Writes `count` files into the fixture's own directory, with both the media and the name
  // depending on the index. For i = 0 the name is IMG_20260101_120000_00_001.tavp and for i = 1 it
  // is IMG_20260101_120001_00_002.tavp, so position, name order and row order agree.
  explicit Footage(int count) {
    for (int i = 0; i < count; ++i) {
      CameraFileSpec spec;
      spec.media = MakeMediaBytes(256, i + 1);
      const std::string path = dir.File("IMG_20260101_12000" + std::to_string(i) + "_00_00" +
                                        std::to_string(i + 1) + ".tavp");
      WriteCameraFile(path, spec);
      paths << QPath(path);
    }
  }
  // The tests declare their Footage before the list that shows it, so this directory object is
  // destroyed after that list.
  TempDir dir;
  QStringList paths;
};

// Makes `path` the application's active file, as an import does.
void Activate(FootageListWidget& list, const QString& path) {
  // Sets both sides, the application's source and the list's own active mark, since double clicks
  // and removals are checked against both afterwards.
  PanelsApp()->setCurrentSource(path);
  list.setActiveFootage(path);
}

// Reads the path role, not the display text, because a row displays only the file name.
QStringList RowPaths(const FootageListWidget& list) {
  QStringList paths;
  for (int i = 0; i < list.count(); ++i) {
    paths << list.item(i)->data(FootageListWidget::kPathRole).toString();
  }
  return paths;
}

// QIcon has no equality operator, so both icons are rendered at 16x16 and their pixels compared.
bool ShowsIcon(const QListWidgetItem* row, const char* resource) {
  const QIcon icon = row->data(Qt::DecorationRole).value<QIcon>();
  return icon.pixmap(16, 16).toImage() == QIcon(resource).pixmap(16, 16).toImage();
}

// visualItemRect() answers in viewport coordinates, so the click goes to the viewport and not to
// the list itself. With extended selection a plain click replaces the selection and a Ctrl click
// adds to it.
void ClickRow(FootageListWidget& list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers,
                    list.visualItemRect(list.item(row)).center());
}

// Sends a right click at `position` of the viewport and returns the texts
// of the menu it opened (none when no menu came); clicks the entry `choose`
// when given, else closes the menu.
QStringList ContextMenu(FootageListWidget& list, QPoint position, const QString& choose = {}) {
  // The timer has to be armed before the event is sent, because an open menu can hold up
  // sendEvent() until it closes. The lambda captures these locals by reference; the loop at the
  // end does not let the function return until it has run.
  QStringList texts;
  bool looked = false;
  // Runs in the menu's own event loop when a menu opened, else after the event.
  QTimer::singleShot(0, [&] {
    // Set before the early return below, so that the waiting loop also ends when no menu came.
    looked = true;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    EXPECT_EQ(menu->objectName(), "footageContextMenu");
    QAction* picked = nullptr;
    for (QAction* action : menu->actions()) {
      texts << action->text();
      if (action->text() == choose) picked = action;
    }
    if (picked) {
      // Clicks the entry's own rectangle instead of triggering the action, so the menu handles the
      // choice as it does for a user.
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(picked).center());
    } else {
      menu->close();
    }
  });
  // Only the context menu event is sent, without a right button press before it, so the click
  // itself leaves the selection as the test made it.
  QContextMenuEvent event(QContextMenuEvent::Mouse, position, list.viewport()->mapToGlobal(position));
  QApplication::sendEvent(list.viewport(), &event);
  while (!looked) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return texts;
}

// Notes each request as "show <uri>" or "open <url>" and reports success, so no file manager
// starts. The string list belongs to the caller and must live as long as this launcher is in use.
class RecordingLauncher : public util::RevealLauncher {
 public:
  explicit RecordingLauncher(QStringList* calls) : calls_(calls) {}
  bool showItems(const QString& fileUri) override {
    *calls_ << "show " + fileUri;
    return true;
  }
  bool openFolder(const QString& folderUrl) override {
    *calls_ << "open " + folderUrl;
    return true;
  }

 private:
  QStringList* calls_;
};

// A main window registered with the window manager, so the list's question
// about unsaved changes is really asked while it is modified.
class RegisteredWindow {
 public:
  // The member window is already constructed when this body runs, and the destructor body runs
  // before the window is destroyed, so the manager's reference is withdrawn while the window still
  // exists.
  RegisteredWindow() { WindowManager::singleton()->setMainWindowRef(&window); }
  ~RegisteredWindow() { WindowManager::singleton()->setMainWindowRef(nullptr); }
  TavroluxZelvo window;
};

using FootageListTest = PanelsTest;

// What removal did to one listed path.
struct PathState {
  // Whether the path still has a row, whether the project manager now answers with another
  // document than before, and whether the marked metadata entry survived.
  bool listed;
  bool unloaded;
  bool metadataKept;
};

// In every case the active file is among the requested ones, so a successor must be announced, or
// the list reported as cleared. Each case builds its own files and list and then checks rows,
// documents, metadata, signals and icons.
TEST_F(FootageListTest, RemovalChoosesTheNextActiveFile) {
  // Shares the value -1 with `next`, but means something else: here a path that has no row, there
  // that no row is left.
  constexpr int kUnlisted = -1;
  // Positions 0 to 4 refer to the five files of the case. Request order matters: with row 0
  // active, {0, 4} must lead to 3 while {4, 0} leads to 1. The last case asks for five paths, as
  // many as there are rows, yet row 4 is not among them, so comparing counts alone would wrongly
  // take it for a full clear.
  const struct {
    const char* name;
    int active;
    std::vector<int> requested;  // positions in request order; kUnlisted names another file
    int next;                    // the new active position; -1 when everything went
  } cases[] = {
      {"middle active", 2, {2}, 3},
      {"last active", 4, {4}, 3},
      {"last active, path before the first requested", 4, {2, 4}, 1},
      {"first and last in order", 0, {0, 4}, 3},
      {"first and last reversed", 0, {4, 0}, 1},
      // The list reports its selection in selection order: the row after
      // the active one was selected first.
      {"never a removed row", 1, {2, 1}, 3},
      {"an unlisted path before the active last row", 4, {kUnlisted, 4}, 3},
      {"every row shuffled", 2, {3, 0, 4, 1, 2}, -1},
      {"five paths, one duplicated, one row missing", 0, {0, 1, 2, 3, 3}, 4},
  };
  ProjectManager* projects = PanelsApp()->projectManager.get();
  MetadataCache* cache = MetadataCache::singleton();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Footage footage(5);
    const QString unlisted = QPath(footage.dir.File("elsewhere.tavp"));
    FootageListWidget list;
    list.addFootage(footage.paths);
    Activate(list, footage.paths[c.active]);
    // Holding the shared pointers keeps the old documents alive, so a document loaded later cannot
    // get the same address and the pointer comparison below is reliable.
    std::map<QString, std::shared_ptr<ProjectSettings>> documents;
    for (const QString& path : footage.paths) {
      documents[path] = projects->getProject(path);
      ASSERT_NE(documents[path], nullptr);
      cache->resolveMetadata(path);
      // A marker to recognise the cached entry by: if it is gone after the removal, the entry was
      // dropped and resolved afresh.
      cache->setOptimizedOffset(path, "kept");
    }
    QStringList requested;
    for (int position : c.requested) requested << (position == kUnlisted ? unlisted : footage.paths[position]);

    // The spies start after the setup, so signals from adding and activating are not counted.
    QSignalSpy previewed(&list, &FootageListWidget::previewingFileChanged);
    QSignalSpy cleared(&list, &FootageListWidget::footageCleared);
    EXPECT_TRUE(list.removeFootage(requested));

    QStringList expectedRows;
    for (int i = 0; i < 5; ++i) {
      const QString& path = footage.paths[i];
      const bool asked = requested.contains(path);
      const bool everything = c.next < 0;
      const PathState state{RowPaths(list).contains(path), projects->getProject(path) != documents[path],
                            cache->resolveMetadata(path).optimizedOffset == "kept"};
      // With {2, 4} requested, rows 0, 1 and 3 must stay, keep their documents and keep their
      // marker, while 2 and 4 lose all three.
      EXPECT_EQ(state.listed, !asked && !everything) << i;
      EXPECT_EQ(state.unloaded, asked || everything) << i;
      EXPECT_EQ(state.metadataKept, !asked && !everything) << i;
      if (state.listed) expectedRows << path;
    }
    EXPECT_EQ(RowPaths(list), expectedRows);
    // The two signals exclude each other: an emptied list reports footageCleared once and no new
    // preview, a partial removal reports one preview and no clearing.
    if (c.next < 0) {
      EXPECT_EQ(cleared.count(), 1);
      EXPECT_EQ(previewed.count(), 0);
      EXPECT_EQ(list.count(), 0);
    } else {
      EXPECT_EQ(cleared.count(), 0);
      ASSERT_EQ(previewed.count(), 1);
      const QString next = previewed.at(0).at(0).toString();
      EXPECT_EQ(next, footage.paths[c.next]);
      EXPECT_TRUE(RowPaths(list).contains(next)) << "the next active file is no longer listed";
      // Checks each remaining row, so that exactly the announced file carries the active icon and
      // the others carry the padding icon.
      for (int i = 0; i < list.count(); ++i) {
        const bool active = RowPaths(list)[i] == next;
        EXPECT_TRUE(ShowsIcon(list.item(i), active ? ":/base/active_footage" : ":/base/padding_icon")) << i;
      }
    }
    // Adding a removed path again lists it again: the list's own record went too.
    list.addFootage({footage.paths[c.requested.back()]});
    // The last requested position must be a listed one, since it is used here as an index and
    // kUnlisted would fall outside the list. For {2, 4} three rows remain and adding file 4 again
    // makes four.
    EXPECT_EQ(list.count(), expectedRows.size() + 1);
    PanelsApp()->setCurrentSource(QString());
    // The project manager and the cache are shared and outlive the case, so they are emptied
    // before the next one.
    projects->unloadAllProjects();
    cache->clearAll();
  }
}

// The counterpart to the table above: without the active file in the request there is no question,
// no preview change and no loss of metadata, although the window is marked as modified.
TEST_F(FootageListTest, InactiveFilesGoWithoutAQuestionAndKeepTheirMetadata) {
  RegisteredWindow shell;
  Footage footage(4);
  FootageListWidget list;
  // The list has to be shown so that its rows have a geometry the mouse events can hit.
  ASSERT_TRUE(ShowAt(list, QSize(260, 300)));
  list.addFootage(footage.paths);
  Activate(list, footage.paths[0]);
  WindowManager::singleton()->setWindowModified(true);
  MetadataCache* cache = MetadataCache::singleton();
  for (const QString& path : footage.paths) {
    cache->resolveMetadata(path);
    cache->setOptimizedOffset(path, "kept");
  }
  const auto document = PanelsApp()->projectManager->getProject(footage.paths[2]);

  MessageBoxResponder responder;  // nothing queued: any box would be unexpected
  QSignalSpy previewed(&list, &FootageListWidget::previewingFileChanged);
  ClickRow(list, 2);
  ClickRow(list, 3, Qt::ControlModifier);
  EXPECT_EQ(list.getSelectedItems(), (QStringList{footage.paths[2], footage.paths[3]}));
  // With two rows selected the menu offers only the entries that work on several files; the
  // single-file ones are absent.
  EXPECT_EQ(ContextMenu(list, list.visualItemRect(list.item(3)).center(), "Remove"),
            (QStringList{"Batch Export", "Remove", "Clear All"}));
  EXPECT_TRUE(responder.seen().isEmpty());
  EXPECT_EQ(RowPaths(list), (QStringList{footage.paths[0], footage.paths[1]}));
  EXPECT_EQ(previewed.count(), 0);
  EXPECT_EQ(cache->resolveMetadata(footage.paths[2]).optimizedOffset, "kept");
  EXPECT_EQ(cache->resolveMetadata(footage.paths[3]).optimizedOffset, "kept");
  // The document is unloaded even though the metadata of the same path stays cached.
  EXPECT_NE(PanelsApp()->projectManager->getProject(footage.paths[2]), document);
  EXPECT_TRUE(shell.window.isWindowModified());
}

// Both ways of removing the active file, the direct call and the menu's Clear All, must ask first
// and leave everything as it was when the answer is Cancel.
TEST_F(FootageListTest, CancelledSaveQuestionRemovesNothing) {
  RegisteredWindow shell;
  Footage footage(3);
  FootageListWidget list;
  ASSERT_TRUE(ShowAt(list, QSize(260, 300)));
  list.addFootage(footage.paths);
  Activate(list, footage.paths[1]);
  const auto document = PanelsApp()->projectManager->getProject(footage.paths[1]);
  WindowManager::singleton()->setWindowModified(true);
  QSignalSpy previewed(&list, &FootageListWidget::previewingFileChanged);
  QSignalSpy cleared(&list, &FootageListWidget::footageCleared);

  MessageBoxResponder responder;
  // One Cancel for removeFootage() and one for Clear All; the answers are used up in this order.
  responder.then(MessageBoxResponder::Click(QMessageBox::Cancel))
      .then(MessageBoxResponder::Click(QMessageBox::Cancel));
  EXPECT_FALSE(list.removeFootage({footage.paths[1]}));
  ClickRow(list, 0);
  EXPECT_EQ(ContextMenu(list, list.visualItemRect(list.item(0)).center(), "Clear All"),
            (QStringList{"Revel in Shell", "File Properties", "Start Export", "Remove", "Clear All"}));
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_TRUE(responder.allAnswered());
  EXPECT_EQ(responder.seen()[0].text,
            "The changes you made hasn't been saved.\nDo you want to save your changes?");
  EXPECT_EQ(responder.seen()[0].title, "Zelvo");
  EXPECT_EQ(RowPaths(list), footage.paths);
  EXPECT_EQ(previewed.count() + cleared.count(), 0);
  // The same pointer shows that the document was not unloaded and loaded again, which would have
  // lost the unsaved edits.
  EXPECT_EQ(PanelsApp()->projectManager->getProject(footage.paths[1]), document);
  EXPECT_TRUE(shell.window.isWindowModified());

  // Discard answers the question: the rows go and the mark is cleared.
  responder.then(MessageBoxResponder::Click(QMessageBox::Discard));
  ContextMenu(list, list.visualItemRect(list.item(0)).center(), "Clear All");
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_FALSE(shell.window.isWindowModified());
}

TEST_F(FootageListTest, AddsOnceAndKeepsCaseDistinct) {
  Footage footage(2);
  FootageListWidget list;
  // The repeated path within one call must give one row, just as a path that an earlier call has
  // listed.
  list.addFootage({footage.paths[0], footage.paths[1], footage.paths[0]});
  list.item(0)->setSelected(true);
  // Cuts the four letters "tavp" and appends "TAVP", so the two paths differ in case only and must
  // still count as two files.
  const QString upper = footage.paths[0].left(footage.paths[0].size() - 4) + "TAVP";
  list.addFootage({footage.paths[1], upper});
  EXPECT_EQ(RowPaths(list), (QStringList{footage.paths[0], footage.paths[1], upper}));
  // Adding rows drops the selection made above.
  EXPECT_TRUE(list.selectedItems().isEmpty());
  const QListWidgetItem* row = list.item(0);
  EXPECT_EQ(row->data(Qt::DisplayRole).toString(), QFileInfo(footage.paths[0]).fileName());
  EXPECT_EQ(row->data(Qt::ToolTipRole).toString(), footage.paths[0]);
  EXPECT_TRUE(ShowsIcon(row, ":/base/padding_icon"));

  // Moves both the current row and the active icon. A path that is not listed, or a null one
  // passed to setActiveFootage(), leaves both where they were.
  list.setCurrentFootage(upper);
  EXPECT_EQ(list.currentRow(), 2);
  EXPECT_TRUE(ShowsIcon(list.item(2), ":/base/active_footage"));
  EXPECT_TRUE(ShowsIcon(list.item(0), ":/base/padding_icon"));
  list.setCurrentFootage("not listed");
  EXPECT_EQ(list.currentRow(), 2);
  list.setActiveFootage(QString());
  EXPECT_TRUE(ShowsIcon(list.item(2), ":/base/active_footage"));

  // While the thumbnail flag is set the rows stay as they are.
  list.onListModeChanged(true);
  list.removeModelData(footage.paths[1]);
  list.addModelData(0, "x.tavv");
  EXPECT_EQ(list.count(), 3);
  // With the flag cleared, the same removal that was ignored above takes effect.
  list.onListModeChanged(false);
  list.removeModelData(footage.paths[1]);
  EXPECT_EQ(RowPaths(list), (QStringList{footage.paths[0], upper}));
}

TEST_F(FootageListTest, ContextMenuActionsFollowTheSelection) {
  Footage footage(3);
  FootageListWidget list;
  ASSERT_TRUE(ShowAt(list, QSize(260, 300)));
  list.addFootage(footage.paths);
  QStringList launches;
  util::setRevealLauncher(std::make_unique<RecordingLauncher>(&launches));

  // Nothing selected, or a click below the rows: no menu.
  EXPECT_TRUE(ContextMenu(list, list.visualItemRect(list.item(0)).center()).isEmpty());
  ClickRow(list, 1);
  // Row 1 is selected by now, so only the position, 40 pixels under the last row, can keep the
  // menu from opening.
  const QPoint below(20, list.visualItemRect(list.item(2)).bottom() + 40);
  EXPECT_TRUE(ContextMenu(list, below).isEmpty());

  const QPoint onRow = list.visualItemRect(list.item(1)).center();
  QSignalSpy properties(&list, &FootageListWidget::viewProperties);
  QSignalSpy export1(&list, &FootageListWidget::startExportClicked);
  QSignalSpy batch(&list, &FootageListWidget::startBatchExportClicked);
  ContextMenu(list, onRow, "Revel in Shell");
  ContextMenu(list, onRow, "File Properties");
  ContextMenu(list, onRow, "Start Export");
  ASSERT_EQ(launches.size(), 1);
  // The launcher receives a fully encoded file URI, not the plain path.
  EXPECT_EQ(launches[0], "show " + QUrl::fromLocalFile(footage.paths[1]).toString(QUrl::FullyEncoded));
  ASSERT_EQ(properties.count(), 1);
  EXPECT_EQ(properties.at(0).at(0).toString(), footage.paths[1]);
  ASSERT_EQ(export1.count(), 1);
  EXPECT_EQ(export1.at(0).at(0).toString(), footage.paths[1]);

  // Three rows selected in the order 2, 0, 1: the first of the selection.
  ClickRow(list, 2);
  ClickRow(list, 0, Qt::ControlModifier);
  ClickRow(list, 1, Qt::ControlModifier);
  EXPECT_EQ(ContextMenu(list, onRow, "Batch Export"), (QStringList{"Batch Export", "Remove", "Clear All"}));
  ASSERT_EQ(batch.count(), 1);
  // The batch keeps the order in which the rows were selected, not their order in the list.
  EXPECT_EQ(batch.at(0).at(0).toStringList(),
            (QStringList{footage.paths[2], footage.paths[0], footage.paths[1]}));
  list.onFileProps();
  EXPECT_EQ(properties.at(1).at(0).toString(), footage.paths[2]);

  // The shortcuts the two export entries show.
  QMenu* menu = list.findChild<QMenu*>("footageContextMenu");
  ASSERT_NE(menu, nullptr);
  QStringList shortcuts;
  // The actions are searched from the list downwards, and the texts are sorted so that the order
  // in which they are found does not matter.
  for (QAction* action : list.findChildren<QAction*>()) {
    if (!action->shortcut().isEmpty()) shortcuts << action->text() + "=" + action->shortcut().toString();
  }
  shortcuts.sort();
  EXPECT_EQ(shortcuts, (QStringList{"Batch Export=Ctrl+Shift+B", "Start Export=Ctrl+B"}));

  // Nothing selected: the four selection commands do nothing.
  list.clearSelection();
  list.onRevelInShell();
  list.onFileProps();
  list.onStartExport();
  list.onStartBatchExport();
  EXPECT_EQ(launches.size(), 1);
  // Four is the total from before: two property requests, one export and one batch. The commands
  // without a selection must add nothing.
  EXPECT_EQ(properties.count() + export1.count() + batch.count(), 4);
  list.selectAll();
  EXPECT_EQ(list.getSelectedItems().size(), 3);
  // Takes the recorder out of use while `launches`, which it points to, still exists.
  util::setRevealLauncher(nullptr);
}

// Three outcomes of a double click: a switch to another file, a refusal because the file is gone,
// and a refusal because the user cancelled. Only the first may change the current source or emit a
// preview.
TEST_F(FootageListTest, DoubleClickSwitchesTheActiveFile) {
  Footage footage(3);
  FootageListWidget list;
  ASSERT_TRUE(ShowAt(list, QSize(260, 300)));
  list.addFootage(footage.paths);
  Activate(list, footage.paths[0]);
  QSignalSpy previewed(&list, &FootageListWidget::previewingFileChanged);
  const auto doubleClick = [&](int row) {
    DoubleClickAt(list.viewport(), list.visualItemRect(list.item(row)).center());
  };

  doubleClick(0);  // the active file: nothing
  EXPECT_EQ(previewed.count(), 0);
  doubleClick(2);
  ASSERT_EQ(previewed.count(), 1);
  EXPECT_EQ(previewed.at(0).at(0).toString(), footage.paths[2]);
  EXPECT_EQ(PanelsApp()->currentSource, footage.paths[2]);
  EXPECT_TRUE(ShowsIcon(list.item(2), ":/base/active_footage"));
  EXPECT_TRUE(ShowsIcon(list.item(0), ":/base/padding_icon"));

  // A file deleted behind the list's back.
  ASSERT_TRUE(QFile::remove(footage.paths[1]));
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  doubleClick(1);
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "The file doesn't exist in file system!");
  EXPECT_EQ(responder.seen()[0].title, "Zelvo");
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(responder.seen()[0].buttons, QStringList{"OK"});
  // The count is still that of the successful switch to row 2, and the vanished file also keeps
  // its row.
  EXPECT_EQ(previewed.count(), 1);
  EXPECT_EQ(PanelsApp()->currentSource, footage.paths[2]);
  EXPECT_EQ(RowPaths(list), footage.paths);

  // A cancelled save question keeps the active file.
  RegisteredWindow shell;
  // From here on there is a registered window with unsaved changes, so switching to row 0 has to
  // ask first.
  WindowManager::singleton()->setWindowModified(true);
  responder.then(MessageBoxResponder::Click(QMessageBox::Cancel));
  doubleClick(0);
  // The responder counts across the test: the warning for the missing file and now the save
  // question.
  EXPECT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(PanelsApp()->currentSource, footage.paths[2]);
  EXPECT_EQ(previewed.count(), 1);
}

// The warning about a vanished file sits over the window that holds the
// list (the list well inside it, the window off the screen's origin), wholly
// on the screen.
TEST_F(FootageListTest, MissingFileWarningSitsOverItsWindow) {
  Footage footage(2);
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  // In the 800x520 window these margins leave the list 360x410, centred at (600, 295) while the
  // window's centre is (400, 260). A box placed over the list instead of the window would
  // therefore be visibly off.
  layout->setContentsMargins(420, 90, 20, 20);
  auto* list = new FootageListWidget(&window);
  layout->addWidget(list);
  window.move(380, 240);
  ASSERT_TRUE(ShowAt(window, QSize(800, 520)));
  list->addFootage(footage.paths);
  Activate(*list, footage.paths[0]);
  ASSERT_TRUE(QFile::remove(footage.paths[1]));
  QImage screen;
  MessageBoxResponder responder;
  // The picture has to be taken while the box is open, because it has been answered by the time
  // the double click returns.
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) { screen = GrabScreen(box); });
  DoubleClickAt(list->viewport(), list->visualItemRect(list->item(1)).center());
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, "The file doesn't exist in file system!");
  // An empty text means no fault; converting to std::string lets a failure print the description
  // readably.
  EXPECT_EQ(PlacementFault(responder.seen()[0].frame, &window).toStdString(), "");
  EXPECT_FALSE(SaveScreenshot(screen, "missing_file_warning_over_window").isEmpty());
}

TEST_F(FootageListTest, HoverAndToolTipShowTheRow) {
  Footage footage(2);
  FootageListWidget list;
  ASSERT_TRUE(ShowAt(list, QSize(260, 200)));
  list.addFootage(footage.paths);
  QSignalSpy hovered(&list, &FootageListWidget::hoverIndexChanged);
  HoverAt(list.viewport(), list.visualItemRect(list.item(1)).center());
  // At y = 190 the pointer is below both rows, so the view must report an invalid index, whose row
  // is -1. Exactly these two reports are expected.
  HoverAt(list.viewport(), QPoint(10, 190));
  QList<int> rows;
  for (const QList<QVariant>& emitted : hovered) rows << emitted.at(0).value<QModelIndex>().row();
  EXPECT_EQ(rows, (QList<int>{1, -1}));

  FootageListWidget* view = &list;
  EXPECT_TRUE(view->selectionMode() == QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(view->textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(qobject_cast<QStyledItemDelegate*>(view->itemDelegate()), nullptr);
  // The editor is requested from the delegate directly, without putting the view into editing, so
  // the test deletes it itself.
  QWidget* editor = view->itemDelegate()->createEditor(view->viewport(), QStyleOptionViewItem(),
                                                       view->model()->index(0, 0));
  auto* line = qobject_cast<QLineEdit*>(editor);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->alignment() & Qt::AlignLeft);
  delete editor;
}

}  // namespace footage_list_test
}  // namespace zelvo::test
