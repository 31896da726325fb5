/*
 * Brings up a windowless environment in a fixed order: platform data, core, then graphics, which
 * needs both; the destructor takes graphics down before the core.
 */
#include "Gfx/OffscreenEnv.h"

#include "Core/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Memory.h"
#include "Core/PlatformData.h"

namespace Lumen {

OffscreenEnv::OffscreenEnv(AppContext* share) {
  appContext = Memory::New<AppContext>();
  appContext->AssignPlatformData(PlatformData::Create());
  core().Setup();
  gfx().SetAppContext(appContext);

  void* shareContext = nullptr;
  if (share != nullptr) {
    LUMEN_ASSERT(share->PlatformData().isValid());
    shareContext = share->PlatformData()->shareContext;
  }
  gfxSetup = GfxSetup::Offscreen(shareContext, nullptr);
  // Matching the sharing app's sample count applies just when its graphics module is up; otherwise
  // the offscreen default stays.
  if (share != nullptr && share->gfx()->IsValid()) {
    gfxSetup.SampleCount = share->gfx()->GfxSetup().SampleCount;
  }
  gfx().Setup(gfxSetup);
}

OffscreenEnv::~OffscreenEnv() {
  // Graphics setup can fail, so it is discarded conditionally; the core was set up regardless.
  if (gfx().IsValid()) {
    gfx().Discard();
  }
  core().Discard();
  Memory::Delete(appContext);
  appContext = nullptr;
}

Core& OffscreenEnv::core() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->core();
}

Gfx& OffscreenEnv::gfx() {
  LUMEN_ASSERT(this->appContext);
  return *appContext->gfx();
}

bool OffscreenEnv::IsValid() const {
  return appContext != nullptr && appContext->gfx()->IsValid();
}

}  // namespace Lumen
