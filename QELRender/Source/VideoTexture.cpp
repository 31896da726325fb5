/*
 * Moves decoded sample groups through two queues, one waiting for upload and one holding uploaded
 * groups for the host. QueueFrame fills the first, LoadSamples puts the pictures into the pool's
 * next row of textures, and Update turns the oldest loaded group into render frames. Asynchronous
 * mode uploads on the loader thread that Init starts; otherwise PrepareAndCheckUpdate does it in
 * place. The mutex guards the queues, the abort flag and the flushed row count, and is released
 * during fitting and upload so that producers can go on queueing.
 */
#include "QELRender/Source/VideoTexture.h"

#include <system_error>

#include "Core/AppContext.h"
#include "Core/GLSerial.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "Gfx/Platform.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/utils/media_sample.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

// The order, main samples and then cutscene ones, fixes the index that ties a sample to its
// fitter, its pool item and its frame.
TextureFramePool::Samples SamplesOf(const tav::VideoSampleGroup& group) {
  TextureFramePool::Samples samples = group.samples;
  samples.insert(samples.end(), group.cutsceneSamples.begin(), group.cutsceneSamples.end());
  return samples;
}

}  // namespace

std::shared_ptr<RenderFrameGroup> VideoTexture::SampleGroupLoadTask::ToRenderFrameGroup() const {
  const TextureFramePool::Samples samples = sampleGroup ? SamplesOf(*sampleGroup)
                                                        : TextureFramePool::Samples{};
  std::vector<std::shared_ptr<RenderFrame>> renderFrames;
  renderFrames.reserve(samples.size());
  for (size_t i = 0; i < samples.size(); i++) {
    // Loading yields fewer frames than samples when the pool's row is shorter; the rest get a null
    // texture, so that each sample still has its render frame.
    std::shared_ptr<TextureFrame> texture = i < frames.size() ? frames[i] : nullptr;
    renderFrames.push_back(std::make_shared<RenderFrame>(samples[i] ? samples[i]->GetMeta() : nullptr,
                                                         std::move(texture), nullptr,
                                                         Lumen::ResourceLabel()));
  }
  return std::make_shared<RenderFrameGroup>(sampleGroup, std::move(renderFrames));
}

VideoTexture::VideoTexture(Lumen::AppContext* ctx, bool asynchronous, size_t queueSize)
    : queueSize_(queueSize), asynchronous_(asynchronous), appContext_(ctx) {}

VideoTexture::~VideoTexture() {
  if (asynchronous_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so the loader cannot test the flag, miss the notification and then
      // sleep through the join.
      aborted_ = true;
    }
    cond_.notify_all();
    // The loader may be waiting for the GL lock this thread holds.
    Lumen::GLSerial::Released released;
    if (loaderThread_.joinable()) loaderThread_.join();
  }
  // The loader thread took its environment with it; what remains are the
  // textures, freed in the host's context, which shares them.
  pool_.reset();
  loaders_.clear();
  loadedFrameQueue_.clear();
  loadingFrameQueue_.clear();
}

TextureLoaderList VideoTexture::MakeTextureLoaders(Lumen::AppContext* ctx) {
  // The qualified name is needed: a plain call would find this member and recurse.
  return qelrender::MakeTextureLoaders(ctx);
}

void VideoTexture::InitTextureLoaders(Lumen::AppContext* ctx) {
  // The old pool goes first because it refers to the loader list replaced on the next line.
  pool_.reset();
  loaders_ = MakeTextureLoaders(ctx);
  pool_ = std::make_unique<TextureFramePool>(PoolRows(), loaders_);
}

void VideoTexture::Init() {
  if (!asynchronous_) {
    InitTextureLoaders(appContext_);
    return;
  }
  // Shared, so the thread may still be inside set_value when Init returns.
  auto ready = std::make_shared<std::promise<bool>>();
  std::future<bool> started = ready->get_future();
  try {
    loaderThread_ = std::thread([this, ready] { LoaderThreadMain(ready.get()); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
  bool loaderReady = false;
  {
    // The loader sets up its GL environment under the lock this thread holds.
    Lumen::GLSerial::Released released;
    loaderReady = started.get();
  }
  if (!loaderReady) {
    LLOGE << "the texture loader has no GL environment; this source presents nothing";
  }
}

void VideoTexture::LoaderThreadMain(std::promise<bool>* ready) {
  bool valid = false;
  {
    Lumen::GLSerial::Scope gl;
    offscreenEnv_ = std::make_unique<Lumen::OffscreenEnv>(appContext_);
    valid = offscreenEnv_->IsValid();
    if (valid) {
      InitTextureLoaders(offscreenEnv_->appContext);
    } else {
      offscreenEnv_.reset();
    }
  }
  if (!valid) {
    {
      // Nothing would ever load what is queued: take no more.
      std::lock_guard<std::mutex> lock(mutex_);
      aborted_ = true;
    }
    cond_.notify_all();
    ready->set_value(false);
    return;
  }
  ready->set_value(true);

  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return aborted_ || !loadingFrameQueue_.empty(); });
      if (aborted_) break;
      // The task stays at the front of its queue while it loads: it keeps counting towards the
      // queue size, and LOADING stops AddFrame and Flush from removing it. FinishLoad takes it
      // off.
      task = loadingFrameQueue_.front();
      task->state = Task::LOADING;
      ReuseFlushedRows();
    }
    const TextureFramePool::Samples samples = FittedSamples(task->sampleGroup);
    std::vector<std::shared_ptr<TextureFrame>> frames;
    {
      // The GL lock covers the upload alone and is taken with the mutex released, so this thread
      // does not hold one while waiting for the other.
      Lumen::GLSerial::Scope gl;
      frames = LoadSamples(samples);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    FinishLoad(task, std::move(frames));
  }
  // The pool keeps its rows (frames may be on screen) until the video texture goes.
  Lumen::GLSerial::Scope gl;
  // The loaders go before the environment, while the GL context they were made in still exists.
  loaders_.clear();
  offscreenEnv_.reset();
}

void VideoTexture::QueueFrame(const std::shared_ptr<tav::VideoSampleGroup>& group) {
  AddFrame(group);
}

void VideoTexture::AddFrame(const std::shared_ptr<tav::VideoSampleGroup>& group) {
  auto task = std::make_shared<Task>();
  task->sampleGroup = group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (aborted_) return;
    // Both queues count together. With a size of 3 and one group loaded, one loading and one
    // waiting, a fourth replaces the waiting one; were none waiting, the fourth itself would be
    // discarded. The drop count goes up by one either way.
    if (loadedFrameQueue_.size() + loadingFrameQueue_.size() >= queueSize_) {
      auto waiting = loadingFrameQueue_.begin();
      while (waiting != loadingFrameQueue_.end() && (*waiting)->state != Task::WAITING) ++waiting;
      dropped_++;
      // Groups being loaded or already loaded are never dropped: the new one is.
      if (waiting == loadingFrameQueue_.end()) return;
      loadingFrameQueue_.erase(waiting);
    }
    loadingFrameQueue_.push_back(std::move(task));
  }
  cond_.notify_all();
}

void VideoTexture::FinishLoad(const std::shared_ptr<Task>& task,
                              std::vector<std::shared_ptr<TextureFrame>> frames) {
  task->frames = std::move(frames);
  task->state = Task::LOADED;
  LLOG_CHECK(!loadingFrameQueue_.empty());
  LLOG_CHECK(loadingFrameQueue_.front() == task);
  loadingFrameQueue_.pop_front();
  // A failed load is tested before the flush mark because it did not step the pool on: it has no
  // row to give back, while a flushed group that did load has one.
  if (task->frames.empty()) {
    LLOGI << "drop one sample group because loading failed";
    cond_.notify_all();
  } else if (task->flushed) {
    flushedRows_++;
    cond_.notify_all();
  } else {
    loadedFrameQueue_.push_back(task);
  }
}

void VideoTexture::ReuseFlushedRows() {
  if (flushedRows_ > 0 && pool_) {
    // The pool only steps forward: a full turn less the flushed rows is
    // the same as stepping back over them.
    const size_t rows = PoolRows();
    // With four rows and one flushed, three steps forward land one row back. The pool is moved
    // only by the thread that loads, which is why Flush merely counts rows.
    for (size_t i = 0; i < rows - flushedRows_ % rows; i++) pool_->NextIems();
  }
  flushedRows_ = 0;
}

void VideoTexture::Flush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loaded groups each occupy a pool row, waiting ones none. The group being loaded is only
    // marked, since FinishLoad expects to find it at the front.
    flushedRows_ += loadedFrameQueue_.size();
    loadedFrameQueue_.clear();
    for (auto it = loadingFrameQueue_.begin(); it != loadingFrameQueue_.end();) {
      if ((*it)->state == Task::WAITING) {
        it = loadingFrameQueue_.erase(it);
      } else {
        (*it)->flushed = true;
        ++it;
      }
    }
  }
  cond_.notify_all();
}

bool VideoTexture::PrepareAndCheckUpdate() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!asynchronous_) {
    // Goes on until one group succeeds, so a failed one does not cost the host an update. It stops
    // there because the pool has a single row in this mode, and another load would go into the
    // same textures.
    while (loadedFrameQueue_.empty() && !loadingFrameQueue_.empty()) {
      std::shared_ptr<Task> task = loadingFrameQueue_.front();
      task->state = Task::LOADING;
      ReuseFlushedRows();
      // Other threads can queue or flush during the load; a flush marks this task, and the loop
      // then moves on to the next group.
      lock.unlock();
      std::vector<std::shared_ptr<TextureFrame>> frames = LoadSamples(FittedSamples(task->sampleGroup));
      // The loaders bound GL objects behind the framework's back.
      appContext_->gfx()->ResetStateCache();
      lock.lock();
      FinishLoad(task, std::move(frames));
    }
  }
  return !loadedFrameQueue_.empty();
}

std::shared_ptr<RenderFrameGroup> VideoTexture::Update() {
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loadedFrameQueue_.empty()) return nullptr;
    task = loadedFrameQueue_.front();
    loadedFrameQueue_.pop_front();
  }
  cond_.notify_all();
  return task->ToRenderFrameGroup();
}

void VideoTexture::AbortQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  cond_.notify_all();
}

TextureFramePool::Samples VideoTexture::FittedSamples(
    const std::shared_ptr<tav::VideoSampleGroup>& group) {
  TextureFramePool::Samples samples = group ? SamplesOf(*group) : TextureFramePool::Samples{};
  const int side = Lumen::LargestFramebufferSide();
  for (size_t i = 0; i < samples.size(); i++) {
    std::shared_ptr<tav::MediaSample>& sample = samples[i];
    LLOG_CHECK(sample && sample->GetFrame());
    CHECK_NE(sample->GetFrame()->format, -1);
    if (fitters_.size() <= i) fitters_.push_back(std::make_unique<PictureFitter>());
    const std::shared_ptr<AVFrame> fitted = fitters_[i]->Fit(sample->GetFrame(), side);
    if (!fitted) {
      LLOGE << "a picture of " << sample->GetFrame()->width << "x" << sample->GetFrame()->height
            << " is larger than the GL's " << side << " a side and cannot be scaled";
      return {};
    }
    // A different pointer means Fit made a new picture. It replaces the entry in the local list
    // only and takes over the original's metadata.
    if (fitted != sample->GetFrame()) {
      // The group's own sample stays as the producer made it.
      auto copy = std::make_shared<tav::MediaSample>(fitted);
      copy->meta = sample->GetMeta();
      sample = std::move(copy);
    }
  }
  return samples;
}

std::vector<std::shared_ptr<TextureFrame>> VideoTexture::LoadSamples(
    const TextureFramePool::Samples& samples) {
  if (samples.empty()) return {};
  // A pool whose rows cannot take these samples is reset for them first, so that LoadFrames peeks
  // at a row that suits them.
  if (!pool_->CanReuse(samples)) pool_->ResetPool(samples);
  return LoadFrames(samples);
}

std::vector<std::shared_ptr<TextureFrame>> VideoTexture::LoadFrames(
    const TextureFramePool::Samples& samples) {
  // The row is only peeked at until the pictures are in. A failure returns before the pool steps
  // on, so the next group gets the same row and none is lost.
  const std::vector<TextureFramePool::Item> row = pool_->PeekNextItems();
  std::vector<std::shared_ptr<TextureFrame>> frames;
  frames.reserve(samples.size());
  for (size_t i = 0; i < samples.size() && i < row.size(); i++) {
    const TextureFramePool::Item& item = row[i];
    if (item.loader && !item.loader->LoadFrame(samples[i], item.frame)) return {};
    frames.push_back(item.frame);
  }
  pool_->NextIems();
  return frames;
}

}  // namespace qelrender
