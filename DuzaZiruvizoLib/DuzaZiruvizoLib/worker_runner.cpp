#include "DuzaZiruvizoLib/worker_runner.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {
namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const std::function<void(int)>>& hookSlot() {
  static std::shared_ptr<const std::function<void(int)>> hook;
  return hook;
}

std::shared_ptr<const std::function<void(int)>> currentHook() {
  std::lock_guard<std::mutex> lock(hookMutex());
  return hookSlot();
}

// Threads kept between calls: a pass of a few milliseconds on eight threads
// lost a good part of its time starting them. A call takes idle threads and
// starts new ones only when none is idle, so calls made from inside a worker
// or from several threads at once never wait for each other.
class Pool {
 public:
  static Pool& instance() {
    static const bool registered = [] {
      // A forked child has only the forking thread: it starts a pool of its
      // own, the parent's kept reachable.
      pthread_atfork(nullptr, nullptr, [] {
        static Pool* parents = nullptr;
        parents = current().exchange(new Pool);
        (void)parents;
      });
      return true;
    }();
    (void)registered;
    return *current().load();
  }

  // Runs task on an idle thread or a new one; throws what starting a thread throws.
  void post(std::function<void()> task) {
    Worker* w = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        w = idle_.back();
        idle_.pop_back();
      }
    }
    if (w != nullptr) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->task = std::move(task);
      }
      w->wake.notify_one();
      return;
    }
    auto fresh = std::make_unique<Worker>();
    fresh->task = std::move(task);
    std::thread(&Pool::loop, this, fresh.get()).detach();
    fresh.release();  // owned by its thread from here on
  }

 private:
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> task;
  };

  // Never destroyed: detached threads may still wait on it at exit.
  static std::atomic<Pool*>& current() {
    static std::atomic<Pool*> pool{new Pool};
    return pool;
  }

  static constexpr size_t kMaxIdle = 64;

  void loop(Worker* w) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->wake.wait(lock, [w] { return static_cast<bool>(w->task); });
        task.swap(w->task);
      }
      task();
      task = nullptr;  // the caller's captures go before the thread is offered again
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() >= kMaxIdle) break;
      idle_.push_back(w);
    }
    delete w;
  }

  std::mutex mutex_;
  std::vector<Worker*> idle_;
};

}  // namespace

void setWorkerStartHookForTest(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hookSlot() = hook ? std::make_shared<const std::function<void(int)>>(std::move(hook)) : nullptr;
}

std::vector<RowBand> splitRows(int rows, int threads, BandRule rule) {
  std::vector<RowBand> bands;
  if (rows <= 0 || threads <= 0) return bands;
  if (rule == BandRule::kRemainderToLast) {
    const int b = rows / threads;
    for (int t = 0; t < threads; ++t) {
      const int begin = t * b;
      bands.push_back({begin, t == threads - 1 ? rows : begin + b});
    }
  } else {
    const int b = (rows + threads - 1) / threads;
    for (int t = 0; t < threads && t * b < rows; ++t) {
      bands.push_back({t * b, std::min(rows, (t + 1) * b)});
    }
  }
  return bands;
}

namespace {

// runWorkers, calling stop() as soon as a start fails, before the started
// workers are waited for.
void runWorkersStopping(int count, const std::function<void(int)>& body, const std::function<void()>& stop) {
  if (count <= 0) return;
  const auto hook = currentHook();
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
  std::exception_ptr error;
  std::exception_ptr startError;
  for (int i = 0; i < count; ++i) {
    try {
      if (hook) (*hook)(i);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++pending;
      }
      try {
        Pool::instance().post([&, i] {
          std::exception_ptr failed;
          try {
            body(i);
          } catch (...) {
            failed = std::current_exception();
          }
          // Notified under the lock: the caller cannot return, and take these
          // off its stack, before this worker is done with them.
          std::lock_guard<std::mutex> lock(mutex);
          if (failed && !error) error = failed;
          if (--pending == 0) done.notify_all();
        });
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        --pending;
        throw;
      }
    } catch (...) {
      startError = std::current_exception();
      if (stop) stop();
      break;
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
  }
  if (startError) std::rethrow_exception(startError);
  if (error) std::rethrow_exception(error);
}

}  // namespace

void runWorkers(int count, const std::function<void(int)>& body) { runWorkersStopping(count, body, nullptr); }

void runTiles(int count, int threads, const std::function<void(int tile)>& body) {
  if (count <= 0 || threads <= 0) return;
  std::atomic<int> next{0};
  // A failed start or a throwing tile ends the handing out: the tiles already
  // taken finish, no other begins.
  auto stop = [&] { next.store(count); };
  runWorkersStopping(
      std::min(threads, count),
      [&](int) {
        for (int t = next.fetch_add(1); t < count; t = next.fetch_add(1)) {
          try {
            body(t);
          } catch (...) {
            stop();
            throw;
          }
        }
      },
      stop);
}

void runBands(int rows, int threads, BandRule rule, const std::function<void(const RowBand&)>& body) {
  const std::vector<RowBand> bands = splitRows(rows, threads, rule);
  runWorkers(static_cast<int>(bands.size()), [&](int i) { body(bands[i]); });
}

}  // namespace tav
