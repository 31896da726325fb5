/*
 * Exercises the event loop with real threads: ordering, delays, reposting, keyed data, and the
 * ways a loop stops and drops events. The test thread posts, the loop thread runs the handlers,
 * and Recorder carries the results back under its own lock, so a test waits on a count instead of
 * sleeping. Where the outcome depends on what is queued together, Gate holds the loop until the
 * posts are in. A dispatcher that was run is stopped and then released before its test ends; log
 * lines are checked by capturing descriptor 1 or 2 around the calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventloop/event_dispatcher.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using tav::Event;
using tav::EventDispatcher;
using tav::NewEvent;

struct Handled {
  uint32_t id;
  std::thread::id thread;
  Clock::time_point at;
};

// Records every event it gets; an optional hook runs inside HandleEvent.
class Recorder : public tav::EventHandler {
 public:
  // The hook runs before the event is recorded and without the lock. So once WaitFor(n) returns
  // true, the hooks of the first n events have finished, including any Stop or repost they made.
  void HandleEvent(const std::shared_ptr<Event>& event) override {
    if (hook) hook(event);
    std::lock_guard<std::mutex> lock(mutex_);
    handled_.push_back({event->id(), std::this_thread::get_id(), Clock::now()});
    cv_.notify_all();
  }

  // Counts the events since construction, not since this call, so events recorded earlier satisfy
  // it at once. The timeout is only a ceiling; false means it ran out.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return handled_.size() >= count; });
  }

  std::vector<Handled> handled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_;
  }

  std::vector<uint32_t> ids() {
    std::vector<uint32_t> out;
    // handled() takes mutex_ itself and returns a copy, so this method must not hold the lock when
    // calling it.
    for (const auto& h : handled()) out.push_back(h.id);
    return out;
  }

  std::function<void(const std::shared_ptr<Event>&)> hook;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Handled> handled_;
};

// Holds the loop thread inside its handler until opened, so that several
// posts are queued before the loop takes any of them.
class Gate : public tav::EventHandler {
 public:
  // Returns once the loop thread is inside HandleEvent. The dispatcher must be running, or the
  // post is refused and the wait never ends; for the same reason it cannot be called on the loop
  // thread. Each gate serves one event, since a promise can be set only once.
  static std::shared_ptr<Gate> Block(const std::shared_ptr<EventDispatcher>& dispatcher) {
    auto gate = std::make_shared<Gate>();
    NewEvent(0, gate, dispatcher)->Post();
    gate->entered_.get_future().wait();
    return gate;
  }
  void HandleEvent(const std::shared_ptr<Event>&) override {
    entered_.set_value();
    opened_.wait();
  }
  void Open() { open_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> open_;
  // Must stay declared after open_: members are initialized in declaration order, and this one
  // takes its future from that promise.
  std::shared_future<void> opened_ = open_.get_future().share();
};

std::shared_ptr<EventDispatcher> StartDispatcher(const std::string& name) {
  auto dispatcher = std::make_shared<EventDispatcher>();
  dispatcher->name = name;
  dispatcher->Run();
  return dispatcher;
}

// Stop has to come first: Release joins the loop thread, and the persistent loop event keeps that
// thread running until something breaks the loop.
void Shutdown(const std::shared_ptr<EventDispatcher>& dispatcher) {
  dispatcher->Stop();
  dispatcher->Release();
}

TEST(EventDispatcherTest, UndelayedEventsKeepPostingOrderAndDelaysCountFromPost) {
  auto dispatcher = StartDispatcher("order");
  auto recorder = std::make_shared<Recorder>();
  auto gate = Gate::Block(dispatcher);

  struct Post {
    uint32_t id;
    int delay_ms;
  };
  // Due times after posting are roughly 100 ms for event 2, 30 for event 4 and 60 for event 6, so
  // the order is neither that of posting nor that of the ids.
  const Post posts[] = {{1, 0}, {2, 100}, {3, 0}, {4, 30}, {5, 0}, {6, 60}, {7, 0}};
  // Each delay runs from a moment between these two.
  std::vector<Clock::time_point> posted_at, posted_by;
  for (const auto& p : posts) {
    posted_at.push_back(Clock::now());
    NewEvent(p.id, recorder, dispatcher)->PostWithDelay(p.delay_ms);
    posted_by.push_back(Clock::now());
  }
  // The 30 ms event has expired while the loop is held; it still runs after
  // the undelayed ones that were queued with it.
  std::this_thread::sleep_until(posted_by[3] + std::chrono::milliseconds(30));
  const Clock::time_point opened = Clock::now();  // the loop takes the delayed ones after this
  gate->Open();

  ASSERT_TRUE(recorder->WaitFor(7));
  const auto ids = recorder->ids();
  ASSERT_EQ(ids.size(), 7u);
  // One pass of the loop callback drains the whole queue: it runs undelayed events on the spot and
  // only arms timers for the others, which cannot fire until that pass returns.
  EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 4), (std::vector<uint32_t>{1, 3, 5, 7}));
  // The delayed ones by when they came due: {4, 6, 2}, unless the posting
  // thread stalled between two posts for longer than their delays differ, or
  // the gate opened so late that more of them were due by then (those run as
  // the loop takes them, in posting order).
  auto index = [&](uint32_t id) {
    size_t i = 0;
    while (posts[i].id != id) ++i;
    return i;
  };
  // ids[4] is the first delayed event, so the pairs to compare start at k = 5.
  for (size_t k = 5; k < ids.size(); ++k) {
    const size_t a = index(ids[k - 1]), b = index(ids[k]);
    const Clock::time_point bDue = posted_by[b] + std::chrono::milliseconds(posts[b].delay_ms);
    // Compares the earliest moment a could be due with the latest for b. With 4 before 6 that is
    // about 30 <= 60, which holds; 2 before 4 would give about 100 <= 30 and fail, unless 4 was
    // already due when the gate opened.
    EXPECT_TRUE(posted_at[a] + std::chrono::milliseconds(posts[a].delay_ms) <= bDue || bDue <= opened)
        << "event " << ids[k - 1] << " ran before " << ids[k];
  }
  std::vector<uint32_t> delayed(ids.begin() + 4, ids.end());
  std::sort(delayed.begin(), delayed.end());
  EXPECT_EQ(delayed, (std::vector<uint32_t>{2, 4, 6}));

  const auto handled = recorder->handled();
  for (const auto& h : handled) {
    EXPECT_NE(h.thread, std::this_thread::get_id());
    EXPECT_EQ(h.thread, handled.front().thread);
  }
  for (size_t i = 0; i < std::size(posts); ++i) {
    for (const auto& h : handled) {
      if (h.id != posts[i].id) continue;
      // Only a lower bound is checked, because a busy machine may run an event late. posted_at was
      // read before the post, so it cannot make the wait look too short.
      EXPECT_GE(h.at - posted_at[i], std::chrono::milliseconds(posts[i].delay_ms))
          << "event " << h.id;
    }
  }
  Shutdown(dispatcher);
}

TEST(EventDispatcherTest, RepostFromHandlerRunsAgain) {
  auto dispatcher = StartDispatcher("repost");
  auto recorder = std::make_shared<Recorder>();
  int rounds = 0;  // loop thread only
  // The same event object is posted again while it is being handled. Rounds 1 and 2 repost and
  // round 3 does not, giving three runs; the timer record of a delayed run is already gone when
  // its handler starts.
  recorder->hook = [&](const std::shared_ptr<Event>& e) {
    if (++rounds < 3) e->PostWithDelay(5);
  };
  NewEvent(1, recorder, dispatcher)->Post();
  ASSERT_TRUE(recorder->WaitFor(3));
  Shutdown(dispatcher);
  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{1, 1, 1}));
}

TEST(EventDispatcherTest, KeyedData) {
  // Never run, so it needs no Stop or Release: the data map works without a loop.
  auto dispatcher = std::make_shared<EventDispatcher>();
  auto recorder = std::make_shared<Recorder>();
  auto event = NewEvent(5, recorder, dispatcher)
                   ->SetData("pts", int64_t{40})
                   ->SetData("name", std::string("first"))
                   ->SetData("name", std::string("second"));

  std::string name;
  EXPECT_TRUE(event->GetDataCopy("name", name));
  EXPECT_EQ(name, "second");

  int64_t pts = 0;
  EXPECT_TRUE(event->GetDataCopy("pts", pts));
  EXPECT_EQ(pts, 40);

  int wrong = 0;
  // The stored type must match exactly; an int64_t is not converted to int.
  EXPECT_THROW(event->GetDataCopy("pts", wrong), std::bad_cast);

  int missing = 17;
  zelvo::test::FdCapture out(1);
  EXPECT_FALSE(event->GetDataCopy("absent", missing));
  const std::string text = out.Stop();
  // A missing key returns before the output is assigned, so the caller's value survives.
  EXPECT_EQ(missing, 17);
  EXPECT_NE(text.find(" I event:"), std::string::npos) << text;
  EXPECT_NE(text.find("unable to find key: absent\n"), std::string::npos) << text;
}

// The usual shutdown: a release event carries a promise; its handler stops the
// loop on the loop thread and fulfils it; the owner then releases.
TEST(EventDispatcherTest, StopFromHandlerBreaksAfterThatHandler) {
  auto dispatcher = StartDispatcher("inloop");
  auto recorder = std::make_shared<Recorder>();
  // Holding the loop makes sure event 2 is already queued when event 1 stops the dispatcher.
  auto gate = Gate::Block(dispatcher);
  recorder->hook = [&](const std::shared_ptr<Event>& e) {
    if (e->id() == 1) {
      std::promise<void>* done = nullptr;
      ASSERT_TRUE(e->GetDataCopy("promise", done));
      // On the loop thread Stop breaks the loop directly. The cleared running flag also ends the
      // drain of the queue, which leaves event 2 for Release to drop.
      dispatcher->Stop();
      dispatcher->Stop();  // second call does nothing
      EXPECT_FALSE(dispatcher->running());
      done->set_value();
    }
  };

  std::promise<void> done;
  zelvo::test::FdCapture out(1);
  NewEvent(1, recorder, dispatcher)->SetData("promise", &done)->Post();
  NewEvent(2, recorder, dispatcher)->Post();  // queued behind the stop: never handled
  gate->Open();
  done.get_future().wait();
  // The promise is fulfilled before Recorder stores event 1, so the ids are complete only after
  // this join. The thread's exit line is likewise certain to be in the captured text only now.
  dispatcher->Release();
  const std::string text = out.Stop();

  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{1}));
  EXPECT_NE(text.find("[inloop] event break event:0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[inloop] thread exit ...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[inloop] dispatcher release\n"), std::string::npos) << text;
}

TEST(EventDispatcherTest, StopFromAnotherThreadThenPostsAreRefused) {
  auto dispatcher = StartDispatcher("remote");
  auto recorder = std::make_shared<Recorder>();
  for (uint32_t id = 1; id <= 3; ++id) NewEvent(id, recorder, dispatcher)->Post();
  ASSERT_TRUE(recorder->WaitFor(3));

  zelvo::test::FdCapture out(1);
  // Off the loop thread Stop only schedules a quit event; the loopbreak line expected below is
  // logged by that event's callback on the loop thread.
  std::thread stopper([&] { dispatcher->Stop(); });
  stopper.join();
  dispatcher->Stop();
  dispatcher->Release();
  const std::string text = out.Stop();
  EXPECT_NE(text.find("[remote]event_base_loopbreak: 0\n"), std::string::npos) << text;

  zelvo::test::FdCapture err(2);
  NewEvent(8, recorder, dispatcher)->Post();
  const std::string errors = err.Stop();
  EXPECT_NE(errors.find(" E event_dispatcher:"), std::string::npos) << errors;
  EXPECT_NE(errors.find("try to regsiter when not runnig:remote what:8\n"), std::string::npos)
      << errors;
  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(EventDispatcherTest, StopFromManyThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    auto dispatcher = StartDispatcher("race");
    auto recorder = std::make_shared<Recorder>();
    // Whichever caller clears the running flag first does the stopping, and the others return.
    // Event 1 may be handled, refused or left in the queue, so no ids are checked.
    recorder->hook = [&](const std::shared_ptr<Event>& e) {
      if (e->id() == 1) dispatcher->Stop();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { dispatcher->Stop(); });
    NewEvent(1, recorder, dispatcher)->Post();
    for (auto& t : threads) t.join();
    dispatcher->Release();
    EXPECT_FALSE(dispatcher->running());
  }
}

// A refused event is not kept for later: after Run only event 9 arrives.
TEST(EventDispatcherTest, PostBeforeRunIsRefused) {
  auto dispatcher = std::make_shared<EventDispatcher>();
  dispatcher->name = "idle";
  auto recorder = std::make_shared<Recorder>();
  zelvo::test::FdCapture err(2);
  NewEvent(7, recorder, dispatcher)->Post();
  const std::string errors = err.Stop();
  EXPECT_NE(errors.find("try to regsiter when not runnig:idle what:7\n"), std::string::npos)
      << errors;

  dispatcher->Run();
  NewEvent(9, recorder, dispatcher)->Post();
  ASSERT_TRUE(recorder->WaitFor(1));
  Shutdown(dispatcher);
  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{9}));
}

TEST(EventDispatcherTest, ReleaseDropsWaitingEventsAndTheirTimers) {
  auto dispatcher = StartDispatcher("drop");
  auto recorder = std::make_shared<Recorder>();
  auto gate = Gate::Block(dispatcher);
  auto delayed = NewEvent(1, recorder, dispatcher);
  delayed->PostWithDelay(60000);
  // Queued behind the delayed event, so its handling proves that the loop has already taken event
  // 1.
  auto marker = NewEvent(2, recorder, dispatcher);
  marker->Post();
  gate->Open();
  ASSERT_TRUE(recorder->WaitFor(1));  // the delayed one is armed by now

  // Queued behind a stop from the loop thread: stays in the pending list.
  auto queued = NewEvent(3, recorder, dispatcher);
  // The hook has no lock. It is replaced only after event 2 was recorded, when the loop thread has
  // finished reading it, and before anything else is posted to this recorder.
  recorder->hook = [&](const std::shared_ptr<Event>& e) {
    if (e->id() == 4) {
      dispatcher->Stop();
      queued->Post();  // refused: not running any more
    }
  };
  auto hold = Gate::Block(dispatcher);
  auto stopper = NewEvent(4, recorder, dispatcher);
  stopper->Post();
  auto pending = NewEvent(5, recorder, dispatcher);
  pending->Post();
  hold->Open();
  ASSERT_TRUE(recorder->WaitFor(2));
  // After the join the loop thread holds no references of its own. Release then deletes the timer
  // record that held event 1 and empties the list that held event 5.
  dispatcher->Release();

  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{2, 4}));
  // Nothing inside the dispatcher keeps the dropped events alive.
  EXPECT_EQ(delayed.use_count(), 1);
  EXPECT_EQ(pending.use_count(), 1);
}

TEST(EventDispatcherTest, LostHandlerOrDispatcherDropsTheEvent) {
  auto dispatcher = StartDispatcher("lost");
  auto recorder = std::make_shared<Recorder>();
  auto doomed = std::make_shared<Recorder>();
  auto gate = Gate::Block(dispatcher);
  NewEvent(1, doomed, dispatcher)->Post();
  // The queued event has only a weak link, so this destroys the handler while the gate still holds
  // the loop. Event 2 then shows that event 1 has been passed over.
  doomed.reset();
  NewEvent(2, recorder, dispatcher)->Post();

  zelvo::test::FdCapture out(1);
  gate->Open();
  ASSERT_TRUE(recorder->WaitFor(1));
  std::string text = out.Stop();
  EXPECT_NE(text.find("invalid handler session \n"), std::string::npos) << text;
  Shutdown(dispatcher);

  auto event = NewEvent(3, recorder, dispatcher);
  // The last owner goes here, so locking the event's weak link fails and the post only logs. The
  // shutdown above has to precede it, because destroying a std::thread that is still joinable ends
  // the process.
  dispatcher.reset();
  zelvo::test::FdCapture out2(1);
  event->Post();
  text = out2.Stop();
  EXPECT_NE(text.find(" I event:"), std::string::npos) << text;
  EXPECT_NE(text.find("weak dispatcher is invalid now\n"), std::string::npos) << text;
  EXPECT_EQ(recorder->ids(), (std::vector<uint32_t>{2}));
}

}  // namespace
