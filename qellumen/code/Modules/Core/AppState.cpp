/*
 * Maps a state code to a fixed name for log lines; codes without a case read "InvalidAppState".
 */
#include "Core/AppState.h"

namespace Lumen {

const char* AppState::ToString(Code c) {
  switch (c) {
    case Init: return "Init";
    case Running: return "Running";
    case Cleanup: return "Cleanup";
    case Destroy: return "Destroy";
    case Blocked: return "Blocked";
    default: return "InvalidAppState";
  }
}

}  // namespace Lumen
