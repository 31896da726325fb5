// Type-erased result of a job's work function. Unlike tav::any, a type
// mismatch on AnyCast is a programming error that aborts.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "llog/llog.h"

namespace knife {

class Any {
 public:
  class Base {
   public:
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> Clone() const = 0;
  };

  template <typename T>
  class Derived : public Base {
   public:
    template <typename V>
    explicit Derived(V&& v) : value(std::forward<V>(v)) {}
    std::unique_ptr<Base> Clone() const override { return std::make_unique<Derived<T>>(value); }
    T value;
  };

  Any() = default;
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Any>>>
  Any(T&& value)  // NOLINT: implicit so a work function can return any value
      : content_(std::make_unique<Derived<D>>(std::forward<T>(value))), type_(&typeid(D)) {}

  Any(const Any& other)
      : content_(other.content_ ? other.content_->Clone() : nullptr), type_(other.type_) {}
  Any(Any&& other) noexcept : content_(std::move(other.content_)), type_(other.type_) {
    other.type_ = &typeid(void);
  }
  Any& operator=(const Any& other) {
    Any(other).Swap(*this);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    Any(std::move(other)).Swap(*this);
    return *this;
  }
  ~Any() = default;

  void Swap(Any& other) noexcept {
    content_.swap(other.content_);
    std::swap(type_, other.type_);
  }
  bool IsEmpty() const { return !content_; }
  const std::type_info& Type() const { return *type_; }

  // Identity of the type information object, not its name.
  template <typename U>
  bool Is() const {
    return type_ == &typeid(U);
  }

  template <typename U>
  U& AnyCast() {
    LLOG_CHECK_AT(Is<U>(), "Any", "AnyCast");
    return static_cast<Derived<U>*>(content_.get())->value;
  }
  template <typename U>
  const U& AnyCast() const {
    LLOG_CHECK_AT(Is<U>(), "Any", "AnyCast");
    return static_cast<const Derived<U>*>(content_.get())->value;
  }

 private:
  std::unique_ptr<Base> content_;
  const std::type_info* type_ = &typeid(void);
};

}  // namespace knife
