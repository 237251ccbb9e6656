/*
 * A function returns either its plain value or what fail() makes, and both convert implicitly into
 * Result. The caller tests ok() before it reads value() or error(), and the variant's index is the
 * only record of which side is held. The accessors assert that order; with NDEBUG the assert is
 * gone and std::get throws std::bad_variant_access on the wrong side.
 */
#pragma once
// A value or an error, passed back across module boundaries instead of throwing.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qarvo::codec {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* error) { return {std::string(error)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Built by index, not by type, so T and E may both be std::string without ambiguity.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure<E> failure) : v_(std::in_place_index<1>, std::move(failure.error)) {}
  template <class U>
  requires(!std::is_same_v<U, E> && std::is_constructible_v<E, U>) Result(Failure<U> failure)
      : v_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& take_error() {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Done {};

template <class E = std::string>
using Status = Result<Done, E>;

}  // namespace qarvo::codec
