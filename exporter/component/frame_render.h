// What the export asks of the application's frame renderer: it draws every
// output picture of a clip from the decoded samples the export hands it.
#pragma once

#include <cstdint>
#include <memory>

#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"

namespace tav {

// Prepare runs on the exporter's event thread; every other call runs on the
// export's render worker, always the same thread for one export.
class FrameRender {
 public:
  virtual ~FrameRender() = default;
  // Once per clip; the result is not used.
  virtual bool Prepare() = 0;
  // A source frame the rebuild drops; `rate` is `scale` over the frame ratio.
  // False ends the export.
  virtual bool UpdateDiscardUnit(const std::shared_ptr<MediaUnit>& unit, double scale, double rate) = 0;
  // Takes the unit's samples (one per source file, metas filled) as the
  // current picture. The same unit may come several times in a row, once per
  // output frame of a slow-motion range. False ends the export.
  virtual bool UpdateUnit(const std::shared_ptr<MediaUnit>& unit) = 0;
  // Draws the current picture at `timeMs` (source clock) into a new sample of
  // the output size and format; may leave `out` empty.
  virtual std::shared_ptr<Error> Render(int64_t timeMs, std::shared_ptr<MediaSample>& out) = 0;
  // Kept for renderers that draw stretched ranges themselves; the export no
  // longer calls it (stretched frames go through UpdateUnit and Render).
  virtual std::shared_ptr<Error> RenderSpeedUp(int64_t timeMs, std::shared_ptr<MediaSample>& out) = 0;
};

}  // namespace tav
