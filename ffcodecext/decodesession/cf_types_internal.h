// Object base shared by the session layer's reference-counted types.
#pragma once

#include <atomic>

#include "ffcodecext/decodesession/cf_types.h"

namespace tav {

struct CFObject {
  enum class Kind { kDictionary, kNumber, kBoolean, kData, kFormatDescription, kBlockBuffer, kSampleBuffer, kSession };
  explicit CFObject(Kind k) : kind(k) {}
  virtual ~CFObject() = default;
  const Kind kind;
  mutable std::atomic<long> refs{1};
  // Static objects (the booleans) are never freed.
  bool immortal = false;
};

}  // namespace tav
