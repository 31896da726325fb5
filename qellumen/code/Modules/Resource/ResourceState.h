#pragma once

namespace Lumen {

// Life of a resource slot; only Valid resources resolve from their id.
class ResourceState {
 public:
  enum Code : int {
    Initial = 0,
    Setup = 1,
    Pending = 2,
    Valid = 3,
    Failed = 4,
    NumStates = 5,
    InvalidState = 6,
  };
  static const char* ToString(Code c);
};

}  // namespace Lumen
