/*
 * Builds a project around one keyframe store and one clip source, both made with it, and turns the
 * source's items into the clip list for an export, with each item's speed segments clamped to its
 * source range.
 */
#include "project/project.h"

#include <algorithm>

#include "exporter/exporter_info.h"
#include "project/project_render.h"
#include "project/project_source.h"

namespace zelvo {

Project::Project()
    : render(std::make_shared<ProjectRender>()), source(std::make_shared<ProjectSource>()) {}

std::vector<std::shared_ptr<tav::ExporterFileClip>> Project::CreateExportVideoClips() const {
  std::vector<std::shared_ptr<tav::ExporterFileClip>> clips;
  for (int i = 0; i < source->Count(); ++i) {
    const std::shared_ptr<ProjectItem> item = source->ItemAt(i);
    const int64_t s = item->GetSrcStartTimeMs();
    const int64_t e = item->GetSrcEndTimeMs();
    std::vector<tav::ExporterTimeScale> scales;
    for (const tav::TimeScale& scale : item->GetTimeScales()) {
      // A segment wholly outside the range is skipped, while one that only touches it passes and
      // is cut to zero length. With s = 1000 and e = 5000, a segment from 500 to 2000 becomes 1000
      // to 2000.
      if (double(s) > scale.scaleEndTimeMs || scale.scaleStartTimeMs > double(e)) continue;
      tav::ExporterTimeScale cut;
      cut.scale = scale.scale;
      cut.startMs = static_cast<int64_t>(std::max(double(s), scale.scaleStartTimeMs));
      cut.endMs = static_cast<int64_t>(std::min(double(e), scale.scaleEndTimeMs));
      scales.push_back(cut);
    }
    clips.push_back(std::make_shared<tav::ExporterFileClip>(item->GetFilePaths(), s, e, scales));
  }
  return clips;
}

std::vector<std::shared_ptr<tav::ExporterFileClip>> Project::CreateExportBGMClips() const {
  return {};
}

}  // namespace zelvo
