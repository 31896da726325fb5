// What the preview and the video export render: a keyframe store and a clip
// source under one object.
#pragma once

#include <memory>
#include <vector>

namespace tav {
class ExporterFileClip;
}

namespace zelvo {

class ProjectRender;
class ProjectSource;

class Project {
 public:
  Project();

  std::shared_ptr<ProjectRender> GetRender() const { return render; }
  std::shared_ptr<ProjectSource> GetSource() const { return source; }
  float FrameRate() const { return frameRate; }

  // One export clip per item in timeline order, each speed segment cut to
  // the item's source range.
  std::vector<std::shared_ptr<tav::ExporterFileClip>> CreateExportVideoClips() const;
  // No background music: always empty.
  std::vector<std::shared_ptr<tav::ExporterFileClip>> CreateExportBGMClips() const;

 private:
  std::shared_ptr<ProjectRender> render;
  std::shared_ptr<ProjectSource> source;
  float frameRate = 30.0f;
};

}  // namespace zelvo
