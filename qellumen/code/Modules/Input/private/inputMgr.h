#pragma once
#include "Input/private/qt/qtInputMgr.h"

namespace Lumen {
namespace _priv {

// The platform input manager the facade creates.
class inputMgr : public qtInputMgr {};

}  // namespace _priv
}  // namespace Lumen
