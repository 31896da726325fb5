// The main window's form, menus, enable rules, construction and panels.
#include <vector>

#include <QActionGroup>
#include <QKeySequence>
#include <QLocale>
#include <QMessageBox>
#include <QSplitter>

#include "main_window_fixture.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/progress_button.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

// Compares a freshly built main window, with no footage imported, against fixed expectations. The
// table below holds one row per action, and the first case walks it in step with the window's own
// actions. The second case covers what lies between those rows (separators, submenus, language
// entries) and rebuilds the window under other language settings. The third looks at enabled
// states, the splitter layout, the autosave timer and what the panels paint. All three rely on the
// fixture having put a new, shown window in `window` and its form in `ui`. Menu places are plain
// indexes, so adding an entry to a menu shifts the rows and the separator indexes after it.
struct ActionRow {
  const char* name;
  const char* text;
  const char* statusTip;
  const char* whatsThis;
  // Parsed by QKeySequence, in its portable text form; an empty text gives the empty sequence,
  // which is what an action without a shortcut reports.
  const char* shortcut;
  bool checkable;
  // The state in a window nobody has touched yet; it can be true only in rows that are also
  // checkable.
  bool checked;
  // The object name of the menu, not its title: the test looks it up with findChild, which also
  // reaches nested menus such as audioMenu.
  const char* menu;  // the menu holding it, with its place there
  // Counted from zero over all entries of the menu, separators and submenus included. Loop
  // Playback has place 2 in playMenu because the audio submenu takes place 1.
  int place;
};

// The form's actions in field order, as the user sees them.
const std::vector<ActionRow> kActions = {
    {"action_batch_exporting", "Batch Export...", "Batch Exporting", "Batch exporting for all selected footages", "",
     false, false, "fileMenu", 6},
    {"action_exit", "Quit(&Q)", "", "Quit this program", "Ctrl+Q", false, false, "fileMenu", 10},
    {"action_export", "Export(&B)...", "", "start to export clips including in the timeline", "Ctrl+B", false, false,
     "fileMenu", 5},
    {"action_official_website", "Official Website...", "go to our official website", "", "", false, false,
     "helpMenu", 1},
    {"action_about", "About Tavrolux Zelvo", "", "", "", false, false, "helpMenu", 5},
    {"action_log_directory", "Log Directory", "open directory containing log files and crash dumps", "",
     "Ctrl+Shift+L", false, false, "settingsMenu", 4},
    {"action_show_status_bar", "Show Status Bar", "show status bar", "", "", true, true, "settingsMenu", 0},
    {"action_play_pause", "Play/Pause", "play or pause player", "", "Space", false, false, "playMenu", 0},
    {"action_loop_playback", "Loop Playback", "Check to loop playback", "", "", true, true, "playMenu", 2},
    {"action_level_up", "Level Up", "", "", "Ctrl+Up", false, false, "audioMenu", 0},
    {"action_level_down", "Level Down", "", "", "Ctrl+Down", false, false, "audioMenu", 1},
    {"action_mute", "Mute", "", "", "Ctrl+M", false, false, "audioMenu", 2},
    {"action_file_properties", "File Properties...", "Inspect file properties", "", "Ctrl+I", false, false,
     "fileMenu", 3},
    {"action_full_screen", "Fullscreen", "", "", "", false, false, "windowMenu", 0},
    {"action_preference_settings", "Preferences...", "", "", "Ctrl+Shift+P", false, false, "settingsMenu", 2},
    {"action_export_progress", "Export Progress", "", "", "Ctrl+P", false, false, "fileMenu", 7},
    {"action_stitching_panel", "Stitching Panel", "", "", "", true, true, "windowMenu", 1},
    {"action_timeline_panel", "Timeline Panel", "", "", "", true, true, "windowMenu", 2},
    {"action_footages_panel", "Footages Panel", "", "", "", true, true, "windowMenu", 3},
    {"action_check_updates", "Check Updates...", "", "", "", false, false, "helpMenu", 2},
    {"action_open_file", "Open(&O)...", "Open media files or project files", "", "Ctrl+O", false, false, "fileMenu",
     0},
    {"action_save_file", "Save(&S)...", "Save changes in project file", "", "Ctrl+S", false, false, "fileMenu", 1},
    {"action_close_file", "Close", "Close current working project", "", "Ctrl+W", false, false, "fileMenu", 8},
    {"action_no_active_project", "No active project", "", "", "", true, true, "windowMenu", 5},
    {"action_copy_keyframe", "Copy Keyframe", "Copy selected keyframe in timeline", "", "Ctrl+C", false, false,
     "editMenu", 1},
    {"action_paste_keyframe", "Paste Keyframe", "Paste keyframe right at the playhead", "", "Ctrl+V", false, false,
     "editMenu", 2},
    {"action_delete_keyframe", "Delete Keyframe", "Delete selected keyframe from timeline", "", "Del", false, false,
     "editMenu", 3},
    {"action_add_keyframe", "Add Keyframe", "Add keyframe right at the playhead", "", "Ctrl+K", false, false,
     "editMenu", 0},
    {"action_jump_to_start", "Jump to Trim Start", "Jump to the beginning of trim range", "", "[", false, false,
     "editMenu", 6},
    {"action_jump_to_end", "Jump to Trim End", "Jump to the end of trim range", "", "]", false, false, "editMenu", 7},
    {"action_mark_as_trim_start", "Mark as Trim Start", "Mark as the beginning of trim range", "", "Ctrl+[", false,
     false, "editMenu", 8},
    {"action_mark_as_trim_end", "Mark as Trim End", "Mark as the end of trim range", "", "Ctrl+]", false, false,
     "editMenu", 9},
    {"action_zoom_in", "Zoom In", "", "", "Ctrl+=", false, false, "editMenu", 11},
    {"action_zoom_out", "Zoom Out", "", "", "Ctrl+-", false, false, "editMenu", 12},
    {"action_take_snapshot", "Take snapshot", "Take snapshot to save as file", "", "Ctrl+T", false, false,
     "editMenu", 14},
    {"action_recording_tutorial", "Recording Tutorial", "Learn more about how to record creative content with Zelvo",
     "", "", false, false, "helpMenu", 3},
    {"action_clear_all", "Clear All", "clear all keyframes and transitions", "", "", false, false, "editMenu", 4},
};

TEST_F(MainWindowTest, FormHoldsTheActionsInFieldOrderWithTheirTextsKeysStatesAndPlaces) {
  // The actions the form made, in creation order: the window's own QAction
  // children before anything the menu set-up added.
  QList<QAction*> actions;
  // QObject lists children in the order they were added, and this gives the field order the table
  // is written in. Reordering the actions in the form therefore means reordering the table.
  for (QObject* child : window->children()) {
    auto* action = qobject_cast<QAction*>(child);
    // The prefix keeps out other QAction children of the window, which would shift each later
    // index against the table.
    if (action && action->objectName().startsWith("action_")) actions << action;
  }
  // Has to stop the case on a mismatch, since the loop uses one index for both lists and would
  // read past the end of a shorter `actions`.
  ASSERT_EQ(actions.size(), static_cast<int>(kActions.size()));
  for (size_t i = 0; i < kActions.size(); ++i) {
    const ActionRow& row = kActions[i];
    // Adds the row's name to failures inside the loop; the expectations themselves would only show
    // differing texts or flags.
    SCOPED_TRACE(row.name);
    QAction* action = actions[static_cast<int>(i)];
    EXPECT_EQ(action->objectName(), row.name);
    EXPECT_EQ(action->text(), row.text);
    EXPECT_EQ(action->statusTip(), row.statusTip);
    EXPECT_EQ(action->whatsThis(), row.whatsThis);
    EXPECT_EQ(action->shortcut(), QKeySequence(row.shortcut));
    EXPECT_EQ(action->isCheckable(), row.checkable);
    EXPECT_EQ(action->isChecked(), row.checked);
    EXPECT_TRUE(action->icon().isNull());
    auto* menu = window->findChild<QMenu*>(row.menu);
    ASSERT_NE(menu, nullptr);
    // Guards the index on the next line: a menu with too few entries ends the case here with a
    // readable failure.
    ASSERT_LT(row.place, menu->actions().size());
    // Compares pointers, so a different action with the same text at this place would still fail.
    EXPECT_EQ(menu->actions()[row.place], action);
  }
  // Three shortcuts are checked again without going through text. In the loop both sides may come
  // from the same parsing, so a misspelt key text could compare equal; key constants can't.
  EXPECT_TRUE(ui->action_about->shortcut().isEmpty());
  EXPECT_EQ(ui->action_delete_keyframe->shortcut(), QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(ui->action_zoom_in->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Equal));
}

TEST_F(MainWindowTest, MenusStandInTheirOrderWithSeparatorsSubmenusAndLanguages) {
  // The order of the pairs is the expected order in the menu bar, and each title includes its
  // mnemonic.
  const std::vector<std::pair<QMenu*, QString>> bar = {{ui->fileMenu, "File(&F)"},   {ui->editMenu, "Edit(&E)"},
                                                       {ui->playMenu, "Play"},       {ui->settingsMenu, "Settings"},
                                                       {ui->windowMenu, "Window"},   {ui->helpMenu, "Help(&H)"}};
  const QList<QAction*> entries = ui->menuBar->actions();
  ASSERT_EQ(entries.size(), static_cast<int>(bar.size()));
  for (size_t i = 0; i < bar.size(); ++i) {
    // A menu appears in a bar or in a parent menu through its menuAction, so identity is checked
    // on that action. The audio and language submenus below are matched the same way.
    EXPECT_EQ(entries[static_cast<int>(i)], bar[i].first->menuAction());
    EXPECT_EQ(bar[i].first->title(), bar[i].second);
  }
  EXPECT_EQ(ui->fileMenu->statusTip(), "Files and projects");
  // The totals tie in with the table: its rows fill places 0, 1, 3, 5 to 8 and 10 of this menu,
  // and the separators at 2, 4 and 9 bring that to 11. The edit menu has 12 rows and 3 separators,
  // which makes 15.
  EXPECT_EQ(ui->fileMenu->actions().size(), 11);
  EXPECT_EQ(ui->editMenu->actions().size(), 15);
  for (int separator : {2, 4, 9}) EXPECT_TRUE(ui->fileMenu->actions()[separator]->isSeparator());
  for (int separator : {5, 10, 13}) EXPECT_TRUE(ui->editMenu->actions()[separator]->isSeparator());
  ASSERT_EQ(ui->helpMenu->actions().size(), 6);
  EXPECT_TRUE(ui->helpMenu->actions().first()->isSeparator());
  EXPECT_TRUE(ui->helpMenu->actions()[4]->isSeparator());
  EXPECT_TRUE(ui->windowMenu->actions()[4]->isSeparator());
  EXPECT_TRUE(ui->settingsMenu->actions()[3]->isSeparator());
  EXPECT_EQ(ui->playMenu->actions()[1], ui->audioMenu->menuAction());
  EXPECT_EQ(ui->audioMenu->title(), "Audio");
  EXPECT_EQ(ui->settingsMenu->actions()[1], ui->languagesMenu->menuAction());
  EXPECT_EQ(ui->languagesMenu->title(), "Languages");
  EXPECT_FALSE(ui->action_no_active_project->isEnabled());

  // The language entries: Chinese then English, by the platform's English
  // names, the one of the setting ("en" by default) checked.
  const QList<QAction*> languages = ui->languagesMenu->actions();
  ASSERT_EQ(languages.size(), 2);
  EXPECT_EQ(languages[0]->text(), QLocale::languageToString(QLocale::Chinese));
  // The action's data carries the language code that the setting uses, while the text is only for
  // display.
  EXPECT_EQ(languages[0]->data().toString(), "zh");
  EXPECT_EQ(languages[1]->text(), QLocale::languageToString(QLocale::English));
  EXPECT_EQ(languages[1]->data().toString(), "en");
  // The checked states that follow hold only for this setting, so a value left over from elsewhere
  // shows up here first.
  EXPECT_EQ(WorkspaceSettings::singleton()->language(), "en");
  EXPECT_FALSE(languages[0]->isChecked());
  EXPECT_TRUE(languages[1]->isChecked());
  // An exclusive group unchecks the previous entry when another is checked, so two languages can't
  // be ticked together.
  EXPECT_TRUE(languages[0]->actionGroup()->isExclusive());

  // The corner: the progress button, then the export button.
  QWidget* corner = ui->menuBar->cornerWidget(Qt::TopRightCorner);
  ASSERT_NE(corner, nullptr);
  EXPECT_EQ(corner->objectName(), "cornerContainer");
  auto* progress = corner->findChild<ProgressButton*>("progressButton");
  auto* exportButton = corner->findChild<CustomButton*>("startExport");
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(exportButton, nullptr);
  EXPECT_LT(progress->x(), exportButton->x());
  EXPECT_EQ(exportButton->toolTip(), "Export footages");
  // Lets pending layout and paint events run before the menu bar is grabbed.
  QApplication::processEvents();
  EXPECT_FALSE(SaveScreenshot(GrabWidget(ui->menuBar), "menu_bar").isEmpty());
  EXPECT_EQ(StatusText(), "Ready");

  // The setting decides at construction (one window at a time, as in the
  // program); none matches: none checked.
  for (const auto& [setting, checked] : std::vector<std::pair<QString, int>>{{"zh", 0}, {"fr", -1}}) {
    WorkspaceSettings::singleton()->setLanguage(setting);
    // The setting must be stored before this call, because the new window reads it while being
    // built. The old window is destroyed here, so `languages`, `corner` and the buttons found
    // above must not be used from now on. The window stays hidden, as the menu entries can be read
    // without showing it.
    ASSERT_TRUE(ReplaceWindow(nullptr, false));
    const QList<QAction*> entries = window->form()->languagesMenu->actions();
    for (int i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->isChecked(), i == checked) << setting.toStdString();
  }
  // The settings object outlives the case and the fixture's TearDown doesn't reset the language,
  // so the default is put back for the cases that follow.
  WorkspaceSettings::singleton()->setLanguage("en");
}

TEST_F(MainWindowTest, NewWindowHasEveryFileDependentEntryDisabled) {
  for (QAction* action : {ui->action_export_progress, ui->action_batch_exporting, ui->action_play_pause,
                          ui->action_loop_playback, ui->action_file_properties, ui->action_save_file,
                          ui->action_close_file, ui->action_take_snapshot, ui->action_export}) {
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  }
  // Edit and Audio are disabled as whole menus, so their actions are not listed one by one; the
  // snapshot action is also checked on its own above.
  EXPECT_FALSE(ui->editMenu->isEnabled());
  EXPECT_FALSE(ui->audioMenu->isEnabled());
  EXPECT_FALSE(window->exportFootagesButton()->isEnabled());
  EXPECT_TRUE(ui->action_open_file->isEnabled());
  // The same size the fixture resizes the window to, so the picture grabbed below is taken at the
  // smallest layout a user can reach.
  EXPECT_EQ(window->minimumSize(), QSize(1280, 800));
  EXPECT_TRUE(window->acceptDrops());
  EXPECT_EQ(WindowManager::singleton()->mainWindowRef(), window.get());

  // The panels: footage list, player and side panel left to right above the
  // timeline, the player taking the extra width.
  auto* vertical = qobject_cast<QSplitter*>(window->centralWidget());
  ASSERT_NE(vertical, nullptr);
  EXPECT_EQ(vertical->orientation(), Qt::Vertical);
  ASSERT_EQ(vertical->count(), 2);
  auto* horizontal = qobject_cast<QSplitter*>(vertical->widget(0));
  ASSERT_NE(horizontal, nullptr);
  EXPECT_EQ(vertical->widget(1), window->timeline());
  ASSERT_EQ(horizontal->count(), 3);
  EXPECT_EQ(horizontal->widget(0), window->footagePanel());
  EXPECT_EQ(horizontal->widget(1), window->player());
  EXPECT_EQ(horizontal->widget(2), window->sidePanel());
  EXPECT_EQ(horizontal->handleWidth(), 0);
  EXPECT_EQ(vertical->handleWidth(), 0);
  // In milliseconds, thus one minute. The timer already runs although no project is open.
  EXPECT_EQ(window->autoSave()->interval(), 60000);
  EXPECT_TRUE(window->autoSave()->isActive());

  const QImage picture = Grab("main_window_empty");
  EXPECT_FALSE(LooksBlank(picture));
  // One picture serves all the panels. Each must be visible and show more than one colour in its
  // own area, so a panel that is laid out but left unpainted fails even when the window as a whole
  // doesn't look blank.
  for (QWidget* panel : std::vector<QWidget*>{window->footagePanel(), window->player(), window->sidePanel(),
                                              window->timeline(), ui->menuBar}) {
    EXPECT_TRUE(ChildShows(picture, window.get(), panel)) << panel->metaObject()->className();
  }
}

}  // namespace
}  // namespace zelvo::test
