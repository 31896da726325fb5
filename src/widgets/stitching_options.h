#pragma once
// The change record of the live preview: the side panel, the player widget
// and the calibration commands send it inside a QVariant to the preview
// render delegate. Each flag ending in "Changed" asks the receiver to apply
// the value that follows it; one record may carry several.
#include <string>

#include <QMetaType>

class QVariant;

struct _StitchingOptions {
  bool logoEnabledChanged = false;
  bool logoEnabled = false;
  bool logoPathChanged = false;
  std::string logoPath;  // in the local 8-bit encoding
  bool directionalLockChanged = false;
  bool directionalLock = false;
  bool stabilizationChanged = false;
  bool stabilization = false;
  bool fovChanged = false;
  float fov = 0;  // radians; 0 or less keeps the current one
  bool distanceChanged = false;
  float distance = 0;  // 0 or less keeps the current one
  // The receiver reads the size from the setting "logo/default_logo_size".
  bool logoSizeChanged = false;
  // The file's rendering offset changed: the receiver rebuilds its model.
  bool offsetChanged = false;
};

Q_DECLARE_METATYPE(_StitchingOptions)

namespace zelvo {

// Registers the record as "StitchingOptions" on the first call; returns its
// meta-type id.
int RegisterStitchingOptions();
QVariant StitchingOptionsToVariant(const _StitchingOptions& options);
// A default record when the variant holds something else.
_StitchingOptions StitchingOptionsFromVariant(const QVariant& variant);

}  // namespace zelvo
