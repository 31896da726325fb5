#pragma once
#include "Core/Ptr.h"
#include "Core/private/qt/qtPlatformData.h"

namespace Lumen {

// Reference-counted platform record of an app, held through Ptr.
class PlatformData : public _priv::qtPlatformData {
 public:
  // A record with both pointers null.
  static Ptr<PlatformData> Create() { return Ptr<PlatformData>(Memory::New<PlatformData>()); }
};

}  // namespace Lumen
