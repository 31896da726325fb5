#pragma once
// Stand-in of the application settings until the application shell builds
// them: only the last visited folder, kept in memory.
#include <QObject>
#include <QString>

namespace zelvo {

class WorkspaceSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString lastVisitedDir READ lastVisitedDir WRITE setLastVisitedDir NOTIFY lastVisitedDirChanged)

 public:
  static WorkspaceSettings* singleton();

  QString lastVisitedDir() const;
  void setLastVisitedDir(const QString& dir);

 signals:
  void lastVisitedDirChanged();

 private:
  WorkspaceSettings() = default;
  QString lastVisitedDir_;
};

}  // namespace zelvo
