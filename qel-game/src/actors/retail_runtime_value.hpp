#pragma once

// Values carried over from the first release's runtime records, where the
// system may not know a value yet: unresolved, or known. A value whose type is
// itself optional has three states: unresolved, known absent, known present.
// (Part of the entity collision state module; kept apart so that every module
// can use it without the collision records.)

#include <optional>
#include <utility>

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

}  // namespace qel_game::entity_collision_state
