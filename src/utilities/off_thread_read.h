#pragma once
// Files read off the window's thread, answered on it: a day-long recording's
// index takes seconds to read, a user's picture may be large, and a share
// that does not answer stalls a read for as long as it likes.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <QStringList>

class QObject;

namespace zelvo::util {

struct ReceiverState;

// What work off the window's thread answers its receiver through.
class ReceiverLink {
 public:
  explicit ReceiverLink(std::shared_ptr<ReceiverState> state) : state_(std::move(state)) {}
  // Whether the receiver still lives.
  bool live() const;
  // Runs `answer` on the receiver's thread, unless the receiver goes first;
  // false, running nothing, once it is gone.
  bool post(std::function<void()> answer) const;

 private:
  std::shared_ptr<ReceiverState> state_;
};

// Runs `work` on a thread of its own, which is never waited for, not even at
// exit; `work` answers `receiver` through the link.
void runOffThread(QObject* receiver, std::function<void(const ReceiverLink& link)> work);

// Reads the bit rate of each of `paths` in turn (Helpers::getFileBitrate: 0
// when unreadable) off the window's thread, and gives each to `answer` on
// `receiver`'s thread while `receiver` lives; once it is gone, nothing more
// is read.
void readFileBitrates(QObject* receiver, const QStringList& paths,
                      std::function<void(const QString& path, int64_t bitsPerSecond)> answer);

}  // namespace zelvo::util
