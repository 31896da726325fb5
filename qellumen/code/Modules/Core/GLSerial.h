#pragma once

// Mesa's software rasteriser (llvmpipe, 22.3 here) looks through the pending
// scenes of every context of the process whenever one context maps a
// resource (a texture upload, a read-back, a copy), under a lock that the
// threads building and retiring those scenes never take. A thread in GL
// beside another can so read a scene whose memory was just reused, and
// crash. With that driver, the GL work of all threads goes one at a time
// through this lock; with any other driver it does nothing.
namespace Lumen {
namespace GLSerial {

// The GL_RENDERER string of a context just made current; the first one that
// names a software rasteriser with the fault turns the lock on for good.
void NoteRenderer(const char* renderer);
bool Active();

// Recursive. Lock returns whether it took the lock; only then may Unlock
// follow.
bool Lock();
void Unlock();

class Scope {
 public:
  Scope() : locked_(Lock()) {}
  ~Scope() {
    if (locked_) Unlock();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool locked_;
};

// For a wait on another thread that needs the lock (joining it): whatever
// this thread holds is given up for the wait and taken back after it.
class Released {
 public:
  Released();
  ~Released();
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;

 private:
  int depth_;
};

// How deep this thread holds the lock.
int HeldDepth();

}  // namespace GLSerial
}  // namespace Lumen
