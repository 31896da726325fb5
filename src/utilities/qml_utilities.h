#pragma once
// The one QML engine of the process and the set-up every QML view shares.
#include <QDir>

class QQmlContext;
class QQmlEngine;

namespace zelvo {

class QmlUtilities {
 public:
  // Made on first use, once even when several threads ask at the same time.
  static QQmlEngine* sharedEngine();
  // "qml" beside the executable, else the executable's folder.
  static QDir qmlDir();
  static void registerCommonTypes();
  // "settings": the application settings object.
  static void setCommonProperties(QQmlContext* context);
};

}  // namespace zelvo
