// The filter classes the renderer ships, registered at static initialisation
// in this order. The registry's accessors call LinkBuiltinFilters, which
// lives here, so a static link of the library always keeps this object file.
#include "QELRender/Filters/EffectFilters.h"
#include "QELRender/Filters/LookFilters.h"

namespace qelrender {

QELRENDER_FILTER_FACTORY(AlphaBlendFilter);
QELRENDER_FILTER_FACTORY(AlphaMaskBlendFilter);
QELRENDER_FILTER_FACTORY(WatermarkFilter);
QELRENDER_FILTER_FACTORY(Transform3DFilter);
QELRENDER_FILTER_FACTORY(RoundedRectangleFilter);
QELRENDER_FILTER_FACTORY(LutFilter);
QELRENDER_FILTER_FACTORY(GrayScaleFilter);
QELRENDER_FILTER_FACTORY(SharpenFilter);
QELRENDER_FILTER_FACTORY(VelnoraFilter);
QELRENDER_FILTER_FACTORY(SobelEdgeFilter);
QELRENDER_FILTER_FACTORY(SketchFilter);
QELRENDER_FILTER_FACTORY(AmaroFilter);
QELRENDER_FILTER_FACTORY(BrannanFilter);
QELRENDER_FILTER_FACTORY(EarlybirdFilter);
QELRENDER_FILTER_FACTORY(F1977Filter);
QELRENDER_FILTER_FACTORY(HefeFilter);
QELRENDER_FILTER_FACTORY(HudsonFilter);
QELRENDER_FILTER_FACTORY(InkwellFilter);
QELRENDER_FILTER_FACTORY(LomoFilter);
QELRENDER_FILTER_FACTORY(AshgroveFilter);
QELRENDER_FILTER_FACTORY(NashvilleFilter);
QELRENDER_FILTER_FACTORY(RiseFilter);
QELRENDER_FILTER_FACTORY(SierraFilter);
QELRENDER_FILTER_FACTORY(SutroFilter);
QELRENDER_FILTER_FACTORY(ToasterFilter);
QELRENDER_FILTER_FACTORY(ValenciaFilter);
QELRENDER_FILTER_FACTORY(WaldenFilter);
QELRENDER_FILTER_FACTORY(XproIIFilter);
QELRENDER_FILTER_FACTORY(BeautifyLevel1Filter);
QELRENDER_FILTER_FACTORY(BeautifyLevel2Filter);
QELRENDER_FILTER_FACTORY(BeautifyLevel3Filter);
QELRENDER_FILTER_FACTORY(BeautifyLevel4Filter);
QELRENDER_FILTER_FACTORY(BeautifyLevel5Filter);

void LinkBuiltinFilters() {
  // Being called is what keeps the factories above in a static link.
  static volatile int anchors = 0;
  (void)anchors;
}

}  // namespace qelrender
