#pragma once

#include <type_traits>

namespace qel_core {

// A value built straight into the storage of the variant or optional that
// takes it: `std::variant<…, T> v(std::in_place_type<T>, BuiltInPlace{[&] {
// return T{…}; }})`. The lambda's result initialises the storage itself,
// where handing in `T{…}` builds a temporary and copies it across — a cost
// that shows for large alternatives built on every call.
template <class F>
struct BuiltInPlace {
  F make;
  operator std::invoke_result_t<F&>() { return make(); }
};
template <class F>
BuiltInPlace(F) -> BuiltInPlace<F>;

}  // namespace qel_core
