#pragma once
// Photo looks: each runs the input through tone curves, gradient and
// vignette maps of the asset folder, loaded into slots 1 and up at Init.
#include <vector>

#include "QELRender/Filters/EffectFilters.h"

namespace qelrender {

class LookFilter : public InputFilter {
 public:
  // The maps, then the quad, program and pipeline, all in the filter's label.
  void InitResources() override;

 protected:
  // Map file names for slots 1, 2, ...
  virtual const std::vector<const char*>& MapFiles() const = 0;
};

#define QELRENDER_LOOK_FILTER(Class)                              \
  class Class : public LookFilter {                               \
    QELRENDER_FILTER_STRINGS;                                     \
    Lumen::ShaderSetup GetShaderSetup() override;                 \
                                                                  \
   protected:                                                     \
    const std::vector<const char*>& MapFiles() const override;    \
  }

QELRENDER_LOOK_FILTER(AmaroFilter);
QELRENDER_LOOK_FILTER(BrannanFilter);
QELRENDER_LOOK_FILTER(EarlybirdFilter);
QELRENDER_LOOK_FILTER(F1977Filter);
QELRENDER_LOOK_FILTER(HefeFilter);
QELRENDER_LOOK_FILTER(HudsonFilter);
QELRENDER_LOOK_FILTER(InkwellFilter);
QELRENDER_LOOK_FILTER(LomoFilter);
QELRENDER_LOOK_FILTER(AshgroveFilter);
QELRENDER_LOOK_FILTER(NashvilleFilter);
QELRENDER_LOOK_FILTER(RiseFilter);
QELRENDER_LOOK_FILTER(SierraFilter);
QELRENDER_LOOK_FILTER(SutroFilter);
QELRENDER_LOOK_FILTER(ToasterFilter);
QELRENDER_LOOK_FILTER(ValenciaFilter);
QELRENDER_LOOK_FILTER(WaldenFilter);
QELRENDER_LOOK_FILTER(XproIIFilter);

#undef QELRENDER_LOOK_FILTER

}  // namespace qelrender
