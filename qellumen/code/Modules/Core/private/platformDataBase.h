#pragma once
#include "Core/RefCounted.h"

namespace Lumen {
namespace _priv {

// Platform-independent part of an app's platform record.
class platformDataBase : public RefCounted {};

}  // namespace _priv
}  // namespace Lumen
