// Starts a std::thread and reports a failure to create it with one fixed text,
// whatever the standard library's own wording is.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace knife {

template <typename F>
std::thread StartThread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

}  // namespace knife
