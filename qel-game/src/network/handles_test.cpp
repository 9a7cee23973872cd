#include "qel_game/network/handles.hpp"

#include <gtest/gtest.h>

namespace qel_game::network::handles::handles_test {
namespace {

TEST(HandleTable, TheFirstHandleOfAPoolIsItsTopEntryFirstGeneration) {
  HandleTable table;
  EXPECT_EQ(table.take(2, 77), 2u * (1u << 26) + 255u * (1u << 16) + 1u);
  EXPECT_EQ(table.look_up(2u << 26 | 255u << 16 | 1u), 77u);
  EXPECT_EQ(table.pools().size(), POOL_COUNT);
  EXPECT_TRUE(table.pools()[0].entries.empty());
  EXPECT_EQ(table.take(0, 1), std::nullopt);
}

TEST(HandleTable, AFreedEntryComesBackLastWithTheNextGeneration) {
  HandleTable table;
  const std::uint32_t first = *table.take(2, 1);
  table.free(first);
  for (std::uint32_t index = 254; index >= 1; --index) {
    EXPECT_EQ(index_of(*table.take(2, index)), index);
  }
  const std::uint32_t again = *table.take(2, 9);
  EXPECT_EQ(again, make_handle(2, 255, 2));
  EXPECT_EQ(table.look_up(first), std::nullopt);  // the old generation names nothing
  // Every entry in use: the pool grows to 512 and hands out its new top entry.
  EXPECT_EQ(table.take(2, 10), make_handle(2, 511, 1));
  EXPECT_EQ(table.pools()[2].entries.size(), 512u);
  EXPECT_EQ(table.look_up(again), 9u);
}

TEST(HandleTable, FreeingAStaleGenerationDoesNothing) {
  HandleTable table;
  const std::uint32_t h = *table.take(3, 5);
  table.free(h + 1);
  table.free(h & ~0xFFFFu);
  table.free(0);
  EXPECT_EQ(table.look_up(h), 5u);
}

TEST(HandleTable, RegisteringPeerHandles) {
  HandleTable table;
  // Index 300 grows the 256-entry pool to 512, index 1023 to 1024.
  EXPECT_TRUE(table.register_handle(make_handle(4, 300, 7), 41));
  EXPECT_EQ(table.pools()[4].entries.size(), 512u);
  EXPECT_TRUE(table.register_handle(make_handle(5, 1023, 7), 42));
  EXPECT_EQ(table.pools()[5].entries.size(), 1024u);
  EXPECT_EQ(table.look_up(make_handle(4, 300, 7)), 41u);
  // The same handle twice: refused. Another generation of a used entry replaces it.
  EXPECT_FALSE(table.register_handle(make_handle(4, 300, 7), 43));
  EXPECT_TRUE(table.register_handle(make_handle(4, 300, 8), 44));
  EXPECT_EQ(table.look_up(make_handle(4, 300, 7)), std::nullopt);
  EXPECT_EQ(table.look_up(make_handle(4, 300, 8)), 44u);
  // Index 0, slot 0 and slots beyond the pools are refused.
  for (const std::uint32_t bad : {make_handle(4, 0, 1), make_handle(0, 5, 1), make_handle(9, 5, 1),
                                  make_handle(63, 5, 1)}) {
    EXPECT_FALSE(table.register_handle(bad, 1)) << std::hex << bad;
    EXPECT_EQ(table.look_up(bad), std::nullopt);
    EXPECT_EQ(table.entry(bad), nullptr);
  }
}

TEST(HandleTable, ARegisteredEntryLeavesTheFreeList) {
  HandleTable table;
  // The middle of the list, its head and its tail.
  ASSERT_TRUE(table.register_handle(make_handle(1, 100, 3), 1));
  ASSERT_TRUE(table.register_handle(make_handle(1, 255, 3), 2));
  ASSERT_TRUE(table.register_handle(make_handle(1, 1, 3), 3));
  std::vector<std::uint32_t> handed;
  while (auto h = table.take(1, 0)) {
    if (table.pools()[1].entries.size() > 256) break;
    handed.push_back(index_of(*h));
  }
  EXPECT_EQ(handed.size(), 252u);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), 100u), 0);
  EXPECT_EQ(handed.front(), 254u);
  EXPECT_EQ(handed.back(), 2u);
  // A freed entry goes behind the tail.
  table.free(make_handle(1, 100, 3));
  EXPECT_EQ(table.pools()[1].free_tail, 100u);
  EXPECT_EQ(table.pools()[1].free_head, 510u);
}

TEST(HandleTable, AFullPoolGivesNoMoreHandles) {
  HandleTable table;
  std::size_t taken = 0;
  while (table.take(6, 1)) ++taken;
  EXPECT_EQ(taken, MAX_POOL_SIZE - 1);  // entry 0 is never used
  EXPECT_FALSE(table.grow(6, MAX_POOL_SIZE + 1));
  EXPECT_TRUE(table.grow(6, 10));
}

TEST(HandleTable, GrowingKeepsEveryHandle) {
  HandleTable table;
  const std::uint32_t used = *table.take(7, 70);
  const std::uint32_t freed = *table.take(7, 71);
  table.free(freed);
  ASSERT_TRUE(table.grow(7, 257));
  EXPECT_EQ(table.look_up(used), 70u);
  EXPECT_EQ(table.pools()[7].entries[index_of(freed)].handle, freed);  // its generation stays
  EXPECT_EQ(table.pools()[7].free_head, 511u);
}

}  // namespace
}  // namespace qel_game::network::handles::handles_test
