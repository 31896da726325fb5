#pragma once
// The engine behind a sequence source: a bounded queue of decoded sample
// groups, uploaded into textures either on a loader thread of its own (the
// preview) or on the thread that asks for the next group (export), and
// handed out one loaded group per update.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "QELRender/Media/PictureFit.h"
#include "QELRender/Media/TextureFrame.h"

namespace Lumen {
class AppContext;
class OffscreenEnv;
}  // namespace Lumen

namespace tav {
struct VideoSampleGroup;
}

namespace qelrender {

class RenderFrameGroup;

class VideoTexture {
 public:
  struct SampleGroupLoadTask {
    enum State : int { WAITING = 0, LOADING = 1, LOADED = 2 };
    int state = WAITING;
    // Flushed while loading: dropped once loaded.
    bool flushed = false;
    std::shared_ptr<tav::VideoSampleGroup> sampleGroup;
    // One per sample (main, then transition); empty where no loader took it.
    std::vector<std::shared_ptr<TextureFrame>> frames;

    std::shared_ptr<RenderFrameGroup> ToRenderFrameGroup() const;
  };

  // `ctx` is the host's; in asynchronous mode the loader thread's own GL
  // environment shares objects with it.
  VideoTexture(Lumen::AppContext* ctx, bool asynchronous, size_t queueSize);
  virtual ~VideoTexture();
  VideoTexture(const VideoTexture&) = delete;
  VideoTexture& operator=(const VideoTexture&) = delete;

  // Asynchronous: starts the loader thread and waits for its set-up (an E
  // line, and nothing ever presented, when it has no GL environment).
  void Init();
  void InitTextureLoaders(Lumen::AppContext* ctx);
  // Any thread.
  void QueueFrame(const std::shared_ptr<tav::VideoSampleGroup>& group);
  // Synchronous mode uploads waiting groups here; true when a group is loaded.
  bool PrepareAndCheckUpdate();
  // After PrepareAndCheckUpdate returned true; empty when a Flush came between.
  std::shared_ptr<RenderFrameGroup> Update();
  // Any thread: nothing queued so far is presented (its producer is gone);
  // a group inside its load is dropped when the load ends.
  void Flush();
  // Later groups are discarded; the loader thread ends at its next wait.
  void AbortQueue();
  // Groups the full queue refused or replaced so far.
  int64_t DroppedGroups() const { return dropped_.load(); }

 protected:
  // The loaders in their order of preference; tests put their own here.
  virtual TextureLoaderList MakeTextureLoaders(Lumen::AppContext* ctx);

 private:
  using Task = SampleGroupLoadTask;

  void AddFrame(const std::shared_ptr<tav::VideoSampleGroup>& group);
  void LoaderThreadMain(std::promise<bool>* ready);
  // The group's samples (main, then transition), each picture larger than
  // the GL takes replaced by a fitted copy; empty when there are none or one
  // cannot be fitted. CPU work: outside the GL lock.
  TextureFramePool::Samples FittedSamples(const std::shared_ptr<tav::VideoSampleGroup>& group);
  // Empty samples: dropped like a failed load; the pool keeps its rows.
  std::vector<std::shared_ptr<TextureFrame>> LoadSamples(const TextureFramePool::Samples& samples);
  std::vector<std::shared_ptr<TextureFrame>> LoadFrames(const TextureFramePool::Samples& samples);
  // Under the mutex: the front loading task is done, loaded or dropped.
  void FinishLoad(const std::shared_ptr<Task>& task,
                  std::vector<std::shared_ptr<TextureFrame>> frames);
  // Under the mutex, before a load: the rows of flushed groups come first,
  // so the row on screen is never loaded over.
  void ReuseFlushedRows();
  // One row per queued group and one for the group on screen.
  size_t PoolRows() const { return asynchronous_ ? queueSize_ + 1 : 1; }

  bool aborted_ = false;
  // Pool rows filled by groups a Flush dropped, not yet handed out again.
  size_t flushedRows_ = 0;
  std::atomic<int64_t> dropped_{0};
  std::list<std::shared_ptr<Task>> loadedFrameQueue_;
  std::list<std::shared_ptr<Task>> loadingFrameQueue_;
  std::mutex mutex_;
  std::condition_variable cond_;
  size_t queueSize_;
  bool asynchronous_;
  std::thread loaderThread_;
  TextureLoaderList loaders_;
  // Keeps a reference to loaders_.
  std::unique_ptr<TextureFramePool> pool_;
  // Used by the thread that loads; one for each place in a group, whose
  // pictures (a transition's two clips) may differ in shape.
  std::vector<std::unique_ptr<PictureFitter>> fitters_;
  // The loader thread's; made and destroyed on that thread.
  std::unique_ptr<Lumen::OffscreenEnv> offscreenEnv_;
  Lumen::AppContext* appContext_;
};

}  // namespace qelrender
