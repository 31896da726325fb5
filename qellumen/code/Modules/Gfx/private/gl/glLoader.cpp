#include "Gfx/private/gl/glLoader.h"

#include "Gfx/private/gl/flextGL.h"

namespace Lumen {
namespace _priv {
bool glLoaderInit() { return flextInit() == 1; }
}  // namespace _priv
}  // namespace Lumen
