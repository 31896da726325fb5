/*
 * Numbers the app's states from 1, so a zero code matches none of them.
 */
#pragma once
#include <cstdint>

namespace Lumen {

class AppState {
 public:
  enum Code : int32_t {
    Init = 1,
    Running = 2,
    Cleanup = 3,
    Destroy = 4,
    Blocked = 5,
    NumAppStates = 6,
    InvalidAppState = 7,
  };
  static const char* ToString(Code c);
};

}  // namespace Lumen
