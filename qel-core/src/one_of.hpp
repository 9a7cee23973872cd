#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace qel_core {

// Whether `value` is one of a short list: the tables of types and indices that
// construction code tests against are written inline at the test.
constexpr bool one_of(std::uint64_t value, std::initializer_list<std::uint64_t> set) {
  return std::ranges::find(set, value) != set.end();
}

}  // namespace qel_core
