#include "Core/GLSerial.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Core/Log.h"

namespace Lumen {
namespace GLSerial {

namespace {
std::atomic<bool> active{false};

// Recursive, and first come first served: the render thread, always late on
// a software rasteriser, starts its next frame as soon as it ends one, and
// an unfair lock would hand it back to it again and again while the texture
// loader and the GUI wait.
class TicketLock {
 public:
  void Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serving_++;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

TicketLock& Tickets() {
  static TicketLock* tickets = new TicketLock();
  return *tickets;
}
thread_local int depth = 0;
}  // namespace

void NoteRenderer(const char* renderer) {
  if (renderer == nullptr || active.load()) return;
  if (std::strstr(renderer, "llvmpipe") == nullptr) return;
  if (!active.exchange(true)) {
    Log::Info("GL renderer '%s': GL work of all threads is serialised\n", renderer);
  }
}

bool Active() { return active.load(); }

bool Lock() {
  if (!active.load()) return false;
  if (depth++ == 0) Tickets().Lock();
  return true;
}

void Unlock() {
  if (--depth == 0) Tickets().Unlock();
}

Released::Released() : depth_(depth) {
  if (depth_ > 0) Tickets().Unlock();
  depth = 0;
}

Released::~Released() {
  if (depth_ > 0) Tickets().Lock();
  depth = depth_;
}

int HeldDepth() { return depth; }

}  // namespace GLSerial
}  // namespace Lumen
