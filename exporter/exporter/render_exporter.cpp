/*
 * Drives the export as a chain of events: Prepare opens the writer, the music mixer and the first
 * clip, then each Next reads one unit, queues it and posts the following step, until Complete,
 * OnCancel or OnError reports the end. A unit travels from the reader through RenderTask and the
 * clip's component to WriterUnit, where the pts manager stamps it. Worker errors wait in two
 * locked slots until the event loop looks at them. Opening another clip or ending the job first
 * drains both queues, because the workers share the pts manager, mixer and writer with the loop.
 */
#include "exporter/render_exporter.h"

#include <algorithm>

#include "audio/audio_sample_mixer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "component/render_component.h"
#include "editor2/reader/media_asset.h"
#include "editor2/utils/fps_logger.h"
#include "eventloop/event.h"
#include "eventloop/event_dispatcher.h"
#include "jobweaver/dispatch_queue.h"
#include "llog/llog.h"
#include "util/pts_rebuild.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace tav {

namespace {
constexpr const char* kDomain = "RenderExporter";
constexpr const char* kComponentDomain = "RenderComponent";
}  // namespace

RenderExporter::RenderExporter(const std::vector<std::shared_ptr<ExporterFileClip>>& videoClips,
                               const std::vector<std::shared_ptr<ExporterFileClip>>& bgmClips, double bgmWeight,
                               const std::shared_ptr<ExporterInfo>& info)
    : info_(info), bgmWeight_(bgmWeight), videoClips_(videoClips) {
  // Summed before the music list is built, since the copies of a looping clip depend on the total.
  for (const auto& clip : videoClips_) totalDurationMs_ += clip->GetDuration();
  // A looping clip repeats to cover the video and ends the music list.
  for (const auto& clip : bgmClips) {
    if (!clip->loop) {
      bgmClips_.push_back(clip);
      continue;
    }
    const int64_t length = clip->srcEndMs - clip->srcStartMs;
    // For 10000 ms of video and 3000 ms of music the division gives 3, plus 2 makes 5 copies, so
    // the rounded-down division cannot leave the end uncovered. A length of zero or less takes one
    // copy and avoids the division.
    const int copies = length > 0 ? static_cast<int>(totalDurationMs_ / length) + 2 : 1;
    for (int i = 0; i < copies; ++i) bgmClips_.push_back(clip);
    break;
  }
  dispatcher_ = std::make_shared<EventDispatcher>();
  dispatcher_->name = "RenderExporter";
  // The loop starts idle. The first event must wait for Run, because Post uses shared_from_this,
  // which does not work inside a constructor.
  dispatcher_->Run();
  fpsLogger_ = std::make_shared<FPSLogger>("exporter");
}

RenderExporter::~RenderExporter() {
  // A job dropped without Release: stop its loop first, so nothing queues
  // onto the workers while they end.
  if (dispatcher_ && loopThread_.load() != std::this_thread::get_id()) {
    dispatcher_->Stop();
    dispatcher_->Release();
  }
  // The render queue goes first because its tasks add work to the writer queue.
  renderQueue_.reset();
  writerQueue_.reset();
}

void RenderExporter::Run() { Post(kPrepare); }

// Only sets a flag that Next reads. Once Next has posted kComplete the flag is no longer looked
// at, and the job ends as complete.
void RenderExporter::Cancel() { canceled_.store(true); }

void RenderExporter::Release() {
  if (dispatcher_) {
    dispatcher_->Stop();
    dispatcher_->Release();
    // Clearing the pointer keeps the destructor or a second Release from stopping the loop again.
    dispatcher_.reset();
  }
  LLOGE << "RenderExporter release ~~~~";
}

int64_t RenderExporter::GetEstimateSize() {
  // At 8000000 bit/s over 10000 ms the video counts 11000000 bytes and the fixed 64000 bit/s sound
  // 80000, together 11080000.
  return GetEstimateVideoSize(info_->bitrate, totalDurationMs_) + GetEstimateAudioSize(audioBitrate_, totalDurationMs_);
}

void RenderExporter::Post(uint32_t id) { NewEvent(id, shared_from_this(), dispatcher_)->Post(); }

void RenderExporter::HandleEvent(const std::shared_ptr<Event>& event) {
  // Recorded for the destructor, which compares it with its own thread.
  loopThread_.store(std::this_thread::get_id());
  switch (event->id()) {
    case kPrepare:
      Prepare();
      break;
    case kCancel:
      OnCancel();
      break;
    case kNext:
      Next();
      break;
    case kComplete:
      Complete();
      break;
    case kError:
      OnError();
      break;
    default:
      LLOGE << "unknown event: " << event->id();
      break;
  }
}

void RenderExporter::Prepare() {
  if (videoClips_.empty()) {
    // Nothing to index; no file is started.
    lastError_ = NewErrorWithDescription(226, kDomain, "no video clips");
    Post(kError);
    return;
  }
  InitFFmpeg();
  // Must run before a clip is opened: it may rewrite info_->fps, which the blank-clip reader, the
  // frame ratio and the component's timestamp rebuild all use.
  const ExportVideoRates rates = ResolveExportVideoRates(*info_);
  videoTimeBase_ = rates.timeBase;
  frameRate_ = rates.frameRate;

  AVPixelFormat pixelFormat = info_->softwareEncoding ? AV_PIX_FMT_NV12 : AV_PIX_FMT_VIDEOTOOLBOX;
  // The callback receives the format by reference and may replace it, but the hardware flag given
  // to InitVideo still follows info_->softwareEncoding.
  if (videoEncodeCallBack_) videoEncodeCallBack_(pixelFormat);

  writer_ = std::make_shared<VideoWriter>(info_);
  if (videoEncodeSettingCallBack_) writer_->SetConfigurationVideoEncodeSettingCallBack(videoEncodeSettingCallBack_);
  if (videoMuxSettingCallBack_) writer_->SetConfigurationVideoMuxSettingCallBack(videoMuxSettingCallBack_);
  writer_->InitVideo(pixelFormat, !info_->softwareEncoding, videoTimeBase_, frameRate_);
  // One unit is one sample, so a frame of 1024 samples lasts 1024 units, about 21.3 ms.
  audioTimeBase_ = {1, audioSampleRate_};
  writer_->InitAudio(AV_SAMPLE_FMT_FLTP, audioSampleRate_, AV_CH_LAYOUT_STEREO, audioBitrate_, audioTimeBase_);
  writerQueue_ = std::make_shared<knife::DispatchQueue>(info_->writerQueueSize);

  lastError_ = writer_->StartWriting();
  if (lastError_) {
    LLOGE << "start writing failed ~~~~";
    // Dropping the writer keeps OnError from finishing a file that never started.
    writer_.reset();
    Post(kError);
    return;
  }

  bgmMixer_ = std::make_shared<BgmMixer>(AV_SAMPLE_FMT_FLTP, audioSampleRate_, AV_CH_LAYOUT_STEREO, audioTimeBase_);
  // Works in whole seconds: 10500 ms gives 10 - 1 = 9 as the first argument. The bound of 2000 ms
  // keeps that argument at 1 or more.
  if (totalDurationMs_ > 2000) bgmMixer_->GetMixer()->SetAfade(totalDurationMs_ / 1000 - 1, 2);
  lastError_ = bgmMixer_->Init(bgmClips_, bgmWeight_);
  if (lastError_) {
    Post(kError);
    return;
  }
  // The frame steps are counted in their own time bases: at fps 24 a picture takes 1001 units of
  // 1/24000 s, while a sound frame takes 1024 units of 1/48000 s.
  ptsManager_ = std::make_shared<PtsManager>(frameRate_.den, videoTimeBase_, audioFrameSize_, audioTimeBase_);
  renderQueue_ = std::make_shared<knife::DispatchQueue>(info_->renderQueueSize);

  clipIndex_ = 0;
  lastError_ = InitNextFileClip();
  Post(lastError_ ? kError : kNext);
}

std::shared_ptr<Error> RenderExporter::InitNextFileClip() {
  // The start time further down comes from the pts manager, which the writer worker advances.
  // Without waiting for the earlier clip's units, this clip would start too early on the output
  // timeline.
  Drain();
  const std::shared_ptr<ExporterFileClip>& clip = videoClips_[clipIndex_];
  if (clip->uris.size() >= 2) {
    reader_ = std::make_shared<CoupleVideoReader>(clip->uris[0], clip->uris[1], clip->srcStartMs, clip->srcEndMs, true);
  } else if (clip->uris.size() == 1) {
    reader_ = std::make_shared<SingleVideoReader>(clip->uris[0], clip->srcStartMs, clip->srcEndMs, true);
  } else {
    reader_ = std::make_shared<ImageToVideoReader>(info_->width, info_->height, info_->fps, clip->srcEndMs);
  }
  if (videoDecodeSettingCallBack_) {
    // The index current when the reader builds its decoder.
    reader_->SetConfigurationVideoDecodeSettingCallBack(
        [this](VideoReader::DecodeSettings& settings) { videoDecodeSettingCallBack_(clipIndex_, settings); });
  }
  if (auto error = reader_->Init(info_->softwareDecoding)) return error;
  const std::shared_ptr<MediaAssetTrack> audioTrack = reader_->GetAudioTrack();
  clipHasAudio_ = audioTrack != nullptr;
  audioTrackTimeBase_ = audioTrack ? audioTrack->timeBase : audioTimeBase_;

  // A renderer that says yes but hands back nothing fails like a no.
  std::shared_ptr<FrameRender> frameRender;
  if (!renderCallBack_ || !renderCallBack_(clipIndex_, frameRender) || !frameRender) {
    LLOGI << "can not configuration render ~~~~";
    return NewErrorWithDescription(224, kComponentDomain, "configuration render failed!");
  }

  const std::shared_ptr<MediaAssetTrack> videoTrack = reader_->GetVideoTrack();
  // A track with no usable frame rate counts as running at the output rate, which leads to a ratio
  // of 1.
  const double sourceFps =
      videoTrack && videoTrack->frameRate.den != 0 ? av_q2d(videoTrack->frameRate) : static_cast<double>(info_->fps);
  LLOGI << "exporter fps :" << sourceFps << "    to new fps:" << info_->fps;

  auto component = std::make_shared<RenderComponent>(clip, frameRender, info_);
  // Rounds to whole source frames per output frame: 60 to 30 gives 2, 24 to 30 gives 1, and 10 to
  // 30 gives 0, which the next line raises to 1.0.
  const int ratio = info_->fps > 0 ? static_cast<int>(sourceFps / info_->fps + 0.5) : 0;
  component->InitVideo(videoTimeBase_, ratio <= 0 ? 1.0 : static_cast<double>(ratio));
  if (clipHasAudio_) component->InitAudio(audioFrameSize_, audioSampleRate_, audioTimeBase_, clip->muteAudio);
  if (auto error = component->Init()) return error;
  // The current pts belongs to the last frame written, so the new clip begins one duration after
  // it. Zero is taken as nothing written yet, and the clip starts at 0.
  int64_t startMs = ptsManager_->GetCurrentVideoPtsMs();
  if (startMs != 0) startMs += ptsManager_->GetVideoDurationMs();
  component->SetStartMediaTimeMs(startMs);
  component_ = component;
  return nullptr;
}

// Every path through this step posts exactly one event. That keeps the job a single chain with a
// single end state; a return without a Post would leave it hanging.
void RenderExporter::Next() {
  if (canceled_.load()) {
    Post(kCancel);
    return;
  }
  // The assignments are intended: lastError_ takes the render error, or else the writer error, and
  // ends up null when neither worker has failed.
  if ((lastError_ = RenderError()) || (lastError_ = WriterError())) {
    Post(kError);
    return;
  }
  std::shared_ptr<MediaUnit> unit;
  lastError_ = reader_->NextUnit(unit);
  if (lastError_) {
    Post(kError);
    return;
  }
  // An empty unit without an error marks the end of the clip.
  if (unit) {
    if (unit->type == MediaUnit::VIDEO) {
      for (const auto& sample : unit->samples) {
        auto meta = std::make_shared<MediaSampleMeta>();
        meta->clipIndex = clipIndex_;
        meta->groupIndex = clipIndex_;
        meta->groupSize = static_cast<int32_t>(unit->samples.size());
        meta->srcTimeMs = unit->timeMs;
        // Only a starting value: the component overwrites it with the output time before the frame
        // is drawn, while srcTimeMs keeps the source time.
        meta->mediaTimeMs = unit->timeMs;
        sample->meta = meta;
      }
    }
    // What the workers need of the clip travels with the task; the members
    // change only after both queues are drained.
    renderQueue_->AddAsyncTask([this, component = component_, unit, hasAudio = clipHasAudio_,
                                trackTimeBase = audioTrackTimeBase_] {
      RenderTask(component, unit, hasAudio, trackTimeBase);
    });
  } else {
    // Queued instead of called, so that it runs on the render worker behind the clip's own units.
    // The index is passed by value because it changes on the next line.
    QueueEndRender(clipIndex_);
    ++clipIndex_;
    if (clipIndex_ >= static_cast<int>(videoClips_.size())) {
      SetProgress(1.0);
      Post(kComplete);
      return;
    }
    lastError_ = InitNextFileClip();
    if (lastError_) {
      Post(kError);
      return;
    }
  }
  if (totalDurationMs_ > 0) {
    // Progress follows the last stamped frame, not the last one read, so it trails the reader by
    // whatever is still queued. The cap covers stamps that run past the computed total.
    SetProgress(std::min(1.0, static_cast<double>(currentVideoMs_.load()) / static_cast<double>(totalDurationMs_)));
  } else {
    SetProgress(0.0);
  }
  Post(kNext);
}

void RenderExporter::Complete() {
  SetProgress(1.0);
  Drain();
  // The last units may still fail after the last step looked.
  if (auto error = RenderError() ? RenderError() : WriterError()) {
    lastError_ = error;
    // The file is still closed, but the result is ignored so that the worker's error stays the
    // reported cause.
    if (writer_) writer_->FinishWriting();
    LLOGI << "error..";
    SetState(FAIL, lastError_);
    return;
  }
  EndWithWriter(COMPLETE, "finish..");
}

void RenderExporter::OnCancel() {
  // Ends the clip that is current at the moment of cancelling. Units already queued are still
  // drawn and written before the file is closed.
  if (renderQueue_) QueueEndRender(clipIndex_);
  Drain();
  EndWithWriter(CANCELED, "cancel..");
}

// A writer that cannot close its file turns the ending into a failure.
void RenderExporter::EndWithWriter(State state, const char* line) {
  // The mixer and the writer otherwise belong to the writer worker, so the callers must drain the
  // queues before coming here.
  if (writer_) {
    // The mixer keeps the sound's last frame back until its inputs end.
    std::shared_ptr<Error> mixError = bgmMixer_ ? bgmMixer_->Finish() : nullptr;
    // The sound released by Finish has to be appended before FinishWriting closes the file.
    if (!mixError && bgmMixer_) mixError = AppendMixed();
    lastError_ = writer_->FinishWriting();
    // The file is closed even after a mixing error, and that earlier error wins over the result of
    // closing.
    if (mixError) lastError_ = mixError;
    if (lastError_) {
      LLOGI << "writer finish error";
      SetState(FAIL, lastError_);
      return;
    }
  }
  LLOGI << line;
  SetState(state, nullptr);
}

void RenderExporter::OnError() {
  // The queue is null when Prepare failed before creating it; no clip was opened by then, so there
  // is none to end.
  if (renderQueue_) QueueEndRender(clipIndex_);
  Drain();
  if (writer_) writer_->FinishWriting();
  // Makes sure FAIL carries a cause even when no step left one.
  if (!lastError_) lastError_ = NewErrorWithDescription(-1, kDomain, "export failed");
  LLOGI << "error..";
  SetState(FAIL, lastError_);
}

void RenderExporter::Drain() {
  // Not for use inside a worker task, which would wait for itself. The null checks cover a failure
  // in Prepare before the queues exist.
  if (renderQueue_) renderQueue_->WaitForAllFinished();
  if (writerQueue_) writerQueue_->WaitForAllFinished();
}

void RenderExporter::QueueEndRender(int index) {
  if (!endRenderCallBack_ || !renderQueue_) return;
  renderQueue_->AddAsyncTask([this, index] { endRenderCallBack_(index); });
}

void RenderExporter::RenderTask(const std::shared_ptr<RenderComponent>& component,
                                const std::shared_ptr<MediaUnit>& unit, bool hasAudio,
                                AVRational audioTrackTimeBase) {
  // After the first render error the units still queued are skipped, so a later Drain does no more
  // drawing.
  if (RenderError()) return;
  std::vector<std::shared_ptr<MediaUnit>> output;
  // On an error nothing is passed on, not even units the component had already produced for this
  // input.
  if (auto error = component->NextUnit(unit, output)) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    KeepFirst(renderError_, error);
    return;
  }
  for (const auto& out : output) {
    // Each output unit becomes its own writer task, so a frame repeated for slow motion yields
    // several. The captures are copies, because the task can outlive this call.
    writerQueue_->AddAsyncTask([this, out, hasAudio, audioTrackTimeBase] {
      if (WriterError()) return;
      if (auto error = WriterUnit(out, hasAudio, audioTrackTimeBase)) {
        // Locked only after WriterUnit has returned, so the event thread can read the error slots
        // while encoding is under way.
        std::lock_guard<std::mutex> lock(errorMutex_);
        KeepFirst(writerError_, error);
      }
    });
  }
}

std::shared_ptr<Error> RenderExporter::WriterUnit(const std::shared_ptr<MediaUnit>& unit, bool hasAudio,
                                                  AVRational audioTrackTimeBase) {
  if (unit->type == MediaUnit::AUDIO) {
    for (const auto& sample : unit->samples) {
      AVFrame* frame = sample->GetFrame().get();
      // Replaces the pts set upstream with the manager's next one, so the count carries on across
      // clips.
      frame->pts = ptsManager_->NewCurrentAudioPts();
      const int64_t audioMs = ptsManager_->GetCurrentAudioPtsMs();
      frame->pts = av_rescale_q(frame->pts, audioTrackTimeBase, audioTimeBase_);
      if (auto error = bgmMixer_->MixSample(audioMs, sample)) return error;
      if (auto error = AppendMixed()) return error;
    }
    return nullptr;
  }
  if (unit->type != MediaUnit::VIDEO) return nullptr;
  for (const auto& sample : unit->samples) {
    fpsLogger_->Inc();
    // The component's times decide how many frames come out; their final positions are set here,
    // one step after another, which leaves no holes at clip borders.
    sample->GetFrame()->pts = ptsManager_->NewCurrentVideoPts();
    currentVideoMs_.store(ptsManager_->GetCurrentVideoPtsMs());
    if (auto error = writer_->AppendVideoSample(sample)) return error;
    // The clip's own sound units advance the audio clock, so no filling is needed.
    if (hasAudio) continue;
    // A clip without sound: silence keeps the audio up with the picture.
    while (ptsManager_->GetCurrentAudioPtsMs() < ptsManager_->GetCurrentVideoPtsMs()) {
      // A pass advances the audio by 1024 samples, about 21 ms, so a picture step of 33 ms needs
      // one or two passes. The music goes through the mixer on this path too.
      ptsManager_->NewCurrentAudioPts();
      if (auto error = bgmMixer_->MixSilentSample(ptsManager_->GetCurrentAudioPtsMs())) return error;
      if (auto error = AppendMixed()) return error;
    }
  }
  return nullptr;
}

std::shared_ptr<Error> RenderExporter::AppendMixed() {
  std::vector<std::shared_ptr<MediaSample>> mixed;
  // The mixer may return no samples for an input, which is not an error; whatever is ready is
  // written in order.
  bgmMixer_->GetMixedSample(mixed);
  for (const auto& sample : mixed) {
    if (auto error = writer_->AppendAudioSample(sample)) return error;
  }
  return nullptr;
}

std::shared_ptr<Error> RenderExporter::RenderError() {
  // The pointer is copied under the lock, so the caller can keep using the error after the lock is
  // gone.
  std::lock_guard<std::mutex> lock(errorMutex_);
  return renderError_;
}

std::shared_ptr<Error> RenderExporter::WriterError() {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return writerError_;
}

void RenderExporter::KeepFirst(std::shared_ptr<Error>& slot, const std::shared_ptr<Error>& error) {
  // The caller must already hold errorMutex_. Locking it here as well would deadlock, since the
  // mutex is not recursive.
  if (!slot) slot = error;
}

}  // namespace tav
