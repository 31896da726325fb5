#pragma once
// A real video export held on the exporter's own thread at its first progress
// report, so that it is surely writing, until it is cancelled or let go.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "models/runnable_exporter.h"
#include "project/rendering/project_exporter.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {

class HeldExporter : public RunnableExporter {
 public:
  using RunnableExporter::RunnableExporter;
  ~HeldExporter() override {
    letGo();
    wait();
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    goOn_ = true;
    changed_.notify_all();
  }
  // Whether the export reached its first progress report within the limit.
  bool waitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kHangLimitMs), [this] { return held_; });
  }
  void cancelExporter() override {
    RunnableExporter::cancelExporter();
    letGo();
  }

 protected:
  void renderVideo() override {
    // The job publishes its exporter once made; the report is caught on
    // the thread that sends it.
    std::thread watch([this] {
      std::shared_ptr<ProjectExporter> exporter;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
      while (!(exporter = currentExporter()) && !finished && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      if (!exporter) return;
      connect(
          exporter.get(), &ProjectExporter::progressChanged, exporter.get(),
          [this](double) {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return goOn_; });
          },
          Qt::DirectConnection);
    });
    RunnableExporter::renderVideo();
    watch.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool goOn_ = false;
};

}  // namespace zelvo::test
