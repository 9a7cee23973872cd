#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace qel_core {

// An optional value held as a present flag beside the value itself, for the
// small records a hot path builds afresh on every call. It reads and writes
// as `std::optional` does (has_value, bool, *, ->, value_or, emplace, reset,
// `= value`, `= std::nullopt`, `= {}`, comparison), but building one is
// building two plain members, so a record holding some is built member by
// member where it lives. (GCC clears the whole of a record before building
// it in place when one member is built by a constructor call, as a
// `std::optional` is, and another is a constant or left to its default: on
// every call, the record's full size, most of it written again straight
// after.)
//
// Empty, it holds a value-initialised `T`: copies and comparisons never read
// an unset value. For trivially copyable values, which it copies as they
// copy.
template <class T>
  requires(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>)
class PlainOptional {
 public:
  using value_type = T;

  constexpr PlainOptional() noexcept = default;
  constexpr PlainOptional(std::nullopt_t) noexcept {}
  constexpr PlainOptional(const T& value) noexcept : value_(value), present_(true) {}
  // From a `std::optional` of the same value, for values kept in one elsewhere.
  constexpr PlainOptional(const std::optional<T>& other) noexcept
      : value_(other ? *other : T{}), present_(other.has_value()) {}

  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    value_ = T(std::forward<Args>(args)...);
    present_ = true;
    return value_;
  }
  constexpr void reset() noexcept {
    value_ = T{};
    present_ = false;
  }

  constexpr bool has_value() const noexcept { return present_; }
  constexpr explicit operator bool() const noexcept { return present_; }

  // Read only when present, as with `std::optional`.
  constexpr T& operator*() noexcept { return value_; }
  constexpr const T& operator*() const noexcept { return value_; }
  constexpr T* operator->() noexcept { return &value_; }
  constexpr const T* operator->() const noexcept { return &value_; }

  template <class U>
  constexpr T value_or(U&& fallback) const {
    return present_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

  friend constexpr bool operator==(const PlainOptional& a, const PlainOptional& b)
    requires std::equality_comparable<T>
  {
    return a.present_ == b.present_ && (!a.present_ || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const PlainOptional& a, std::nullopt_t) noexcept { return !a.present_; }
  friend constexpr bool operator==(const PlainOptional& a, const T& b)
    requires std::equality_comparable<T>
  {
    return a.present_ && a.value_ == b;
  }

 private:
  T value_{};
  bool present_ = false;
};

template <class T>
PlainOptional(T) -> PlainOptional<T>;

}  // namespace qel_core
