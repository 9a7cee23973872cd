#pragma once

#include <algorithm>
#include <initializer_list>
#include <type_traits>

namespace qel_core {

// Whether `value` is one of a short list: the tables of types, indices and
// families that construction and scheduling code test against are written
// inline at the test. The list takes the value's type, so that literal lists
// convert to it.
template <class T>
constexpr bool one_of(const T& value, std::initializer_list<std::type_identity_t<T>> set) {
  return std::ranges::find(set, value) != set.end();
}

}  // namespace qel_core
