// A value or an error. Commands answer with these: the error's text becomes the rejection of the
// page's call, so it is the exact text a page sees. An error type other than Error carries what
// a caller decides on (a kind) beside that text, and turns into a plain Error where it is passed
// on as an answer.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  // An error of another type that converts to E, so that a typed error passes on as an answer.
  template <class Other>
    requires(!std::same_as<Other, E> && !std::convertible_to<Other, T> && std::convertible_to<Other, E>)
  Result(Other e) : v_(std::in_place_index<1>, E(std::move(e))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error's text.
  const std::string& error() const { return failure().text; }
  // The error itself.
  const E& failure() const { return std::get<1>(v_); }
  E take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E e) : err_(std::move(e)), failed_(true) {}
  template <class Other>
    requires(!std::same_as<Other, E> && std::convertible_to<Other, E>)
  Result(Other e) : err_(E(std::move(e))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.text; }
  const E& failure() const { return err_; }
  E take_error() && { return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

}  // namespace platform
