#include "utilities/bitrate_read.h"

#include <memory>
#include <mutex>
#include <utility>

#include <QObject>

#include "jobweaver/start_thread.h"
#include "utilities/helpers.h"

namespace zelvo::util {
namespace {

// Shared by the read and the receiver's guard.
struct ReadState {
  std::mutex mutex;
  QObject* guard = nullptr;  // null once the receiver is gone
};

// A child of the receiver: it goes with it, and the read then answers no one.
// Answers are posted to the guard under the lock, so it cannot go in between;
// one still queued when it goes goes with it.
class ReadGuard final : public QObject {
 public:
  ReadGuard(QObject* receiver, std::shared_ptr<ReadState> state) : QObject(receiver), state_(std::move(state)) {
    state_->guard = this;
  }
  ~ReadGuard() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->guard = nullptr;
  }

 private:
  std::shared_ptr<ReadState> state_;
};

}  // namespace

void readFileBitrates(QObject* receiver, const QStringList& paths,
                      std::function<void(const QString& path, int64_t bitsPerSecond)> answer) {
  if (!receiver || paths.isEmpty()) return;
  auto state = std::make_shared<ReadState>();
  new ReadGuard(receiver, state);
  knife::StartThread([state, paths, answer = std::move(answer)] {
    for (int i = 0; i < paths.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->guard) return;
      }
      const int64_t bitsPerSecond = Helpers::getFileBitrate(paths[i]);
      std::lock_guard<std::mutex> lock(state->mutex);
      QObject* guard = state->guard;
      if (!guard) return;
      const bool last = i + 1 == paths.size();
      QMetaObject::invokeMethod(
          guard,
          [guard, answer, path = paths[i], bitsPerSecond, last] {
            // First: the answer may take the receiver, and the guard, with it.
            if (last) guard->deleteLater();
            answer(path, bitsPerSecond);
          },
          Qt::QueuedConnection);
    }
  }).detach();
}

}  // namespace zelvo::util
