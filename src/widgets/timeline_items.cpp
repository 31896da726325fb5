#include "widgets/timeline_items.h"

#include <QtQml>

namespace zelvo {

void registerTimelineItems() {
  qmlRegisterType<TimelinePlayhead>("Zelvo.Timeline", 1, 0, "TimelinePlayhead");
  qmlRegisterType<TimelineWaveform>("Zelvo.Timeline", 1, 0, "TimelineWaveform");
}

}  // namespace zelvo
