// The per-clip stage of the export: turns each decoded unit of a clip into
// zero or more output units. Video frames are dropped, kept or repeated as
// the clip's timestamp rebuild decides and drawn by the application's frame
// renderer; sound passes through, or becomes silence where the speed is not
// 1.0 or the clip is muted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "component/frame_render.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "exporter/exporter_info.h"

namespace tav {

class VideoPtsRebuild;
class AudioPtsRebuild;

class Component {
 public:
  virtual ~Component() = default;
  virtual std::shared_ptr<Error> Init() = 0;
  virtual std::shared_ptr<Error> NextUnit(const std::shared_ptr<MediaUnit>& unit,
                                          std::vector<std::shared_ptr<MediaUnit>>& output) = 0;
};

// Set up on the exporter's event thread (constructor, InitVideo, InitAudio
// when the clip has sound, Init, SetStartMediaTimeMs), then fed on the
// render worker alone; it needs no lock.
class RenderComponent : public Component {
 public:
  RenderComponent(const std::shared_ptr<ExporterFileClip>& clip, std::shared_ptr<FrameRender> frameRender,
                  const std::shared_ptr<ExporterInfo>& info);
  ~RenderComponent() override;

  // exporterScale: source frames per output frame.
  void InitVideo(const AVRational& timeBase, double exporterScale);
  void InitAudio(int frameSize, int sampleRate, const AVRational& timeBase, bool mute);
  void SetStartMediaTimeMs(int64_t ms) { startMediaTimeMs = ms; }
  // Loads the clip's speed ranges and prepares the renderer; always succeeds.
  std::shared_ptr<Error> Init() override;
  std::shared_ptr<Error> NextUnit(const std::shared_ptr<MediaUnit>& unit,
                                  std::vector<std::shared_ptr<MediaUnit>>& output) override;

  bool muteAudio = false;
  int64_t startMediaTimeMs = 0;

 private:
  std::shared_ptr<Error> NextVideoUnit(const std::shared_ptr<MediaUnit>& unit,
                                       std::vector<std::shared_ptr<MediaUnit>>& output);
  std::shared_ptr<Error> NextAudioUnit(const std::shared_ptr<MediaUnit>& unit,
                                       std::vector<std::shared_ptr<MediaUnit>>& output);
  // Points the unit's samples at output time `pts` and hands them over.
  std::shared_ptr<Error> UpdateAt(const std::shared_ptr<MediaUnit>& unit, int64_t pts);
  // Renders the current picture and emits it at `pts`.
  std::shared_ptr<Error> RenderAt(const std::shared_ptr<MediaUnit>& unit, int64_t pts,
                                  std::vector<std::shared_ptr<MediaUnit>>& output);

  std::shared_ptr<ExporterInfo> info_;
  std::shared_ptr<ExporterFileClip> clip_;
  AVRational videoTimeBase_{1, 30000};
  AVRational audioTimeBase_{1, 48000};
  std::shared_ptr<FrameRender> frameRender_;
  std::shared_ptr<VideoPtsRebuild> videoPtsRebuild_;
  std::shared_ptr<AudioPtsRebuild> audioPtsRebuild_;
};

}  // namespace tav
