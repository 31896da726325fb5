/*
 * Packs the preview's change record into a QVariant and back; both conversions register the type
 * first, and the static id makes the registration run once, so callers need no set-up.
 */
#include "widgets/stitching_options.h"

#include <QVariant>

namespace zelvo {

int RegisterStitchingOptions() {
  static const int id = qRegisterMetaType<_StitchingOptions>("StitchingOptions");
  return id;
}

QVariant StitchingOptionsToVariant(const _StitchingOptions& options) {
  RegisterStitchingOptions();
  return QVariant::fromValue(options);
}

_StitchingOptions StitchingOptionsFromVariant(const QVariant& variant) {
  const int id = RegisterStitchingOptions();
  if (variant.userType() != id && !variant.canConvert(id)) return _StitchingOptions();
  return variant.value<_StitchingOptions>();
}

}  // namespace zelvo
