#include "qel_formats/shared_array.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

namespace qel_formats::shared_array_test {
namespace {

std::vector<std::uint32_t> counting(std::size_t n, std::uint32_t first) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(SharedArray, ArraysOutliveTheirArenaHandle) {
  SharedArray<std::uint32_t> kept;
  SharedArray<char> text;
  {
    auto arena = std::make_shared<ArrayArena>(1024);
    const auto values = counting(10, 100);
    const char letters[] = {'A', 'B', 'H'};
    const auto placed = SharedArray<std::uint32_t>::place(arena, values.begin(), values.size());
    text = SharedArray<char>::place(arena, letters, 3);
    kept = placed;  // a copy shares the items
    EXPECT_EQ(kept.data(), placed.data());
  }
  // The arena lives on in the arrays that refer to it.
  EXPECT_EQ(kept, counting(10, 100));
  EXPECT_EQ(text, (std::vector<char>{'A', 'B', 'H'}));
  const std::span<const std::uint32_t> view = kept;
  EXPECT_EQ(view.size(), 10u);
  EXPECT_EQ(view.back(), 109u);
}

TEST(SharedArray, AdoptedBytesServeAsTheItemsWhereTheyCan) {
  // Items lying aligned inside adopted bytes stay where they are; misaligned
  // items, and bytes never adopted, are copied. Either way the items read the
  // same, also after the arena handle is gone.
  std::vector<std::uint8_t> bytes(64);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  const std::vector<std::uint8_t> outside(8, 0x5a);
  struct Case {
    std::size_t offset;  // into the adopted bytes; SIZE_MAX for `outside`
    std::size_t count;   // 16-bit items
    bool in_place;
  };
  const Case cases[] = {{0, 4, true}, {62, 1, true}, {0, 32, true}, {3, 4, false}, {63, 0, true}, {SIZE_MAX, 4, false}};
  std::vector<SharedArray<std::uint16_t>> arrays;
  std::vector<std::vector<std::uint16_t>> expected;
  {
    auto arena = std::make_shared<ArrayArena>(16);
    const std::span<const std::uint8_t> kept = arena->adopt(std::move(bytes));
    ASSERT_EQ(kept.size(), 64u);
    for (const Case& c : cases) {
      const std::uint8_t* p = c.offset == SIZE_MAX ? outside.data() : kept.data() + c.offset;
      arrays.push_back(SharedArray<std::uint16_t>::place_bytes(arena, p, c.count));
      std::vector<std::uint16_t> items(c.count);
      if (c.count != 0) {
        EXPECT_EQ(static_cast<const void*>(arrays.back().data()) == p, c.in_place) << c.offset << " " << c.count;
        std::memcpy(items.data(), p, c.count * 2);
      }
      expected.push_back(std::move(items));
    }
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) EXPECT_EQ(arrays[i], expected[i]) << i;
}

TEST(SharedArray, ArenaGrowsWithoutMovingWhatItHolds) {
  // A 64-byte first block: the later arrays go to new blocks, one of them
  // larger than a block, and every array keeps its items where they were.
  auto arena = std::make_shared<ArrayArena>(64);
  std::vector<SharedArray<std::uint32_t>> arrays;
  std::vector<const std::uint32_t*> places;
  for (std::size_t n : {3u, 5u, 40u, 1u, 7u}) {
    const auto values = counting(n, static_cast<std::uint32_t>(n));
    arrays.push_back(SharedArray<std::uint32_t>::place(arena, values.begin(), n));
    places.push_back(arrays.back().data());
  }
  EXPECT_GT(arena->blocks(), 1u);
  std::size_t i = 0;
  for (std::size_t n : {3u, 5u, 40u, 1u, 7u}) {
    EXPECT_EQ(arrays[i], counting(n, static_cast<std::uint32_t>(n))) << n;
    EXPECT_EQ(arrays[i].data(), places[i]) << n;
    ++i;
  }
}

TEST(SharedArray, ItemsAreAlignedForTheirType) {
  auto arena = std::make_shared<ArrayArena>(256);
  const std::uint8_t odd[] = {1, 2, 3};
  const std::array<std::uint32_t, 3> record = {7, 8, 9};
  (void)SharedArray<std::uint8_t>::place(arena, odd, 3);
  const auto records = SharedArray<std::array<std::uint32_t, 3>>::place(arena, &record, 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(records.data()) % alignof(std::uint32_t), 0u);
  EXPECT_EQ(records[0], record);
}

TEST(SharedArray, ItemsPlacedByteForByteFromAnyAddress) {
  // Records read straight out of a payload start wherever the payload puts
  // them: here at an odd offset, after a byte array that leaves the arena odd too.
  auto arena = std::make_shared<ArrayArena>(256);
  std::array<std::uint8_t, 17> payload{};
  std::iota(payload.begin(), payload.end(), std::uint8_t{0xf0});
  (void)SharedArray<std::uint8_t>::place(arena, payload.data(), 1);
  const auto words = SharedArray<std::uint16_t>::place_bytes(arena, payload.data() + 1, 8);
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words.data()) % alignof(std::uint16_t), 0u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint16_t expected = 0;
    std::memcpy(&expected, payload.data() + 1 + 2 * i, 2);
    EXPECT_EQ(words[i], expected) << i;
  }
  EXPECT_TRUE(SharedArray<std::uint16_t>::place_bytes(arena, payload.data(), 0).empty());
}

TEST(SharedArray, ValuesOfTheirOwn) {
  const SharedArray<std::uint16_t> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, std::vector<std::uint16_t>{});
  EXPECT_EQ(SharedArray<std::uint16_t>(std::vector<std::uint16_t>{}), empty);

  SharedArray<std::uint16_t> a = {1, 2, 3};
  const SharedArray<std::uint16_t> b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.front(), 1);
  EXPECT_EQ(a.back(), 3);

  // Resizing gives the array items of its own; the copy keeps the old ones.
  a.resize(5);
  EXPECT_EQ(a, (std::vector<std::uint16_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(b, (std::vector<std::uint16_t>{1, 2, 3}));
  a.resize(1);
  EXPECT_EQ(a, (std::vector<std::uint16_t>{1}));
  EXPECT_NE(a, b);

  a = std::vector<std::uint16_t>{9, 9};
  EXPECT_EQ(a.to_vector(), (std::vector<std::uint16_t>{9, 9}));
}

}  // namespace
}  // namespace qel_formats::shared_array_test
