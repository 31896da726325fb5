/*
 * Gives derived sources the host context's graphics object, asserting first that a context was
 * set.
 */
#include "QELRender/Source/Source.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"

namespace qelrender {

Source::~Source() = default;

Lumen::Gfx& Source::gfx() const {
  LUMEN_ASSERT(this->appContext);
  return *appContext->gfx();
}

}  // namespace qelrender
