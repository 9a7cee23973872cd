#include "qel_core/plain_optional.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace qel_core::plain_optional_test {
namespace {

struct Pair {
  std::int32_t rate = 0;
  std::int32_t limit = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

using Held = PlainOptional<Pair>;

static_assert(std::is_trivially_copyable_v<Held>, "copied as its value is copied");
static_assert(sizeof(PlainOptional<std::uint16_t>) == 4, "a flag beside the value, nothing more");

// Filling, reading, writing through and emptying, as with std::optional.
TEST(PlainOptional, ReadsAndWritesAsAnOptional) {
  Held held;
  EXPECT_FALSE(held);
  EXPECT_FALSE(held.has_value());
  EXPECT_EQ(held, std::nullopt);
  EXPECT_EQ(held.value_or(Pair{7, 8}), (Pair{7, 8}));

  held = Pair{3, 4};
  ASSERT_TRUE(held);
  EXPECT_EQ(held->rate, 3);
  (*held).limit = 9;
  EXPECT_EQ(held, (Pair{3, 9}));
  EXPECT_EQ(held.value_or(Pair{7, 8}), (Pair{3, 9}));

  Pair& made = held.emplace(5, 6);
  EXPECT_EQ(&made, &*held);
  EXPECT_EQ(*held, (Pair{5, 6}));

  held.reset();
  EXPECT_FALSE(held);
  held = Pair{1, 1};
  held = std::nullopt;
  EXPECT_FALSE(held);
  held = Pair{1, 1};
  held = {};
  EXPECT_FALSE(held) << "`= {}` empties it, as it does an optional";

  // From a std::optional of the same value, present or not.
  EXPECT_EQ(Held(std::optional<Pair>(Pair{2, 3})), (Pair{2, 3}));
  EXPECT_EQ(Held(std::optional<Pair>()), std::nullopt);
}

// A present false is not an empty flag: the value and the flag are apart.
TEST(PlainOptional, KeepsAFalseValueApartFromEmpty) {
  PlainOptional<bool> flag = false;
  EXPECT_TRUE(flag.has_value());
  EXPECT_FALSE(*flag);
  EXPECT_EQ(flag, false);
  EXPECT_NE(flag, true);
  EXPECT_NE(flag, std::nullopt);
  EXPECT_NE(flag, PlainOptional<bool>());
  flag.reset();
  EXPECT_NE(flag, false);
  EXPECT_EQ(flag, PlainOptional<bool>());
}

// Two empty ones are equal whatever they held before: an emptied value is
// left as a fresh one holds it.
TEST(PlainOptional, EmptiedIsAsFresh) {
  Held emptied = Pair{-1, 0x12345678};
  emptied.reset();
  const Held fresh;
  EXPECT_EQ(emptied, fresh);
  EXPECT_EQ(*emptied, Pair{}) << "no stale value left behind";
  EXPECT_EQ(*fresh, Pair{});

  struct Case {
    Held a, b;
    bool equal;
  };
  const Case cases[] = {
      {Held(), Held(), true},
      {Held(Pair{1, 2}), Held(Pair{1, 2}), true},
      {Held(Pair{1, 2}), Held(Pair{1, 3}), false},
      {Held(Pair{}), Held(), false},  // present with the empty value's bits
      {Held(), Held(Pair{}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.has_value() << c.b.has_value();
  }
}

}  // namespace
}  // namespace qel_core::plain_optional_test
