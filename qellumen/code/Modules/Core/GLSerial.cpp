#include "Core/GLSerial.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Core/Log.h"

namespace Lumen {
namespace GLSerial {

namespace {
std::atomic<bool> active{false};
std::recursive_mutex& Mutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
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
  Mutex().lock();
  ++depth;
  return true;
}

void Unlock() {
  --depth;
  Mutex().unlock();
}

Released::Released() : depth_(depth) {
  for (int i = 0; i < depth_; i++) Mutex().unlock();
  depth = 0;
}

Released::~Released() {
  for (int i = 0; i < depth_; i++) Mutex().lock();
  depth = depth_;
}

int HeldDepth() { return depth; }

}  // namespace GLSerial
}  // namespace Lumen
