#pragma once
// Loads the GL entry points for the current context without exposing the
// name mapping of flextGL.h, so it can sit beside Qt's OpenGL headers.
namespace Lumen {
namespace _priv {
// True when the current context offers OpenGL 3.3 or later.
bool glLoaderInit();
}  // namespace _priv
}  // namespace Lumen
