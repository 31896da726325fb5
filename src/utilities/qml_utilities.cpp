#include "utilities/qml_utilities.h"

#include <mutex>

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>

#include "app/workspace_settings.h"
#include "widgets/timeline_items.h"

namespace zelvo {

namespace {

QQmlEngine* engine = nullptr;

void DeleteEngine() {
  delete engine;
  engine = nullptr;
}

}  // namespace

QQmlEngine* QmlUtilities::sharedEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    engine = new QQmlEngine();
    // The views live on the GUI thread, whichever thread asked first.
    if (QCoreApplication* app = QCoreApplication::instance()) engine->moveToThread(app->thread());
    qAddPostRoutine(DeleteEngine);
  });
  return engine;
}

QDir QmlUtilities::qmlDir() {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cd("qml");  // stays put when there is none
  return dir;
}

void QmlUtilities::registerCommonTypes() { registerTimelineItems(); }

void QmlUtilities::setCommonProperties(QQmlContext* context) {
  if (context) context->setContextProperty("settings", WorkspaceSettings::singleton());
}

}  // namespace zelvo
