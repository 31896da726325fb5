/*
 * Keeps an object alive through the count stored in the object itself: copying adds a reference,
 * moving transfers one, and destruction or invalidate gives it back.
 */
#pragma once
#include <cstddef>
#include <utility>

namespace Lumen {

// Counted reference to an object deriving from RefCounted.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* p) : p_(p) { retain(); }
  Ptr(const Ptr& rhs) : p_(rhs.p_) { retain(); }
  Ptr(Ptr&& rhs) noexcept : p_(rhs.p_) { rhs.p_ = nullptr; }
  template <class U>
  Ptr(const Ptr<U>& rhs) : p_(rhs.get()) { retain(); }
  ~Ptr() { drop(); }

  Ptr& operator=(const Ptr& rhs) {
    // The new object is retained before the old one is released, because the old one may hold the
    // last other reference to it.
    if (rhs.p_ != p_) {
      T* old = p_;
      p_ = rhs.p_;
      retain();
      if (old) old->release();
    }
    return *this;
  }
  Ptr& operator=(Ptr&& rhs) noexcept {
    if (this != &rhs) {
      drop();
      p_ = rhs.p_;
      rhs.p_ = nullptr;
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool isValid() const { return p_ != nullptr; }
  void invalidate() { drop(); }
  bool operator==(const Ptr& rhs) const { return p_ == rhs.p_; }
  bool operator!=(const Ptr& rhs) const { return p_ != rhs.p_; }

 private:
  void retain() {
    if (p_) p_->addRef();
  }
  void drop() {
    if (p_) {
      T* old = p_;
      // Cleared before the release, so a destructor that reaches this Ptr again finds it null.
      p_ = nullptr;
      old->release();
    }
  }
  T* p_ = nullptr;
};

}  // namespace Lumen
