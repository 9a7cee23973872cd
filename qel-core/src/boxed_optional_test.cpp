#include "qel_core/boxed_optional.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel_core::boxed_optional_test {
namespace {

struct Record {
  int counter = 0;
  std::vector<int> words;
  friend bool operator==(const Record&, const Record&) = default;
};

using Box = BoxedOptional<Record>;

static_assert(sizeof(Box) == sizeof(void*), "an empty box is one pointer");
static_assert(std::is_nothrow_move_constructible_v<Box> && std::is_nothrow_move_assignable_v<Box>);

// Filling, reading, writing through and emptying, as with std::optional.
TEST(BoxedOptional, ReadsAndWritesAsAnOptional) {
  Box box;
  EXPECT_FALSE(box);
  EXPECT_FALSE(box.has_value());
  EXPECT_EQ(box, std::nullopt);
  EXPECT_THROW(static_cast<void>(box.value()), std::bad_optional_access);

  box = Record{3, {1, 2}};
  ASSERT_TRUE(box);
  EXPECT_EQ(box->counter, 3);
  (*box).words.push_back(9);
  box.value().counter += 1;
  EXPECT_EQ(*box, (Record{4, {1, 2, 9}}));
  EXPECT_EQ(box, (Record{4, {1, 2, 9}}));
  EXPECT_NE(box, std::nullopt);

  // Assigning into a filled box writes over its value in place.
  const Record* held = &*box;
  box = Record{7, {}};
  EXPECT_EQ(&*box, held);
  EXPECT_EQ(box->counter, 7);

  Record& made = box.emplace(Record{8, {4}});
  EXPECT_EQ(&made, &*box);
  EXPECT_EQ(box->words, std::vector<int>{4});

  box.reset();
  EXPECT_FALSE(box);
  box = Record{1, {}};
  box = std::nullopt;
  EXPECT_FALSE(box);
  box = Record{1, {}};
  box = {};
  EXPECT_FALSE(box) << "`= {}` empties the box, as it does an optional";

  BoxedOptional<int> number;
  EXPECT_EQ(number.value_or(5), 5);
  number = 2;
  EXPECT_EQ(number.value_or(5), 2);
}

// A copy owns a value of its own; a move hands the value over.
TEST(BoxedOptional, CopiesDeeplyAndMovesItsValue) {
  Box a = Record{1, {10, 20}};
  Box b = a;
  ASSERT_TRUE(b);
  EXPECT_NE(&*a, &*b);
  b->words[0] = 11;
  EXPECT_EQ(a->words[0], 10) << "the copy shares nothing with its source";
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);

  Box empty;
  b = empty;
  EXPECT_FALSE(b);
  Box c;
  c = a;
  EXPECT_EQ(c, a);

  const Record* held = &*a;
  Box moved = std::move(a);
  EXPECT_EQ(&*moved, held);
  Box target = Record{5, {}};
  target = std::move(moved);
  EXPECT_EQ(&*target, held);

  // A self-assignment keeps the value.
  Box& same = target;
  target = same;
  ASSERT_TRUE(target);
  EXPECT_EQ(target->words, (std::vector<int>{10, 20}));
}

// Two boxes compare by their values; an empty box equals only an empty one.
TEST(BoxedOptional, ComparesByValue) {
  const struct {
    std::optional<Record> left;
    std::optional<Record> right;
    bool equal;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {Record{1, {}}, std::nullopt, false},
      {std::nullopt, Record{1, {}}, false},
      {Record{1, {2}}, Record{1, {2}}, true},
      {Record{1, {2}}, Record{1, {3}}, false},
  };
  for (const auto& c : cases) {
    const Box left(c.left);
    const Box right(c.right);
    EXPECT_EQ(left == right, c.equal);
    EXPECT_EQ(left == c.right, c.equal);
  }
}

// A record taken out into an optional for a while and put back again.
TEST(BoxedOptional, ConvertsToAndFromAnOptional) {
  Box box = Record{2, {6}};
  std::optional<Record> out(std::move(box));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->words, std::vector<int>{6});
  const std::optional<Record> copy(static_cast<std::optional<Record>>(Box(Record{3, {}})));
  EXPECT_EQ(copy, (Record{3, {}}));

  out->counter = 9;
  box = std::move(out);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->counter, 9);
  box = std::optional<Record>{};
  EXPECT_FALSE(box);
  EXPECT_FALSE(static_cast<std::optional<Record>>(box));
}

}  // namespace
}  // namespace qel_core::boxed_optional_test
