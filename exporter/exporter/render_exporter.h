// The export job: an ordered list of clips, optionally mixed with background
// music, becomes one MP4 file. It runs on three threads: the "RenderExporter"
// event loop opens clips and reads one unit per step, the render worker draws
// every frame through the application's FrameRender, and the writer worker
// stamps, mixes and encodes. Two bounded queues carry the units on; exactly
// one end state is reported, on the event thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "editor2/codec/setting_keys.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"
#include "eventloop/event_handler.h"
#include "exporter/exporter.h"
#include "exporter/exporter_info.h"
#include "llog/any.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace knife {
class DispatchQueue;
}

namespace tav {

class BgmMixer;
class EventDispatcher;
class FPSLogger;
class FrameRender;
class PtsManager;
class RenderComponent;
class VideoReader;
class VideoWriter;

class RenderExporter : public Exporter, public EventHandler, public std::enable_shared_from_this<RenderExporter> {
 public:
  enum EventId { kPrepare = 0, kCancel = 1, kNext = 2, kComplete = 3, kError = 4 };

  using RenderCallBack = std::function<bool(int clipIndex, std::shared_ptr<FrameRender>& render)>;
  using EndRenderCallBack = std::function<bool(int clipIndex)>;
  using VideoEncodeCallBack = std::function<void(AVPixelFormat& format)>;
  using VideoDecodeSettingCallBack = std::function<void(int clipIndex, std::map<OutputSettingKey, tav::any>&)>;
  using SettingCallBack = std::function<void(std::map<InputSettingKey, tav::any>&)>;

  // Starts the event thread. Must be owned by a shared pointer: every event
  // refers back to it.
  RenderExporter(const std::vector<std::shared_ptr<ExporterFileClip>>& videoClips,
                 const std::vector<std::shared_ptr<ExporterFileClip>>& bgmClips, double bgmWeight,
                 const std::shared_ptr<ExporterInfo>& info);
  // Ends the worker threads (and the event loop when Release was skipped).
  ~RenderExporter() override;

  // Called before Run. Every clip needs a frame renderer from the render
  // callback; the end-render callback runs on the render worker.
  void SetConfigurationRenderCallBack(const RenderCallBack& callback) { renderCallBack_ = callback; }
  void SetConfigurationEndRenderCallBack(const EndRenderCallBack& callback) { endRenderCallBack_ = callback; }
  void SetConfigurationVideoEncodeCallBack(const VideoEncodeCallBack& callback) { videoEncodeCallBack_ = callback; }
  void SetConfigurationVideoDecodeSettingCallBack(const VideoDecodeSettingCallBack& callback) {
    videoDecodeSettingCallBack_ = callback;
  }
  void SetConfigurationVideoEncodeSettingCallBack(const SettingCallBack& callback) {
    videoEncodeSettingCallBack_ = callback;
  }
  void SetConfigurationVideoMuxSettingCallBack(const SettingCallBack& callback) { videoMuxSettingCallBack_ = callback; }

  void Run() override;
  // From any thread; noticed at the job's next step.
  void Cancel() override;
  // From the job's own thread, after the end state: stops and joins the loop.
  void Release() override;
  int64_t GetEstimateSize() override;
  void HandleEvent(const std::shared_ptr<Event>& event) override;

  int64_t totalDurationMs() const { return totalDurationMs_; }
  const std::vector<std::shared_ptr<ExporterFileClip>>& bgmClips() const { return bgmClips_; }

 private:
  void Post(uint32_t id);
  void Prepare();
  void Next();
  void Complete();
  void OnCancel();
  void OnError();
  void EndWithWriter(State state, const char* line);
  std::shared_ptr<Error> InitNextFileClip();
  // Both queues empty, render worker first: its tasks feed the writer.
  void Drain();
  void QueueEndRender(int index);
  // Per unit, on the render worker and the writer worker.
  void RenderTask(const std::shared_ptr<RenderComponent>& component, const std::shared_ptr<MediaUnit>& unit,
                  bool hasAudio, AVRational audioTrackTimeBase);
  std::shared_ptr<Error> WriterUnit(const std::shared_ptr<MediaUnit>& unit, bool hasAudio,
                                    AVRational audioTrackTimeBase);
  std::shared_ptr<Error> AppendMixed();
  // The first error of each worker; later ones are dropped.
  std::shared_ptr<Error> RenderError();
  std::shared_ptr<Error> WriterError();
  void KeepFirst(std::shared_ptr<Error>& slot, const std::shared_ptr<Error>& error);

  std::shared_ptr<ExporterInfo> info_;
  std::atomic<bool> canceled_{false};
  double bgmWeight_;
  int64_t totalDurationMs_ = 0;
  const int audioBitrate_ = 64000;
  const int audioSampleRate_ = 48000;
  const int audioFrameSize_ = 1024;
  AVRational videoTimeBase_{1, 30000};
  AVRational frameRate_{30000, 1000};
  AVRational audioTimeBase_{1, 48000};
  std::shared_ptr<Error> lastError_;
  std::shared_ptr<FPSLogger> fpsLogger_;
  std::shared_ptr<EventDispatcher> dispatcher_;
  std::shared_ptr<BgmMixer> bgmMixer_;
  std::shared_ptr<VideoReader> reader_;
  std::mutex errorMutex_;  // guards renderError_ and writerError_
  std::shared_ptr<Error> renderError_;
  std::shared_ptr<knife::DispatchQueue> renderQueue_;
  std::shared_ptr<RenderComponent> component_;
  std::shared_ptr<Error> writerError_;
  std::shared_ptr<knife::DispatchQueue> writerQueue_;
  std::shared_ptr<VideoWriter> writer_;
  std::vector<std::shared_ptr<ExporterFileClip>> bgmClips_;
  std::vector<std::shared_ptr<ExporterFileClip>> videoClips_;
  std::shared_ptr<PtsManager> ptsManager_;
  RenderCallBack renderCallBack_;
  EndRenderCallBack endRenderCallBack_;
  VideoEncodeCallBack videoEncodeCallBack_;
  VideoDecodeSettingCallBack videoDecodeSettingCallBack_;
  SettingCallBack videoEncodeSettingCallBack_;
  SettingCallBack videoMuxSettingCallBack_;
  int clipIndex_ = 0;
  bool clipHasAudio_ = false;
  AVRational audioTrackTimeBase_{1, 48000};
  // The writer's output clock, read by the event thread for progress.
  std::atomic<int64_t> currentVideoMs_{0};
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace tav
