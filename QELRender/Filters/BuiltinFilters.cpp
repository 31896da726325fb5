// The filter classes the renderer ships. Each one defines its factory with
// QELRENDER_FILTER_FACTORY in its own file and adds its anchor here, so a
// static link of the library keeps every filter registered.
#include "QELRender/Filters/FilterObject.h"

namespace qelrender {

void LinkBuiltinFilters() {
  // Reading the anchors is what pulls the filters' object files into a link.
  static volatile int anchors = 0;
  (void)anchors;
}

}  // namespace qelrender
