// Least project document: only what the application services read of it
// (the stitching preferences' protective shell). The project model replaces it.
#pragma once

#include <QString>

namespace zelvo {

// The project's protective shell.
enum CameraShellType : int {
  kShellNone = 0,
  kShellWaterproofCase = 1,
  kShellDivingAir = 2,
  kShellDivingWater = 3,
};

struct StitchingPrefs {
  int shellType = kShellNone;
  QString source;
};

class ProjectSettings {
 public:
  StitchingPrefs prefs;
  QString source;
};

}  // namespace zelvo
