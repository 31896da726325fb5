/*
 * Keeps one progress value per task id and averages the active ones over the caller's count.
 */
#include "utilities/progress_manager.h"

namespace zelvo {

void ProgressManager::updateProgress(const QString& id, float progress) {
  if (id.isEmpty()) return;
  // Touches the progress alone, so a late update cannot bring a removed task back into the total.
  tasks_[id].progress = progress;  // a new entry starts active
}

void ProgressManager::removeTaskProgress(const QString& id) {
  auto it = tasks_.find(id);
  if (id.isEmpty() || it == tasks_.end()) return;
  it->active = false;
}

void ProgressManager::restartTaskProgress(const QString& id) {
  if (id.isEmpty()) return;
  tasks_[id] = Entry();
}

float ProgressManager::totalProgress(int count) const {
  if (count < 1) return 0.0f;
  float sum = 0.0f;
  for (const Entry& entry : tasks_) {
    if (entry.active) sum += entry.progress;
  }
  return sum / static_cast<float>(count);
}

}  // namespace zelvo
