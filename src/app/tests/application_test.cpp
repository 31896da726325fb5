// The application object and the window manager.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "app/tavrolux_zelvo.h"
#include "app/tests/app_fixture.h"
#include "app/window_manager.h"
#include "models/project_manager.h"
#include "project/keyframe.h"
#include "testsupport/media_fixtures.h"

namespace zelvo::test {
namespace {

// Checks how the application object tracks the active file and how the window manager reaches the
// main window. Both tests share the single application from ShellTestApp, so each sets the source
// back to null at its end. The start values have to be checked before any test changes the source,
// because a change leaves the keyframe strings empty but no longer null. The second test also
// swaps in a Qt message handler to prove that marking the window raises no complaint.
TEST(ZelvoApplicationTest, StartValuesActiveProjectAndCurrentSource) {
  ZelvoApplication* app = ShellTestApp();
  EXPECT_EQ(ZelvoApplication::instance(), app);
  EXPECT_EQ(app->mainWindow, nullptr);
  EXPECT_TRUE(app->currentSource.isNull());
  EXPECT_TRUE(app->selectedKeyframe.isNull());
  EXPECT_TRUE(app->copiedKeyframe.isNull());
  EXPECT_EQ(app->previewerMode, PANO_MODE);
  ASSERT_NE(app->projectManager, nullptr);
  EXPECT_EQ(app->getActiveProject(), nullptr);

  TempDir dir;
  MediaFixtureSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.seconds = 0.5;
  spec.audio = false;
  const QString first = QString::fromStdString(MakeMediaFixture(dir.path(), "first", spec));
  const QString second = QString::fromStdString(MakeMediaFixture(dir.path(), "second", spec));

  app->setCurrentSource(first);
  app->selectedKeyframe = "point2";
  app->copiedKeyframe = "point1-point2";
  app->setCurrentSource(first);  // the same path keeps both
  EXPECT_EQ(app->selectedKeyframe, "point2");
  EXPECT_EQ(app->copiedKeyframe, "point1-point2");
  const std::shared_ptr<ProjectSettings> active = app->getActiveProject();
  ASSERT_NE(active, nullptr);
  // Compares pointers: the active project is the manager's own object for that path, not a second
  // one.
  EXPECT_EQ(active, app->projectManager->getProject(first));

  app->setCurrentSource(second);
  EXPECT_EQ(app->currentSource, second);
  // Empty but not null tells a reset after a file change from the untouched start state checked
  // above.
  EXPECT_TRUE(app->selectedKeyframe.isEmpty() && !app->selectedKeyframe.isNull());
  EXPECT_TRUE(app->copiedKeyframe.isEmpty() && !app->copiedKeyframe.isNull());
  EXPECT_NE(app->getActiveProject(), active);
  // Case matters: another spelling is another file.
  app->selectedKeyframe = "point3";
  app->setCurrentSource(second.toUpper());
  EXPECT_TRUE(app->selectedKeyframe.isEmpty());
  app->setCurrentSource(QString());
  EXPECT_EQ(app->getActiveProject(), nullptr);
  // The project manager outlives this test, so the projects loaded here are dropped.
  app->projectManager->unloadAllProjects();
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local.
QString g_qtWarnings;
// Ignores the message type, so debug output would also make the emptiness check below fail.
void CollectWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
  g_qtWarnings += message + "\n";
}

TEST(WindowManagerTest, ReachesTheRegisteredWindowOnly) {
  ZelvoApplication* app = ShellTestApp();
  WindowManager* manager = WindowManager::singleton();
  EXPECT_EQ(manager, WindowManager::singleton());
  // Relies on no window being registered yet, which is also why the test ends by clearing the
  // reference.
  ASSERT_EQ(manager->mainWindowRef(), nullptr);
  manager->setWindowModified(true);  // nothing to mark
  // With no window there is nothing to save, so the answer is true and a caller may go on.
  EXPECT_TRUE(manager->remindSaveChanges());
  EXPECT_FALSE(manager->isPlayerPlaying());

  // The window registers itself when it is built; unregistered, it is not
  // reached.
  TavroluxZelvo window;
  EXPECT_EQ(manager->mainWindowRef(), &window);
  manager->setMainWindowRef(nullptr);
  window.setWindowTitle("untouched");
  manager->setWindowModified(true);
  EXPECT_EQ(window.windowTitle(), "untouched");
  EXPECT_FALSE(window.isWindowModified());

  manager->setMainWindowRef(&window);
  EXPECT_EQ(manager->mainWindowRef(), &window);
  app->setCurrentSource("/media/a.tavv");
  g_qtWarnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
  // The title gets its "[*]" before the mark is set; Qt warns otherwise.
  manager->setWindowModified(true);
  // The earlier handler returns before the expectations, so only messages from the marking call
  // are collected.
  qInstallMessageHandler(previous);
  EXPECT_EQ(window.windowTitle(), "/media/a.tavv[*] - Zelvo");
  EXPECT_TRUE(window.isWindowModified());
  EXPECT_TRUE(g_qtWarnings.isEmpty()) << g_qtWarnings.toStdString();
  manager->setWindowModified(false);
  EXPECT_FALSE(window.isWindowModified());
  // "[*]" is Qt's placeholder for the modified mark; windowTitle() returns it literally, so the
  // text is the same with the mark on or off.
  EXPECT_EQ(window.windowTitle(), "/media/a.tavv[*] - Zelvo");

  window.updateWindowTitle(QString());
  EXPECT_EQ(window.windowTitle(), "Zelvo");
  EXPECT_TRUE(manager->remindSaveChanges());
  EXPECT_FALSE(manager->isPlayerPlaying());
  EXPECT_EQ(manager->getSphereInfoFromModel(1000), nullptr);
  // Done while the local window still exists, so the singleton is not left pointing at a destroyed
  // one.
  manager->setMainWindowRef(nullptr);
  app->setCurrentSource(QString());
}

}  // namespace
}  // namespace zelvo::test
