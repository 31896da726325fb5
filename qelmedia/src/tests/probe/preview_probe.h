// The headless preview probe: builds render tracks from files, drives a
// tav::Previewer2 as the application does and records (and optionally prints)
// every notification and every presented group. Shared by the preview_probe
// tool and the engine tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor2/preview2/previewer2.h"
#include "editor2/preview2/previewer_options.h"

struct AVFrame;

namespace tav {
class RenderTrack;
class TimeSource;
}  // namespace tav

namespace previewprobe {

// One clip: its files (two for a dual-stream recording), its source span
// and its end transition.
struct ClipArg {
  std::vector<std::string> files;
  int64_t srcStartMs = 0;
  int64_t srcEndMs = 0;
  int64_t endTransitionMs = 0;
};

std::shared_ptr<tav::RenderTrack> BuildVideoTrack(const std::vector<ClipArg>& clips);
std::shared_ptr<tav::RenderTrack> BuildAudioTrack(const std::vector<ClipArg>& clips);

// The application's decoding options: {1: true, 3: 0}.
tav::PreviewerOptions AppOptions();

// The frame number burnt in by the media fixtures, read from a software or
// pixel-buffer picture; -1 without a picture.
int DecodedFrameNumber(const AVFrame* frame);

struct NotifyRecord {
  tav::PreviewerNotifyType type;
  int value = 0;
  int extra = 0;
  std::string domain;
  std::string desc;
};

struct GroupRecord {
  int64_t mediaTimeMs = 0;
  int serialId = 0;
  int clipIndex = -1;
  int fileCount = 0;
  int transitionCount = 0;
  std::vector<int64_t> srcTimesMs;  // per main sample
  std::vector<int> frames;          // per main sample; empty unless frames are read
  std::vector<int> transitionFrames;
  std::vector<int64_t> transitionSrcTimesMs;
  std::vector<int> transitionClips;
};

std::string Describe(const NotifyRecord& record);
std::string Describe(const GroupRecord& record);

// Thread-safe record of what an engine reported, with waits on it.
class Recorder {
 public:
  using Lines = std::function<void(const std::string&)>;
  Recorder(bool readFrames, Lines print) : readFrames_(readFrames), print_(std::move(print)) {}

  void OnNotify(tav::PreviewerNotifyType type, int value, int extra, const std::string& domain,
                const std::string& desc);
  void OnGroup(const std::shared_ptr<tav::VideoSampleGroup>& group);

  std::vector<NotifyRecord> Notifications();
  std::vector<GroupRecord> Groups();
  size_t GroupCount();
  size_t CountOf(tav::PreviewerNotifyType type);
  // Waits until `done` holds over the records, up to `timeoutMs` of real time.
  bool WaitFor(const std::function<bool(const std::vector<NotifyRecord>&, const std::vector<GroupRecord>&)>& done,
               int timeoutMs = 60000);
  bool WaitNotify(tav::PreviewerNotifyType type, size_t count = 1, int timeoutMs = 60000);
  bool WaitGroups(size_t count, int timeoutMs = 60000);

 private:
  bool readFrames_;
  Lines print_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<NotifyRecord> notifications_;
  std::vector<GroupRecord> groups_;
};

struct SessionOptions {
  tav::PreviewerOptions options = AppOptions();
  double volume = 0.4;
  double rate = 1.0;
  bool readFrames = true;
  std::shared_ptr<tav::TimeSource> time;  // empty: the steady clock
  Recorder::Lines print;                  // empty: nothing printed
  // Called on the pacing worker for each group before it is recorded.
  std::function<void(const std::shared_ptr<tav::VideoSampleGroup>&)> renderHook;
};

// An engine set up as the application sets it up (notifier, tracks, video
// callback, options, volume, rate), not yet prepared. Released when dropped.
class Session {
 public:
  Session(const std::vector<std::shared_ptr<tav::RenderTrack>>& tracks, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  tav::Previewer2& engine() { return *engine_; }
  Recorder& recorder() { return *recorder_; }
  void Release();

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<tav::Previewer2> engine_;
};

// The tool's main: parses the command line, plays and prints. Returns the
// process exit code.
int ProbeMain(int argc, char** argv);

}  // namespace previewprobe
