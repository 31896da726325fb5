/*
 * Checks how task progress adds up to one total and how the QML helpers share an engine, find
 * their folder and register types. The QML tests run TestApp() first, because they then use the
 * application object. They all draw on the one engine that sharedEngine() returns, so what one
 * test registers there is still present in the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "app/workspace_settings.h"
#include "utilities/tests/test_app.h"
#include "utilities/cuda_context.h"
#include "utilities/progress_manager.h"
#include "utilities/qml_utilities.h"

namespace zelvo::test {
namespace {

TEST(ProgressManagerTest, TotalOverTheCallersCount) {
  ProgressManager progress;
  progress.updateProgress("a", 0.5f);
  progress.updateProgress("b", 1.0f);
  EXPECT_EQ(progress.totalProgress(0), 0.0f);
  EXPECT_EQ(progress.totalProgress(-3), 0.0f);
  // The sum is divided by the count passed in, not by the number of tasks known: (0.5 + 1.0) / 2 =
  // 0.75.
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.75f);
  EXPECT_EQ(QString::asprintf("%.2f%%", 100 * progress.totalProgress(2)), "75.00%");
  progress.removeTaskProgress("b");
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.25f);
  // Removed stays out, even when updated again.
  progress.updateProgress("b", 0.8f);
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.25f);
  progress.updateProgress("", 1.0f);
  progress.removeTaskProgress("");
  progress.removeTaskProgress("never");
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.25f);
  // Restarted (the task added again), it counts anew from 0.
  progress.restartTaskProgress("b");
  // Restarting lifts the block but brings back no old value: (0.5 + 0) / 2 = 0.25, and after the
  // next update (0.5 + 0.5) / 2 = 0.5.
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.25f);
  progress.updateProgress("b", 0.5f);
  EXPECT_FLOAT_EQ(progress.totalProgress(2), 0.5f);

  // Three listed tasks, two finished and one never updated.
  ProgressManager table;
  table.updateProgress("x", 1.0f);
  table.updateProgress("y", 1.0f);
  EXPECT_NEAR(table.totalProgress(3), 0.6667f, 1e-4);
}

TEST(QmlUtilitiesTest, OneEngineWhenEightThreadsAskFirst) {
  TestApp();
  // Holds the threads in a spin until all eight exist, so that their first calls overlap instead
  // of running one after another.
  std::atomic<bool> go{false};
  std::vector<QQmlEngine*> engines(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes a slot of its own in a vector that is already full size, so no lock is
      // needed.
      engines[i] = QmlUtilities::sharedEngine();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_NE(engines[0], nullptr);
  EXPECT_EQ(std::set<QQmlEngine*>(engines.begin(), engines.end()).size(), 1u);
  EXPECT_EQ(QmlUtilities::sharedEngine(), engines[0]);
  // The engine must live on the application's thread even if a worker asked for it first.
  EXPECT_EQ(engines[0]->thread(), QCoreApplication::instance()->thread());
}

TEST(QmlUtilitiesTest, QmlFolderBesideTheExecutable) {
  TestApp();
  const QString appDir = QCoreApplication::applicationDirPath();
  // A folder left by an earlier run would hide the fallback to the executable's own directory.
  QDir(appDir + "/qml").removeRecursively();
  EXPECT_EQ(QmlUtilities::qmlDir().absolutePath(), QDir(appDir).absolutePath());
  ASSERT_TRUE(QDir().mkpath(appDir + "/qml"));
  EXPECT_EQ(QmlUtilities::qmlDir().absolutePath(), QDir(appDir + "/qml").absolutePath());
  QDir(appDir + "/qml").removeRecursively();
}

TEST(QmlUtilitiesTest, CommonTypesAndProperties) {
  TestApp();
  QQmlEngine* engine = QmlUtilities::sharedEngine();
  QmlUtilities::registerCommonTypes();
  QQmlComponent items(engine);
  items.setData("import QtQuick 2.0\nimport Zelvo.Timeline 1.0\n"
                "Item { TimelinePlayhead {} TimelineWaveform {} }",
                QUrl());
  std::unique_ptr<QObject> root(items.create());
  ASSERT_NE(root, nullptr) << items.errorString().toStdString();

  QQmlContext context(engine->rootContext());
  QmlUtilities::setCommonProperties(&context);
  EXPECT_EQ(context.contextProperty("settings").value<QObject*>(), WorkspaceSettings::singleton());

  // The GPU context object is a plain QObject.
  auto cuda = std::make_shared<CudaContext>();
  EXPECT_STREQ(cuda->metaObject()->className(), "QObject");
}

}  // namespace
}  // namespace zelvo::test
