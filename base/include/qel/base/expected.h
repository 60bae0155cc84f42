// A small expected<T, E>: the one error model of every layer.
//
// std::expected is visible to g++ 12 in C++23 mode but not to clang 14/16 with
// the same standard library, and the code must build with both, so we keep our
// own. The surface follows std::expected closely enough that switching later is
// a rename.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qel {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Shorthand for the common case of a text error.
inline Unexpected<std::string> fail(std::string text) {
  return Unexpected<std::string>(std::move(text));
}

template <class T, class E = std::string>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Expected> &&
                                              !std::is_same_v<std::decay_t<U>, Unexpected<E>>,
                                          int> = 0>
  Expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
  Expected(const Unexpected<G>& error) : storage_(std::in_place_index<1>, E(error.error())) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Expected(Unexpected<G>&& error) : storage_(std::in_place_index<1>, E(std::move(error).error())) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value() && "Expected::value() on an error");
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(has_value() && "Expected::value() on an error");
    return std::get<0>(storage_);
  }
  T&& value() && {
    assert(has_value() && "Expected::value() on an error");
    return std::get<0>(std::move(storage_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value() && "Expected::error() on a value");
    return std::get<1>(storage_);
  }
  E&& error() && {
    assert(!has_value() && "Expected::error() on a value");
    return std::get<1>(std::move(storage_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
  Expected(const Unexpected<G>& error) : error_(E(error.error())), failed_(true) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Expected(Unexpected<G>&& error) : error_(E(std::move(error).error())), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& {
    assert(failed_ && "Expected::error() on a value");
    return error_;
  }
  E&& error() && {
    assert(failed_ && "Expected::error() on a value");
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

// A failure that carries only a text: the layers' Status.
using Status = Expected<void, std::string>;
template <class T>
using Result = Expected<T, std::string>;

inline Status ok() {
  return {};
}

}  // namespace qel

// QEL_TRY(expr): returns the error of `expr` from the enclosing function.
#define QEL_TRY(expr)                                               \
  do {                                                              \
    auto&& qel_try_result_ = (expr);                                \
    if (!qel_try_result_.has_value())                               \
      return ::qel::unexpected(std::move(qel_try_result_).error()); \
  } while (false)

#define QEL_CONCAT_INNER_(a, b) a##b
#define QEL_CONCAT_(a, b) QEL_CONCAT_INNER_(a, b)

// QEL_TRY_ASSIGN(lhs, expr): `lhs = *expr` or return its error.
#define QEL_TRY_ASSIGN(lhs, expr) QEL_TRY_ASSIGN_IMPL_(QEL_CONCAT_(qel_try_, __LINE__), lhs, expr)
#define QEL_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                              \
  auto tmp = (expr);                                                      \
  if (!tmp.has_value()) return ::qel::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
