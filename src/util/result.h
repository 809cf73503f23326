// Result<T, E>: a value or an error, the way errors cross module boundaries.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {

// Marks a value as an error, so that a Result<std::string, std::string> can tell which of the two
// it is given.
template <typename E>
struct Err {
  E error;
};

// Decays the type, so the Err owns its error even when given an lvalue.
template <typename E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
// Turns a literal into an owned std::string instead of keeping a pointer; `e` must not be null.
inline Err<std::string> err(const char* e) { return Err<std::string>{std::string(e)}; }

struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Picks the alternative by index, since T and E may be the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The caller checks ok() first. With asserts compiled out, std::get throws
  // std::bad_variant_access for the wrong alternative.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Copies the held value; `fallback` is converted to T only when there is an error.
  template <typename U>
  T value_or(U&& fallback) const& { return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback)); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  // Starts as success, so `return {};` reports success; E must be default-constructible for e_.
  Result() = default;
  template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> e) : ok_(false), e_(E(std::move(e.error))) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { assert(!ok_); return e_; }
  E&& error() && { assert(!ok_); return std::move(e_); }

 private:
  bool ok_ = true;
  E e_{};
};

using Status = Result<void, std::string>;

}  // namespace zv
