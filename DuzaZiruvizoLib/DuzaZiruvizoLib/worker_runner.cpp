#include "DuzaZiruvizoLib/worker_runner.h"

#include <algorithm>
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

void runWorkers(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  const auto hook = currentHook();
  std::vector<std::thread> threads;
  threads.reserve(count);
  std::mutex errorMutex;
  std::exception_ptr error;
  std::exception_ptr startError;
  for (int i = 0; i < count; ++i) {
    try {
      if (hook) (*hook)(i);
      threads.emplace_back([&, i] {
        try {
          body(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(errorMutex);
          if (!error) error = std::current_exception();
        }
      });
    } catch (...) {
      startError = std::current_exception();
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (startError) std::rethrow_exception(startError);
  if (error) std::rethrow_exception(error);
}

void runBands(int rows, int threads, BandRule rule, const std::function<void(const RowBand&)>& body) {
  const std::vector<RowBand> bands = splitRows(rows, threads, rule);
  runWorkers(static_cast<int>(bands.size()), [&](int i) { body(bands[i]); });
}

}  // namespace tav
