/*
 * Turns a state into its name; NumStates and values outside the enum give "InvalidState" as well.
 */
#include "Resource/ResourceState.h"

namespace Lumen {

const char* ResourceState::ToString(Code c) {
  switch (c) {
    case Initial: return "Initial";
    case Setup: return "Setup";
    case Pending: return "Pending";
    case Valid: return "Valid";
    case Failed: return "Failed";
    default: return "InvalidState";
  }
}

}  // namespace Lumen
