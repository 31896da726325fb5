/*
 * Stores a value in a heap-allocated Derived<T> behind a Base pointer and remembers its type_info
 * beside it. AnyCast compares that type_info first, which is what makes its static_cast valid.
 * Copying clones the held value through the virtual copy, and moving hands over the holder. An Any
 * without a value has type void and a null holder.
 */
#pragma once
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Core/Assertion.h"

namespace Lumen {

// A value of any copyable type; reading it as another type is a fatal error.
class Any {
 public:
  Any() = default;
  // The constraint keeps a non-const Any from being wrapped in another Any instead of copied.
  // Types decay, so a string literal is held as const char*.
  template <class T, class = std::enable_if_t<!std::is_same<std::decay_t<T>, Any>::value>>
  Any(T&& value)
      : type(&typeid(std::decay_t<T>)),
        holder(new Derived<std::decay_t<T>>(std::forward<T>(value))) {}
  Any(const Any& rhs) : type(rhs.type), holder(rhs.holder ? rhs.holder->copy() : nullptr) {}
  Any(Any&& rhs) noexcept : type(rhs.type), holder(std::move(rhs.holder)) {
    rhs.type = &typeid(void);
  }
  Any& operator=(const Any& rhs) {
    if (this != &rhs) {
      type = rhs.type;
      holder.reset(rhs.holder ? rhs.holder->copy() : nullptr);
    }
    return *this;
  }
  Any& operator=(Any&& rhs) noexcept {
    if (this != &rhs) {
      type = rhs.type;
      holder = std::move(rhs.holder);
      rhs.type = &typeid(void);
    }
    return *this;
  }

  template <class U>
  bool Is() const {
    return *type == typeid(U);
  }
  bool Empty() const { return holder == nullptr; }

  template <class U>
  const U& AnyCast() const {
    // The type must match exactly: a stored int 16 cannot be read as double.
    LUMEN_ASSERT(Is<U>());
    return static_cast<const Derived<U>*>(holder.get())->value;
  }
  template <class U>
  U& AnyCast() {
    LUMEN_ASSERT(Is<U>());
    return static_cast<Derived<U>*>(holder.get())->value;
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual Base* copy() const = 0;
  };
  template <class T>
  struct Derived : Base {
    template <class V>
    explicit Derived(V&& v) : value(std::forward<V>(v)) {}
    Base* copy() const override { return new Derived<T>(value); }
    T value;
  };

  const std::type_info* type = &typeid(void);
  std::unique_ptr<Base> holder;
};

}  // namespace Lumen
