#include "qel_core/built_in_place.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace qel_core::built_in_place_test {
namespace {

// A value that can be neither copied nor moved: it compiles into a variant
// or optional only when it is built in the storage itself.
struct Pinned {
  int value = 0;
  explicit Pinned(int v) : value(v) {}
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
};

TEST(BuiltInPlace, AValueIsBuiltInItsHoldersOwnStorage) {
  int calls = 0;
  const auto make = [&calls] {
    ++calls;
    return Pinned(7);
  };
  std::variant<int, Pinned> held(std::in_place_type<Pinned>, BuiltInPlace{make});
  ASSERT_TRUE(std::holds_alternative<Pinned>(held));
  EXPECT_EQ(std::get<Pinned>(held).value, 7);

  std::optional<Pinned> maybe;
  maybe.emplace(BuiltInPlace{[] { return Pinned(9); }});
  ASSERT_TRUE(maybe.has_value());
  EXPECT_EQ(maybe->value, 9);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qel_core::built_in_place_test
