#pragma once
// The source of decoded video: sample groups put from any thread, uploaded
// by a video texture and presented one per update on the host's thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "QELRender/Source/Source.h"

namespace tav {
struct VideoSampleGroup;
}

namespace qelrender {

class SequenceSource;
class VideoTexture;

// Learns, on the thread that renders, which sample group is presented; the
// new group always holds at least one sample. Not owned by the source.
class SequenceSourceListener {
 public:
  virtual void SourceOnUpdate(SequenceSource* source,
                              const std::shared_ptr<tav::VideoSampleGroup>& previous,
                              const std::shared_ptr<tav::VideoSampleGroup>& presented) = 0;

 protected:
  ~SequenceSourceListener() = default;
};

class SequenceSource : public Source {
 public:
  // Asynchronous: uploads on a loader thread (preview); otherwise on the
  // thread that calls PrepareAndCheckUpdate (export).
  explicit SequenceSource(bool asynchronous);
  ~SequenceSource() override;

  void SetListener(SequenceSourceListener* listener) { listener_ = listener; }
  // Any thread; ignored unless initialised.
  void PutSample(const std::shared_ptr<tav::VideoSampleGroup>& group);
  // Any thread: groups put so far are never presented (their producer was
  // replaced); the presented group stays until a later one is loaded.
  void Flush();

  void Init() override;
  void Destroy() override;
  bool IsVideoSampleSequence() const override { return true; }
  bool PrepareAndCheckUpdate() override;
  void Update() override;
  std::shared_ptr<RenderFrameGroup> GetPresentingFrameGroup() override { return presented_; }
  // Diagnostics, any thread: groups presented, and groups the full queue dropped.
  int64_t PresentedGroups() const { return presentedCount_.load(); }
  int64_t DroppedGroups();

 protected:
  virtual std::shared_ptr<VideoTexture> NewVideoTexture(Lumen::AppContext* ctx, bool asynchronous,
                                                        size_t queueSize);

 private:
  std::shared_ptr<VideoTexture> CurrentVideoTexture();

  SequenceSourceListener* listener_ = nullptr;
  bool asynchronous_;
  // Written on the host's thread, read by PutSample on any thread.
  std::mutex videoTextureMutex_;
  std::shared_ptr<VideoTexture> videoTexture_;
  std::shared_ptr<RenderFrameGroup> presented_;
  std::atomic<int64_t> presentedCount_{0};
};

}  // namespace qelrender
