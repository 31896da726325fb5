// The sequence source and its video texture: queue rules with a loader the
// test holds and releases, shutdown with groups in flight, a refused loader
// environment, and real NV12 uploads on the loader thread or the caller's.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "Gfx/Platform.h"
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Source/SequenceSource.h"
#include "QELRender/Source/VideoTexture.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "gpu_test_support.h"
#include "render_test_util.h"

namespace qelrender {
namespace {

using Clock = std::chrono::steady_clock;
using GroupPtr = std::shared_ptr<tav::VideoSampleGroup>;

// What the fake loader did; LoadFrame waits while `hold` is set.
struct LoadGate {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int entered = 0;
  int done = 0;
  std::vector<int64_t> loaded;

  void Hold(bool on) {
    {
      std::lock_guard<std::mutex> lock(m);
      hold = on;
    }
    cv.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), pred);
  }
};

class NumberFrame : public TextureFrame {
 public:
  NumberFrame(int w, int h) : TextureFrame(w, h) {}
  ColorFormat GetColorFormat() const override { return ColorFormat::RGB; }
  ColorSpace GetColorSpace() const override { return ColorSpace::RGB; }
  int ConfigConverter(ColorConverter*) override { return -1; }
  int64_t number = -1;
};

// Takes grey frames; copies the frame's pts into the texture frame, and
// fails for a negative pts.
class GateLoader : public TextureLoader {
 public:
  GateLoader(Lumen::AppContext* ctx, LoadGate* gate) : TextureLoader(ctx), gate_(gate) {}
  bool CanLoadFrame(const std::shared_ptr<tav::MediaSample>& s) const override {
    return s && s->GetFrame() && s->GetFrame()->format == AV_PIX_FMT_GRAY8;
  }
  std::shared_ptr<TextureFrame> CreateTextureFrame(const std::shared_ptr<tav::MediaSample>& s) override {
    return std::make_shared<NumberFrame>(s->GetFrame()->width, s->GetFrame()->height);
  }
  void DestroyTextureFrame(const std::shared_ptr<TextureFrame>&) override {}
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>&,
                             const std::shared_ptr<tav::MediaSample>&) const override {
    return true;
  }
  bool LoadFrame(const std::shared_ptr<tav::MediaSample>& s,
                 const std::shared_ptr<TextureFrame>& frame) override {
    const int64_t pts = s->GetFrame()->pts;
    {
      std::unique_lock<std::mutex> lock(gate_->m);
      gate_->entered++;
      gate_->cv.notify_all();
      gate_->cv.wait(lock, [this] { return !gate_->hold; });
    }
    if (pts >= 0) static_cast<NumberFrame*>(frame.get())->number = pts;
    std::lock_guard<std::mutex> lock(gate_->m);
    gate_->done++;
    if (pts >= 0) gate_->loaded.push_back(pts);
    gate_->cv.notify_all();
    return pts >= 0;
  }

 private:
  LoadGate* gate_;
};

class GateVideoTexture : public VideoTexture {
 public:
  GateVideoTexture(Lumen::AppContext* ctx, bool async, size_t size, LoadGate* gate)
      : VideoTexture(ctx, async, size), gate_(gate) {}

 protected:
  TextureLoaderList MakeTextureLoaders(Lumen::AppContext* ctx) override {
    return {std::make_shared<GateLoader>(ctx, gate_)};
  }

 private:
  LoadGate* gate_;
};

class GateSource : public SequenceSource {
 public:
  GateSource(bool async, LoadGate* gate) : SequenceSource(async), gate_(gate) {}

 protected:
  std::shared_ptr<VideoTexture> NewVideoTexture(Lumen::AppContext* ctx, bool async,
                                                size_t size) override {
    return std::make_shared<GateVideoTexture>(ctx, async, size, gate_);
  }

 private:
  LoadGate* gate_;
};

struct Update {
  GroupPtr previous, presented;
};

class RecordingListener : public SequenceSourceListener {
 public:
  void SourceOnUpdate(SequenceSource*, const GroupPtr& previous, const GroupPtr& presented) override {
    updates.push_back({previous, presented});
  }
  std::vector<Update> updates;
};

std::shared_ptr<tav::MediaSample> NumberedSample(int64_t number, int format = AV_PIX_FMT_GRAY8) {
  auto frame = tav::NewAVFrame();
  frame->width = 4;
  frame->height = 2;
  frame->format = format;
  frame->pts = number;
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  sample->meta->srcTimeMs = number;
  return sample;
}

GroupPtr NumberedGroup(std::vector<int64_t> main, std::vector<int64_t> transition = {}) {
  std::vector<std::shared_ptr<tav::MediaSample>> samples;
  for (int64_t n : main) samples.push_back(NumberedSample(n));
  auto group = std::make_shared<tav::VideoSampleGroup>(std::move(samples));
  for (int64_t n : transition) group->cutsceneSamples.push_back(NumberedSample(n));
  return group;
}

int64_t NumberOf(const RenderFrameGroup& group) {
  return group.GetSampleGroup()->samples.front()->GetFrame()->pts;
}

// Polls until a loaded group is ready (the gate counts a load before the
// texture files it as loaded).
template <class T>
bool WaitReady(T& source) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!source.PrepareAndCheckUpdate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// `count` loaded groups in order; afterwards none is ready.
std::vector<int64_t> Drain(VideoTexture& texture, size_t count) {
  std::vector<int64_t> numbers;
  while (numbers.size() < count && WaitReady(texture)) {
    std::shared_ptr<RenderFrameGroup> group = texture.Update();
    auto* frame = static_cast<NumberFrame*>(group->GetFrames().front()->GetTexture().get());
    EXPECT_EQ(frame->number, NumberOf(*group));  // the texture of that very group
    numbers.push_back(NumberOf(*group));
  }
  EXPECT_FALSE(texture.PrepareAndCheckUpdate());
  return numbers;
}

// The host's app context: an offscreen environment on the test thread.
class SequenceSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
    ctx = env->appContext;
  }
  void TearDown() override { env.reset(); }

  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  LoadGate gate;
};

TEST_F(SequenceSourceTest, QueueKeepsTwoGroupsReplacingOnlyWaitingOnes) {
  {
    // Three quick groups while the first loads: the second waits and is
    // replaced by the third.
    GateVideoTexture texture(ctx, true, 2, &gate);
    texture.Init();
    gate.Hold(true);
    texture.QueueFrame(NumberedGroup({1}));
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.entered == 1; }));
    texture.QueueFrame(NumberedGroup({2}));
    texture.QueueFrame(NumberedGroup({3}));
    gate.Hold(false);
    ASSERT_TRUE(gate.WaitUntil([&] { return gate.done == 2; }));
    EXPECT_EQ(Drain(texture, 2), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(gate.loaded, (std::vector<int64_t>{1, 3}));
  }
  {
    // Two loaded groups not yet presented: a new one is dropped; once one is
    // taken there is room again.
    LoadGate second;
    GateVideoTexture texture(ctx, true, 2, &second);
    texture.Init();
    texture.QueueFrame(NumberedGroup({1}));
    texture.QueueFrame(NumberedGroup({2}));
    ASSERT_TRUE(second.WaitUntil([&] { return second.done == 2; }));
    ASSERT_TRUE(WaitReady(texture));
    texture.QueueFrame(NumberedGroup({3}));
    EXPECT_EQ(NumberOf(*texture.Update()), 1);
    texture.QueueFrame(NumberedGroup({4}));
    ASSERT_TRUE(second.WaitUntil([&] { return second.done == 3; }));
    EXPECT_EQ(Drain(texture, 2), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(second.loaded, (std::vector<int64_t>{1, 2, 4}));
  }
  {
    // One group loading, one waiting: the waiting one gives way, the
    // loading one is never dropped.
    LoadGate third;
    GateVideoTexture texture(ctx, true, 2, &third);
    texture.Init();
    third.Hold(true);
    for (int64_t n : {1, 2}) texture.QueueFrame(NumberedGroup({n}));
    ASSERT_TRUE(third.WaitUntil([&] { return third.entered == 1; }));
    for (int64_t n : {3, 4, 5}) texture.QueueFrame(NumberedGroup({n}));
    third.Hold(false);
    ASSERT_TRUE(third.WaitUntil([&] { return third.done == 2; }));
    EXPECT_EQ(Drain(texture, 2), (std::vector<int64_t>{1, 5}));
  }
}

// A flush (the producer was replaced while the host lagged): loaded, loading
// and waiting groups are never presented, the next producer's first group
// is, and it is never loaded into the texture on screen.
TEST_F(SequenceSourceTest, FlushDropsWhatTheOldProducerQueued) {
  GateSource source(true, &gate);
  RecordingListener listener;
  source.SetListener(&listener);
  source.SetAppContext(ctx);
  source.Init();
  const auto shownNumber = [&] { return NumberOf(*source.GetPresentingFrameGroup()); };
  const auto shownTexture = [&] {
    return static_cast<NumberFrame*>(source.GetPresentingFrameGroup()->GetFrames().front()->GetTexture().get());
  };
  source.PutSample(NumberedGroup({1}));
  ASSERT_TRUE(WaitReady(source));
  source.Update();
  NumberFrame* first = shownTexture();

  // Two loaded groups wait for the host: the queue is full.
  source.PutSample(NumberedGroup({2}));
  source.PutSample(NumberedGroup({3}));
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.done == 3; }));
  ASSERT_TRUE(WaitReady(source));
  source.Flush();
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  source.PutSample(NumberedGroup({10}));
  ASSERT_TRUE(WaitReady(source));
  source.Update();
  EXPECT_EQ(shownNumber(), 10);
  EXPECT_EQ(first->number, 1);
  NumberFrame* tenth = shownTexture();

  // One group inside its load and one waiting.
  gate.Hold(true);
  source.PutSample(NumberedGroup({11}));
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.entered == 5; }));
  source.PutSample(NumberedGroup({12}));
  source.Flush();
  source.PutSample(NumberedGroup({20}));
  gate.Hold(false);
  ASSERT_TRUE(WaitReady(source));
  source.Update();
  EXPECT_EQ(shownNumber(), 20);
  EXPECT_EQ(tenth->number, 10);
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  EXPECT_EQ(gate.loaded, (std::vector<int64_t>{1, 2, 3, 10, 11, 20}));

  // A flush between the host's check and its take: nothing new is shown.
  source.PutSample(NumberedGroup({30}));
  ASSERT_TRUE(WaitReady(source));
  source.Flush();
  source.Update();
  EXPECT_EQ(shownNumber(), 20);
  EXPECT_EQ(listener.updates.size(), 3u);
  EXPECT_EQ(source.PresentedGroups(), 3);
  source.Destroy();
}

// A group whose load fails is dropped with its I line and the previous group
// stays presented; so is a group without samples. Both modes.
TEST_F(SequenceSourceTest, FailedLoadDropsOnlyThatGroup) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    LoadGate g;
    GateSource source(async, &g);
    RecordingListener listener;
    source.SetListener(&listener);
    source.SetAppContext(ctx);
    source.Init();
    source.PutSample(NumberedGroup({7}));
    ASSERT_TRUE(WaitReady(source));
    source.Update();
    const std::shared_ptr<RenderFrameGroup> shown = source.GetPresentingFrameGroup();
    ASSERT_EQ(NumberOf(*shown), 7);

    auto empty = std::make_shared<tav::VideoSampleGroup>(std::vector<std::shared_ptr<tav::MediaSample>>{});
    const std::string log = test::CapturedLog([&] {
      if (async) {
        // The empty group fails without reaching the loader; once the
        // failing one is held inside it, the empty one is through and the
        // queue of two has room for the marker that shows when all are.
        g.Hold(true);
        source.PutSample(empty);
        source.PutSample(NumberedGroup({-1}));
        ASSERT_TRUE(g.WaitUntil([&] { return g.entered == 2; }));
        source.PutSample(NumberedGroup({8}));
        g.Hold(false);
        ASSERT_TRUE(g.WaitUntil([&] { return g.done == 3; }));
        ASSERT_TRUE(WaitReady(source));
      } else {
        source.PutSample(NumberedGroup({-1}));
        EXPECT_FALSE(source.PrepareAndCheckUpdate());
        source.PutSample(empty);
        EXPECT_FALSE(source.PrepareAndCheckUpdate());
      }
    });
    EXPECT_EQ(test::CountOf(log, "drop one sample group because loading failed"), 2) << log;
    EXPECT_EQ(source.GetPresentingFrameGroup(), shown);
    if (async) {
      source.Update();
      EXPECT_EQ(NumberOf(*source.GetPresentingFrameGroup()), 8);
    }
    ASSERT_EQ(listener.updates.size(), async ? 2u : 1u);
    EXPECT_FALSE(listener.updates[0].previous);  // the first update has none
    source.Destroy();
  }
}

// Groups put before Init or after Destroy are ignored; Destroy on a source
// never initialised does nothing; a transition group gives one render frame
// per sample, main samples first, unsupported samples as empty slots.
TEST_F(SequenceSourceTest, LifecycleListenerAndTransitionGroups) {
  GateSource source(false, &gate);
  RecordingListener listener;
  source.SetListener(&listener);
  source.Destroy();
  source.PutSample(NumberedGroup({1}));
  source.SetAppContext(ctx);
  source.Init();
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  EXPECT_FALSE(source.GetPresentingFrameGroup());

  source.PutSample(NumberedGroup({2}));
  ASSERT_TRUE(source.PrepareAndCheckUpdate());
  source.Update();
  GroupPtr transition = NumberedGroup({10, 11}, {20});
  transition->cutsceneSamples.push_back(NumberedSample(21, AV_PIX_FMT_YUV444P));
  source.PutSample(transition);
  std::string log = test::CapturedLog([&] { ASSERT_TRUE(source.PrepareAndCheckUpdate()); });
  EXPECT_NE(log.find("Unsupported format"), std::string::npos) << log;
  source.Update();

  ASSERT_EQ(listener.updates.size(), 2u);
  EXPECT_FALSE(listener.updates[0].previous);
  EXPECT_EQ(NumberOf(*std::make_shared<RenderFrameGroup>(listener.updates[0].presented,
                                                          std::vector<std::shared_ptr<RenderFrame>>{})),
            2);
  EXPECT_EQ(listener.updates[1].previous, listener.updates[0].presented);
  EXPECT_EQ(listener.updates[1].presented, transition);

  const auto& frames = source.GetPresentingFrameGroup()->GetFrames();
  ASSERT_EQ(frames.size(), 4u);
  const int64_t expected[] = {10, 11, 20, 21};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(frames[i]->GetTimestampMs(), expected[i]);
    if (i < 3) {
      EXPECT_EQ(static_cast<NumberFrame*>(frames[i]->GetTexture().get())->number, expected[i]);
    } else {
      EXPECT_FALSE(frames[i]->GetTexture());  // shown as the placeholder
    }
  }

  source.Destroy();
  EXPECT_FALSE(source.GetPresentingFrameGroup());
  source.PutSample(NumberedGroup({30}));
  source.Init();  // afresh: nothing put after Destroy is there
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  source.Destroy();
}

// Destroy while the loader is inside a load and another group waits: the
// load in progress finishes, nothing else is loaded, the thread is joined.
TEST_F(SequenceSourceTest, DestroyJoinsWithGroupsInFlight) {
  GateSource source(true, &gate);
  source.SetAppContext(ctx);
  source.Init();
  gate.Hold(true);
  source.PutSample(NumberedGroup({1}));
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.entered == 1; }));
  source.PutSample(NumberedGroup({2}));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Hold(false);
  });
  source.Destroy();
  release.join();
  EXPECT_EQ(gate.entered, 1);
  EXPECT_EQ(gate.done, 1);
}

// The loader thread cannot get a GL environment (the test holds every other
// pooled surface): Init logs E, nothing is presented, nothing hangs.
TEST_F(SequenceSourceTest, RefusedLoaderEnvironmentPresentsNothing) {
  std::vector<QOffscreenSurface*> held;
  while (QOffscreenSurface* s = Lumen::_priv::OffscreenSurfacePoolAcquire()) held.push_back(s);
  EXPECT_EQ(held.size(), static_cast<size_t>(Lumen::_priv::OffscreenSurfacePoolSize - 1));
  GateSource source(true, &gate);
  source.SetAppContext(ctx);
  const std::string log = test::CapturedLog([&] { source.Init(); });
  EXPECT_NE(log.find("the texture loader has no GL environment"), std::string::npos) << log;
  source.PutSample(NumberedGroup({1}));
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  source.Destroy();
  EXPECT_EQ(gate.entered, 0);
  for (QOffscreenSurface* s : held) Lumen::_priv::OffscreenSurfacePoolRelease(s);
}

// A producer thread outpacing the consumer (the loader is held while it
// floods, so it surely does): presented numbers increase strictly and are
// the loaded groups in order, all of them once every group put is loaded or
// dropped; paced one group per update, nothing is dropped.
TEST_F(SequenceSourceTest, ProducerThreadNeverLosesOrReordersLoadedGroups) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "flooding");
    LoadGate g;
    GateSource source(true, &g);
    source.SetAppContext(ctx);
    source.Init();
    constexpr int kGroups = 300;
    std::atomic<int64_t> lastPresented{-1};
    std::atomic<bool> producerDone{false};
    if (!paced) g.Hold(true);
    std::thread producer([&] {
      for (int n = 0; n < kGroups; n++) {
        source.PutSample(NumberedGroup({n}));
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (paced && lastPresented.load() < n && Clock::now() < deadline) {
          std::this_thread::yield();
        }
      }
      g.Hold(false);
      producerDone = true;
    });
    std::vector<int64_t> presented;
    // Every group put has been loaded or dropped, and the last loaded one is presented.
    auto settled = [&] {
      if (!producerDone) return false;
      std::lock_guard<std::mutex> lock(g.m);
      return static_cast<int64_t>(g.loaded.size()) + source.DroppedGroups() == kGroups && !presented.empty() &&
             presented.back() == g.loaded.back();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);  // only a hang
    while (!settled() && Clock::now() < deadline) {
      if (source.PrepareAndCheckUpdate()) {
        source.Update();
        presented.push_back(NumberOf(*source.GetPresentingFrameGroup()));
        lastPresented = presented.back();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(settled());
    producer.join();
    source.Destroy();
    ASSERT_FALSE(presented.empty());
    for (size_t i = 1; i < presented.size(); i++) ASSERT_LT(presented[i - 1], presented[i]);
    ASSERT_LE(presented.size(), g.loaded.size());
    EXPECT_LE(g.loaded.size() - presented.size(), 2u);
    EXPECT_TRUE(std::equal(presented.begin(), presented.end(), g.loaded.begin()));
    if (paced) {
      EXPECT_EQ(presented.size(), static_cast<size_t>(kGroups));
      EXPECT_EQ(presented.front(), 0);
    } else {
      EXPECT_LT(presented.size(), static_cast<size_t>(kGroups)) << "the flood dropped nothing";
    }
  }
}

// ---- real uploads ----

struct UploadRecord {
  std::mutex m;
  std::condition_variable uploaded;  // after each upload is recorded
  std::vector<int64_t> numbers;
  std::vector<std::thread::id> threads;
};

class RecordingNv12Loader : public Nv12TextureLoader {
 public:
  RecordingNv12Loader(Lumen::AppContext* ctx, UploadRecord* record)
      : Nv12TextureLoader(ctx), record_(record) {}
  bool LoadFrame(const std::shared_ptr<tav::MediaSample>& s,
                 const std::shared_ptr<TextureFrame>& frame) override {
    const bool ok = Nv12TextureLoader::LoadFrame(s, frame);
    {
      std::lock_guard<std::mutex> lock(record_->m);
      record_->numbers.push_back(s->GetFrame()->pts);
      record_->threads.push_back(std::this_thread::get_id());
    }
    record_->uploaded.notify_all();
    return ok;
  }

 private:
  UploadRecord* record_;
};

class RecordingSource : public SequenceSource {
 public:
  RecordingSource(bool async, UploadRecord* record) : SequenceSource(async), record_(record) {}

 protected:
  class Texture : public VideoTexture {
   public:
    Texture(Lumen::AppContext* ctx, bool async, size_t size, UploadRecord* record)
        : VideoTexture(ctx, async, size), record_(record) {}
    TextureLoaderList MakeTextureLoaders(Lumen::AppContext* ctx) override {
      TextureLoaderList loaders = VideoTexture::MakeTextureLoaders(ctx);
      for (auto& loader : loaders) {
        if (dynamic_cast<Nv12TextureLoader*>(loader.get()) != nullptr) {
          loader = std::make_shared<RecordingNv12Loader>(ctx, record_);
        }
      }
      return loaders;
    }
    UploadRecord* record_;
  };
  std::shared_ptr<VideoTexture> NewVideoTexture(Lumen::AppContext* ctx, bool async,
                                                size_t size) override {
    return std::make_shared<Texture>(ctx, async, size, record_);
  }

 private:
  UploadRecord* record_;
};

constexpr int kNv12Width = 64, kNv12Height = 32;

int LumaOfNumber(int64_t n) { return 16 + 3 * static_cast<int>(n); }

// An NV12 group whose luma is 16 + 3n everywhere.
GroupPtr Nv12Group(int64_t n) {
  auto frame = tav::NewAVFrame(kNv12Width, kNv12Height, AV_PIX_FMT_NV12, 1);
  std::memset(frame->data[0], LumaOfNumber(n), static_cast<size_t>(frame->linesize[0]) * kNv12Height);
  std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * kNv12Height / 2);
  frame->pts = n;
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  return std::make_shared<tav::VideoSampleGroup>(std::vector<std::shared_ptr<tav::MediaSample>>{sample});
}

// The presented group's number, read from its luma texture; -1 when the
// texture is not uniformly one number's.
int64_t PresentedLumaNumber(const RenderFrameGroup& group) {
  auto* nv12 = dynamic_cast<OpenGLNv12TextureFrame*>(group.GetFrames().front()->GetTexture().get());
  if (nv12 == nullptr) return -1;
  const std::vector<uint8_t> luma =
      test::ReadGLTexture(nv12->GLTextures()[0], false, kNv12Width, kNv12Height, 1);
  for (uint8_t v : luma) {
    if (v != luma[0]) return -1;
  }
  return (luma[0] - 16) % 3 == 0 ? (luma[0] - 16) / 3 : -1;
}

// A producer thread puts 60 NV12 groups into an asynchronous source while a
// render loop on a thread of its own (sharing GL objects with the loader)
// updates it: every presented texture holds its own group's number, the
// numbers increase strictly and are the uploaded ones in order, and every
// upload ran on the one loader thread.
TEST(SequenceSourceUploadTest, AsynchronousUploadsReachTheRenderThreadInOrder) {
  if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  UploadRecord record;
  std::vector<int64_t> presented;
  std::thread::id renderThread;
  std::thread render([&] {
    renderThread = std::this_thread::get_id();
    Lumen::OffscreenEnv env(nullptr);
    ASSERT_TRUE(env.IsValid());
    // Loader environments join this context's share group, as they join the widget's.
    env.appContext->PlatformData()->shareContext = QOpenGLContext::currentContext();
    RecordingSource source(true, &record);
    source.SetAppContext(env.appContext);
    source.Init();
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
      source.PutSample(Nv12Group(0));
      // The first group is uploaded before more come: a full queue
      // gives way to newer groups only while they wait.
      {
        std::unique_lock<std::mutex> lock(record.m);
        record.uploaded.wait_for(lock, std::chrono::seconds(60), [&] { return !record.numbers.empty(); });  // only a hang
      }
      for (int n = 1; n < 60; n++) {
        source.PutSample(Nv12Group(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      producerDone = true;
    });
    // Every group put has been uploaded or dropped, and the last upload is presented.
    auto settled = [&] {
      if (!producerDone) return false;
      std::lock_guard<std::mutex> lock(record.m);
      return static_cast<int64_t>(record.numbers.size()) + source.DroppedGroups() == 60 && !presented.empty() &&
             presented.back() == record.numbers.back();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);  // only a hang
    while (!settled() && Clock::now() < deadline) {
      if (source.PrepareAndCheckUpdate()) {
        source.Update();
        const RenderFrameGroup& group = *source.GetPresentingFrameGroup();
        EXPECT_EQ(PresentedLumaNumber(group), NumberOf(group));
        presented.push_back(NumberOf(group));
      }
      env.gfx().CommitFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(settled());
    producer.join();
    source.Destroy();
  });
  render.join();
  ASSERT_GE(presented.size(), 2u);
  EXPECT_EQ(presented.front(), 0);
  for (size_t i = 1; i < presented.size(); i++) ASSERT_LT(presented[i - 1], presented[i]);
  ASSERT_LE(presented.size(), record.numbers.size());
  EXPECT_LE(record.numbers.size() - presented.size(), 2u);
  EXPECT_TRUE(std::equal(presented.begin(), presented.end(), record.numbers.begin()));
  for (std::thread::id t : record.threads) {
    EXPECT_NE(t, renderThread);
    EXPECT_EQ(t, record.threads.front());
  }
}

// A synchronous source uploads on the thread that asks, only as many waiting
// groups as it takes to have one loaded.
TEST_F(SequenceSourceTest, SynchronousSourceUploadsOnTheCallingThread) {
  UploadRecord record;
  RecordingSource source(false, &record);
  source.SetAppContext(ctx);
  source.Init();
  source.PutSample(Nv12Group(1));
  ASSERT_TRUE(source.PrepareAndCheckUpdate());
  source.Update();
  EXPECT_EQ(PresentedLumaNumber(*source.GetPresentingFrameGroup()), 1);
  for (int64_t n : {2, 3, 4}) source.PutSample(Nv12Group(n));  // 2 gives way to 4
  for (int64_t n : {3, 4}) {
    ASSERT_TRUE(source.PrepareAndCheckUpdate());
    source.Update();
    EXPECT_EQ(PresentedLumaNumber(*source.GetPresentingFrameGroup()), n);
  }
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  source.Destroy();
  EXPECT_EQ(record.numbers, (std::vector<int64_t>{1, 3, 4}));
  for (std::thread::id t : record.threads) EXPECT_EQ(t, std::this_thread::get_id());
}

}  // namespace
}  // namespace qelrender
