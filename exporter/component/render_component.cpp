/*
 * Turns a unit's source time into output times through a timestamp rebuild object, then emits
 * units whose frames carry those times. InitVideo has to come before Init, which loads the speed
 * ranges into the video rebuild without checking that it exists; InitAudio, when used, also comes
 * first so that the audio rebuild gets the same ranges. A video unit passes through UpdateAt and
 * then RenderAt for an output time, while sound bypasses the renderer. A null result with nothing
 * added to the output means that the unit was dropped, not that it failed.
 */
#include "component/render_component.h"

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "llog/llog.h"
#include "util/pts_rebuild.h"

namespace tav {

namespace {

constexpr AVRational kMsTimeBase{1, 1000};
constexpr const char* kDomain = "RenderComponent";

// The layout as a mask; a layout in another order counts as the default
// layout of its channel count.
uint64_t LayoutMask(const AVFrame& frame) {
  // The mask member of the union is valid only in native order. An unordered layout with 2
  // channels therefore becomes the stereo mask, and a channel count without a native default gives
  // 0.
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) return frame.ch_layout.u.mask;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

void Emit(MediaUnit::Type type, int64_t timeMs, const std::shared_ptr<MediaSample>& sample,
          std::vector<std::shared_ptr<MediaUnit>>& output) {
  auto unit = std::make_shared<MediaUnit>();
  unit->type = type;
  unit->timeMs = timeMs;
  unit->samples.push_back(sample);
  output.push_back(unit);
}

}  // namespace

RenderComponent::RenderComponent(const std::shared_ptr<ExporterFileClip>& clip,
                                 std::shared_ptr<FrameRender> frameRender, const std::shared_ptr<ExporterInfo>& info)
    : info_(info), clip_(clip), frameRender_(std::move(frameRender)) {}

RenderComponent::~RenderComponent() = default;

void RenderComponent::InitVideo(const AVRational& timeBase, double exporterScale) {
  videoTimeBase_ = timeBase;
  videoPtsRebuild_ = std::make_shared<VideoPtsRebuild>();
  videoPtsRebuild_->SetTimebase(timeBase);
  // Reads info_->fps at this moment, so ResolveExportVideoRates must already have rewritten it
  // from frameRate.
  videoPtsRebuild_->SetFps(static_cast<float>(info_->fps));
  videoPtsRebuild_->SetExporterScale(exporterScale);
}

void RenderComponent::InitAudio(int frameSize, int sampleRate, const AVRational& timeBase, bool mute) {
  muteAudio = mute;
  audioTimeBase_ = timeBase;
  // Without this call the pointer stays null, Init loads no audio ranges and NextAudioUnit drops
  // the sound.
  audioPtsRebuild_ = std::make_shared<AudioPtsRebuild>();
  audioPtsRebuild_->SetTimebase(timeBase);
  audioPtsRebuild_->SetValue(frameSize, sampleRate);
}

std::shared_ptr<Error> RenderComponent::Init() {
  // The list already has its gaps filled at 1.0, so the rebuilds also learn the stretches that
  // play at normal speed.
  for (const ExporterTimeScale& range : clip_->GetAllTimeScales()) {
    videoPtsRebuild_->AddRange(static_cast<float>(range.scale), range.startMs, range.endMs);
    if (audioPtsRebuild_) audioPtsRebuild_->AddRange(static_cast<float>(range.scale), range.startMs, range.endMs);
  }
  if (frameRender_) frameRender_->Prepare();
  return nullptr;
}

std::shared_ptr<Error> RenderComponent::NextUnit(const std::shared_ptr<MediaUnit>& unit,
                                                 std::vector<std::shared_ptr<MediaUnit>>& output) {
  switch (unit->type) {
    case MediaUnit::AUDIO:
      return NextAudioUnit(unit, output);
    case MediaUnit::VIDEO:
      return NextVideoUnit(unit, output);
  }
  return nullptr;
}

std::shared_ptr<Error> RenderComponent::NextVideoUnit(const std::shared_ptr<MediaUnit>& unit,
                                                      std::vector<std::shared_ptr<MediaUnit>>& output) {
  const std::shared_ptr<RebuildTime> answer = videoPtsRebuild_->RebuildPtsTime(unit->timeMs);
  if (!answer) return nullptr;
  // The frame gets no place in the output, but the renderer is still told about it along with the
  // scale and rate.
  if (answer->pts.empty()) {
    if (!frameRender_->UpdateDiscardUnit(unit, answer->scale, answer->rate)) {
      LLOGI << "update discard unit failed ~~~~";
      return NewErrorWithDescription(225, kDomain, "update discard unit");
    }
    return nullptr;
  }
  if (answer->rate > 1.0f) {
    // A stretched range shows the frame once per output time, each drawn at
    // its own media time, so slow motion keeps its picture and its length.
    for (int64_t pts : answer->pts) {
      // Each pass overwrites the media time in the same sample meta, so update and render must
      // alternate; updating for all times first would leave only the last one there.
      if (auto error = UpdateAt(unit, pts)) return error;
      if (auto error = RenderAt(unit, pts, output)) return error;
    }
    return nullptr;
  }
  // At a rate of 1.0 or below the frame is drawn once, at the last of its output times.
  const int64_t pts = answer->pts.back();
  if (auto error = UpdateAt(unit, pts)) return error;
  return RenderAt(unit, pts, output);
}

std::shared_ptr<Error> RenderComponent::UpdateAt(const std::shared_ptr<MediaUnit>& unit, int64_t pts) {
  if (unit->samples.empty()) return nullptr;  // a blank clip: the renderer draws it alone
  // Moves the clip's output time onto the timeline of the whole export: pts 15000 in 1/30000 is
  // 500 ms, and with a clip start of 2000 ms the result is 2500.
  const int64_t mediaTimeMs = av_rescale_q(pts, videoTimeBase_, kMsTimeBase) + startMediaTimeMs;
  for (const auto& sample : unit->samples) {
    if (!sample->meta) sample->meta = std::make_shared<MediaSampleMeta>();
    sample->meta->mediaTimeMs = mediaTimeMs;
  }
  if (!frameRender_->UpdateUnit(unit)) {
    LLOGI << "update unit failed ~~~~";
    return NewErrorWithDescription(225, kDomain, "update unit");
  }
  return nullptr;
}

std::shared_ptr<Error> RenderComponent::RenderAt(const std::shared_ptr<MediaUnit>& unit, int64_t pts,
                                                 std::vector<std::shared_ptr<MediaUnit>>& output) {
  std::shared_ptr<MediaSample> rendered;
  // The renderer gets the unit's source time here; the output time reached it through the sample
  // meta set in UpdateAt.
  if (auto error = frameRender_->Render(unit->timeMs, rendered)) return error;
  if (!rendered || !rendered->GetFrame()) return nullptr;
  AVFrame* frame = rendered->GetFrame().get();
  if (!unit->samples.empty() && unit->samples.front()->GetFrame()) {
    // Copying the properties also copies the source pts, so the output pts must be assigned after
    // this step. A blank clip has no source frame to copy from.
    av_frame_copy_props(frame, unit->samples.front()->GetFrame().get());
  }
  frame->pts = pts;
  Emit(MediaUnit::VIDEO, av_rescale_q(pts, videoTimeBase_, kMsTimeBase), rendered, output);
  return nullptr;
}

std::shared_ptr<Error> RenderComponent::NextAudioUnit(const std::shared_ptr<MediaUnit>& unit,
                                                      std::vector<std::shared_ptr<MediaUnit>>& output) {
  if (!audioPtsRebuild_) return nullptr;
  const std::shared_ptr<RebuildTime> answer = audioPtsRebuild_->RebuildPtsTime(unit->timeMs);
  if (!answer) return nullptr;
  std::vector<std::shared_ptr<MediaSample>> samples;
  if (answer->rate != 1.0f || muteAudio) {
    // The replacement frames take their layout, rate, length and format from the first source
    // frame, so without one nothing can be built.
    if (unit->samples.empty() || !unit->samples.front()->GetFrame()) return nullptr;
    const AVFrame& source = *unit->samples.front()->GetFrame();
    // One replacement frame is made for each rebuilt time, so an empty list yields no sound for
    // this unit.
    for (int64_t pts : answer->pts) {
      auto silence = NewAudioFrame(LayoutMask(source), source.sample_rate, source.nb_samples,
                                   static_cast<AVSampleFormat>(source.format));
      silence->pts = pts;
      samples.push_back(std::make_shared<MediaSample>(silence));
    }
  } else {
    // At normal speed the samples pass through with their own pts; the rebuilt times are not used.
    samples = unit->samples;
  }
  for (const auto& sample : samples) {
    Emit(MediaUnit::AUDIO, av_rescale_q(sample->GetFrame()->pts, audioTimeBase_, kMsTimeBase), sample, output);
  }
  return nullptr;
}

}  // namespace tav
