#pragma once

namespace Lumen {

class StackTrace {
 public:
  // Writes the calling thread's stack (innermost 64 frames, one per line) into
  // buf; at most size - 1 characters, always NUL-terminated.
  static void Dump(char* buf, int size);
};

}  // namespace Lumen
