/*
 * Drives a dispatch queue, a queue that produces ahead of its reader, and a bounded stream from
 * real threads, checking order, blocking at capacity and what destruction does to running or
 * parked work. Gates hold a task at a known point, and the event log records the order in which
 * threads got somewhere. Short sleeps give a thread that should be blocked the time to show that
 * it is not. The death tests at the end pin the text of the fatal checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobweaver/auto_queue.h"
#include "jobweaver/dispatch_queue.h"
#include "jobweaver/stream.h"
#include "gate.h"

namespace {

using knife_test::Gate;
using std::chrono::milliseconds;

// Thread-safe list of what happened, in order.
class EventLog {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // Returns a copy made under the lock, so a test can inspect it while other threads go on adding.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Gives the position of the first match, or -1 when the event has not been logged.
  int IndexOf(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == e) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Lets a producer or a blocked call get as far as it can before the test looks.
void Settle() { std::this_thread::sleep_for(milliseconds(100)); }

// Polls every millisecond and returns false after 60 seconds instead of hanging. The limit is
// generous so that a slow machine does not fail the test; a condition that already holds returns
// without sleeping.
template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(DispatchQueueTest, RunsTasksInOrderOnOneWorker) {
  knife::DispatchQueue queue(0);
  EXPECT_TRUE(queue.IsFinished());
  queue.WaitForAllFinished();  // idle: returns at once

  // Neither container is locked: this relies on a single worker doing the writes and on the wait
  // below finishing before they are read.
  std::vector<int> order;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 100; ++i) {
    queue.AddAsyncTask([&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
  }
  queue.WaitForAllFinished();
  EXPECT_TRUE(queue.IsFinished());
  ASSERT_EQ(100u, order.size());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
  ASSERT_EQ(1u, threads.size());
  EXPECT_NE(std::this_thread::get_id(), *threads.begin());
}

TEST(DispatchQueueTest, BoundCountsQueuedAndRunningTasks) {
  for (int bound : {1, 3, 0, -1}) {
    SCOPED_TRACE(bound);
    knife::DispatchQueue queue(bound);
    Gate gate;
    EventLog log;
    // Fill up to the bound (or a handful of tasks when unbounded); the first
    // one runs and holds the others back.
    const int fill = bound > 0 ? bound : 8;
    // With a bound of 3, task0 runs and waits at the gate while two more are queued, so the extra
    // task would be the fourth and its adder must block.
    for (int i = 0; i < fill; ++i) {
      queue.AddAsyncTask([&, i] {
        if (i == 0) gate.Wait();
        log.Add("task" + std::to_string(i));
      });
    }
    EXPECT_FALSE(queue.IsFinished());
    std::thread adder([&] {
      queue.AddAsyncTask([&] { log.Add("extra"); });
      log.Add("added");
    });
    if (bound > 0) {
      Settle();
      gate.Open();
      adder.join();
      EXPECT_LT(log.IndexOf("task0"), log.IndexOf("added")) << "adder did not block at the bound";
    } else {
      adder.join();  // never blocks, so it returns while the first task still waits
      // The one worker is still held in task0, so no task can have logged yet.
      EXPECT_EQ(std::vector<std::string>{"added"}, log.Events());
      gate.Open();
    }
    // The gate and log are declared after the queue and so are destroyed before it; the tasks that
    // use them must be done by the end of the scope.
    queue.WaitForAllFinished();
    // The two beyond the fill are "extra" and "added": a bound of 3 gives 5 events, an unbounded
    // queue 8 + 2 = 10.
    EXPECT_EQ(fill + 2, static_cast<int>(log.Events().size()));
  }
}

TEST(DispatchQueueTest, BlockedAdderAndFinishWaiterBothWake) {
  knife::DispatchQueue queue(1);
  Gate gate;
  EventLog log;
  queue.AddAsyncTask([&] {
    gate.Wait();
    log.Add("first");
  });
  std::thread adder([&] {
    queue.AddAsyncTask([&] {
      std::this_thread::sleep_for(milliseconds(20));
      log.Add("second");
    });
  });
  std::thread waiter([&] {
    queue.WaitForAllFinished();
    log.Add("all finished");
  });
  Settle();
  // The task is held at the gate, the adder at the bound and the waiter on the unfinished task, so
  // none can have logged.
  EXPECT_TRUE(log.Events().empty());
  gate.Open();
  // Both return: the adder adds its task, the waiter may see the queue empty
  // before that task goes in.
  adder.join();
  waiter.join();
  // The waiter may have returned before the second task went in, so wait again before reading the
  // log that this task writes to.
  queue.WaitForAllFinished();
  const auto events = log.Events();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("first", events[0]);
  EXPECT_NE(-1, log.IndexOf("second"));
  EXPECT_NE(-1, log.IndexOf("all finished"));
}

TEST(DispatchQueueTest, WaitCoversTasksAddedMeanwhile) {
  knife::DispatchQueue queue(0);
  std::atomic<bool> inner{false};
  queue.AddAsyncTask([&] {
    std::this_thread::sleep_for(milliseconds(10));
    // Added while the outer task is still running, so the queue has no moment without work between
    // the two.
    queue.AddAsyncTask([&] {
      std::this_thread::sleep_for(milliseconds(10));
      inner = true;
    });
  });
  queue.WaitForAllFinished();
  EXPECT_TRUE(inner.load());
}

TEST(DispatchQueueTest, DestructionFinishesOnlyTheRunningTask) {
  auto queue = std::make_unique<knife::DispatchQueue>(0);
  Gate started, gate;
  EventLog log;
  queue->AddAsyncTask([&] {
    started.Open();
    gate.Wait();
    log.Add("running");
  });
  for (int i = 0; i < 3; ++i) queue->AddAsyncTask([&] { log.Add("queued"); });
  // Without this the first task might still be queued when destruction begins, and would then be
  // dropped like the other three.
  started.Wait();
  // Destruction waits for the running task, which needs the gate that this thread opens, so it has
  // to happen on another thread.
  std::thread destroyer([&] { queue.reset(); });
  Settle();
  gate.Open();
  destroyer.join();
  EXPECT_EQ(std::vector<std::string>{"running"}, log.Events());
}

TEST(AutoQueueTest, ReturnsItemsUpToTheLastAndProducesOneAhead) {
  std::atomic<int> calls{0};
  std::atomic<bool> onOtherThread{true};
  const auto consumer = std::this_thread::get_id();
  knife::AutoQueue<std::string> queue(1, [&](bool* last) {
    if (std::this_thread::get_id() == consumer) onOtherThread = false;
    // Calls are numbered from 0, so the third one, n == 2, marks its item as the last and the
    // count stays at 3.
    const int n = calls++;
    *last = n == 2;
    return "item" + std::to_string(n);
  });
  Settle();
  EXPECT_EQ(0, calls.load()) << "producer must wait for the first read";
  EXPECT_EQ("item0", queue.Next());
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 2; }));
  Settle();
  EXPECT_EQ(2, calls.load()) << "capacity 1 keeps exactly one item ahead";
  EXPECT_EQ("item1", queue.Next());
  EXPECT_EQ("item2", queue.Next());
  Settle();
  EXPECT_EQ(3, calls.load());
  EXPECT_TRUE(onOtherThread.load());
}

TEST(AutoQueueTest, DestructionStopsAnEndlessProducer) {
  std::atomic<int> calls{0};
  {
    // This producer never sets the last flag, so only destruction can stop it.
    knife::AutoQueue<int> queue(2, [&](bool*) { return calls++; });
    EXPECT_EQ(0, queue.Next());
    EXPECT_EQ(1, queue.Next());
  }
  // Read after the queue is gone; a producer that outlived it would raise the count during the
  // sleep that follows.
  const int atDestruction = calls.load();
  Settle();
  EXPECT_EQ(atDestruction, calls.load());
  // A queue never read starts no producer.
  knife::AutoQueue<int> unused(1, [&](bool*) { return calls++; });
}

TEST(StreamTest, ProducerParksAfterTheNthPut) {
  EventLog log;
  knife::Stream<std::string> stream(3, [&](knife::Stream<std::string>* s) {
    for (int i = 1; i <= 3; ++i) {
      const bool ok = s->Put("v" + std::to_string(i));
      log.Add(std::string("put") + std::to_string(i) + (ok ? "" : " false"));
    }
    s->endPut_ = true;
  });
  std::string* first = nullptr;
  ASSERT_TRUE(stream.Peek(&first));
  ASSERT_TRUE(WaitUntil([&] { return log.Events().size() >= 2; }));
  Settle();
  // Two puts returned; the third filled the stream and waits.
  EXPECT_EQ((std::vector<std::string>{"put1", "put2"}), log.Events());
  EXPECT_EQ("v1", *first);  // still valid after the producer appended behind it
  std::string* again = nullptr;
  ASSERT_TRUE(stream.Peek(&again));
  // Peeking does not consume: the second look gives the same element at the same address.
  EXPECT_EQ(first, again);

  std::string item;
  ASSERT_TRUE(stream.Next(&item));
  EXPECT_EQ("v1", item);
  ASSERT_TRUE(stream.Next(&item));
  EXPECT_EQ("v2", item);
  ASSERT_TRUE(stream.Next(&item));
  EXPECT_EQ("v3", item);
  EXPECT_FALSE(stream.Next(&item));
  EXPECT_FALSE(stream.Peek(&first));
  // A plain "put3" shows that the parked Put returned true once the reader made room.
  EXPECT_EQ((std::vector<std::string>{"put1", "put2", "put3"}), log.Events());
}

TEST(StreamTest, ProducerWithoutItemsEndsTheStream) {
  // The producer returns without a Put and without setting endPut_; its return alone must end the
  // stream, and repeated reads must keep failing instead of blocking.
  knife::Stream<int> stream(1, [](knife::Stream<int>*) {});
  int item = 0;
  EXPECT_FALSE(stream.Next(&item));
  EXPECT_FALSE(stream.Next(&item));
}

TEST(StreamTest, DestructionReleasesABlockedProducer) {
  // Stays -1 while Put has not returned, then becomes 1 for success or 0 for a Put released by
  // destruction.
  std::atomic<int> putResult{-1};
  std::atomic<bool> producerReturned{false};
  {
    knife::Stream<int> stream(1, [&](knife::Stream<int>* s) {
      putResult = s->Put(7) ? 1 : 0;
      // Delays the producer's return, so a destructor that did not wait for it would leave the
      // flag below false.
      std::this_thread::sleep_for(milliseconds(20));
      producerReturned = true;
    });
    int* first = nullptr;
    ASSERT_TRUE(stream.Peek(&first));
    EXPECT_EQ(7, *first);
    Settle();
    EXPECT_EQ(-1, putResult.load());
  }
  EXPECT_EQ(0, putResult.load());
  EXPECT_TRUE(producerReturned.load());
}

TEST(QueueDeathTest, FatalChecks) {
  // This style runs the child from a fresh start of the test binary, which suits statements that
  // create threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        knife::AutoQueue<int> queue(1, [](bool* last) {
          *last = true;
          return 1;
        });
        queue.Next();
        queue.Next();
      },
      " E AutoQueue:[0-9]+:  \\[Check failed \\(!lastOneConsumed_\\) AutoQueue:[0-9]+\\]");
  EXPECT_DEATH(
      {
        knife::AutoQueue<int> queue(0, [](bool*) { return 1; });
        queue.Next();
      },
      "\\[Check failed \\(queueSize_ > 0\\) AutoQueue:[0-9]+\\]");
  EXPECT_DEATH(
      {
        knife::Stream<int> stream(2, [](knife::Stream<int>* s) {
          s->Put(1);
          // With capacity 2 the first Put does not fill the stream, so the producer gets here
          // without waiting and the next Put meets the closed stream.
          s->endPut_ = true;
          s->Put(2);
        });
        int item;
        while (stream.Next(&item)) {
        }
      },
      "\\[Check failed \\(!endPut_\\) Stream:[0-9]+\\]");
  // An empty stream already fails size < capacity for 0 and -1, so the first Put aborts; the
  // message carries both values, such as <0, -1>.
  for (int capacity : {0, -1}) {
    EXPECT_DEATH(
        {
          knife::Stream<int> stream(capacity, [](knife::Stream<int>* s) { s->Put(1); });
          int item;
          stream.Next(&item);
        },
        "E tav:  CHECK_OP\\(dataList_.size\\(\\), queueSize_, <\\) failed<0, " +
            std::to_string(capacity) + ">\\(Stream:[0-9]+ Put\\)");
  }
}

}  // namespace
