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
// The same of a record's stamped word, read as its value.
template <class T, class Site>
class StampedWord;
template <class T, class Site>
constexpr bool one_of(const StampedWord<T, Site>& word, std::initializer_list<std::type_identity_t<T>> set) {
  return one_of(word.value(), set);
}

}  // namespace qel_core
