// Result<T>: the value of an operation that can fail with an operating-system error.
//
// Platform calls return either a value or the std::error_code that explains why there is
// none; callers that cannot go on turn the code into a message with describe_error().
#pragma once

#include <cassert>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(std::error_code error) : state_(std::in_place_index<1>, error) {
    assert(error && "a failed result needs a non-zero error");
  }

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` for a failed result.
  T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

  // The error of a failed result; an empty code for a value.
  std::error_code error() const noexcept {
    return has_value() ? std::error_code{} : std::get<1>(state_);
  }

 private:
  // Either the value or the reason there is none.
  std::variant<T, std::error_code> state_;
};

}  // namespace platform
