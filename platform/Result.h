// The one way a recoverable failure travels between functions: a Result<T>
// holds either the value or an Error (a code and a message for people).
//
//   Result<FatGeometry> ReadFatGeometry(BlockDevice& device);
//
//   Result<Report> Analyze(BlockDevice& device) {
//     auto geometry = TRY(ReadFatGeometry(device));  // returns the Error early
//     ...
//   }
//
// The code is an errno value (ENOENT, EIO, EINVAL for data that is not what
// it should be, ...). Windows error codes stay inside the emulated Windows
// interfaces that return them; the engine's error state is fed from a
// Result at the boundary where the engine meets the platform.
//
// Programmer errors are not Results: they are asserted.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zarnix {

struct Error {
  int code = EIO;        // errno value; never 0
  std::string message;   // whole sentence fragment: what failed and why

  // "what: strerror(code)".
  static Error FromErrno(int code, std::string_view what);
  // EINVAL with the message as given: for data that breaks a format's rules.
  static Error Invalid(std::string message);
  static Error WithCode(int code, std::string message);

  // The same error with "context: " in front of its message.
  Error Prefixed(std::string_view context) const&;
  Error Prefixed(std::string_view context) &&;
};

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cvref_t<T>, Error>, "a Result never holds an Error as value");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // For TRY: the error, moved out, so the caller can return it.
  Error release_error() { return std::get<1>(std::move(state_)); }
  T release_value() { return std::get<0>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }
  Error release_error() { return std::move(error_); }
  void release_value() {}

 private:
  Error error_;
  bool failed_ = false;
};

// Success of a Result<void>, for readability at the return site.
inline Result<void> Ok() { return {}; }

}  // namespace zarnix

// Evaluates a Result expression; on failure returns its Error from the
// enclosing function (whose return type must be constructible from Error),
// otherwise yields the value. Uses a statement expression (GCC and Clang).
#define TRY(expr)                                              \
  ({                                                           \
    auto _zarnix_try_result = (expr);                          \
    if (!_zarnix_try_result.ok()) {                            \
      return _zarnix_try_result.release_error();               \
    }                                                          \
    _zarnix_try_result.release_value();                        \
  })
