// Message looper: delivery order, posts from handlers and other threads, quit,
// vanished handlers and loopers, message values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/Looper/Handler.h"
#include "Core/Looper/Looper.h"
#include "Core/Looper/Message.h"
#include "testsupport/testsupport.h"

namespace {

using Lumen::Handler;
using Lumen::Looper;
using Lumen::Message;
using zelvo::test::FdCapture;

// EXPECT_DEATH matches its pattern against the child's stderr, so the macro points descriptor 1 at
// stderr first and text printed to stdout is matched too.
#define EXPECT_LUMEN_DEATH(statement, regex) \
  EXPECT_DEATH(                              \
      {                                      \
        dup2(2, 1);                          \
        statement;                           \
      },                                     \
      regex)

constexpr unsigned kQuit = 999;

// Records the codes it handles (loop thread only); kQuit stops the loop.
class RecordingHandler : public Handler {
 public:
  using Handler::Handler;
  // Quitting goes through a message because Looper::Quit asserts that it runs on the loop's own
  // thread. That branch returns before the recording, so 999 is absent from the expected lists.
  void HandleMessage(const std::shared_ptr<Message>& msg) override {
    if (msg->Code() == kQuit) {
      GetLooper()->Quit();
      return;
    }
    handled.push_back(msg->Code());
    // The code is recorded before the hook runs, so whatever the hook pushes lands behind it.
    if (onHandle) onHandle(msg);
  }
  std::vector<unsigned> handled;
  std::function<void(const std::shared_ptr<Message>&)> onHandle;
};

struct LoopFixture {
  // Must stay declared before handler, whose initializer reads it: members are initialized in
  // declaration order.
  std::shared_ptr<Looper> looper = std::make_shared<Looper>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>(looper);

  void Post(unsigned code, int delayMs) { handler->ObtainMessage(code)->PostWithDelayMs(delayMs); }
  // Runs the loop on a thread of its own until a kQuit message arrives.
  void RunUntilQuit() {
    std::thread t([this] { looper->Run(); });
    // Once join returns, the loop thread has ended and the test can read handled without a lock.
    t.join();
  }
};

// The undelayed posts 2, 4 and 5 come out in posting order, then 3 at 10 ms and 1 at 30 ms,
// although 1 was posted first.
TEST(LumenLooper, PostsBeforeRunAreDeliveredInOrderWithDelaysAfter) {
  LoopFixture f;
  f.Post(1, 30);
  f.Post(2, 0);
  f.Post(3, 10);
  f.Post(4, 0);
  f.Post(5, 0);
  f.Post(kQuit, 80);
  f.RunUntilQuit();
  EXPECT_EQ(f.handler->handled, (std::vector<unsigned>{2, 4, 5, 3, 1}));
}

// Message 10 has no delay but lands behind 2, which was already waiting, and 100 shows that
// posting does not dispatch on the spot. The quit is posted from message 11, so the loop outlives
// the 5 ms delay.
TEST(LumenLooper, PostFromInsideAHandlerRunsAfterTheCurrentDispatch) {
  LoopFixture f;
  f.handler->onHandle = [&f](const std::shared_ptr<Message>& msg) {
    if (msg->Code() == 1) {
      f.Post(10, 0);
      f.Post(11, 5);
      f.handler->handled.push_back(100);  // still inside dispatch of 1
    }
    if (msg->Code() == 11) f.Post(kQuit, 0);
  };
  f.Post(1, 0);
  f.Post(2, 0);
  f.RunUntilQuit();
  EXPECT_EQ(f.handler->handled, (std::vector<unsigned>{1, 100, 2, 10, 11}));
}

TEST(LumenLooper, NothingIsDeliveredAfterQuit) {
  LoopFixture f;
  f.Post(1, 0);
  f.Post(2, 5);  // armed, never fires
  f.Post(kQuit, 0);
  f.Post(3, 0);  // queued behind the quit
  f.RunUntilQuit();
  f.Post(4, 0);  // after Run returned: wakes nobody
  // Longer than the 5 ms delay of message 2, so a late delivery would show up in handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.handler->handled, (std::vector<unsigned>{1}));
}

TEST(LumenLooper, EachPostingThreadKeepsItsOrder) {
  LoopFixture f;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::thread loop([&f] { f.looper->Run(); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++) {
    posters.emplace_back([&f, t] {
      // The code packs thread and index: thread 2, index 7 gives 2007. Indexes stop at 299, so
      // thread 0 cannot produce the quit code 999.
      for (int i = 0; i < kPerThread; i++) f.Post(static_cast<unsigned>(t * 1000 + i), 0);
    });
  }
  for (auto& p : posters) p.join();
  // The posters are joined first, so the quit queues behind all 1200 messages.
  f.Post(kQuit, 0);
  loop.join();
  ASSERT_EQ(f.handler->handled.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> last(kThreads, -1);
  for (unsigned code : f.handler->handled) {
    const int t = static_cast<int>(code / 1000);
    const int i = static_cast<int>(code % 1000);
    // Starting from -1, the indexes of a thread must rise by exactly one, which rules out gaps,
    // repeats and swaps.
    ASSERT_EQ(i, last[t] + 1) << "thread " << t;
    last[t] = i;
  }
}

TEST(LumenLooper, VanishedHandlerOrLooperDropsTheMessageWithALogLine) {
  FdCapture out(1);
  {
    // Handler gone before posting.
    LoopFixture f;
    auto msg = f.handler->ObtainMessage(7);
    f.handler.reset();
    msg->PostWithDelayMs(0);
  }
  {
    // Looper gone before posting.
    auto looper = std::make_shared<Looper>();
    auto handler = std::make_shared<RecordingHandler>(looper);
    looper.reset();
    handler->ObtainMessage(8)->PostWithDelayMs(0);
  }
  {
    // Handler gone between posting and delivery.
    LoopFixture f;
    // A second handler on the same looper has to deliver the quit, since f.Post goes through the
    // handler that is released here.
    auto keep = std::make_shared<RecordingHandler>(f.looper);
    f.Post(9, 0);
    f.handler.reset();
    keep->ObtainMessage(kQuit)->PostWithDelayMs(0);
    std::thread t([&f] { f.looper->Run(); });
    t.join();
  }
  EXPECT_EQ(out.Stop(),
            "post message 7, handler not exits now\n"
            "post message 8, looper not exits now\n"
            "dispatching message 9, found handler doesn't exit now\n");
}

TEST(LumenMessage, SetFindAndChaining) {
  LoopFixture f;
  auto msg = f.handler->ObtainMessage(3);
  EXPECT_EQ(msg->Code(), 3u);
  double d = 1.5;
  // A missing key returns false and leaves the output variable as it was.
  EXPECT_FALSE(msg->Find("interval", &d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(msg->Has("interval"));
  msg->Set("interval", 16.5)->Set("name", std::string("frame"));
  EXPECT_TRUE(msg->Find("interval", &d));
  EXPECT_EQ(d, 16.5);
  int calls = 0;
  // Setting a key again replaces its value, even with one of another type.
  msg->Set("interval", Lumen::Closure([&calls] { calls++; }));
  Lumen::Closure fn;
  ASSERT_TRUE(msg->Find("interval", &fn));
  fn();
  EXPECT_EQ(calls, 1);
  std::string name;
  EXPECT_TRUE(msg->Find("name", &name));
  EXPECT_EQ(name, "frame");
}

TEST(LumenMessage, ObtainFromAHandlerNotHeldBySharedPtrThrows) {
  auto looper = std::make_shared<Looper>();
  RecordingHandler onStack(looper);
  EXPECT_THROW(onStack.ObtainMessage(1), std::bad_weak_ptr);
}

TEST(LumenLooperDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(
      {
        LoopFixture f;
        f.Post(1, -1);
      },
      "LUMEN ASSERT: ms >= 0\n");
  // Unlike a missing key, a stored value of another type is fatal: here a double is read as an
  // int.
  EXPECT_LUMEN_DEATH(
      {
        LoopFixture f;
        auto msg = f.handler->ObtainMessage(1);
        msg->Set("interval", 2.0);
        int wrong = 0;
        msg->Find("interval", &wrong);
      },
      "LUMEN ASSERT: Is<U>\\(\\)\n");
  EXPECT_LUMEN_DEATH(
      {
        LoopFixture f;
        f.looper->Quit();  // this thread never ran the loop
      },
      "LUMEN ASSERT: mThreadID == this_thread::get_id\\(\\)\n");
}

}  // namespace
