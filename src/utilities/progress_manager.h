#pragma once
// Progress of the tasks in the export task table and their overall progress.
#include <QMap>
#include <QObject>
#include <QString>

namespace zelvo {

class ProgressManager : public QObject {
  Q_OBJECT

 public:
  ProgressManager() = default;
  void updateProgress(const QString& id, float progress);
  // Keeps the entry but takes it out of the total for good.
  void removeTaskProgress(const QString& id);
  // A fresh active entry at 0, also for an id removed before: a task added
  // again under an output path that was deleted from the table counts anew.
  void restartTaskProgress(const QString& id);
  // Sum of the active tasks' progress over `count`, the caller's task count.
  float totalProgress(int count) const;

 private:
  struct Entry {
    bool active = true;
    float progress = 0;
  };
  QMap<QString, Entry> tasks_;
};

}  // namespace zelvo
