#pragma once
// What the item-model tests share: the application object, a least main
// window whose preview answers with a chosen view, an active document, and
// a recorder of a model's signals and row announcements in emission order.
#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QMetaMethod>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/tavrolux_zelvo.h"
#include "app/tests/app_fixture.h"
#include "app/window_manager.h"
#include "models/project_manager.h"
#include "models/project_settings.h"
#include "project/keyframe.h"

namespace zelvo::test {

// The main window of the application object and the window manager, with the
// active file's name in its title (so marking it modified is quiet).
class ViewWindow : public TavroluxZelvo {
 public:
  explicit ViewWindow(const QString& activePath) {
    ZelvoApplication* app = ShellTestApp();
    app->mainWindow = this;
    WindowManager::singleton()->setMainWindowRef(this);
    updateWindowTitle(activePath);
  }
  ~ViewWindow() override {
    ZelvoApplication::instance()->mainWindow = nullptr;
    WindowManager::singleton()->setMainWindowRef(nullptr);
  }
  std::shared_ptr<KeyFrame> getSphereInfoFromRenderModel(qint64 timeMs) const override {
    return view ? view(timeMs) : nullptr;
  }

  std::function<std::shared_ptr<KeyFrame>(qint64)> view;
};

// Makes `path` the active file with a fresh document (or `document`).
inline std::shared_ptr<ProjectSettings> ActivateDocument(const QString& path,
                                                         std::shared_ptr<ProjectSettings> document = nullptr) {
  ZelvoApplication* app = ShellTestApp();
  if (!document) document = std::make_shared<ProjectSettings>();
  app->setCurrentSource(path);
  app->projectManager->updateProject(path, document);
  return document;
}

inline void DeactivateDocuments() {
  ZelvoApplication* app = ShellTestApp();
  app->setCurrentSource(QString());
  app->projectManager->unloadAllProjects();
}

// Every signal the model's own class declares, formatted with its arguments,
// and the row announcements as "+rows a-b", "-rows a-b" and "reset".
class SignalRecorder : public QObject {
 public:
  explicit SignalRecorder(QAbstractItemModel* model) {
    const QMetaObject* meta = model->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() != QMetaMethod::Signal) continue;
      signals_.insert(i, method);
      QMetaObject::connect(model, i, this, staticMetaObject.methodCount() + 0, Qt::DirectConnection);
    }
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int a, int b) { log << QString("+rows %1-%2").arg(a).arg(b); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int a, int b) { log << QString("-rows %1-%2").arg(a).arg(b); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { log << "reset"; });
  }

  // Takes what was recorded so far.
  QStringList take() {
    QStringList taken = log;
    log.clear();
    return taken;
  }

  QStringList log;

  // Every own signal of the model lands here, through one method index past
  // the recorder's meta-object.
  int qt_metacall(QMetaObject::Call call, int id, void** args) override {
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
    if (id == 0) record(senderSignalIndex(), args);
    return -1;
  }

 private:
  void record(int signal, void** args) {
    const QMetaMethod method = signals_.value(signal);
    QStringList values;
    for (int p = 0; p < method.parameterCount(); ++p) {
      const int type = method.parameterType(p);
      values << QVariant(type, args[p + 1]).toString();
    }
    log << QString::fromLatin1(method.name()) + (values.isEmpty() ? QString() : "(" + values.join(",") + ")");
  }

  QHash<int, QMetaMethod> signals_;
};

}  // namespace zelvo::test
