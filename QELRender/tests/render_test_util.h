// Helpers shared by the renderer's tests.
#pragma once

#include <string>

#include "testsupport/testsupport.h"

namespace qelrender::test {

// Everything the call writes to standard output and standard error.
template <class F>
std::string CapturedLog(F&& call) {
  zelvo::test::FdCapture err(2);
  zelvo::test::FdCapture out(1);
  call();
  const std::string outText = out.Stop();
  return err.Stop() + outText;
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) count++;
  return count;
}

}  // namespace qelrender::test
