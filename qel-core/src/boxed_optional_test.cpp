#include "qel_core/boxed_optional.hpp"
#include "qel_core/recycled_box_storage.hpp"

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

// A record type of this test alone, so that its free list is the test's.
struct RecycledRecord {
  int counter = 0;
  std::vector<int> words;
  friend bool operator==(const RecycledRecord&, const RecycledRecord&) = default;
};
using RecycledStorage = RecycledBoxStorage<RecycledRecord>;
using RecycledBoxOf = BoxedOptional<RecycledRecord, RecycledStorage>;

static_assert(sizeof(RecycledBoxOf) == sizeof(void*), "a recycled box is one pointer too");

// The storage a box lets go serves the next box that fills, the one made
// ready beforehand first; copies are deep and moves hand the storage over.
TEST(BoxedOptional, RecycledStorageServesTheNextBoxThatFills) {
  RecycledStorage::keep_one_ready();
  const std::size_t ready = RecycledStorage::waiting();
  ASSERT_GE(ready, 1u);
  RecycledStorage::keep_one_ready();  // one waiting is enough
  EXPECT_EQ(RecycledStorage::waiting(), ready);

  RecycledBoxOf first = RecycledRecord{1, {2, 3}};
  EXPECT_EQ(RecycledStorage::waiting(), ready - 1);
  const RecycledRecord* storage = &*first;
  first.reset();
  EXPECT_EQ(RecycledStorage::waiting(), ready);
  RecycledBoxOf second;
  second.emplace(RecycledRecord{4, {}});
  EXPECT_EQ(&*second, storage);  // the last storage let go comes first

  // A copy has storage of its own and a value of its own.
  {
    RecycledBoxOf copy = second;
    ASSERT_TRUE(copy);
    EXPECT_NE(&*copy, &*second);
    copy->words.push_back(7);
    EXPECT_EQ(*second, (RecycledRecord{4, {}}));
    EXPECT_EQ(*copy, (RecycledRecord{4, {7}}));
  }
  // Moved, the value keeps its storage and the list is not asked.
  const std::size_t before_move = RecycledStorage::waiting();
  RecycledBoxOf moved = std::move(second);
  EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move): a moved box is empty
  EXPECT_EQ(&*moved, storage);
  EXPECT_EQ(RecycledStorage::waiting(), before_move);
  moved = std::nullopt;
  EXPECT_EQ(RecycledStorage::waiting(), before_move + 1);
}

}  // namespace
}  // namespace qel_core::boxed_optional_test
