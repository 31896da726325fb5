// The offscreen surface pool and offscreen environments on worker threads.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Gfx/OffscreenEnv.h"
#include "Gfx/Platform.h"
#include "gfx_test_support.h"
#include "testsupport/testsupport.h"

using namespace Lumen;

namespace {

// Empties the pool, so that the two surfaces released next are the only ones in it. Getting number
// 3 back before number 7 shows a queue; a stack would return 7 first. Afterwards the list again
// names each surface taken, and one release apiece refills the pool.
TEST(OffscreenSurfacePool, FifteenSurfacesInFirstInFirstOutOrder) {
  lumentest::EnsureQtApp();
  std::vector<QOffscreenSurface*> taken;
  for (int i = 0; i < _priv::OffscreenSurfacePoolSize; i++) {
    taken.push_back(_priv::OffscreenSurfacePoolAcquire());
    ASSERT_NE(taken.back(), nullptr);
  }
  EXPECT_EQ(_priv::OffscreenSurfacePoolAcquire(), nullptr);  // the 16th
  _priv::OffscreenSurfacePoolRelease(taken[3]);
  _priv::OffscreenSurfacePoolRelease(taken[7]);
  EXPECT_EQ(_priv::OffscreenSurfacePoolAcquire(), taken[3]);
  EXPECT_EQ(_priv::OffscreenSurfacePoolAcquire(), taken[7]);
  for (QOffscreenSurface* s : taken) {
    _priv::OffscreenSurfacePoolRelease(s);
  }
  EXPECT_EQ(_priv::OffscreenSurfacePoolAvailable(), _priv::OffscreenSurfacePoolSize);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so no earlier test has
// called EnsureQtApp. Renaming the suite could break that order.
TEST(OffscreenSurfacePoolDeathTest, UseBeforePlatformSetupStops) {
  EXPECT_LUMEN_DEATH(_priv::OffscreenSurfacePoolAcquire(),
                     "Platform resource not initialized, need call PlatformSetup in main");
}

// Fifteen environments render at once on fifteen threads; a sixteenth is
// refused without stopping the process, and every surface comes back.
TEST(OffscreenEnvTest, FifteenThreadsAtOnceThenAllSurfacesBack) {
  lumentest::EnsureQtApp();
  constexpr int N = _priv::OffscreenSurfacePoolSize;
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  bool release = false;
  std::atomic<int> good{0};

  // Each thread clears to a colour of its own, so a mix-up between contexts shows: index 4 gives
  // red 64 and blue 191. Bytes 0 and 252 start the first and the last of the 64 pixels.
  auto worker = [&](int index) {
    {
      OffscreenEnv env(nullptr);
      bool ok = env.IsValid() && env.gfxSetup.Width == 2 && env.gfxSetup.SampleCount == 1;
      if (ok) {
        Gfx& gfx = env.gfx();
        const Id tex = gfx.CreateResource(TextureSetup::RenderTarget2D(8, 8));
        const Id pass = gfx.CreateResource(PassSetup::From(tex));
        const float level = index / 16.0f;
        gfx.BeginPass(pass, PassAction::Clear(ColorF{level, 0.0f, 1.0f - level, 1.0f}));
        gfx.EndPass();
        std::vector<uint8_t> px(8 * 8 * 4);
        gfx.ReadFrame(0, 0, 8, 8, PixelFormat::RGBA8, px.data(), pass, 0);
        gfx.CommitFrame();
        const int expected = static_cast<int>(level * 255.0f + 0.5f);
        ok = std::abs(px[0] - expected) <= 1 && std::abs(px[252] - expected) <= 1 &&
             std::abs(px[2] - (255 - expected)) <= 1;
      }
      if (ok) {
        good++;
      }
      std::unique_lock<std::mutex> lock(m);
      // Counted even when rendering went wrong, as the main thread would otherwise wait forever.
      // The environment stays alive during the wait, which keeps its surface taken. The lock is
      // declared after env and so is released before env is destroyed.
      ready++;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < N; i++) {
    threads.emplace_back(worker, i);
  }
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready == N; });
  }
  EXPECT_EQ(good.load(), N);
  EXPECT_EQ(_priv::OffscreenSurfacePoolAvailable(), 0);
  {
    zelvo::test::FdCapture out(1);
    OffscreenEnv extra(nullptr);
    EXPECT_FALSE(extra.IsValid());
    EXPECT_NE(out.Stop().find("Offscreen surface resource insufficient!"), std::string::npos);
  }
  {
    // Set under the mutex so that a worker about to sleep cannot miss the change.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // Surfaces go back when the workers destroy their environments, so the count is certain only
  // after the joins.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(_priv::OffscreenSurfacePoolAvailable(), N);

  // Surfaces returned by other threads serve new environments again.
  for (int round = 0; round < 3; round++) {
    std::thread t([&] {
      OffscreenEnv env(nullptr);
      EXPECT_TRUE(env.IsValid());
    });
    t.join();
  }
  EXPECT_EQ(_priv::OffscreenSurfacePoolAvailable(), N);
}

}  // namespace
