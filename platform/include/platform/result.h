#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// Why an operation failed: the words for the user and, where the failure came from a system
// call, its errno (0 where there is none), so that a caller can decide by the number and
// never has to read the words.
struct Error {
  std::string message;
  int error_number = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

// Shorthand for returning a failure from a function that returns a Result.
[[nodiscard]] inline Error Fail(std::string message, int error_number = 0) {
  return Error{std::move(message), error_number};
}

// The value of an operation that can fail, or why it failed. The build cannot rely on
// std::expected (C++23, and clang 14's library lacks it), so this is a small one of ours.
template <typename T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a function returns its value as is
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a function returns Fail(...) as is
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  [[nodiscard]] T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Why it failed; only when !ok().
  [[nodiscard]] const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

// An operation that gives nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a function returns Fail(...) as is
  Result(Error error) : failed_(true), error_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Why it failed; only when !ok().
  [[nodiscard]] const Error& error() const {
    assert(!ok());
    return error_;
  }

 private:
  bool failed_ = false;
  Error error_;
};

// The success of a Result<void>, named so that `return Ok();` reads as what it means.
[[nodiscard]] inline Result<void> Ok() { return {}; }

}  // namespace platform
