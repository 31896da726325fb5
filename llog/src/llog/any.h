// Type-erased value of the settings maps, event data and sample extras.
// A failed cast is a programming error: it is logged and thrown.
#pragma once

#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "llog/llog.h"

namespace tav {

class any {
 public:
  class placeholder {
   public:
    virtual ~placeholder() = default;
    virtual placeholder* clone() const = 0;
    virtual const std::type_info& type() const = 0;
  };

  template <typename T>
  class holder : public placeholder {
   public:
    explicit holder(const T& v) : held(v) {}
    explicit holder(T&& v) : held(std::move(v)) {}
    placeholder* clone() const override { return new holder(held); }
    const std::type_info& type() const override { return typeid(T); }
    T held;
  };

  any() = default;
  any(const any& other) : content_(other.content_ ? other.content_->clone() : nullptr) {}
  any(any&& other) noexcept : content_(std::move(other.content_)) {}
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, any>>>
  any(T&& value) : content_(new holder<D>(std::forward<T>(value))) {}  // NOLINT: implicit by design

  any& operator=(const any& other) {
    any(other).swap(*this);
    return *this;
  }
  any& operator=(any&& other) noexcept {
    content_ = std::move(other.content_);
    return *this;
  }
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, any>>>
  any& operator=(T&& value) {
    content_.reset(new holder<D>(std::forward<T>(value)));
    return *this;
  }

  void swap(any& other) noexcept { content_.swap(other.content_); }
  bool empty() const { return !content_; }
  const std::type_info& type() const { return content_ ? content_->type() : typeid(void); }

  // Used by any_cast; not part of the value interface.
  placeholder* content() const { return content_.get(); }

 private:
  std::unique_ptr<placeholder> content_;
};

namespace detail {
// Names are compared as text so that a type seen through different shared
// objects still matches.
template <typename T>
T* any_ptr(const any& operand) {
  const std::type_info& held = operand.type();
  const std::type_info& want = typeid(T);
  if (std::strcmp(held.name(), want.name()) != 0) {
    LLOG_AT("any", "any_cast", kLogE)
        << "any_cast badcast. name: " << want.name() << ", " << held.name();
    throw std::bad_cast();
  }
  return &static_cast<any::holder<T>*>(operand.content())->held;
}
}  // namespace detail

// Value form returns a copy; reference form (T = U&) a reference into the holder.
template <typename T>
T any_cast(const any& operand) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  return *detail::any_ptr<U>(operand);
}

}  // namespace tav
