/*
 * Presents a stream of sample groups that other threads may queue or flush while the host's thread
 * updates. The current VideoTexture holds the queue; Init installs a new one and Destroy removes
 * it, with videoTextureMutex_ guarding the pointer. The host asks PrepareAndCheckUpdate, then
 * calls Update, which presents the next group and tells the listener.
 */
#include "QELRender/Source/SequenceSource.h"

#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Source/VideoTexture.h"

namespace qelrender {

namespace {
constexpr size_t kQueueSize = 2;
}

SequenceSource::SequenceSource(bool asynchronous) : asynchronous_(asynchronous) {}

SequenceSource::~SequenceSource() = default;

std::shared_ptr<VideoTexture> SequenceSource::NewVideoTexture(Lumen::AppContext* ctx,
                                                              bool asynchronous, size_t queueSize) {
  return std::make_shared<VideoTexture>(ctx, asynchronous, queueSize);
}

std::shared_ptr<VideoTexture> SequenceSource::CurrentVideoTexture() {
  std::lock_guard<std::mutex> lock(videoTextureMutex_);
  return videoTexture_;
}

void SequenceSource::PutSample(const std::shared_ptr<tav::VideoSampleGroup>& group) {
  // Queueing only takes the texture's queue lock; holding ours meanwhile
  // keeps the last reference, and so the loader's shutdown, on the host's thread.
  std::lock_guard<std::mutex> lock(videoTextureMutex_);
  // Groups that arrive before Init or after Destroy are dropped.
  if (videoTexture_) videoTexture_->QueueFrame(group);
}

void SequenceSource::Flush() {
  std::lock_guard<std::mutex> lock(videoTextureMutex_);
  if (videoTexture_) videoTexture_->Flush();
}

void SequenceSource::Init() {
  std::shared_ptr<VideoTexture> texture = NewVideoTexture(appContext, asynchronous_, kQueueSize);
  // Initialised before it is published below, so a producer cannot queue into a texture that is
  // not ready.
  texture->Init();
  std::shared_ptr<VideoTexture> previous;
  {
    std::lock_guard<std::mutex> lock(videoTextureMutex_);
    previous = std::move(videoTexture_);
    videoTexture_ = std::move(texture);
  }
  // Aborted outside the lock, so producers can already queue into the new texture meanwhile.
  if (previous) previous->AbortQueue();
}

void SequenceSource::Destroy() {
  presented_.reset();
  std::shared_ptr<VideoTexture> texture;
  {
    std::lock_guard<std::mutex> lock(videoTextureMutex_);
    texture = std::move(videoTexture_);
  }
  if (texture) texture->AbortQueue();
  // Its destructor joins the loader thread here.
}

// Call between Init and Destroy, while a texture exists.
bool SequenceSource::PrepareAndCheckUpdate() { return CurrentVideoTexture()->PrepareAndCheckUpdate(); }

void SequenceSource::Update() {
  // Taken before presented_ is replaced, so the listener gets the outgoing group as well; it is
  // null for the first one.
  std::shared_ptr<tav::VideoSampleGroup> previous =
      presented_ ? presented_->GetSampleGroup() : nullptr;
  std::shared_ptr<RenderFrameGroup> next = CurrentVideoTexture()->Update();
  // A flush from another thread emptied the queue since the check.
  if (!next) return;
  presented_ = std::move(next);
  presentedCount_++;
  if (listener_ != nullptr) listener_->SourceOnUpdate(this, previous, presented_->GetSampleGroup());
}

int64_t SequenceSource::DroppedGroups() {
  std::lock_guard<std::mutex> lock(videoTextureMutex_);
  return videoTexture_ ? videoTexture_->DroppedGroups() : 0;
}

}  // namespace qelrender
