#pragma once
// Container bit rates read off the window's thread: a day-long recording's
// index takes seconds to read, and a share that does not answer stalls the
// read for as long as it likes.
#include <cstdint>
#include <functional>

#include <QStringList>

class QObject;

namespace zelvo::util {

// Reads the bit rate of each of `paths` in turn (Helpers::getFileBitrate: 0
// when unreadable) on a thread of its own, and gives each to `answer` on
// `receiver`'s thread while `receiver` lives; once it is gone, nothing more
// is read or answered. The read is never waited for, not even at exit.
void readFileBitrates(QObject* receiver, const QStringList& paths,
                      std::function<void(const QString& path, int64_t bitsPerSecond)> answer);

}  // namespace zelvo::util
