#pragma once

// Values carried over from the first release's runtime records, where the
// system may not know a value yet: unresolved, or known. A value whose type is
// itself optional has three states: unresolved, known absent, known present.
// (Part of the entity collision state module; kept apart so that every module
// can use it without the collision records.)

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "qel_core/change_stamp.hpp"

namespace qel_game::entity_collision_state {

template <class T>
class RetailRuntimeValue {
 public:
  constexpr RetailRuntimeValue() = default;  // unresolved

  static constexpr RetailRuntimeValue unresolved() { return {}; }
  static constexpr RetailRuntimeValue known(T value) { return RetailRuntimeValue(std::move(value)); }

  constexpr bool is_known() const { return value_.has_value(); }
  constexpr bool is_unresolved() const { return !value_.has_value(); }
  // The known value, or null while unresolved.
  constexpr const T* known_value() const { return value_ ? &*value_ : nullptr; }
  constexpr T* known_value() { return value_ ? &*value_ : nullptr; }

  // Unresolved values are equal; known ones compare by value.
  friend constexpr bool operator==(const RetailRuntimeValue&, const RetailRuntimeValue&) = default;

 private:
  constexpr explicit RetailRuntimeValue(T value) : value_(std::in_place, std::move(value)) {}

  std::optional<T> value_;
};

// A value of the same kind whose readers may ask whether it was written
// since they read it: its stamp changes with every assignment and every
// writable access (taking `known_value()` of a writable holder counts as a
// write, whether or not the caller writes). It reads as the plain value
// (it converts to a const reference of it) and compares by its value.
template <class T>
class StampedRetailRuntimeValue {
 public:
  using Value = RetailRuntimeValue<T>;

  // Every assignment, like every copy, draws a fresh stamp.
  StampedRetailRuntimeValue() = default;
  StampedRetailRuntimeValue(const Value& value) : value_(value) {}  // NOLINT: reads as the value
  StampedRetailRuntimeValue(Value&& value) : value_(std::move(value)) {}  // NOLINT: reads as the value
  // A plain value assigned is written in place: one fresh stamp, and no
  // holder made on the way. (A template, so that `= {}` still means an empty
  // holder.)
  template <class V>
    requires std::same_as<std::remove_cvref_t<V>, Value>
  StampedRetailRuntimeValue& operator=(V&& value) {
    stamp_.bump();
    value_ = std::forward<V>(value);
    return *this;
  }

  static Value unresolved() { return Value::unresolved(); }
  static Value known(T value) { return Value::known(std::move(value)); }

  bool is_known() const { return value_.is_known(); }
  bool is_unresolved() const { return value_.is_unresolved(); }
  const T* known_value() const { return value_.known_value(); }
  T* known_value() {
    stamp_.bump();
    return value_.known_value();
  }
  const Value& value() const { return value_; }
  operator const Value&() const { return value_; }  // NOLINT: reads as the value

  // Changes with every write; see `qel_core::ChangeStamp`.
  std::uint64_t stamp() const { return stamp_.value(); }

  friend bool operator==(const StampedRetailRuntimeValue& a, const StampedRetailRuntimeValue& b) {
    return a.value_ == b.value_;
  }
  friend bool operator==(const StampedRetailRuntimeValue& a, const Value& b) { return a.value_ == b; }

 private:
  Value value_;
  qel_core::ChangeStamp stamp_;
};

}  // namespace qel_game::entity_collision_state
