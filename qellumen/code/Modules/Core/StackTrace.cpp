/*
 * Turns the current call stack into text, cutting it where the buffer ends.
 */
#include "Core/StackTrace.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

namespace Lumen {

void StackTrace::Dump(char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    return;
  }
  buf[0] = 0;
  void* frames[64];
  const int count = backtrace(frames, 64);
  if (count <= 0) {
    return;
  }
  char** lines = backtrace_symbols(frames, count);
  if (lines == nullptr) {
    return;
  }
  int used = 0;
  const int limit = size - 1;
  for (int i = 0; i < count && used < limit; i++) {
    const int len = static_cast<int>(std::strlen(lines[i]));
    if (used + len + 1 <= limit) {
      std::memcpy(buf + used, lines[i], len);
      used += len;
      buf[used++] = '\n';
    } else {
      // The line does not fit: keep what fits and end it with the line feed.
      const int keep = limit - used;
      // With size 10 the limit is 9: a 12-character first line keeps 9 characters, the ninth
      // becomes the line feed, and the terminator goes to index 9.
      std::memcpy(buf + used, lines[i], keep);
      used += keep;
      buf[used - 1] = '\n';
    }
  }
  buf[used] = 0;
  // backtrace_symbols returns one malloc block, so the single lines are not freed.
  std::free(lines);
}

}  // namespace Lumen
