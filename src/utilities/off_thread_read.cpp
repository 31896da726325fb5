#include "utilities/off_thread_read.h"

#include <mutex>
#include <utility>

#include <QObject>

#include "jobweaver/start_thread.h"
#include "utilities/helpers.h"

namespace zelvo::util {

struct ReceiverState {
  std::mutex mutex;
  QObject* guard = nullptr;  // null once the receiver is gone
};

namespace {

// A child of the receiver: it goes with it, and the work then answers no one.
// Answers are posted to the guard under the lock, so it cannot go in between;
// one still queued when it goes goes with it.
class ReceiverGuard final : public QObject {
 public:
  ReceiverGuard(QObject* receiver, std::shared_ptr<ReceiverState> state)
      : QObject(receiver), state_(std::move(state)) {
    state_->guard = this;
  }
  ~ReceiverGuard() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->guard = nullptr;
  }

 private:
  std::shared_ptr<ReceiverState> state_;
};

}  // namespace

bool ReceiverLink::live() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->guard != nullptr;
}

bool ReceiverLink::post(std::function<void()> answer) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->guard) return false;
  QMetaObject::invokeMethod(state_->guard, std::move(answer), Qt::QueuedConnection);
  return true;
}

void runOffThread(QObject* receiver, std::function<void(const ReceiverLink& link)> work) {
  if (!receiver) return;
  auto state = std::make_shared<ReceiverState>();
  auto* guard = new ReceiverGuard(receiver, state);
  knife::StartThread([link = ReceiverLink(state), guard, work = std::move(work)] {
    work(link);
    // After the answers: the guard is needed no more.
    link.post([guard] { guard->deleteLater(); });
  }).detach();
}

void readFileBitrates(QObject* receiver, const QStringList& paths,
                      std::function<void(const QString& path, int64_t bitsPerSecond)> answer) {
  if (paths.isEmpty()) return;
  runOffThread(receiver, [paths, answer = std::move(answer)](const ReceiverLink& link) {
    for (const QString& path : paths) {
      if (!link.live()) return;
      const int64_t bitsPerSecond = Helpers::getFileBitrate(path);
      if (!link.post([answer, path, bitsPerSecond] { answer(path, bitsPerSecond); })) return;
    }
  });
}

}  // namespace zelvo::util
